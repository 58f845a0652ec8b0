/* What a process does with a signal: SIGINT ignored and SIGUSR1 handled
   (SA_RESTART), each sent to itself; a child inherits both at fork, and
   keeps only the ignored one across execve, which puts a handler back to
   the default: the parent's SIGINT leaves it running, its SIGUSR1 ends it. */
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static volatile sig_atomic_t caught;

static void note(int signal_number) { caught = signal_number; }

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "child") == 0) {  /* run again by execve */
    write(3, "r", 1);
    for (;;) {
      pause();
    }
  }
  signal(SIGINT, SIG_IGN);
  struct sigaction handler;
  memset(&handler, 0, sizeof handler);
  handler.sa_handler = note;
  handler.sa_flags = SA_RESTART;
  sigemptyset(&handler.sa_mask);
  if (sigaction(SIGUSR1, &handler, NULL) != 0) {
    perror("sigaction");
    return 1;
  }
  raise(SIGINT);
  raise(SIGUSR1);

  int ready[2];
  if (pipe(ready) != 0) {
    perror("pipe");
    return 1;
  }
  pid_t child = fork();
  if (child == 0) {
    dup2(ready[1], 3);
    execl(argv[0], argv[0], "child", (char *)NULL);
    perror("execl");
    _exit(127);
  }
  char byte;
  read(ready[0], &byte, 1);
  kill(child, SIGINT);
  kill(child, SIGUSR1);
  int status;
  waitpid(child, &status, 0);
  signal(SIGINT, SIG_DFL);
  return 0;
}

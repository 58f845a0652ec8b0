/* A parent ends its child with SIGTERM; a second child ends itself with SIGSEGV;
   a third catches SIGUSR1 and exits by itself. */
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

static void caught(int signal_number) {
  (void)signal_number;
  _exit(3);
}

int main(void) {
  int ready[2];
  pipe(ready);
  pid_t sleeper = fork();
  if (sleeper == 0) {
    pause();
    _exit(0);
  }
  pid_t crasher = fork();
  if (crasher == 0) {
    raise(SIGSEGV);
    _exit(0);
  }
  pid_t catcher = fork();
  if (catcher == 0) {
    signal(SIGUSR1, caught);
    write(ready[1], "r", 1);
    pause();
    _exit(0);
  }
  char byte;
  read(ready[0], &byte, 1);
  kill(catcher, SIGUSR1);
  kill(sleeper, SIGTERM);
  int status;
  pid_t child;
  while ((child = wait(&status)) > 0) {
    if (WIFSIGNALED(status)) {
      printf("%d killed by signal %d\n", (int)child, WTERMSIG(status));
    } else {
      printf("%d exited %d\n", (int)child, WEXITSTATUS(status));
    }
  }
  return 0;
}

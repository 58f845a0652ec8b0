/* A SIGCHLD handler, installed with sigaction, reaps whichever children
   have ended with waitpid(-1, WNOHANG); the program's own work goes on
   around it: it writes a line for each child it makes, then waits for the
   handler to have reaped both. */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static volatile sig_atomic_t reaped;

static void reap(int signal_number) {
  (void)signal_number;
  int saved = errno;
  while (waitpid(-1, NULL, WNOHANG) > 0) {
    reaped++;
  }
  errno = saved;
}

int main(void) {
  struct sigaction on_child;
  memset(&on_child, 0, sizeof on_child);
  on_child.sa_handler = reap;
  on_child.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigemptyset(&on_child.sa_mask);
  if (sigaction(SIGCHLD, &on_child, NULL) != 0) {
    perror("sigaction");
    return 1;
  }
  sigset_t blocked, old;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGCHLD);
  sigprocmask(SIG_BLOCK, &blocked, &old);
  for (int i = 0; i < 2; i++) {
    if (fork() == 0) {
      _exit(i);
    }
    write(1, "made a child\n", 13);
  }
  while (reaped < 2) {
    sigsuspend(&old);
  }
  write(1, "both reaped\n", 12);
  return 0;
}

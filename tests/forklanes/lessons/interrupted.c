/* SIGINT ignored, then sent by a child while its parent sleeps in poll: the
   kernel stops the poll for the signal, and, the signal being ignored, goes
   on with it (restart_syscall) to its timeout. */
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(void) {
  signal(SIGINT, SIG_IGN);
  pid_t child = fork();
  if (child == 0) {
    struct timespec tenth = {0, 100 * 1000 * 1000};
    nanosleep(&tenth, NULL);
    kill(getppid(), SIGINT);
    _exit(0);
  }
  if (child < 0) {
    perror("fork");
    return 1;
  }
  poll(NULL, 0, 400);
  waitpid(child, NULL, 0);
  return 0;
}

/* A child ends before its own child, twice. The first time the grandchild
   is re-parented to init (or to a subreaper above the run); then the
   program makes itself a subreaper, and the second grandchild is
   re-parented to it, and reaped by it. Each grandchild asks getppid once
   its parent has ended (a pipe's end of file says so). The program waits
   a moment before reaping each child: the child is a zombie meanwhile. */
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static void pause_a_little(void) {
  struct timespec tenth = {0, 100 * 1000 * 1000};
  nanosleep(&tenth, NULL);
}

int main(void) {
  for (int round = 0; round < 2; round++) {
    if (round == 1 && prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
      perror("prctl");
      return 1;
    }
    int gone[2];
    if (pipe(gone) != 0) {
      perror("pipe");
      return 1;
    }
    pid_t middle = fork();
    if (middle == 0) {
      if (fork() == 0) {
        close(gone[1]);
        char byte;
        read(gone[0], &byte, 1);  /* end of file: the parent has ended */
        getppid();
        _exit(0);
      }
      _exit(0);
    }
    close(gone[1]);
    close(gone[0]);
    pause_a_little();
    waitpid(middle, NULL, 0);
    if (round == 1) {
      waitpid(-1, NULL, 0);  /* the grandchild, now the program's own */
    }
  }
  return 0;
}

/* A child printf's and ends with _exit: its bytes are never written. Its
   parent waits 0.3 s before it reaps the child, a zombie meanwhile. */
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(void) {
  pid_t child = fork();
  if (child == 0) {
    printf("never seen");
    _exit(0); /* stdio's buffer goes with the process, unwritten */
  }
  struct timespec pause = {0, 300 * 1000 * 1000};
  nanosleep(&pause, NULL);
  waitpid(child, NULL, 0);
  return 0;
}

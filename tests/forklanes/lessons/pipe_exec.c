/* The classic pipeline by hand: ls | wc -l, with pipe, fork, dup2 and execvp. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

int main(void) {
  int ends[2];
  if (pipe(ends) != 0) {
    perror("pipe");
    return 1;
  }
  pid_t writer = fork();
  if (writer == 0) {
    dup2(ends[1], STDOUT_FILENO);
    close(ends[0]);
    close(ends[1]);
    execlp("ls", "ls", "/", (char *)NULL);
    perror("ls");
    _exit(127);
  }
  pid_t reader = fork();
  if (reader == 0) {
    dup2(ends[0], STDIN_FILENO);
    close(ends[0]);
    close(ends[1]);
    execlp("wc", "wc", "-l", (char *)NULL);
    perror("wc");
    _exit(127);
  }
  close(ends[0]);
  close(ends[1]);
  int status;
  while (wait(&status) > 0) {
  }
  return 0;
}

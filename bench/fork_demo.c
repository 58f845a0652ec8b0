/* The work of fork_demo as a plain C program, linked the same way (libc and
   libm), for bench/run: the yardstick that fork_demo's start-up must not
   exceed. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

int main(void) {
  char first[100] = {0};
  char second[100] = {0};
  int fd = open("file.txt", O_RDONLY);
  if (fd < 0) {
    perror("file.txt");
    return 1;
  }
  ssize_t first_count = read(fd, first, sizeof first);
  if (first_count < 0) {
    perror("file.txt");
    return 1;
  }
  pid_t child = fork();
  if (child < 0) {
    perror("Error");
    return 1;
  }
  if (child == 0) {
    if (lseek(fd, 0, SEEK_SET) < 0) {
      perror("file.txt");
      return 1;
    }
    ssize_t second_count = read(fd, second, sizeof second);
    if (second_count != first_count || memcmp(first, second, (size_t)first_count) != 0) {
      return 1;
    }
    return puts("data from file is ok") == EOF || fflush(stdout) == EOF;
  }
  int status = 0;
  if (wait(&status) < 0) {
    perror("wait");
    return 1;
  }
  int ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (puts("seems like child is done with his own workd") == EOF || fflush(stdout) == EOF) {
    return 1;
  }
  return ok ? 0 : 1;
}

/* A FIFO: a pipe with a name. One process writes into it, another reads. */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

int main(void) {
  mkfifo("channel", 0600);
  if (fork() == 0) {
    int out = open("channel", O_WRONLY);
    write(out, "through the fifo\n", 17);
    close(out);
    _exit(0);
  }
  int in = open("channel", O_RDONLY);
  char buffer[64];
  ssize_t n;
  while ((n = read(in, buffer, sizeof buffer)) > 0) {
    write(STDOUT_FILENO, buffer, (size_t)n);
  }
  close(in);
  wait(NULL);
  unlink("channel");
  return 0;
}

/* Descriptors made and closed every way: socketpair, fcntl F_DUPFD and
   F_DUPFD_CLOEXEC, dup3, close_range, an O_APPEND file, pread and pwrite,
   readv and writev, and an exec that closes the close-on-exec ones. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

int main(void) {
  int pair[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
  write(pair[0], "ping", 4);
  char buffer[16];
  read(pair[1], buffer, sizeof buffer);

  int log = open("log.txt", O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  write(log, "one\n", 4);
  int saved = fcntl(log, F_DUPFD, 10);
  write(saved, "two\n", 4);

  int data = open("data.txt", O_RDWR | O_CREAT | O_TRUNC, 0644);
  struct iovec parts[2] = {{"abc", 3}, {"def\n", 4}};
  writev(data, parts, 2);
  pwrite(data, "X", 1, 0);
  pread(data, buffer, 3, 4);
  lseek(data, 0, SEEK_SET);
  struct iovec into[2] = {{buffer, 2}, {buffer + 2, 2}};
  readv(data, into, 2);
  int hidden = fcntl(data, F_DUPFD_CLOEXEC, 20);
  dup3(data, 30, O_CLOEXEC);
  close_range(pair[0], pair[1], 0);

  if (fork() == 0) {
    /* 20 and 30 close at the exec; 10 and the rest stay open in ls. */
    execl("/bin/ls", "ls", "/proc/self/fd", (char *)NULL);
    _exit(127);
  }
  wait(NULL);
  close(hidden);
  return 0;
}

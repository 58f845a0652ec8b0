/* A parent waits on a pipe its child writes to now and then, in each way
   there is: select with a timeout that runs out first, poll, epoll,
   pselect and ppoll, until the child's end closes (a hang-up). */
#define _GNU_SOURCE
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static void pause_a_little(void) {
  struct timespec tenth = {0, 100 * 1000 * 1000};
  nanosleep(&tenth, NULL);
}

static void take(int fd) {
  char line[16];
  if (read(fd, line, sizeof line) < 0) {
    perror("read");
  }
}

int main(void) {
  int data[2];
  if (pipe(data) != 0) {
    perror("pipe");
    return 1;
  }
  pid_t child = fork();
  if (child == 0) {
    close(data[0]);
    const char *lines[] = {"one\n", "two\n", "three\n", "four\n"};
    for (int i = 0; i < 4; i++) {
      pause_a_little();
      write(data[1], lines[i], strlen(lines[i]));
    }
    pause_a_little();
    _exit(0);
  }
  close(data[1]);
  int in = data[0];

  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(in, &readable);
  struct timeval brief = {0, 1000};
  select(in + 1, &readable, NULL, NULL, &brief);  /* nothing yet: it times out */

  struct pollfd wanted = {in, POLLIN, 0};
  poll(&wanted, 1, 5000);
  take(in);

  int epoll = epoll_create1(EPOLL_CLOEXEC);
  struct epoll_event interest = {.events = EPOLLIN, .data.fd = in};
  epoll_ctl(epoll, EPOLL_CTL_ADD, in, &interest);
  struct epoll_event ready;
  epoll_wait(epoll, &ready, 1, -1);
  take(in);

  FD_ZERO(&readable);
  FD_SET(in, &readable);
  struct timespec long_wait = {5, 0};
  sigset_t none;
  sigemptyset(&none);
  pselect(in + 1, &readable, NULL, NULL, &long_wait, &none);
  take(in);

  ppoll(&wanted, 1, &long_wait, NULL);
  take(in);
  ppoll(&wanted, 1, &long_wait, NULL);  /* the child has ended: a hang-up */
  take(in);
  waitpid(child, NULL, 0);
  return 0;
}

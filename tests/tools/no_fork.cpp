// no_fork PROGRAM [ARG...]: runs PROGRAM with fork, vfork, clone and clone3
// failing with EAGAIN, for checking a program's failed-fork path by hand or
// under valgrind.
#include <unistd.h>

#include <cstdio>

#include "fork_filter.hpp"

int main(int argc, char *argv[]) {
  if (argc < 2) {
    std::fputs("usage: no_fork PROGRAM [ARG...]\n", stderr);
    return 64;
  }
  const fork_filter::Filter filter;
  if (!fork_filter::install(filter)) {
    std::perror("seccomp");
    return 126;
  }
  execvp(argv[1], argv + 1);
  std::perror(argv[1]);
  return 127;
}

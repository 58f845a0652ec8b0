// Runs a program with some system calls made to fail, in ways that hold for
// root too, for checking a program's failure paths by hand, under valgrind or
// from a test. One source, built under two names:
//
//   no_fork PROGRAM [ARG...]    fork, vfork, clone and clone3 fail with EAGAIN,
//                               as when the process limit is reached
//   no_ptrace PROGRAM [ARG...]  ptrace fails with EPERM, as in a container
//                               that forbids tracing
//
// Exit status: PROGRAM's own; 127 when it cannot be started; 126 when the
// filter cannot be installed; 64 for a usage error.
#include <unistd.h>

#include <cstdio>

#include "fork_filter.hpp"

// TOOL is no_fork or no_ptrace: the tool's name and the filter of that name.
#define NAME_OF(tool) #tool
#define NAME(tool) NAME_OF(tool)

int main(int argc, char *argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [ARG...]\n", NAME(TOOL));
    return 64;
  }
  const fork_filter::Filter filter = fork_filter::TOOL();
  if (!fork_filter::install(filter)) {
    std::perror("seccomp");
    return 126;
  }
  execvp(argv[1], argv + 1);
  std::perror(argv[1]);
  return 127;
}

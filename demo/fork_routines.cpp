// Runs one of fork_demo's routines in a process of its own:
//
//   fork_routines quadratic "a b c"   the solver's lines on standard output;
//                                     the exit status is the number of roots
//   fork_routines duplicate           the statements after a fork, run twice

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "routines.hpp"

int main(int argc, char *argv[]) {
  if (argc == 3 && std::strcmp(argv[1], "quadratic") == 0) {
    return my_quadratic_eq(argv[2], STDOUT_FILENO);
  }
  if (argc == 2 && std::strcmp(argv[1], "duplicate") == 0) {
    duplicate_commands_example();
    // Parent and child both come back here, each with its own stdout buffer.
    if (std::fflush(stdout) == EOF) {
      std::perror("standard output");
      return 1;
    }
    return 0;
  }
  std::fputs(
      "usage: fork_routines quadratic \"a b c\"\n"
      "       fork_routines duplicate\n",
      stderr);
  return 64;
}

// arg_env_print: the process id, every argument and every environment entry,
// printed byte for byte as the process received them.

#include <unistd.h>

#include <cstdio>

// POSIX has the program declare it; glibc declares it too under _GNU_SOURCE.
extern char **environ;  // NOLINT(readability-redundant-declaration)

int main(int argc, char *argv[]) {
  std::printf("Am I is - %d\n", getpid());
  for (int i = 0; i < argc; ++i) {
    std::printf("argv[%d] = %s\n", i, argv[i]);
  }
  // The label is UTF-8 in the source and goes out as those bytes: printf
  // copies format bytes as they are, whatever the locale.
  for (char **entry = environ; *entry != nullptr; ++entry) {
    std::printf("переменная: %s\n", *entry);
  }
  if (std::fflush(stdout) == EOF || std::ferror(stdout) != 0) {
    std::perror("standard output");
    return 1;
  }
  return 0;
}

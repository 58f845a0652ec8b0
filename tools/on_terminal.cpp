// on_terminal COMMAND [ARG...]: runs COMMAND with its standard output on a
// fresh pseudo-terminal, so that it sees a terminal (line-buffered stdio)
// wherever on_terminal's own output goes, and copies what arrives there to
// standard output byte for byte. It keeps reading until every process that
// holds the terminal has closed it, so the output of children that nobody
// waits for is not lost. The settings of the caller's own terminal are never
// touched.
//
// Exit status: COMMAND's own; 128 + N when a signal N ended it; 127 when it
// cannot be started; 64 for a usage error; 1 when on_terminal itself fails.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <system_error>

#include "terminal.hpp"

namespace {

// Copies one chunk to standard output; false once that output is lost.
bool copy_out(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int run(char *argv[]) {
  support::Terminal terminal = support::open_terminal();
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("on_terminal: fork");
    return 1;
  }
  if (child == 0) {
    if (::dup2(terminal.slave.get(), STDOUT_FILENO) < 0) {
      std::perror("on_terminal: dup2");
      ::_exit(127);
    }
    ::execvp(argv[0], argv);
    std::perror(argv[0]);
    ::_exit(127);
  }
  terminal.slave.reset();  // from here on only COMMAND and its children hold it

  bool output_lost = false;
  int output_errno = 0;
  const int master = terminal.master.get();
  // Once our own output is lost, the terminal is still drained, so that no
  // writer blocks on a full terminal.
  support::drain({&master, 1}, [&](std::size_t, std::string_view bytes) {
    if (!output_lost && !copy_out(bytes)) {
      output_lost = true;
      output_errno = errno;
    }
  });

  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      std::perror("on_terminal: waitpid");
      return 1;
    }
  }
  if (output_lost) {
    errno = output_errno;
    std::perror("on_terminal: standard output");
    return 1;
  }
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char *argv[]) {
  if (argc < 2) {
    std::fputs("usage: on_terminal COMMAND [ARG...]\n", stderr);
    return 64;
  }
  try {
    return run(argv + 1);
  } catch (const std::system_error &error) {
    std::fprintf(stderr, "on_terminal: %s\n", error.what());
    return 1;
  }
}

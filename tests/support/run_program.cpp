/*
 * Starts a program in a scratch directory, with its standard input from /dev/null, and collects
 * its output and wait status. run prepares strings, filter and descriptors, forks, and lets
 * start_child wire up the child while the parent drains both streams, and only then waits. Errors
 * in the parent are thrown as exceptions; the child reports its own on its standard error where it
 * can, and exits.
 */
#include "run_program.hpp"

#include "fd.hpp"
#include "fork_filter.hpp"
#include "terminal.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace run_program {
namespace {

// Takes the reason from errno, so it must follow the failed call directly.
[[noreturn]] void fail(const std::string &what) {
  throw std::system_error(errno, std::generic_category(), what);
}

using support::Fd;

struct PipeEnds {
  Fd read;
  Fd write;
};

// Close on exec matters here: a spare write end inherited by the program would keep the reader
// from seeing end of file.
PipeEnds make_pipe() {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
    fail("pipe2");
  }
  return {Fd(ends[0]), Fd(ends[1])};
}

// The result points into the strings, which must outlive it and stay unchanged. The final null
// ends the list for execve.
std::vector<char *> pointers_to(std::vector<std::string> &strings) {
  std::vector<char *> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string &s : strings) {
    pointers.push_back(s.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// Says why the child could not become the program, and ends it.
[[noreturn]] void give_up(const char *what) {
  // The writes below may change errno.
  const int saved = errno;
  constexpr std::string_view prefix = "run_program: ";
  ::write(STDERR_FILENO, prefix.data(), prefix.size());
  ::write(STDERR_FILENO, what, std::strlen(what));
  ::write(STDERR_FILENO, ": ", 2);
  const char *reason = std::strerror(saved);
  ::write(STDERR_FILENO, reason, std::strlen(reason));
  ::write(STDERR_FILENO, "\n", 1);
  ::_exit(127);
}

// Only async-signal-safe calls from here to execve: the test process may hold locks.
[[noreturn]] void start_child(const char *dir, int out_fd, int err_fd,
                              const fork_filter::Filter *filter, const char *program,
                              char *const argv[], char *const envp[]) {
  const int in_fd = ::open("/dev/null", O_RDONLY);
  // Until standard error is redirected, a message would land in the runner's own, so a failure
  // here shows only as status 126.
  if (in_fd < 0 || ::dup2(in_fd, STDIN_FILENO) < 0 || ::dup2(err_fd, STDERR_FILENO) < 0) {
    ::_exit(126);
  }
  if (::dup2(out_fd, STDOUT_FILENO) < 0) {
    give_up("dup2");
  }
  if (::chdir(dir) != 0) {
    give_up("chdir");
  }
  if (filter != nullptr && !fork_filter::install(*filter)) {
    give_up("seccomp");
  }
  ::execve(program, argv, envp);
  give_up(program);
}

}  // namespace

int Outcome::exit_code() const { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }

ScratchDir::ScratchDir() {
  const char *tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/run-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    fail("mkdtemp");
  }
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // A destructor must not throw, so a failed removal is ignored.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

Outcome run(const Invocation &invocation) {
  // Declared first, so it is destroyed last, after the descriptors are closed, and also when
  // something below throws.
  const ScratchDir dir;
  if (invocation.prepare) {
    invocation.prepare(dir.path());
  }

  std::vector<std::string> argv = invocation.argv;
  if (argv.empty()) {
    argv.push_back(invocation.program.string());
  }
  std::vector<std::string> env = invocation.env;
#if defined(__SANITIZE_ADDRESS__)
  // In a sanitizer build the programs are instrumented as this runner is.
  // LeakSanitizer stops the world with clone, which the filter refuses, so
  // there it cannot look for leaks.
  if (invocation.fail_fork) {
    env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
  }
#endif
  // Everything the child needs is built before the fork, because allocating memory in the child
  // would not be async-signal-safe.
  const std::vector<char *> argv_ptrs = pointers_to(argv);
  const std::vector<char *> env_ptrs = pointers_to(env);
  const std::string program = invocation.program.string();
  const std::string where = dir.path().string();
  const fork_filter::Filter filter = fork_filter::no_fork();

  PipeEnds err = make_pipe();
  Fd out_read;
  Fd out_write;
  switch (invocation.stdout_to) {
    case Stdout::pipe: {
      PipeEnds out = make_pipe();
      out_read = std::move(out.read);
      out_write = std::move(out.write);
      break;
    }
    case Stdout::dev_full: {
      // The unused write end closes at the end of this block, so the reader gets end of file at
      // once and the drain below needs no special case.
      PipeEnds nothing = make_pipe();  // nothing arrives here: the program writes to /dev/full
      out_read = std::move(nothing.read);
      out_write.reset(::open("/dev/full", O_WRONLY | O_CLOEXEC));
      if (out_write.get() < 0) {
        fail("/dev/full");
      }
      break;
    }
    case Stdout::terminal: {
      support::Terminal terminal = support::open_terminal();
      out_read = std::move(terminal.master);
      out_write = std::move(terminal.slave);
      break;
    }
  }

  Outcome outcome;
  outcome.pid = ::fork();
  if (outcome.pid < 0) {
    fail("fork");
  }
  if (outcome.pid == 0) {
    start_child(where.c_str(), out_write.get(), err.write.get(),
                invocation.fail_fork ? &filter : nullptr, program.c_str(), argv_ptrs.data(),
                env_ptrs.data());
  }
  // While the runner still holds a write end, the reader never sees the end and the drain would
  // not return.
  out_write.reset();
  err.write.reset();
  const std::array<int, 2> streams{out_read.get(), err.read.get()};
  const std::array<std::string *, 2> sinks{&outcome.out, &outcome.err};
  // Both streams are read together, before waiting: a program stuck on a full pipe could otherwise
  // never exit.
  support::drain(streams, [&sinks](std::size_t index, std::string_view bytes) {
    sinks.at(index)->append(bytes);
  });
  while (::waitpid(outcome.pid, &outcome.wait_status, 0) < 0) {
    if (errno != EINTR) {
      fail("waitpid");
    }
  }
  if (invocation.inspect) {
    invocation.inspect(dir.path());
  }
  return outcome;
}

void write_file(const std::filesystem::path &path, const std::string &bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

std::string read_file(const std::filesystem::path &path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace run_program

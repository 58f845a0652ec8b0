// Runs a built program the way a user would, and hands back what it did.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace run_program {

// Where the started program's standard output goes.
enum class Stdout {
  pipe,      // read back by the runner (fully buffered in the program)
  dev_full,  // /dev/full: every write fails with ENOSPC
  terminal,  // a pseudo-terminal, output processing off (line buffered in the program)
};

struct Invocation {
  std::filesystem::path program;  // absolute: the program runs in a scratch directory
  std::vector<std::string> argv;  // argv[0] included; empty means { program }
  std::vector<std::string> env;   // the whole environment, exactly as given
                                  // (see run() for sanitizer builds with fail_fork)
  bool fail_fork = false;         // fork, vfork, clone and clone3 fail with EAGAIN
  Stdout stdout_to = Stdout::pipe;
  // Called with the fresh scratch directory before the program starts ...
  std::function<void(const std::filesystem::path &)> prepare;
  // ... and after it and every process it left behind have closed their output.
  std::function<void(const std::filesystem::path &)> inspect;
};

struct Outcome {
  std::string out;      // standard output, byte for byte
  std::string err;      // standard error, byte for byte
  int wait_status = 0;  // as waitpid reports it
  pid_t pid = 0;        // the started process

  // The exit status, or -1 when the process did not exit normally.
  [[nodiscard]] int exit_code() const;
};

// Starts the program in a new temporary directory, which is removed afterwards.
Outcome run(const Invocation &invocation);

// A scratch directory of its own, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  [[nodiscard]] const std::filesystem::path &path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Small file helpers for fixtures.
void write_file(const std::filesystem::path &path, const std::string &bytes);
std::string read_file(const std::filesystem::path &path);

}  // namespace run_program

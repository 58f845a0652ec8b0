// Seccomp filters under which chosen system calls fail with a chosen errno:
// fork, vfork, clone and clone3 with EAGAIN, as when the process limit is
// reached; or ptrace with EPERM, as in a container that forbids tracing.
// They hold for root too, and for every program the process goes on to exec.
#pragma once

#include <linux/filter.h>

#include <array>
#include <initializer_list>

namespace fork_filter {

class Filter {
 public:
  // At most max_calls system calls, by number.
  Filter(std::initializer_list<unsigned> calls, int error);
  Filter(const Filter &) = delete;  // program points into instructions
  Filter &operator=(const Filter &) = delete;

  static constexpr std::size_t max_calls = 4;
  std::array<sock_filter, 6 + max_calls> instructions{};
  sock_fprog program{};
};

// The fork-like calls fail with EAGAIN.
Filter no_fork();
// ptrace fails with EPERM.
Filter no_ptrace();

// Installs it in the calling process (no new privileges from then on).
// Async-signal-safe: it may run between fork and exec. False on failure, with errno set.
bool install(const Filter &filter);

}  // namespace fork_filter

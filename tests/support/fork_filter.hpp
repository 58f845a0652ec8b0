// A seccomp filter under which fork, vfork, clone and clone3 fail with
// EAGAIN, as they do when the process limit is reached. It holds for root
// too, and for every program the process goes on to exec.
#pragma once

#include <linux/filter.h>

#include <array>

namespace fork_filter {

struct Filter {
  Filter();
  Filter(const Filter &) = delete;  // program points into instructions
  Filter &operator=(const Filter &) = delete;
  std::array<sock_filter, 10> instructions;
  sock_fprog program;
};

// Installs it in the calling process (no new privileges from then on).
// Async-signal-safe: it may run between fork and exec. False on failure, with errno set.
bool install(const Filter &filter);

}  // namespace fork_filter

// A fresh pseudo-terminal for a program's output, and reading what its
// writers send until the last of them has closed it.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "fd.hpp"

namespace support {

struct Terminal {
  Fd master;  // the reading side
  Fd slave;   // what the program gets as its output
};

// Both ends close on exec. Output processing is off, so the master reads the
// bytes exactly as the program wrote them (no "\n" turned into "\r\n").
// Throws std::system_error on failure.
Terminal open_terminal();

// Reads every descriptor until each one's writers have all closed it (end of
// file, or EIO from a terminal whose last writer is gone), handing each chunk
// to sink with the index of its descriptor. Throws std::system_error when a
// read or poll fails.
void drain(std::span<const int> fds,
           const std::function<void(std::size_t index, std::string_view bytes)> &sink);

}  // namespace support

/*
 * Opens a pseudo-terminal with output processing off, and gathers the output of several
 * descriptors in one poll loop. A caller has to close its own copy of the writing side before
 * draining, or the loop never ends.
 */
#include "terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <vector>

namespace support {
namespace {

[[noreturn]] void fail(const char *what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

Terminal open_terminal() {
  int m = -1;
  int s = -1;
  if (::openpty(&m, &s, nullptr, nullptr, nullptr) != 0) {
    fail("openpty");
  }
  // Owned from here on, so both ends are closed when a later step throws.
  Terminal terminal{Fd(m), Fd(s)};
  if (::fcntl(m, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(s, F_SETFD, FD_CLOEXEC) != 0) {
    fail("fcntl");
  }
  termios settings{};
  if (::tcgetattr(s, &settings) != 0) {
    fail("tcgetattr");
  }
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  if (::tcsetattr(s, TCSANOW, &settings) != 0) {
    fail("tcsetattr");
  }
  return terminal;
}

void drain(std::span<const int> fds,
           const std::function<void(std::size_t index, std::string_view bytes)> &sink) {
  std::vector<pollfd> polled;
  for (const int fd : fds) {
    polled.push_back({fd, POLLIN, 0});
  }
  std::array<char, 65536> chunk{};
  std::size_t open_streams = polled.size();
  while (open_streams > 0) {
    if (::poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail("poll");
    }
    for (std::size_t i = 0; i < polled.size(); ++i) {
      // Any event leads to a read, including a hang-up without POLLIN, so that end of file is
      // noticed.
      if (polled[i].fd < 0 || polled[i].revents == 0) {
        continue;
      }
      const ssize_t n = ::read(polled[i].fd, chunk.data(), chunk.size());
      if (n > 0) {
        sink(i, {chunk.data(), static_cast<std::size_t>(n)});
      } else if (n == 0 || errno == EIO) {  // EIO: a terminal's last writer closed it
        // poll skips negative descriptors. Finished streams stay in the list that way, so i
        // remains the index the sink expects.
        polled[i].fd = -1;
        --open_streams;
      } else if (errno != EINTR && errno != EAGAIN) {
        fail("read");
      }
    }
  }
}

}  // namespace support

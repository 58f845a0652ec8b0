// One owner for one descriptor: closed when the owner goes.
#pragma once

#include <unistd.h>

namespace support {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  Fd(Fd &&other) noexcept : fd_(other.release()) {}
  Fd &operator=(Fd &&other) noexcept {
    if (this != &other) {
      reset(other.release());
    }
    return *this;
  }
  [[nodiscard]] int get() const { return fd_; }
  // Gives the descriptor away without closing it; the caller must close it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the old descriptor before taking the new one, so it must not be handed the one it
  // already owns.
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }

 private:
  // Negative means nothing to close.
  int fd_ = -1;
};

}  // namespace support

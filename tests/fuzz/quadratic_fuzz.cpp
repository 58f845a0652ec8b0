// Feeds my_quadratic_eq arbitrary bytes, made zero-terminated, writing to /dev/null.
#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "routines.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // Static, so one descriptor serves every input instead of each call opening another.
  static const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  // A zero byte inside the input ends the C string early.
  const std::string text(reinterpret_cast<const char *>(data), size);
  const int roots = my_quadratic_eq(text.c_str(), null_fd);
  // Trapping turns an impossible root count into a crash the fuzzer reports.
  if (roots < 0 || roots > 2) {
    __builtin_trap();
  }
  return 0;
}

// fork_demo: a parent and its child share one open file description.
//
// The parent reads the start of file.txt and forks. The child moves the
// shared offset back to the start, reads again and compares; the parent waits
// for it and reports. The program's exit status is the result of that check.
//
// Beside the entry point live two routines that it does not call:
// my_quadratic_eq, which writes a quadratic equation's roots to a descriptor,
// and duplicate_commands_example, which shows the statements after a fork
// running in both processes.

#include "routines.hpp"

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// The widest "%f" of a float: a sign, 39 integer digits (FLT_MAX is about
// 3.4e38), the point and six decimals.
constexpr std::size_t float_f_width = 1 + (FLT_MAX_10_EXP + 1) + 1 + 6;
// The longest result line is the two-root line with two such numbers; the
// buffer holds it whole, and its terminating zero.
constexpr std::size_t line_capacity = sizeof "x1 = , x2 = \n" - 1 + 2 * float_f_width + 1;

// One write of exactly the line. A failed write is not reported: the solver's
// result counts roots, not lines written.
void write_line(int fd, std::string_view line) {
  [[maybe_unused]] const ssize_t written = write(fd, line.data(), line.size());
}

// Formats one line and writes it whole. The buffer fits the longest line, so
// nothing is ever cut; a line that did not fit would not be written at all.
template <typename... Values>
void write_formatted(int fd, const char *format, Values... values) {
  std::array<char, line_capacity> line{};
  const int length = std::snprintf(line.data(), line.size(), format, values...);
  if (length > 0 && static_cast<std::size_t>(length) < line.size()) {
    write_line(fd, {line.data(), static_cast<std::size_t>(length)});
  }
}

}  // namespace

// Solves a*x^2 + b*x + c = 0 over the reals, a b c given as text, and writes
// the result lines to out_fd. Returns the number of roots reported.
//
// The coefficients and the discriminant are floats; every step below keeps
// the precision it is written in, and callers compare the printed digits.
int my_quadratic_eq(const char *coefficients, int out_fd) {
  float a = 0;
  float b = 0;
  float c = 0;
  // Out-of-range text scans as an infinity, which the finiteness test rejects.
  if (coefficients == nullptr ||
      std::sscanf(coefficients, "%f %f %f", &a, &b, &c) != 3 ||  // NOLINT(cert-err34-c)
      !std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c)) {
    write_line(out_fd, "expected three finite numbers: a b c\n");
    return 0;
  }

  if (a == 0) {
    write_line(out_fd, "the 'a' value could`t be a zero\n");
    return 0;
  }
  if (c == 0) {
    const float x2 = -b / a;  // -0 when b is 0: printed with its sign
    write_formatted(out_fd, "x1 - %f x2 - %f\n", 0.0, static_cast<double>(x2));
    return 2;
  }
  if (b == 0) {
    const float ratio = -c / a;
    if (ratio < 0) {  // here D = -4ac, and it is negative
      write_line(out_fd, "no solution, cause D < 0\n");
      return 0;
    }
    const double root = std::sqrt(static_cast<double>(ratio));  // not rounded back to float
    write_formatted(out_fd, "x1 - %f, x2 - %f\n", root, -root);
    return 2;
  }

  const double b_squared = std::pow(static_cast<double>(b), 2.0);
  const float four_a_c = (4 * a) * c;
  const auto d = static_cast<float>(b_squared - static_cast<double>(four_a_c));
  write_formatted(out_fd, "D = %f\n", static_cast<double>(d));
  if (d == 0) {
    const float x = -b / (2 * a);
    write_formatted(out_fd, "solution has 1 x, cause D == 0\n. X = %f", static_cast<double>(x));
    return 1;
  }
  if (d < 0) {
    write_line(out_fd, "no solution, cause D < 0\n");
    return 0;
  }
  const double sqrt_d = std::sqrt(static_cast<double>(d));
  const double minus_b = -b;   // negated as a float, then widened
  const double two_a = a + a;  // summed as a float, then widened
  const auto x1 = static_cast<float>((minus_b + sqrt_d) / two_a);
  const auto x2 = static_cast<float>((minus_b - sqrt_d) / two_a);
  write_formatted(out_fd, "x1 = %f, x2 = %f\n", static_cast<double>(x1), static_cast<double>(x2));
  return 2;
}

// Every statement after the fork runs in both processes. stdout is not
// flushed first: when it is a pipe or a file, "before fork" is still in the
// buffer that both processes then hold, and it comes out twice.
void duplicate_commands_example() {
  std::puts("before fork");
  if (fork() < 0) {
    std::perror("Error");
    std::exit(1);
  }
  std::puts("after fork");
  std::printf("my pid- %u\n", static_cast<unsigned>(getpid()));
}

namespace {

constexpr const char *data_file = "file.txt";
constexpr std::size_t chunk_size = 100;

int fail(const char *what) {
  std::perror(what);
  return 1;
}

// The line is held in stdout's buffer until here; a line that cannot be
// written must not pass for one that was.
int put_line(const char *line) {
  if (std::puts(line) == EOF || std::fflush(stdout) == EOF) {
    return fail("standard output");
  }
  return 0;
}

// The child: rewind the descriptor it shares with the parent, read the same
// count again and compare exactly the bytes read.
int check_shared_offset(int fd, const std::array<char, chunk_size> &first, ssize_t first_count) {
  if (lseek(fd, 0, SEEK_SET) < 0) {
    return fail(data_file);
  }
  std::array<char, chunk_size> second{};
  const ssize_t second_count = read(fd, second.data(), second.size());
  if (second_count < 0) {
    return fail(data_file);
  }
  if (second_count != first_count ||
      std::memcmp(first.data(), second.data(), static_cast<std::size_t>(first_count)) != 0) {
    return 1;
  }
  return put_line("data from file is ok");
}

}  // namespace

int main() {
  // Never closed: the descriptor lives as long as each process does.
  const int fd = open(data_file, O_RDONLY);
  if (fd < 0) {
    return fail(data_file);
  }
  std::array<char, chunk_size> first{};
  const ssize_t first_count = read(fd, first.data(), first.size());
  if (first_count < 0) {
    return fail(data_file);
  }

  const pid_t child = fork();
  if (child < 0) {
    return fail("Error");
  }
  if (child == 0) {
    return check_shared_offset(fd, first, first_count);
  }

  int status = 0;
  if (wait(&status) < 0) {
    return fail("wait");
  }
  const bool child_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  const bool reported = put_line("seems like child is done with his own workd") == 0;
  return child_ok && reported ? 0 : 1;
}

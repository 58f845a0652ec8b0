// my_quadratic_eq, called in-process: each write arrives whole as one
// message of a SOCK_SEQPACKET socket pair, so the test sees the writes
// themselves, not just the bytes.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "routines.hpp"

namespace {

struct Solved {
  std::vector<std::string> writes;
  int result = -1;
  std::string stray;  // anything written to standard output or standard error instead
};

// Stops at end of file or at the first failed read. An empty non-blocking pipe that still has a
// writer fails with EAGAIN, so this returns instead of hanging.
std::string drain_nonblocking(int fd) {
  std::string bytes;
  std::array<char, 4096> chunk{};
  ssize_t n = 0;
  while ((n = read(fd, chunk.data(), chunk.size())) > 0) {
    bytes.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return bytes;
}

// Calls the solver with one end of the socket pair while standard output and standard error both
// lead into a pipe. The socket is read only after the call has returned, so the messages have to
// fit in its buffer: a write to a full one would block for good. The pipe is non-blocking, so
// stray output beyond its capacity fails instead.
Solved solve(const char *coefficients) {
  std::array<int, 2> sockets{};
  std::array<int, 2> stray_pipe{};
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets.data()), 0);
  EXPECT_EQ(pipe2(stray_pipe.data(), O_CLOEXEC | O_NONBLOCK), 0);

  // Text already buffered in stdio belongs to the real output; flushed after the switch, it would
  // count as stray.
  std::fflush(nullptr);
  const int saved_out = dup(STDOUT_FILENO);
  const int saved_err = dup(STDERR_FILENO);
  dup2(stray_pipe[1], STDOUT_FILENO);
  dup2(stray_pipe[1], STDERR_FILENO);

  Solved solved;
  solved.result = my_quadratic_eq(coefficients, sockets[0]);

  // Stray text may still sit in the stdio buffers, and has to reach the pipe before the
  // descriptors are put back.
  std::fflush(nullptr);
  dup2(saved_out, STDOUT_FILENO);
  dup2(saved_err, STDERR_FILENO);
  close(saved_out);
  close(saved_err);
  // With standard output and standard error restored, this is the last write end, so the drain
  // below meets end of file.
  close(stray_pipe[1]);
  solved.stray = drain_nonblocking(stray_pipe[0]);
  close(stray_pipe[0]);

  // Messages already queued survive this close. Once they are read, recv returns 0 and the loop
  // ends; with this end still open it would wait forever.
  close(sockets[0]);
  std::array<char, 4096> message{};
  ssize_t n = 0;
  while ((n = recv(sockets[1], message.data(), message.size(), 0)) > 0) {
    solved.writes.emplace_back(message.data(), static_cast<std::size_t>(n));
  }
  close(sockets[1]);
  return solved;
}

const std::string bad_input = "expected three finite numbers: a b c\n";
const std::string no_solution = "no solution, cause D < 0\n";

struct Row {
  const char *name;
  const char *coefficients;
  std::vector<std::string> writes;
  int result;
};

void PrintTo(const Row &row, std::ostream *os) { *os << '"' << row.coefficients << '"'; }

class Solver : public testing::TestWithParam<Row> {};

// Comparing the whole vector checks the number, order and boundaries of the writes. For "1 -3 2",
// D = 9 - 8 = 1 and the roots are (3 + 1) / 2 = 2 and (3 - 1) / 2 = 1: two writes and a result of
// 2.
TEST_P(Solver, WritesExactlyTheseLines) {
  const Row &row = GetParam();
  const Solved solved = solve(row.coefficients);
  EXPECT_EQ(solved.writes, row.writes);
  EXPECT_EQ(solved.result, row.result);
  EXPECT_EQ(solved.stray, "");
}

// Expected digits worked out independently, step by step in binary32 and
// binary64 as the solver takes them.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Paths, Solver, testing::Values(
    Row{"AIsZero", "0 1 2", {"the 'a' value could`t be a zero\n"}, 0},
    Row{"CIsZero", "1 -3 0", {"x1 - 0.000000 x2 - 3.000000\n"}, 2},
    Row{"CZeroBeforeBZero", "1 0 0", {"x1 - 0.000000 x2 - -0.000000\n"}, 2},
    Row{"BIsZero", "1 0 -4", {"x1 - 2.000000, x2 - -2.000000\n"}, 2},
    Row{"BIsZeroRootInDouble", "1 0 -1234567890123", {"x1 - 1111111.135050, x2 - -1111111.135050\n"}, 2},
    Row{"BIsZeroNoRealRoot", "1 0 4", {no_solution}, 0},
    Row{"TwoRoots", "1 -3 2", {"D = 1.000000\n", "x1 = 2.000000, x2 = 1.000000\n"}, 2},
    Row{"OneRoot", "1 2 1", {"D = 0.000000\n", "solution has 1 x, cause D == 0\n. X = -1.000000"}, 1},
    Row{"OneRootHalf", "4 4 1", {"D = 0.000000\n", "solution has 1 x, cause D == 0\n. X = -0.500000"}, 1},
    Row{"NoRealRoot", "1 1 1", {"D = -3.000000\n", no_solution}, 0},
    Row{"SignsWithoutBlanks", "1-3 2", {"D = 1.000000\n", "x1 = 2.000000, x2 = 1.000000\n"}, 2},
    Row{"MixedWhiteSpace", " \t1\n-3  \t 2 \n", {"D = 1.000000\n", "x1 = 2.000000, x2 = 1.000000\n"}, 2},
    Row{"TrailingTextIgnored", "1 -3 2 junk", {"D = 1.000000\n", "x1 = 2.000000, x2 = 1.000000\n"}, 2},
    Row{"ExponentsAndHex", "1e0 -0x3p0 2.", {"D = 1.000000\n", "x1 = 2.000000, x2 = 1.000000\n"}, 2},
    // Single precision shows in the printed digits.
    Row{"FloatCoefficient", "1 -1234567.1 0", {"x1 - 0.000000 x2 - 1234567.125000\n"}, 2},
    Row{"FloatDiscriminant", "1 3000 1.1", {"D = 8999996.000000\n", "x1 = -0.000333, x2 = -2999.999756\n"}, 2},
    Row{"SquareInDouble", "1 4099 0.3", {"D = 16801800.000000\n", "x1 = -0.000061, x2 = -4099.000000\n"}, 2},
    Row{"FloatRoots", "0.1 0.7 1.2", {"D = 0.010000\n", "x1 = -3.000001, x2 = -3.999999\n"}, 2},
    Row{"FloatCancellation", "1 -20000001 1",
        {"D = 400000001507328.000000\n", "x1 = 20000000.000000, x2 = -0.018842\n"}, 2},
    // (4*a)*c overflows where 4*(a*c) would not.
    Row{"FourAOverflows", "1e38 1 0.5", {"D = -inf\n", no_solution}, 0},
    Row{"DOverflows", "1e30 1e20 1", {"D = inf\n", "x1 = inf, x2 = -inf\n"}, 2},
    // 105 characters: written whole, never cut at 99.
    Row{"LongTwoRootLine", "1e-38 1 -1e38",
        {"D = 5.000000\n",
         "x1 = 61803397376297561057720293138611830784.000000, "
         "x2 = -161803399249756886621294159894597861376.000000\n"}, 2},
    // Not three finite numbers: nothing is solved.
    Row{"Empty", "", {bad_input}, 0},
    Row{"TwoNumbers", "1 2", {bad_input}, 0},
    Row{"ThirdNotANumber", "1 2 x", {bad_input}, 0},
    Row{"Words", "a b c", {bad_input}, 0},
    Row{"NotANumber", "nan 1 1", {bad_input}, 0},
    Row{"Infinite", "1 inf 1", {bad_input}, 0},
    Row{"OverflowsFloat", "1 1 1e39", {bad_input}, 0}),
    [](const auto &info) { return info.param.name; });
// clang-format on

TEST(Solver, NullCoefficientsAreRejected) {
  const Solved solved = solve(nullptr);
  EXPECT_EQ(solved.writes, std::vector<std::string>{bad_input});
  EXPECT_EQ(solved.result, 0);
}

// Over coefficients of every magnitude, each write is one whole line of its
// path's shape: numbers are never cut, and the result matches the path.
TEST(Solver, EveryLineIsWholeForAnyMagnitude) {
  // The shape of a number printed with six decimals, or an infinity or NaN. A number cut short,
  // such as 1.25, does not match.
  const std::string number = R"((-?[0-9]+\.[0-9]{6}|-?inf|-?nan))";
  const std::regex d_line("D = " + number + "\n");
  const std::regex two_roots("x1 = " + number + ", x2 = " + number + "\n");
  const std::regex one_root("solution has 1 x, cause D == 0\n\\. X = " + number);
  const std::regex c_zero("x1 - 0\\.000000 x2 - " + number + "\n");
  const std::regex b_zero("x1 - " + number + ", x2 - " + number + "\n");

  std::mt19937 random(20261222);
  // These powers of ten reach past both ends of float: its smallest positive value is about
  // 1.4e-45 and its largest about 3.4e38, so some coefficients underflow and some are too large.
  std::uniform_int_distribution<int> exponent(-45, 38);
  std::uniform_real_distribution<double> mantissa(-9.999, 9.999);
  std::uniform_int_distribution<int> zero(0, 9);
  // One draw in ten gives an exact zero, which the mantissa would hardly ever do, so the branches
  // for a zero coefficient are reached.
  const auto coefficient = [&] {
    return zero(random) == 0 ? 0.0 : mantissa(random) * std::pow(10.0, exponent(random));
  };
  for (int i = 0; i < 20000; ++i) {
    // The longest number, such as -1.23456789e-45, takes 15 characters, so three with two blanks
    // and the terminator need 48 bytes.
    std::array<char, 128> text{};
    // Separate statements fix the order of the draws; as arguments of one call they could be
    // evaluated in any order.
    const double a = coefficient();
    const double b = coefficient();
    const double c = coefficient();
    std::snprintf(text.data(), text.size(), "%.9g %.9g %.9g", a, b, c);
    const Solved solved = solve(text.data());
    SCOPED_TRACE(text.data());
    ASSERT_FALSE(solved.writes.empty());
    const std::string &last = solved.writes.back();
    // Two writes mean the solver got as far as printing D; the result then tells which second line
    // to expect.
    if (solved.writes.size() == 2) {
      ASSERT_TRUE(std::regex_match(solved.writes[0], d_line)) << solved.writes[0];
      if (solved.result == 2) {
        ASSERT_TRUE(std::regex_match(last, two_roots)) << last;
      } else if (solved.result == 1) {
        ASSERT_TRUE(std::regex_match(last, one_root)) << last;
      } else {
        ASSERT_EQ(last, no_solution);
      }
    } else {
      ASSERT_EQ(solved.writes.size(), 1U);
      // no_solution can also come alone: with b zero, as in "1 0 4", D is not printed.
      const bool rejected =
          solved.result == 0 &&
          (last == no_solution || last == "the 'a' value could`t be a zero\n" || last == bad_input);
      const bool solved_directly =
          solved.result == 2 && (std::regex_match(last, c_zero) || std::regex_match(last, b_zero));
      ASSERT_TRUE(rejected || solved_directly) << last;
    }
  }
}

}  // namespace

// fork_demo end to end: file.txt in a scratch directory, the built program run there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "run_program.hpp"

namespace fs = std::filesystem;
using run_program::Invocation;
using run_program::Outcome;

namespace {

constexpr const char *child_line = "data from file is ok\n";
constexpr const char *parent_line = "seems like child is done with his own workd\n";

Invocation fork_demo(std::function<void(const fs::path &)> prepare) {
  Invocation invocation;
  invocation.program = FORK_DEMO_PATH;
  invocation.prepare = std::move(prepare);
  return invocation;
}

Invocation fork_demo_with(const std::string &contents) {
  return fork_demo(
      [contents](const fs::path &dir) { run_program::write_file(dir / "file.txt", contents); });
}

std::string bytes(std::size_t count) {
  std::string s;
  for (std::size_t i = 0; i < count; ++i) {
    s.push_back(static_cast<char>('a' + i % 26));
  }
  return s;
}

struct ReadableCase {
  const char *name;
  std::string contents;
};

void PrintTo(const ReadableCase &c, std::ostream *os) { *os << c.name; }

class ReadableFile : public testing::TestWithParam<ReadableCase> {};

// The child's line comes before the parent's: the parent waits for the child.
TEST_P(ReadableFile, ChildFindsTheSameBytesAfterRewinding) {
  const Outcome result = run_program::run(fork_demo_with(GetParam().contents));
  EXPECT_EQ(result.out, std::string(child_line) + parent_line);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadableFile,
    testing::Values(ReadableCase{"Short", "hello\n"}, ReadableCase{"Empty", ""},
                    ReadableCase{"Exactly100Bytes", bytes(100)}, ReadableCase{"Longer", bytes(250)},
                    // Compared as bytes read, not as text: the zero byte is not an end.
                    ReadableCase{"HoldsZeroBytes", std::string("ab\0cd\0", 6)}),
    [](const auto &info) { return info.param.name; });

struct UnreadableCase {
  const char *name;
  std::function<void(const fs::path &)> prepare;
  const char *reason;
};

void PrintTo(const UnreadableCase &c, std::ostream *os) { *os << c.name; }

class UnreadableFile : public testing::TestWithParam<UnreadableCase> {};

// Nothing was read, so nothing is reported as ok; and no process is forked
// (with fork made to fail, a fork would show as "Error: ...").
TEST_P(UnreadableFile, FailsBeforeForking) {
  Invocation invocation = fork_demo(GetParam().prepare);
  invocation.fail_fork = true;
  const Outcome result = run_program::run(invocation);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, std::string("file.txt: ") + GetParam().reason + "\n");
  EXPECT_EQ(result.exit_code(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableFile,
    testing::Values(UnreadableCase{"Missing", [](const fs::path &) {}, "No such file or directory"},
                    UnreadableCase{
                        "Directory",
                        [](const fs::path &dir) { fs::create_directory(dir / "file.txt"); },
                        "Is a directory"},
                    UnreadableCase{"DanglingSymlink",
                                   [](const fs::path &dir) {
                                     fs::create_symlink(dir / "nowhere", dir / "file.txt");
                                   },
                                   "No such file or directory"}),
    [](const auto &info) { return info.param.name; });

// A FIFO cannot be rewound: the child says why and fails, and so does the program.
TEST(ForkDemo, ChildCannotRewindAFifo) {
  int writer = -1;
  const Outcome result = run_program::run(fork_demo([&writer](const fs::path &dir) {
    const fs::path fifo = dir / "file.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Held open for reading and writing, so the program's open does not block.
    writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "through a fifo\n", 15), 15);
  }));
  close(writer);
  EXPECT_EQ(result.out, parent_line);
  EXPECT_EQ(result.err, "file.txt: Illegal seek\n");
  EXPECT_EQ(result.exit_code(), 1);
}

// /dev/urandom gives other bytes on every read: the check fails quietly.
TEST(ForkDemo, DifferentBytesFailTheCheck) {
  const Outcome result = run_program::run(
      fork_demo([](const fs::path &dir) { fs::create_symlink("/dev/urandom", dir / "file.txt"); }));
  EXPECT_EQ(result.out, parent_line);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code(), 1);
}

TEST(ForkDemo, FailedForkIsReported) {
  Invocation invocation = fork_demo_with("hello\n");
  invocation.fail_fork = true;
  const Outcome result = run_program::run(invocation);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Error: Resource temporarily unavailable\n");
  EXPECT_EQ(result.exit_code(), 1);
}

// Both lines are lost in /dev/full: both processes say so, and the program fails.
TEST(ForkDemo, UnwritableStandardOutputFails) {
  Invocation invocation = fork_demo_with("hello\n");
  invocation.stdout_to = run_program::Stdout::dev_full;
  const Outcome result = run_program::run(invocation);
  EXPECT_EQ(result.err,
            "standard output: No space left on device\n"
            "standard output: No space left on device\n");
  EXPECT_EQ(result.exit_code(), 1);
}

}  // namespace

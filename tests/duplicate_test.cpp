// duplicate_commands_example, run through fork_routines so that both
// processes it leaves behind write to an output the test reads to the end.
#include <sys/types.h>

#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "run_program.hpp"

using run_program::Invocation;
using run_program::Outcome;
using run_program::Stdout;

namespace {

Invocation duplicate(Stdout stdout_to) {
  Invocation invocation;
  invocation.program = FORK_ROUTINES_PATH;
  invocation.argv = {"fork_routines", "duplicate"};
  invocation.stdout_to = stdout_to;
  return invocation;
}

std::size_t count(const std::string &text, const std::string &part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

std::set<pid_t> pids_in(const std::string &text) {
  static const std::regex pid_line("my pid- ([0-9]+)\n");
  std::set<pid_t> pids;
  for (std::sregex_iterator it(text.begin(), text.end(), pid_line), end; it != end; ++it) {
    pids.insert(static_cast<pid_t>(std::stoul((*it)[1].str())));
  }
  return pids;
}

// Fully buffered: "before fork" is still in the buffer at the fork, and each
// process writes its whole copy when it ends.
TEST(DuplicateCommands, PipeShowsBeforeForkTwice) {
  const Outcome result = run_program::run(duplicate(Stdout::pipe));
  static const std::regex both(
      "before fork\nafter fork\nmy pid- [0-9]+\n"
      "before fork\nafter fork\nmy pid- [0-9]+\n");
  EXPECT_TRUE(std::regex_match(result.out, both)) << result.out;
  const std::set<pid_t> pids = pids_in(result.out);
  EXPECT_EQ(pids.size(), 2U) << "two processes, two ids";
  EXPECT_EQ(pids.count(result.pid), 1U) << "one id is the caller's own";
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code(), 0);
}

// Line buffered: "before fork" is out before the fork, once.
TEST(DuplicateCommands, TerminalShowsBeforeForkOnce) {
  const Outcome result = run_program::run(duplicate(Stdout::terminal));
  EXPECT_EQ(result.out.rfind("before fork\n", 0), 0U) << result.out;
  EXPECT_EQ(count(result.out, "before fork\n"), 1U) << result.out;
  EXPECT_EQ(count(result.out, "after fork\n"), 2U) << result.out;
  const std::set<pid_t> pids = pids_in(result.out);
  EXPECT_EQ(pids.size(), 2U) << result.out;
  EXPECT_EQ(pids.count(result.pid), 1U) << result.out;
  EXPECT_EQ(result.exit_code(), 0);
}

TEST(DuplicateCommands, FailedForkIsReported) {
  Invocation invocation = duplicate(Stdout::pipe);
  invocation.fail_fork = true;
  const Outcome result = run_program::run(invocation);
  EXPECT_EQ(result.err, "Error: Resource temporarily unavailable\n");
  EXPECT_EQ(result.exit_code(), 1);
  EXPECT_EQ(count(result.out, "after fork"), 0U) << result.out;
}

}  // namespace

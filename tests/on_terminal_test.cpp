// on_terminal: COMMAND's output on a fresh terminal, copied out as written,
// until every process holding that terminal has closed it.
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.hpp"

using run_program::Invocation;
using run_program::Outcome;

namespace {

Invocation on_terminal(std::vector<std::string> command) {
  Invocation invocation;
  invocation.program = ON_TERMINAL_PATH;
  invocation.argv = {"on_terminal"};
  invocation.argv.insert(invocation.argv.end(), command.begin(), command.end());
  return invocation;
}

// Nobody waits for the child of duplicate_commands_example: its lines arrive
// after its parent, and with it the command, has ended. They must be there,
// every time.
TEST(OnTerminal, KeepsTheLinesOfAChildNobodyWaitsFor) {
  static const std::regex pid_line("my pid- ([0-9]+)\n");
  for (int run = 0; run < 200; ++run) {
    const Outcome result = run_program::run(on_terminal({FORK_ROUTINES_PATH, "duplicate"}));
    ASSERT_EQ(result.exit_code(), 0) << result.err;
    // Line buffered on a terminal: "before fork" left before the fork, once;
    // after it, the two processes' lines come in any order.
    ASSERT_EQ(result.out.rfind("before fork\n", 0), 0U) << result.out;
    ASSERT_EQ(result.out.find("before fork", 1), std::string::npos) << result.out;
    std::set<std::string> pids;
    for (std::sregex_iterator it(result.out.begin(), result.out.end(), pid_line), end; it != end;
         ++it) {
      pids.insert((*it)[1].str());
    }
    ASSERT_EQ(pids.size(), 2U) << "run " << run << ":\n" << result.out;
    ASSERT_EQ(result.out.size(), std::string("before fork\n").size() +
                                     2 * std::string("after fork\nmy pid- \n").size() +
                                     pids.begin()->size() + pids.rbegin()->size())
        << result.out;
  }
}

// Only standard output goes to the terminal, and its bytes come out as
// written: no "\r" before each "\n".
TEST(OnTerminal, StandardOutputIsATerminalAndComesOutAsWritten) {
  const Outcome result = run_program::run(on_terminal(
      {"/bin/sh", "-c", "test -t 1 && printf 'a\\nb\\n'; test -t 2 || echo 'stderr is not' >&2"}));
  EXPECT_EQ(result.out, "a\nb\n");
  EXPECT_EQ(result.err, "stderr is not\n");
  EXPECT_EQ(result.exit_code(), 0);
}

struct StatusCase {
  const char *name;
  std::vector<std::string> command;
  int status;
  const char *err;
};

void PrintTo(const StatusCase &c, std::ostream *os) { *os << c.name; }

class Status : public testing::TestWithParam<StatusCase> {};

TEST_P(Status, IsTheCommandsOwn) {
  const Outcome result = run_program::run(on_terminal(GetParam().command));
  EXPECT_EQ(result.exit_code(), GetParam().status);
  EXPECT_EQ(result.err, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Status,
    testing::Values(StatusCase{"Exit3", {"/bin/sh", "-c", "exit 3"}, 3, ""},
                    StatusCase{"KilledBySigterm", {"/bin/sh", "-c", "kill -TERM $$"}, 128 + 15, ""},
                    StatusCase{"Missing",
                               {"./no-such-command"},
                               127,
                               "./no-such-command: No such file or directory\n"},
                    StatusCase{"NoCommand", {}, 64, "usage: on_terminal COMMAND [ARG...]\n"}),
    [](const auto &info) { return info.param.name; });

TEST(OnTerminal, LostOutputIsReported) {
  Invocation invocation = on_terminal({"/bin/echo", "lost"});
  invocation.stdout_to = run_program::Stdout::dev_full;
  const Outcome result = run_program::run(invocation);
  EXPECT_EQ(result.err, "on_terminal: standard output: No space left on device\n");
  EXPECT_EQ(result.exit_code(), 1);
}

}  // namespace

// arg_env_print end to end, started with an exact argv and environment.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.hpp"

using run_program::Invocation;
using run_program::Outcome;

namespace {

// "переменная: " as its UTF-8 bytes.
const std::string label =
    "\xd0\xbf\xd0\xb5\xd1\x80\xd0\xb5\xd0\xbc\xd0\xb5\xd0\xbd\xd0\xbd\xd0\xb0\xd1\x8f: ";

// Runs the program with exactly these two vectors. argv holds argv[0] too, apart from the path in
// program, so a test can have the program see a bare "arg_env_print" wherever the binary lies.
Outcome list(std::vector<std::string> argv, std::vector<std::string> env) {
  Invocation invocation;
  invocation.program = ARG_ENV_PRINT_PATH;
  invocation.argv = std::move(argv);
  invocation.env = std::move(env);
  return run_program::run(invocation);
}

TEST(ArgEnvPrint, PrintsPidArgumentsAndEnvironment) {
  const Outcome result = list({"arg_env_print", "one", "two words"}, {"A=1", "PATH=/bin"});
  // The first line must carry the child's own pid, which differs on each run, so it is taken from
  // the outcome. After it come the arguments and then the environment, both in the order given.
  EXPECT_EQ(result.out, "Am I is - " + std::to_string(result.pid) +
                            "\n"
                            "argv[0] = arg_env_print\n"
                            "argv[1] = one\n"
                            "argv[2] = two words\n" +
                            label + "A=1\n" + label + "PATH=/bin\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code(), 0);
}

// One case for Listings. name also ends the generated test name, so it must be unique in the suite
// and hold only letters, digits or underscores.
struct Listing {
  const char *name;
  std::vector<std::string> argv;
  std::vector<std::string> env;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Listing's namespace.
// Without it a failure would show the parameter as raw bytes.
void PrintTo(const Listing &listing, std::ostream *os) { *os << listing.name; }

// Entries are all distinct, so a lost or swapped one shows: many_entries(3) gives "VAR_0=value 0",
// "VAR_1=value 7" and "VAR_2=value 14".
std::vector<std::string> many_entries(int count) {
  std::vector<std::string> env;
  for (int i = 0; i < count; ++i) {
    env.push_back("VAR_" + std::to_string(i) + "=value " + std::to_string(i * 7));
  }
  return env;
}

class Listings : public testing::TestWithParam<Listing> {};

// Everything comes out in order, byte for byte, with nothing quoted or escaped.
TEST_P(Listings, ArePrintedAsGiven) {
  const Listing &listing = GetParam();
  const Outcome result = list(listing.argv, listing.env);
  std::string expected = "Am I is - " + std::to_string(result.pid) + "\n";
  for (std::size_t i = 0; i < listing.argv.size(); ++i) {
    expected += "argv[" + std::to_string(i) + "] = " + listing.argv[i] + "\n";
  }
  // An empty env adds nothing here, so the expected output then ends with the last argument.
  for (const std::string &entry : listing.env) {
    expected += label + entry + "\n";
  }
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.exit_code(), 0);
}

// "%s%d%n" would come out changed if an argument were used as a format string. Entries with no
// equals sign, or with nothing before or after it, must be printed whole.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Listings,
    testing::Values(
        Listing{"OnlyProgramName", {"arg_env_print"}, {"A=1"}},
        Listing{"EmptyArgument", {"arg_env_print", "", "x"}, {"A=1"}},
        Listing{"EmptyEnvironment", {"arg_env_print", "x"}, {}},
        Listing{"ControlBytes",
                {"arg_env_print", "two\nlines", "a\tb", "%s%d%n"},
                {"NL=a\nb", "TAB=\t"}},
        Listing{"NotUtf8", {"arg_env_print", "\xff\xfe\x80", "caf\xe9"}, {"RAW=\xc3\x28\xa0\xa1"}},
        Listing{"EntriesWithoutEquals", {"arg_env_print"}, {"no equals sign", "=", "X="}},
        Listing{"LargeEnvironment", {"arg_env_print"}, many_entries(5000)}),
    [](const auto &info) { return info.param.name; });

TEST(ArgEnvPrint, UnwritableStandardOutputFails) {
  Invocation invocation;
  invocation.program = ARG_ENV_PRINT_PATH;
  invocation.env = {"A=1"};
  // Writes to /dev/full fail with ENOSPC, whose text ends the expected message. The program has to
  // notice this and exit with 1, even if buffering delays the error until a flush.
  invocation.stdout_to = run_program::Stdout::dev_full;
  const Outcome result = run_program::run(invocation);
  EXPECT_EQ(result.err, "standard output: No space left on device\n");
  EXPECT_EQ(result.exit_code(), 1);
}

}  // namespace

// bin_roundtrip end to end: file.bin in a scratch directory.
#include <bit>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "run_program.hpp"

namespace fs = std::filesystem;
using run_program::Invocation;
using run_program::Outcome;

namespace {

// 12345 is 0x3039, so a little-endian host stores 39 30 00 00. A big-endian one would store 00 00
// 30 39 and the comparison with stored_bytes would fail, hence the stop at compile time.
static_assert(std::endian::native == std::endian::little, "file.bin is in host order");
// The length is needed: without it the string would end at the first zero byte and hold two bytes
// instead of four.
const std::string stored_bytes("\x39\x30\x00\x00", 4);  // 12345

// prepare sets up the scratch directory before the program starts. The caller may still add to the
// invocation, such as inspect or stdout_to, before running it.
Invocation bin_roundtrip(std::function<void(const fs::path &)> prepare) {
  Invocation invocation;
  invocation.program = BIN_ROUNDTRIP_PATH;
  invocation.prepare = std::move(prepare);
  return invocation;
}

// What file.bin is like before a run that must succeed whatever was there.
struct Before {
  const char *name;
  std::function<void(const fs::path &)> prepare;
};

void PrintTo(const Before &before, std::ostream *os) { *os << before.name; }

class RoundTrip : public testing::TestWithParam<Before> {};

TEST_P(RoundTrip, StoresFourBytesAndPrintsThemBack) {
  std::string file;
  Invocation invocation = bin_roundtrip(GetParam().prepare);
  // The file is read while the scratch directory is at hand. The lambda writes to the local string
  // by reference, so file must outlive the call to run. If it were not called, file would stay
  // empty and the last check would fail.
  invocation.inspect = [&file](const fs::path &dir) {
    file = run_program::read_file(dir / "file.bin");
  };
  const Outcome result = run_program::run(invocation);
  // No newline follows the number.
  EXPECT_EQ(result.out, "12345");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code(), 0);
  EXPECT_EQ(file, stored_bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RoundTrip,
    testing::Values(Before{"NoFile", [](const fs::path &) {}},
                    Before{"LongerFileIsCut",
                           [](const fs::path &dir) {
                             // Overwriting only the first four bytes would still print 12345 but
                             // leave 1000 bytes in the file, which the comparison with
                             // stored_bytes catches.
                             run_program::write_file(dir / "file.bin", std::string(1000, '\xff'));
                           }},
                    Before{"ShorterFile",
                           [](const fs::path &dir) {
                             run_program::write_file(dir / "file.bin", "\x01\x02");
                           }},
                    Before{"SecondRun",
                           [](const fs::path &dir) {
                             // The right bytes are already there; appending would make eight of
                             // them.
                             run_program::write_file(dir / "file.bin", stored_bytes);
                           }}),
    [](const auto &info) { return info.param.name; });

// A state of file.bin that must make the run fail. message is all of standard error, with its
// newline.
struct Broken {
  const char *name;
  std::function<void(const fs::path &)> prepare;
  const char *message;
};

void PrintTo(const Broken &broken, std::ostream *os) { *os << broken.name; }

class BrokenFile : public testing::TestWithParam<Broken> {};

// Nothing is printed as read back unless four bytes were.
TEST_P(BrokenFile, FailsWithTheReason) {
  const Outcome result = run_program::run(bin_roundtrip(GetParam().prepare));
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, GetParam().message);
  EXPECT_EQ(result.exit_code(), 1);
}

// The links work because opening file.bin follows them: one leads into a directory that does not
// exist, the others to devices that refuse writes or read back as empty.
INSTANTIATE_TEST_SUITE_P(
    Files, BrokenFile,
    testing::Values(
        Broken{"Directory", [](const fs::path &dir) { fs::create_directory(dir / "file.bin"); },
               "file.bin: Is a directory\n"},
        Broken{
            "InMissingDirectory",
            [](const fs::path &dir) { fs::create_symlink(dir / "gone" / "x", dir / "file.bin"); },
            "file.bin: No such file or directory\n"},
        // The buffered write fails only when the stream is closed.
        Broken{"DiskFull",
               [](const fs::path &dir) { fs::create_symlink("/dev/full", dir / "file.bin"); },
               "file.bin: No space left on device\n"},
        // Written without error, read back empty.
        Broken{"ReadsNothing",
               [](const fs::path &dir) { fs::create_symlink("/dev/null", dir / "file.bin"); },
               "file.bin: shorter than 4 bytes\n"}),
    [](const auto &info) { return info.param.name; });

TEST(BinRoundtrip, UnwritableStandardOutputFails) {
  // With no preparation the file part can succeed, so the error must name standard output, not
  // file.bin.
  Invocation invocation = bin_roundtrip(nullptr);
  invocation.stdout_to = run_program::Stdout::dev_full;
  const Outcome result = run_program::run(invocation);
  EXPECT_EQ(result.err, "standard output: No space left on device\n");
  EXPECT_EQ(result.exit_code(), 1);
}

}  // namespace

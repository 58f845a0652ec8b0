// bin_roundtrip: one integer through file.bin and back, with buffered
// standard I/O in binary mode.
//
// file.bin holds exactly 4 bytes: the 32-bit integer 12345 in the host's byte
// order (39 30 00 00 on x86-64), no header and no trailer.

#include <cstdint>
#include <cstdio>

namespace {

constexpr const char *data_file = "file.bin";
constexpr std::int32_t stored = 12345;

int fail(const char *what) {
  std::perror(what);
  return 1;
}

// Buffered: the bytes reach the file when the stream is closed, so a full
// disk shows up in fclose, not in fwrite.
int store() {
  std::FILE *out = std::fopen(data_file, "wb");
  if (out == nullptr) {
    return fail(data_file);
  }
  if (std::fwrite(&stored, sizeof stored, 1, out) != 1) {
    fail(data_file);
    std::fclose(out);
    return 1;
  }
  if (std::fclose(out) != 0) {
    return fail(data_file);
  }
  return 0;
}

int load(std::int32_t &loaded) {
  std::FILE *in = std::fopen(data_file, "rb");
  if (in == nullptr) {
    return fail(data_file);
  }
  if (std::fread(&loaded, sizeof loaded, 1, in) != 1) {
    if (std::ferror(in) != 0) {
      fail(data_file);
    } else {
      std::fprintf(stderr, "%s: shorter than %zu bytes\n", data_file, sizeof loaded);
    }
    std::fclose(in);
    return 1;
  }
  if (std::fclose(in) != 0) {
    return fail(data_file);
  }
  return 0;
}

}  // namespace

int main() {
  std::int32_t loaded = 0;
  if (store() != 0 || load(loaded) != 0) {
    return 1;
  }
  if (std::printf("%d", loaded) < 0 || std::fflush(stdout) == EOF) {
    return fail("standard output");
  }
  return 0;
}

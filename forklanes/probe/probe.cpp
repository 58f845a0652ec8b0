// libforklanes-probe.so: preloaded by forklanes into the programs it traces.
//
// A system-call trace cannot see what a program's stdio buffers hold, so this
// library tells it: at fork (in the parent, before it forks), at each exec
// function (before the exec: the trace knows whether it succeeded) and at
// _exit/_Exit, for stdout and for stderr when bytes wait in its write area,
// it makes one call that the trace records and that fails at once:
//
//   writev(-1, [{"forklanes-probe EVENT STREAM COUNT\n"}, {the COUNT bytes}], 2)
//
// EVENT is fork, exec or exit; STREAM stdout or stderr. Its constructor says
// "forklanes-probe loaded\n" the same way, so that the trace knows, of each
// program, whether it carries the probe. Descriptor -1 is never open: the
// call changes nothing and gives EBADF, which the probe takes back (errno is
// kept across everything it does).
//
// Before an exec it looks at the program to be run (after the marker "peek",
// which tells the trace to leave out the openat and close that follow): a
// statically linked program is not given the probe, which it could only see
// in its environment. What it found of a file it keeps, for the next exec.
//
// The program sees nothing of it. The constructor takes the probe's own entry
// out of LD_PRELOAD (LD_PRELOAD goes altogether when it was the only one), so
// that environ holds what the program was given; each exec function and
// posix_spawn hands the next program its environment with the probe put back.
// Children that the C library starts itself (popen, system) get environ as it
// is, and so go without the probe.
//
// An exec may come from a signal handler on a small alternate stack, or from
// a thread with a small stack, and the program must end as it does untraced:
// the exec path keeps to a few hundred bytes of stack whatever the
// environment. The environment with the probe put back is made in memory
// mapped for it (not malloc's: a vfork child may be here), which the trace
// does not see (strace is not asked for mmap), and unmapped when the exec
// fails; a PATH search has a buffer of the size it needs, in a function of
// its own, only while it looks.
//
// A vfork child shares its parent's memory: its buffers are its parent's, and
// its exec or _exit takes nothing from them, so there it reports nothing. It
// tells itself from its parent by the thread ID that the C library keeps in
// the thread's own memory (the kernel writes it there in a fork's child)
// against the kernel's: in a vfork child that memory is its parent's.
//
// Memory a process shares: each mmap (and mmap64) with MAP_SHARED or
// MAP_SHARED_VALIDATE that succeeded is told, after the call, as
//
//   writev(-1, [{"forklanes-probe mmap ADDR LENGTH FD OFFSET PROT\n"}], 1)
//
// ADDR the mapping's address (0x and hex), LENGTH the length asked for, FD
// the descriptor mapped (-1 for MAP_ANONYMOUS, whatever the program passed),
// OFFSET in the file, PROT of the letters r, w and x ("-" for PROT_NONE); the
// numbers in decimal. The trace knows what FD refers to at that moment. A
// private mapping costs one test of its flags. The shared mappings told are
// kept in a small table (the process's memory: a fork's child has it too, an
// exec starts afresh), and a munmap that succeeded is told, as
//
//   writev(-1, [{"forklanes-probe munmap ADDR LENGTH\n"}], 1)
//
// only where its range meets one of them; a munmap of a table that is
// trimmed or emptied accordingly (a hole punched in the middle leaves the
// entry whole). A program that makes no shared mapping pays one load per
// munmap. Where the table is full, or another thread is at it, a munmap is
// told anyway: the trace passes over those that meet nothing it knows. A vfork
// child tells its mappings too: they are made in its parent's memory, which
// the trace knows it shares, and so is the table. The loader's mappings and
// the C library's own (malloc's) do not come through here, nor does a
// mapping made by syscall(SYS_mmap): they are not seen. What mmap and munmap
// return, and errno, are the real calls'.

#include <alloca.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// ---------------------------------------------------------------------------
// The real functions, found once at start (a vfork child must not look them up)

using Fork = pid_t (*)();
using Execve = int (*)(const char *, char *const[], char *const[]);
using Execveat = int (*)(int, const char *, char *const[], char *const[], int);
using Fexecve = int (*)(int, char *const[], char *const[]);
using Exit = void (*)(int);
using Spawn = int (*)(pid_t *, const char *, const posix_spawn_file_actions_t *,
                      const posix_spawnattr_t *, char *const[], char *const[]);
using Mmap = void *(*)(void *, size_t, int, int, int, off_t);
using Munmap = int (*)(void *, size_t);

struct Real {
  Fork fork;
  Fork Fork_;
  Execve execve;
  Execve execvpe;
  Execveat execveat;
  Fexecve fexecve;
  Exit exit;
  Exit Exit_;
  Spawn posix_spawn;
  Spawn posix_spawnp;
  Mmap mmap;
  Mmap mmap64;
  Munmap munmap;
} real;

// Looked up once; later again where a constructor that ran before the
// probe's called the function first. dlsym may set errno: it is kept.
template <typename F>
void find(F &slot, const char *name) {
  if (slot == nullptr) {
    int saved = errno;
    slot = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
    errno = saved;
  }
}

void find_all() {
  find(real.fork, "fork");
  find(real.Fork_, "_Fork");
  find(real.execve, "execve");
  find(real.execvpe, "execvpe");
  find(real.execveat, "execveat");
  find(real.fexecve, "fexecve");
  find(real.exit, "_exit");
  find(real.Exit_, "_Exit");
  find(real.posix_spawn, "posix_spawn");
  find(real.posix_spawnp, "posix_spawnp");
  find(real.mmap, "mmap");
  find(real.mmap64, "mmap64");
  find(real.munmap, "munmap");
}

// ---------------------------------------------------------------------------
// Which process this is

pid_t kernel_pid() { return static_cast<pid_t>(syscall(SYS_getpid)); }

pid_t kernel_tid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// glibc's fork asks the kernel to write the child's thread ID into the
// thread's own memory (CLONE_CHILD_SETTID, into its pthread descriptor), and
// says where that is for debuggers: _thread_db_pthread_tid is the field's
// size in bits, a count and its offset. Read there, a fork's child knows
// which thread the memory it runs in is for without a system call (one in a
// child before its first traced call stops it in strace, twice).
const uint32_t *tid_field;  // nullptr where the C library does not say

// Without it: this process's ID, as its last fork (or the start) left it.
pid_t self_pid;

void find_tid_field() {
  int saved = errno;
  auto *field = static_cast<const uint32_t *>(dlsym(RTLD_DEFAULT, "_thread_db_pthread_tid"));
  errno = saved;
  if (field != nullptr && field[0] == 8 * sizeof(pid_t) && field[1] == 1) {
    tid_field = field;
  }
}

// glibc's pthread_t is the address of the thread's descriptor.
pid_t memory_tid() {
  const auto *descriptor = std::bit_cast<const char *>(pthread_self());
  pid_t tid;
  memcpy(&tid, descriptor + tid_field[2], sizeof tid);
  return tid;
}

void forked_child();

// A vfork child (or a process that clone made with the parent's memory) runs
// in memory whose thread is another process's; a thread of this process's
// own (one that clone made without a pthread descriptor of its own too) is
// not a process of its own.
bool borrowed_memory() {
  if (tid_field == nullptr) {
    return kernel_pid() != self_pid;
  }
  pid_t thread = kernel_tid();
  return thread != memory_tid() && thread == kernel_pid();
}

// ---------------------------------------------------------------------------
// The markers

constexpr char PREFIX[] = "forklanes-probe ";

// Appends text to out (which has room), returning the new end.
char *append(char *out, const char *text) {
  while (*text != '\0') {
    *out++ = *text++;
  }
  return out;
}

char *append_number(char *out, size_t n) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (count > 0) {
    *out++ = digits[--count];
  }
  return out;
}

// Descriptor -1 cannot be open: the kernel refuses at once and the trace keeps the call.
void send(const iovec *pieces, int count) { syscall(SYS_writev, -1, pieces, count); }

void marker(const char *event, const char *stream, const char *data, size_t count) {
  char header[80];
  char *end = append(append(header, PREFIX), event);
  if (stream != nullptr) {
    end = append_number(append(append(append(end, " "), stream), " "), count);
  }
  *end++ = '\n';
  iovec pieces[2] = {{header, static_cast<size_t>(end - header)},
                     {const_cast<char *>(data), count}};
  send(pieces, count > 0 ? 2 : 1);
}

// What waits in a stream's write area, as a marker; nothing when it is empty.
// Only a byte stream's area is read (a wide stream's bytes are not made yet).
void report_stream(const char *event, FILE *stream, const char *name) {
  // Another thread may be writing to it: the area is read under the stream's
  // lock when it can be had without waiting (this thread may hold it already).
  bool locked = ftrylockfile(stream) == 0;
  size_t count = __fpending(stream);
  const char *base = stream->_IO_write_base;
  bool whole = base != nullptr && base >= stream->_IO_buf_base &&
               stream->_IO_write_ptr <= stream->_IO_buf_end &&
               count == static_cast<size_t>(stream->_IO_write_ptr - base);
  if (count > 0 && whole) {
    marker(event, name, base, count);
  }
  if (locked) {
    funlockfile(stream);
  }
}

// Whether bytes may wait in a byte stream's write area, seen without the
// stream's lock (taking it writes to the stream: a write to a page shared
// with a forked child costs a page fault, a copy, in one of them).
bool waiting(const FILE *stream) {
  return stream != nullptr && stream->_mode <= 0 && stream->_IO_write_ptr != stream->_IO_write_base;
}

// Nothing waiting, the usual case, costs two looks and no system call: a
// child's system calls before its first traced one each stop it in strace.
void report(const char *event) {
  bool out = waiting(stdout);
  bool err = waiting(stderr);
  if ((!out && !err) || borrowed_memory()) {
    return;
  }
  if (out) {
    report_stream(event, stdout, "stdout");
  }
  if (err) {
    report_stream(event, stderr, "stderr");
  }
}

// ---------------------------------------------------------------------------
// Shared mappings: told as they are made, and their munmap where the table
// says it meets one

char *append_hex(char *out, uintptr_t n) {
  char digits[2 * sizeof n];
  int count = 0;
  do {
    digits[count++] = "0123456789abcdef"[n % 16];
    n /= 16;
  } while (n != 0);
  out = append(out, "0x");
  while (count > 0) {
    *out++ = digits[--count];
  }
  return out;
}

void map_marker(const char *header, size_t length) {
  iovec piece = {const_cast<char *>(header), length};
  send(&piece, 1);
}

struct Mapping {
  uintptr_t start;
  size_t length;  // in whole pages; 0: a free slot
};
constexpr size_t MAPPINGS = 64;
std::array<Mapping, MAPPINGS> mappings{};
size_t mapping_count = 0;    // slots in use; read without the lock as the fast way out
bool mappings_busy = false;  // a thread is at the table
bool mappings_lost = false;  // some mapping is not in the table: every munmap is told
size_t page_size = 4096;     // set at start

// The table is never waited for (a signal handler may map while its thread
// holds it): a thread that finds it busy tells its munmap anyway, or notes
// that a mapping is not kept.
bool take_mappings() { return !__atomic_test_and_set(&mappings_busy, __ATOMIC_ACQUIRE); }
void give_mappings() { __atomic_clear(&mappings_busy, __ATOMIC_RELEASE); }

size_t whole_pages(size_t length) { return (length + page_size - 1) / page_size * page_size; }

void keep_mapping(uintptr_t start, size_t length) {
  if (!take_mappings()) {
    __atomic_store_n(&mappings_lost, true, __ATOMIC_RELAXED);
    return;
  }
  auto *slot = std::find_if(mappings.begin(), mappings.end(),
                            [](const Mapping &mapping) { return mapping.length == 0; });
  if (slot != mappings.end()) {
    *slot = {start, whole_pages(length)};
    __atomic_add_fetch(&mapping_count, 1, __ATOMIC_RELAXED);
  } else {
    __atomic_store_n(&mappings_lost, true, __ATOMIC_RELAXED);
  }
  give_mappings();
}

// Whether [start, start + length) meets a mapping of the table (or the table
// cannot say); the table loses what the range covers of each.
bool unmaps_shared(uintptr_t start, size_t length) {
  if (__atomic_load_n(&mappings_lost, __ATOMIC_RELAXED)) {
    return true;
  }
  if (!take_mappings()) {
    return true;
  }
  uintptr_t end = start + whole_pages(length);
  bool meets = false;
  for (Mapping &slot : mappings) {
    uintptr_t slot_end = slot.start + slot.length;
    if (slot.length == 0 || end <= slot.start || slot_end <= start) {
      continue;
    }
    meets = true;
    if (start <= slot.start && slot_end <= end) {
      slot.length = 0;
      __atomic_sub_fetch(&mapping_count, 1, __ATOMIC_RELAXED);
    } else if (start <= slot.start) {
      slot = {end, slot_end - end};
    } else if (slot_end <= end) {
      slot.length = start - slot.start;
    }  // else a hole in the middle: the slot stays whole, and says too much at worst
  }
  give_mappings();
  return meets;
}

char prot_letter(int prot, int bit, char letter) { return (prot & bit) != 0 ? letter : '\0'; }

void told_mapped(void *address, size_t length, int prot, int flags, int fd, off_t offset) {
  char header[160];
  char *end = append(append(header, PREFIX), "mmap ");
  end = append_hex(end, reinterpret_cast<uintptr_t>(address));
  end = append_number(append(end, " "), length);
  end = append(end, " ");
  if ((flags & MAP_ANONYMOUS) != 0 || fd < 0) {
    end = append(end, "-1");
  } else {
    end = append_number(end, static_cast<size_t>(fd));
  }
  end = append_number(append(end, " "), static_cast<size_t>(offset));
  end = append(end, " ");
  char *letters = end;
  for (char letter : {prot_letter(prot, PROT_READ, 'r'), prot_letter(prot, PROT_WRITE, 'w'),
                      prot_letter(prot, PROT_EXEC, 'x')}) {
    if (letter != '\0') {
      *end++ = letter;
    }
  }
  if (end == letters) {
    *end++ = '-';
  }
  *end++ = '\n';
  map_marker(header, static_cast<size_t>(end - header));
  keep_mapping(reinterpret_cast<uintptr_t>(address), length);
}

void told_unmapped(void *address, size_t length) {
  char header[80];
  char *end = append(append(header, PREFIX), "munmap ");
  end = append_hex(end, reinterpret_cast<uintptr_t>(address));
  end = append_number(append(end, " "), length);
  *end++ = '\n';
  map_marker(header, static_cast<size_t>(end - header));
}

void *map_and_tell(Mmap &how, const char *name, void *address, size_t length, int prot, int flags,
                   int fd, off_t offset) {
  find(how, name);
  void *result =
      how != nullptr
          ? how(address, length, prot, flags, fd, offset)
          // The system call's result is the address (or MAP_FAILED).
          // NOLINTNEXTLINE(performance-no-int-to-ptr)
          : reinterpret_cast<void *>(syscall(SYS_mmap, address, length, prot, flags, fd, offset));
  // MAP_SHARED's bit is MAP_SHARED_VALIDATE's too; MAP_PRIVATE has not got it.
  if ((flags & MAP_SHARED) != 0 && result != MAP_FAILED) {
    int saved = errno;
    told_mapped(result, length, prot, flags, fd, offset);
    errno = saved;
  }
  return result;
}

// ---------------------------------------------------------------------------
// The probe's entry in LD_PRELOAD: taken out at start, put back for the next program

constexpr char PRELOAD[] = "LD_PRELOAD=";
constexpr size_t PRELOAD_LENGTH = sizeof PRELOAD - 1;
char entry[4096];  // the probe as LD_PRELOAD named it; empty when it did not

bool separator(char c) { return c == ':' || c == ' '; }

const char *base_name(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// Whether the n bytes at text name a file called name (in any directory).
bool same_file_name(const char *text, size_t n, const char *name) {
  size_t length = strlen(name);
  return length > 0 && n >= length && strncmp(text + n - length, name, length) == 0 &&
         (n == length || text[n - length - 1] == '/');
}

// Finds the probe in LD_PRELOAD (by the name the loader gave it, or failing
// that by its file's name), keeps that entry and takes it out of environ.
void take_out_of_preload() {
  const char *value = getenv("LD_PRELOAD");
  Dl_info self;
  if (value == nullptr || dladdr(reinterpret_cast<void *>(&take_out_of_preload), &self) == 0 ||
      self.dli_fname == nullptr) {
    return;
  }
  const char *found = nullptr;
  size_t length = 0;
  for (int pass = 0; pass < 2 && found == nullptr; ++pass) {
    for (const char *at = value; *at != '\0';) {
      if (separator(*at)) {
        ++at;
        continue;
      }
      size_t n = 0;
      while (at[n] != '\0' && !separator(at[n])) {
        ++n;
      }
      bool same = pass == 0 ? n == strlen(self.dli_fname) && strncmp(at, self.dli_fname, n) == 0
                            : same_file_name(at, n, base_name(self.dli_fname));
      if (same) {
        found = at;
        length = n;
        break;
      }
      at += n;
    }
  }
  if (found == nullptr || length >= sizeof entry) {
    return;
  }
  memcpy(entry, found, length);
  entry[length] = '\0';
  // The rest: what stood before the entry and what follows it and its separator.
  size_t before = static_cast<size_t>(found - value);
  const char *after = found + length;
  if (*after != '\0') {
    ++after;
  } else if (before > 0) {
    --before;  // the entry was the last: its separator before it goes with it
  }
  size_t rest_length = before + strlen(after);
  if (rest_length == 0) {
    unsetenv("LD_PRELOAD");
    return;
  }
  char *rest = static_cast<char *>(malloc(rest_length + 1));
  if (rest == nullptr) {
    return;
  }
  memcpy(rest, value, before);
  memcpy(rest + before, after, rest_length - before + 1);
  setenv("LD_PRELOAD", rest, 1);
  free(rest);
}

// Whether a LD_PRELOAD value names the probe already.
bool names_probe(const char *value) {
  size_t n = strlen(entry);
  for (const char *at = value; *at != '\0'; ++at) {
    if ((at == value || separator(at[-1])) && strncmp(at, entry, n) == 0 &&
        (at[n] == '\0' || separator(at[n]))) {
      return true;
    }
  }
  return false;
}

// The room an environment with the probe put back needs.
size_t room_for(char *const envp[]) {
  if (entry[0] == '\0') {
    return 0;
  }
  size_t count = 0;
  size_t extra = 0;
  for (; envp != nullptr && envp[count] != nullptr; ++count) {
    if (strncmp(envp[count], PRELOAD, PRELOAD_LENGTH) == 0) {
      extra = strlen(envp[count]);
    }
  }
  return (count + 2) * sizeof(char *) + PRELOAD_LENGTH + strlen(entry) + 1 + extra + 1;
}

// envp with the probe first in its LD_PRELOAD, made in block (room_for's
// size): a user's own preloads keep their order after it. envp itself when
// there is nothing to put back, or no block to make it in.
char *const *with_probe(char *const envp[], void *block) {
  if (block == nullptr) {
    return envp;
  }
  char **out = static_cast<char **>(block);
  size_t count = 0;
  size_t at = static_cast<size_t>(-1);
  for (; envp != nullptr && envp[count] != nullptr; ++count) {
    out[count] = envp[count];
    if (strncmp(envp[count], PRELOAD, PRELOAD_LENGTH) == 0) {
      at = count;
    }
  }
  if (at != static_cast<size_t>(-1) && names_probe(envp[at] + PRELOAD_LENGTH)) {
    return envp;
  }
  char *text = reinterpret_cast<char *>(out + count + 2);
  char *end = append(append(text, PRELOAD), entry);
  if (at != static_cast<size_t>(-1)) {
    const char *own = envp[at] + PRELOAD_LENGTH;
    if (*own != '\0') {
      end = append(append(end, ":"), own);
    }
    out[at] = text;
  } else {
    out[count++] = text;
  }
  *end = '\0';
  out[count] = nullptr;
  return out;
}

// The memory an environment is made in.
struct Block {
  void *at;
  size_t size;
};

void unmap(const Block &block) {
  if (block.at != nullptr) {
    syscall(SYS_munmap, block.at, block.size);
  }
}

// A vfork child's block, once its exec has worked, stays behind in its
// parent's memory. It is kept here with the thread it was made on
// (pthread_self, which in a vfork child is its parent's thread), and that
// thread unmaps it the next time it comes through an exec, posix_spawn or
// fork: it waited while the child used the block, so it alone knows that the
// block is free. (Not in thread-local memory: that would take room from
// every thread's stack.) Where the table is full or another thread is at it,
// the block stays mapped.
struct Left {
  pthread_t thread;
  Block block;
};
constexpr size_t LEFT = 8;
std::array<Left, LEFT> left{};
size_t left_count = 0;  // read without the lock as the fast way out
bool left_busy = false;

bool take_left() { return !__atomic_test_and_set(&left_busy, __ATOMIC_ACQUIRE); }
void give_left() { __atomic_clear(&left_busy, __ATOMIC_RELEASE); }

void leave(const Block &block) {
  if (!take_left()) {
    return;
  }
  auto *slot = std::find_if(left.begin(), left.end(),
                            [](const Left &each) { return each.block.at == nullptr; });
  if (slot != left.end()) {
    *slot = {pthread_self(), block};
    __atomic_add_fetch(&left_count, 1, __ATOMIC_RELAXED);
  }
  give_left();
}

// The blocks left for this thread: unmapped (with unmapping false, only
// taken out of the table: the one of an exec that failed, which its Room
// unmaps).
void take_back_left(bool unmapping = true, const void *only = nullptr) {
  if (__atomic_load_n(&left_count, __ATOMIC_RELAXED) == 0 || !take_left()) {
    return;
  }
  pthread_t self = pthread_self();
  for (Left &slot : left) {
    if (slot.block.at != nullptr && pthread_equal(slot.thread, self) != 0 &&
        (only == nullptr || slot.block.at == only)) {
      if (unmapping) {
        unmap(slot.block);
      }
      slot.block = {};
      __atomic_sub_fetch(&left_count, 1, __ATOMIC_RELAXED);
    }
  }
  give_left();
}

// A fork's child: its own process ID, and the tables as the fork left them;
// a table of mappings another thread held at the fork may be half written,
// and is no longer trusted to say which munmap to leave out.
void forked_child() {
  if (tid_field == nullptr) {
    self_pid = kernel_pid();
  }
  if (__atomic_load_n(&mappings_busy, __ATOMIC_RELAXED)) {
    __atomic_store_n(&mappings_lost, true, __ATOMIC_RELAXED);
    give_mappings();
  }
  if (__atomic_load_n(&left_busy, __ATOMIC_RELAXED)) {
    give_left();  // another thread was at it: no thread of this process is
  }
}

// Room for with_probe, owned for the length of one exec (or posix_spawn);
// none where size is 0 or the mapping fails (the next program then goes
// without the probe, as it would out of memory anyway).
class Room {
 public:
  explicit Room(size_t size) {
    take_back_left();
    if (size == 0) {
      return;
    }
    long mapped = syscall(SYS_mmap, nullptr, size, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == -1) {
      return;
    }
    // NOLINTNEXTLINE(performance-no-int-to-ptr) ; the system call returns the address
    block_ = {reinterpret_cast<void *>(mapped), size};
    if (borrowed_memory()) {
      leave(block_);  // until the exec has failed, if it does
    }
  }
  Room(const Room &) = delete;
  Room &operator=(const Room &) = delete;
  // After an exec that failed: the program goes on as it would have.
  ~Room() {
    if (block_.at != nullptr && borrowed_memory()) {
      take_back_left(false, block_.at);
    }
    unmap(block_);
  }
  void *at() const { return block_.at; }

 private:
  Block block_{};
};

// How an exec function names the program: a path, a name to look for on
// PATH, a path from a directory (execveat) or a descriptor (fexecve).
enum class Via { path, search, at, fd };

// Whether the open file fd (of size bytes) is a program that loads the
// probe: an ELF file of the probe's kind with an interpreter (the dynamic
// loader), or a script, whose interpreter most likely is one. A statically
// linked program (and one of another kind, which the loader would refuse it
// to) is not: it is not given the probe, which it would only see in its
// environment. The file's first page is mapped, not read: the trace sees no
// call for it.
bool loads_probe(int fd, off_t size) {
  constexpr size_t PAGE = 4096;
  if (size < 64) {
    return true;
  }
  void *mapped = mmap(nullptr, PAGE, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) {
    return true;
  }
  const auto *head = static_cast<const unsigned char *>(mapped);
  bool loads = true;
  if (memcmp(head,
             "\x7f"
             "ELF",
             4) == 0) {
    // ELFCLASS64, ELFDATA2LSB: the probe's kind, neither 32-bit nor big-endian
    loads = head[4] == 2 && head[5] == 1;
    size_t length = size < static_cast<off_t>(PAGE) ? static_cast<size_t>(size) : PAGE;
    uint64_t table = 0;
    uint16_t entry_size = 0;
    uint16_t count = 0;
    memcpy(&table, head + 32, sizeof table);            // e_phoff
    memcpy(&entry_size, head + 54, sizeof entry_size);  // e_phentsize
    memcpy(&count, head + 56, sizeof count);            // e_phnum
    if (loads && entry_size >= 4 && table < length &&
        static_cast<uint64_t>(entry_size) * count <= length - table) {
      loads = false;
      for (size_t at = table; at < table + static_cast<size_t>(entry_size) * count;
           at += entry_size) {
        uint32_t type = 0;
        memcpy(&type, head + at, sizeof type);
        loads = loads || type == 3;  // PT_INTERP
      }
    }  // else a table beyond the first page: the loader is left to make sense of it
  }
  munmap(mapped, PAGE);
  return loads;
}

// What the probe found of the programs it looked at, by file (st_dev, st_ino)
// and version (st_mtim, st_size): a shell's loop looks once. A vfork child
// writes to its parent's memory, which is what a shell that vforks wants; a
// flag keeps two threads from one slot (the one that finds it taken looks
// for itself).
struct Looked {
  dev_t device;
  ino_t inode;
  timespec modified;
  off_t size;
  bool loads;
};
constexpr size_t LOOKED = 32;
Looked looked[LOOKED];
size_t looked_count = 0;
bool looked_busy = false;

bool same_version(const Looked &entry, const struct stat &status) {
  return entry.device == status.st_dev && entry.inode == status.st_ino &&
         entry.modified.tv_sec == status.st_mtim.tv_sec &&
         entry.modified.tv_nsec == status.st_mtim.tv_nsec && entry.size == status.st_size;
}

// -1 when status is not among those looked at, else whether it loads the probe.
int looked_up(const struct stat &status) {
  if (__atomic_test_and_set(&looked_busy, __ATOMIC_ACQUIRE)) {
    return -1;
  }
  int found = -1;
  for (size_t i = 0; i < looked_count && i < LOOKED; ++i) {
    if (same_version(looked[i], status)) {
      found = looked[i].loads ? 1 : 0;
      break;
    }
  }
  __atomic_clear(&looked_busy, __ATOMIC_RELEASE);
  return found;
}

void remember(const struct stat &status, bool loads) {
  if (__atomic_test_and_set(&looked_busy, __ATOMIC_ACQUIRE)) {
    return;
  }
  looked[looked_count % LOOKED] = {status.st_dev, status.st_ino, status.st_mtim, status.st_size,
                                   loads};
  ++looked_count;
  __atomic_clear(&looked_busy, __ATOMIC_RELEASE);
}

// Whether the program that an exec will run loads the probe. Of the calls
// that look, the trace follows only the openat and the close, which the
// marker "peek" before them tells it to leave out, as calls the program did
// not make.
bool loads_probe_at(Via via, int dirfd, const char *file, int flags) {
  bool own_fd = via == Via::fd || (via == Via::at && (flags & AT_EMPTY_PATH) != 0 && *file == '\0');
  struct stat status {};
  int stated = own_fd ? fstat(dirfd, &status)
                      : fstatat(via == Via::at ? dirfd : AT_FDCWD, file, &status,
                                via == Via::at ? flags & AT_SYMLINK_NOFOLLOW : 0);
  if (stated != 0) {
    return true;  // the exec fails
  }
  int known = looked_up(status);
  if (known >= 0) {
    return known == 1;
  }
  bool loads = true;
  if (own_fd) {
    loads = loads_probe(dirfd, status.st_size);
  } else {
    marker("peek", nullptr, nullptr, 0);  // the trace leaves out the openat, and the close
    int fd = static_cast<int>(syscall(SYS_openat, via == Via::at ? dirfd : AT_FDCWD, file,
                                      O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd >= 0) {  // one it may not read (only run) gets the probe
      loads = loads_probe(fd, status.st_size);
      syscall(SYS_close, fd);
    }
  }
  remember(status, loads);
  return loads;
}

// The same for the file that execvp would run for name: the first regular,
// executable file of that name in a directory of PATH. The buffer it is
// written in has the room the longest directory needs (as the C library's
// own search has), on the stack only while this looks.
__attribute__((noinline)) bool searched_loads_probe(const char *name) {
  const char *path = getenv("PATH");
  if (path == nullptr) {
    path = "/bin:/usr/bin";  // the C library's own default
  }
  size_t length = strlen(name);
  size_t longest = 0;
  for (const char *at = path;; ++at) {
    const char *end = strchrnul(at, ':');
    longest = std::max(longest, static_cast<size_t>(end - at));
    if (*end == '\0') {
      break;
    }
    at = end;
  }
  if (longest + 1 + length >= PATH_MAX) {
    longest = PATH_MAX - 2 - std::min<size_t>(length, PATH_MAX - 2);
  }
  // cppcheck-suppress allocaCalled ; a vfork child may be here: no malloc
  auto *found = static_cast<char *>(alloca(longest + 1 + length + 1));
  for (const char *at = path;; ++at) {
    const char *end = strchrnul(at, ':');
    size_t room = static_cast<size_t>(end - at);
    if (room <= longest) {
      char *out = found;
      if (room > 0) {
        memcpy(out, at, room);
        out += room;
        *out++ = '/';
      }
      memcpy(out, name, length + 1);
      struct stat status {};
      if (stat(found, &status) == 0 && S_ISREG(status.st_mode) && access(found, X_OK) == 0) {
        return loads_probe_at(Via::path, -1, found, 0);
      }
    }
    if (*end == '\0') {
      return true;  // the exec fails
    }
    at = end;
  }
}

bool next_loads_probe(Via via, int dirfd, const char *file, int flags) {
  if (via == Via::search) {
    if (strchr(file, '/') == nullptr) {
      return searched_loads_probe(file);
    }
    via = Via::path;
  }
  return loads_probe_at(via, dirfd, file, flags);
}

// The room the next program's environment needs: none where it is to go
// without the probe.
size_t room_needed(Via via, int dirfd, const char *file, char *const envp[], int flags) {
  return entry[0] != '\0' && next_loads_probe(via, dirfd, file, flags) ? room_for(envp) : 0;
}

// The C library's exec function for via, errno as the program left it
// (saved); ENOSYS where the C library has not got it.
int real_exec(Via via, int dirfd, const char *file, char *const argv[], char *const env[],
              int flags, int saved) {
  errno = saved;
  switch (via) {
    case Via::path:
      if (real.execve != nullptr) {
        return real.execve(file, argv, env);
      }
      break;
    case Via::search:
      if (real.execvpe != nullptr) {
        return real.execvpe(file, argv, env);
      }
      break;
    case Via::at:
      if (real.execveat != nullptr) {
        return real.execveat(dirfd, file, argv, env, flags);
      }
      break;
    case Via::fd:
      if (real.fexecve != nullptr) {
        return real.fexecve(dirfd, argv, env);
      }
      break;
  }
  errno = ENOSYS;
  return -1;
}

// Every exec function ends here: the report, then the real call with the
// next program's environment. errno is what the real call leaves.
int exec(Via via, int dirfd, const char *file, char *const argv[], char *const envp[], int flags) {
  int saved = errno;
  find_all();
  report("exec");
  int result = -1;
  {
    Room room(room_needed(via, dirfd, file, envp, flags));
    result = real_exec(via, dirfd, file, argv, with_probe(envp, room.at()), flags, saved);
    saved = errno;
  }  // an exec that failed: its room goes before the program goes on
  errno = saved;
  return result;
}

int spawn(Spawn how, Via via, pid_t *pid, const char *file,
          const posix_spawn_file_actions_t *actions, const posix_spawnattr_t *attributes,
          char *const argv[], char *const envp[]) {
  int saved = errno;
  int result = 0;
  {
    Room room(room_needed(via, -1, file, envp, 0));
    char *const *env = with_probe(envp, room.at());
    errno = saved;
    result = how(pid, file, actions, attributes, argv, env);
    saved = errno;
  }
  errno = saved;
  return result;
}

__attribute__((constructor)) void start() {
  int saved = errno;
  find_tid_field();
  self_pid = kernel_pid();
  long page = sysconf(_SC_PAGESIZE);
  if (page > 0) {
    page_size = static_cast<size_t>(page);
  }
  find_all();
  pthread_atfork(nullptr, nullptr, forked_child);
  take_out_of_preload();
  marker("loaded", nullptr, nullptr, 0);
  errno = saved;
}

}  // namespace

// ---------------------------------------------------------------------------
// What the program calls

namespace {

// fork and _Fork: the report in the parent, and in the child what fork's
// atfork handler does (_Fork runs none). Where neither was found, the child
// of a bare fork has no thread ID of its own in its memory: it goes by its
// process ID from then on.
pid_t forked(Fork how) {
  int saved = errno;
  take_back_left();
  report("fork");
  errno = saved;
  pid_t pid = how != nullptr ? how() : static_cast<pid_t>(syscall(SYS_fork));
  if (pid == 0 && (how == nullptr || how != real.fork)) {
    saved = errno;
    if (how == nullptr) {
      tid_field = nullptr;
    }
    forked_child();
    errno = saved;
  }
  return pid;
}

}  // namespace

EXPORT pid_t fork() noexcept {
  find_all();
  return forked(real.fork);
}

EXPORT pid_t _Fork() noexcept {
  find_all();
  return forked(real.Fork_);
}

EXPORT int execve(const char *path, char *const argv[], char *const envp[]) noexcept {
  return exec(Via::path, -1, path, argv, envp, 0);
}

EXPORT int execv(const char *path, char *const argv[]) noexcept {
  return exec(Via::path, -1, path, argv, environ, 0);
}

EXPORT int execvp(const char *file, char *const argv[]) noexcept {
  return exec(Via::search, -1, file, argv, environ, 0);
}

EXPORT int execvpe(const char *file, char *const argv[], char *const envp[]) noexcept {
  return exec(Via::search, -1, file, argv, envp, 0);
}

EXPORT int execveat(int fd, const char *path, char *const argv[], char *const envp[],
                    int flags) noexcept {
  return exec(Via::at, fd, path, argv, envp, flags);
}

EXPORT int fexecve(int fd, char *const argv[], char *const envp[]) noexcept {
  return exec(Via::fd, fd, nullptr, argv, envp, 0);
}

namespace {

// execl, execlp and execle: the arguments after arg, up to the null pointer,
// gathered into an argv on the stack (as the C library's own do: a vfork
// child may be here, so no malloc), arg first and the null pointer last;
// execle's environment is the argument after the null pointer. They are
// counted on a copy first, so that args stays where it was.
int exec_listed(Via via, const char *file, const char *arg, va_list args, bool with_environment) {
  va_list again;
  va_copy(again, args);
  size_t count = 0;
  // again is a copy of args, which the caller started: the analyzer does not
  // follow va_copy of a parameter.
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
  while (va_arg(again, char *) != nullptr) {
    ++count;
  }
  va_end(again);
  // cppcheck-suppress allocaCalled ; a vfork child may be here: no malloc
  auto **argv = static_cast<char **>(alloca((count + 2) * sizeof(char *)));
  argv[0] = const_cast<char *>(arg);
  for (size_t i = 1; i <= count; ++i) {
    argv[i] = va_arg(args, char *);
  }
  argv[count + 1] = nullptr;
  char *const *envp = environ;
  if (with_environment) {
    va_arg(args, char *);  // the null pointer that ends them
    envp = va_arg(args, char *const *);
  }
  return exec(via, -1, file, argv, envp, 0);
}

}  // namespace

EXPORT int execl(const char *path, const char *arg, ...) noexcept {
  va_list args;
  va_start(args, arg);
  int result = exec_listed(Via::path, path, arg, args, false);
  va_end(args);
  return result;
}

EXPORT int execlp(const char *file, const char *arg, ...) noexcept {
  va_list args;
  va_start(args, arg);
  int result = exec_listed(Via::search, file, arg, args, false);
  va_end(args);
  return result;
}

// execle(path, arg, ..., NULL, envp)
EXPORT int execle(const char *path, const char *arg, ...) noexcept {
  va_list args;
  va_start(args, arg);
  int result = exec_listed(Via::path, path, arg, args, true);
  va_end(args);
  return result;
}

EXPORT int posix_spawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *file_actions,
                       const posix_spawnattr_t *attrp, char *const argv[], char *const envp[]) {
  find_all();
  return spawn(real.posix_spawn, Via::path, pid, path, file_actions, attrp, argv, envp);
}

EXPORT int posix_spawnp(pid_t *pid, const char *file,
                        const posix_spawn_file_actions_t *file_actions,
                        const posix_spawnattr_t *attrp, char *const argv[], char *const envp[]) {
  find_all();
  return spawn(real.posix_spawnp, Via::search, pid, file, file_actions, attrp, argv, envp);
}

EXPORT void _exit(int status) {
  int saved = errno;
  find_all();
  report("exit");
  errno = saved;
  if (real.exit != nullptr) {
    real.exit(status);
  }
  syscall(SYS_exit_group, status);
  __builtin_unreachable();
}

EXPORT void _Exit(int status) noexcept {
  int saved = errno;
  find_all();
  report("exit");
  errno = saved;
  if (real.Exit_ != nullptr) {
    real.Exit_(status);
  }
  syscall(SYS_exit_group, status);
  __builtin_unreachable();
}

EXPORT void *mmap(void *addr, size_t len, int prot, int flags, int fd, off_t offset) noexcept {
  return map_and_tell(real.mmap, "mmap", addr, len, prot, flags, fd, offset);
}

// The name a program built with _FILE_OFFSET_BITS=64 calls (python3 does):
// the same function in the C library, a symbol of its own to stand in for.
EXPORT void *mmap64(void *addr, size_t len, int prot, int flags, int fd, off64_t offset) noexcept {
  return map_and_tell(real.mmap64, "mmap64", addr, len, prot, flags, fd, offset);
}

EXPORT int munmap(void *addr, size_t len) noexcept {
  find(real.munmap, "munmap");
  int result = real.munmap != nullptr ? real.munmap(addr, len)
                                      : static_cast<int>(syscall(SYS_munmap, addr, len));
  if (result == 0 && (__atomic_load_n(&mapping_count, __ATOMIC_RELAXED) != 0 ||
                      __atomic_load_n(&mappings_lost, __ATOMIC_RELAXED))) {
    int saved = errno;
    if (unmaps_shared(reinterpret_cast<uintptr_t>(addr), len)) {
      told_unmapped(addr, len);
    }
    errno = saved;
  }
  return result;
}

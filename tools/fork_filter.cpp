/*
 * Assembles a seccomp program for a short list of system calls and installs it through prctl. The
 * listed calls return the given errno, the others are allowed, and a process calling from another
 * architecture is killed.
 */
#include "fork_filter.hpp"

#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <stdexcept>

namespace fork_filter {

Filter::Filter(std::initializer_list<unsigned> calls, int error) {
  if (calls.size() == 0 || calls.size() > max_calls) {
    throw std::invalid_argument("fork_filter: 1 to 4 system calls");
  }
  const auto count = static_cast<unsigned char>(calls.size());
  std::size_t at = 0;
  auto add = [this, &at](sock_filter instruction) { instructions.at(at++) = instruction; };
  // Another architecture's system call numbers mean other calls: kill the process.
  add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
  add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
  add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  // The i-th test jumps over the tests after it and the ALLOW to the ERRNO return.
  unsigned char left = count;
  // With four calls the first test jumps 4, over three tests and the ALLOW; the last jumps 1, over
  // the ALLOW alone.
  for (const unsigned call : calls) {
    --left;
    add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, static_cast<unsigned char>(left + 1), 0));
  }
  add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  add(BPF_STMT(BPF_RET | BPF_K,
               SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)));
  // at is now the number of calls plus 6, so unused slots at the end are left out.
  program = {static_cast<unsigned short>(at), instructions.data()};
}

// Returned without a copy or move, so the pointer inside program stays valid.
Filter no_fork() { return Filter({__NR_fork, __NR_vfork, __NR_clone, __NR_clone3}, EAGAIN); }

Filter no_ptrace() { return Filter({__NR_ptrace}, EPERM); }

bool install(const Filter &filter) {
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter.program) == 0;
}

}  // namespace fork_filter

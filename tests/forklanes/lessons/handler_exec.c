/* A signal handler, running on an alternate stack of its own, replaces the
   whole process with another program: all the exec has of a stack is the
   handler's, a few KiB.
   usage: handler_exec [BYTES]  (the alternate stack's size, 8192 unless said) */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static void become_echo(int signal_number) {
  (void)signal_number;
  static char *const echo[] = {"echo", "the handler ran echo", NULL};
  execv("/bin/echo", echo);
  _exit(127); /* the exec failed */
}

int main(int argc, char **argv) {
  size_t size = argc > 1 ? strtoul(argv[1], NULL, 10) : 8192;
  size_t page = (size_t)sysconf(_SC_PAGESIZE);
  /* A page no one may touch right below the stack: a handler that needs
     more than it has faults there, instead of writing over other memory. */
  char *region = mmap(NULL, page + size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                      -1, 0);
  if (region == MAP_FAILED || mprotect(region, page, PROT_NONE) != 0) {
    perror("mmap");
    return 1;
  }
  stack_t stack = {.ss_sp = region + page, .ss_size = size};
  if (sigaltstack(&stack, NULL) != 0) {
    perror("sigaltstack");
    return 1;
  }
  struct sigaction on_usr1;
  memset(&on_usr1, 0, sizeof on_usr1);
  on_usr1.sa_handler = become_echo;
  on_usr1.sa_flags = SA_ONSTACK;
  sigemptyset(&on_usr1.sa_mask);
  if (sigaction(SIGUSR1, &on_usr1, NULL) != 0) {
    perror("sigaction");
    return 1;
  }
  raise(SIGUSR1); /* ended by the exec */
  return 1;
}

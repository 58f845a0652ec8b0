/* Five children, each ended by a fault of its own: a store through a null
   pointer (SIGSEGV), an integer divided by zero (SIGFPE), a page of a
   mapping past the end of its file (SIGBUS), an undefined instruction
   (SIGILL) and a store to a constant string (SIGSEGV). The parent reaps
   them in turn. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

static int *volatile nowhere = NULL;
static volatile int zero = 0, seven = 7;

static void null_store(void) { *nowhere = 1; }

static void divide(void) {
  volatile int quotient = seven / zero;
  (void)quotient;
}

static void past_the_end(void) {
  FILE *empty = tmpfile();
  if (empty == NULL) {
    perror("tmpfile");
    _exit(1);
  }
  volatile char *page = mmap(NULL, 4096, PROT_READ, MAP_PRIVATE, fileno(empty), 0);
  if (page == MAP_FAILED) {
    perror("mmap");
    _exit(1);
  }
  (void)page[0];
}

static void no_such_instruction(void) { __builtin_trap(); }

static void store_to_constant(void) {
  static const char constant[] = "constant";
  volatile char *text = (volatile char *)constant;
  text[0] = 'C';
}

int main(void) {
  struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);  /* the same end whatever the system's core settings */
  void (*faults[])(void) = {null_store, divide, past_the_end, no_such_instruction,
                           store_to_constant};
  for (unsigned i = 0; i < sizeof faults / sizeof faults[0]; i++) {
    pid_t child = fork();
    if (child == 0) {
      faults[i]();
      _exit(0);
    }
    int status;
    waitpid(child, &status, 0);
  }
  return 0;
}

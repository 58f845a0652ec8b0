/* Workloads for bench/trace that a shell loop does not give: many children
   that each do something of their own, and children that inherit many
   descriptors. Built by bench/trace when it is run.

   usage: trace_load children COUNT
            forks COUNT children one after another, waiting for each;
            child i writes i + 1 bytes to /dev/null, so that no two do the
            same thing, and ends
          trace_load inherited DESCRIPTORS CHILDREN
            opens DESCRIPTORS descriptors (half of them the ends of pipes,
            half opens of this program's own file), raising its limit of
            open files if need be, then forks CHILDREN children one after
            another, waiting for each; each child ends at once */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

static char bytes[1 << 16];

/* A count from the command line; -1 when it is not one (or is above max). */
static long count_of(const char *text, long max) {
  char *end = NULL;
  errno = 0;
  long value = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 0 || value > max) {
    return -1;
  }
  return value;
}

/* Waits for child; 0 when it ended with status 0. */
static int reap(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      perror("waitpid");
      return -1;
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "trace_load: child %ld ended with wait status %#x\n", (long)child,
            (unsigned)status);
    return -1;
  }
  return 0;
}

/* Forks a child that ends with what work(i) returns, and waits for it; 0
   when it ended with 0. */
static int run_child(int (*work)(long), long i) {
  pid_t child = fork();
  if (child < 0) {
    perror("fork");
    return 1;
  }
  if (child == 0) {
    _exit(work(i));
  }
  return reap(child) != 0;
}

static int null = -1; /* /dev/null, for children's writes */

static int write_count(long i) {
  ssize_t written = write(null, bytes, (size_t)i + 1);
  return written == i + 1 ? 0 : 1;
}

static int nothing(long i) {
  (void)i;
  return 0;
}

static int children(long count) {
  null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) {
    perror("/dev/null");
    return 1;
  }
  memset(bytes, 'x', sizeof bytes);
  for (long i = 0; i < count; i++) {
    if (run_child(write_count, i) != 0) {
      return 1;
    }
  }
  return 0;
}

static int inherited(long descriptors, long count) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) < 0) {
    perror("getrlimit");
    return 1;
  }
  rlim_t needed = (rlim_t)descriptors + 16;  // 0, 1, 2 and a few to spare
  if (limit.rlim_cur < needed) {
    limit.rlim_cur = needed;
    if (limit.rlim_max < needed) {
      limit.rlim_max = needed;  // only root may; setrlimit says if not
    }
    if (setrlimit(RLIMIT_NOFILE, &limit) < 0) {
      perror("setrlimit");
      return 1;
    }
  }
  // In fours: a pipe's two ends, then the file twice.
  for (long opened = 0; opened < descriptors;) {
    if (opened % 4 == 0 && descriptors - opened >= 4) {
      int ends[2];
      if (pipe(ends) < 0) {
        perror("pipe");
        return 1;
      }
      opened += 2;
    } else {
      if (open("/proc/self/exe", O_RDONLY) < 0) {
        perror("/proc/self/exe");
        return 1;
      }
      opened++;
    }
  }
  for (long i = 0; i < count; i++) {
    if (run_child(nothing, i) != 0) {
      return 1;
    }
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "children") == 0) {
    long count = count_of(argv[2], (long)sizeof bytes);
    if (count >= 0) {
      return children(count);
    }
  } else if (argc == 4 && strcmp(argv[1], "inherited") == 0) {
    long descriptors = count_of(argv[2], 1L << 20);
    long count = count_of(argv[3], 1L << 20);
    if (descriptors >= 0 && count >= 0) {
      return inherited(descriptors, count);
    }
  }
  fputs("usage: trace_load children COUNT\n"
        "       trace_load inherited DESCRIPTORS CHILDREN\n",
        stderr);
  return 64;
}

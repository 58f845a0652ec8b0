/* Workloads for bench/trace that a shell loop does not give: many children
   that each do something of their own, children that inherit many
   descriptors, many alive at once, many shared mappings, many threads.
   Built by bench/trace when it is run.

   usage: trace_load children COUNT
            forks COUNT children one after another, waiting for each;
            child i writes i + 1 bytes to /dev/null, so that no two do the
            same thing, and ends
          trace_load files COUNT
            the same, but child i writes its i + 1 bytes to a file of its
            own, out.I in the directory it runs in (made or emptied)
          trace_load alive COUNT
            makes a pipe and forks COUNT children, each of which closes the
            pipe's write end and reads one byte from its read end: every
            one waits there until the last is forked and the parent closes
            the write end, and the reads return at the end of the pipe;
            then it waits for each
          trace_load shared COUNT
            maps COUNT pages of anonymous memory MAP_SHARED, one mmap each,
            then unmaps each, in the order made
          trace_load threads COUNT
            starts COUNT threads, each of which writes one byte to
            /dev/null, and joins each
          trace_load inherited DESCRIPTORS CHILDREN
            opens DESCRIPTORS descriptors (half of them the ends of pipes,
            half opens of this program's own file), raising its limit of
            open files if need be, then forks CHILDREN children one after
            another, waiting for each; each child ends at once */
#define _DEFAULT_SOURCE  // MAP_ANONYMOUS, beside POSIX
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <pthread.h>
#include <sys/mman.h>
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

static int write_file(long i) {
  char name[32];
  snprintf(name, sizeof name, "out.%ld", i);
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    perror(name);
    return 1;
  }
  ssize_t written = write(fd, bytes, (size_t)i + 1);
  if (close(fd) < 0) {
    perror(name);
    return 1;
  }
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

static int files(long count) {
  memset(bytes, 'x', sizeof bytes);
  for (long i = 0; i < count; i++) {
    if (run_child(write_file, i) != 0) {
      return 1;
    }
  }
  return 0;
}

static int alive(long count) {
  int ends[2];
  if (pipe(ends) < 0) {
    perror("pipe");
    return 1;
  }
  pid_t *pids = calloc((size_t)count + 1, sizeof *pids);
  if (pids == NULL) {
    perror("calloc");
    return 1;
  }
  int failed = 0;
  long forked = 0;
  for (; forked < count; forked++) {
    pid_t child = fork();
    if (child < 0) {
      perror("fork");
      failed = 1;
      break;
    }
    if (child == 0) {
      char byte;
      close(ends[1]);
      _exit(read(ends[0], &byte, 1) == 0 ? 0 : 1);
    }
    pids[forked] = child;
  }
  close(ends[1]);  // every read returns: at the pipe's end
  for (long i = 0; i < forked; i++) {
    failed |= reap(pids[i]) != 0;
  }
  free(pids);
  return failed;
}

static int shared(long count) {
  long page = sysconf(_SC_PAGESIZE);
  void **maps = calloc((size_t)count + 1, sizeof *maps);
  if (maps == NULL) {
    perror("calloc");
    return 1;
  }
  int failed = 0;
  for (long i = 0; i < count && !failed; i++) {
    maps[i] = mmap(NULL, (size_t)page, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (maps[i] == MAP_FAILED) {
      perror("mmap");
      maps[i] = NULL;
      failed = 1;
    }
  }
  for (long i = 0; i < count; i++) {
    if (maps[i] != NULL && munmap(maps[i], (size_t)page) < 0) {
      perror("munmap");
      failed = 1;
    }
  }
  free(maps);
  return failed;
}

static void *write_once(void *unused) {
  (void)unused;
  return write(null, bytes, 1) == 1 ? NULL : (void *)1;
}

static int threads(long count) {
  null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) {
    perror("/dev/null");
    return 1;
  }
  pthread_t *started = calloc((size_t)count + 1, sizeof *started);
  if (started == NULL) {
    perror("calloc");
    return 1;
  }
  int failed = 0;
  long made = 0;
  for (; made < count; made++) {
    int error = pthread_create(&started[made], NULL, write_once, NULL);
    if (error != 0) {
      fprintf(stderr, "pthread_create: %s\n", strerror(error));
      failed = 1;
      break;
    }
  }
  for (long i = 0; i < made; i++) {
    void *result = NULL;
    pthread_join(started[i], &result);
    failed |= result != NULL;
  }
  free(started);
  return failed;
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
  static const struct {
    const char *name;
    int (*run)(long);
    long max;
  } modes[] = {{"children", children, (long)sizeof bytes},
               {"files", files, (long)sizeof bytes},
               {"alive", alive, 1L << 20},
               {"shared", shared, 1L << 24},
               {"threads", threads, 1L << 16}};
  for (size_t i = 0; argc == 3 && i < sizeof modes / sizeof modes[0]; i++) {
    if (strcmp(argv[1], modes[i].name) == 0) {
      long count = count_of(argv[2], modes[i].max);
      if (count >= 0) {
        return modes[i].run(count);
      }
    }
  }
  if (argc == 4 && strcmp(argv[1], "inherited") == 0) {
    long descriptors = count_of(argv[2], 1L << 20);
    long count = count_of(argv[3], 1L << 20);
    if (descriptors >= 0 && count >= 0) {
      return inherited(descriptors, count);
    }
  }
  fputs("usage: trace_load children|files|alive|shared|threads COUNT\n"
        "       trace_load inherited DESCRIPTORS CHILDREN\n",
        stderr);
  return 64;
}

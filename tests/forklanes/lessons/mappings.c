/* Mappings for the probe's tests, one case by its argument: shared and
   private ones made and unmapped, calls that fail, mmap64, and mappings
   across fork and vfork. It says on stdout what the calls returned. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

static void *anonymous(int flags) {
  return mmap(NULL, 4096, PROT_READ | PROT_WRITE, flags | MAP_ANONYMOUS, -1, 0);
}

int main(int argc, char **argv) {
  const char *with = argc > 1 ? argv[1] : "";
  if (strcmp(with, "kinds") == 0) {
    int fd = memfd_create("kinds", 0);
    if (fd != 3 || ftruncate(fd, 8192) != 0) {
      perror("memfd_create");
      return 1;
    }
    errno = EDOM;  /* a mapping that succeeds leaves errno alone */
    char *file = mmap(NULL, 8192, PROT_READ, MAP_SHARED, fd, 4096);
    int kept = errno == EDOM;
    char *private = anonymous(MAP_PRIVATE);
    char *validated = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED_VALIDATE, fd, 0);
    char *none = anonymous(MAP_SHARED);
    if (file == MAP_FAILED || private == MAP_FAILED || validated == MAP_FAILED) {
      perror("mmap");
      return 1;
    }
    printf("errno kept %d; unmapped %d %d\n", kept, munmap(private, 4096),
           munmap(file, 4096));  /* the first page of the file's two */
    printf("%p %p\n", (void *)validated, (void *)none);
    return 0;
  }
  if (strcmp(with, "failing") == 0) {
    void *bad = mmap(NULL, 4096, PROT_READ, MAP_SHARED, 99, 0);
    int bad_errno = errno;
    errno = 0;
    int unaligned = munmap((char *)anonymous(MAP_SHARED) + 1, 4096);
    printf("%d %s; %d %s\n", bad == MAP_FAILED, strerror(bad_errno), unaligned,
           strerror(errno));
    return 0;
  }
  if (strcmp(with, "mmap64") == 0) {
    void *at = mmap64(NULL, 4096, PROT_READ, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    printf("%d\n", at != MAP_FAILED);
    return 0;
  }
  if (strcmp(with, "fork") == 0 || strcmp(with, "vfork") == 0) {
    /* fork: the child unmaps what its parent mapped; vfork: the child maps in
       its parent's memory, and the parent unmaps it. */
    static char *shared;
    int by_vfork = with[0] == 'v';
    if (!by_vfork) {
      shared = anonymous(MAP_SHARED);
    }
    pid_t child = by_vfork ? vfork() : fork();
    if (child == 0) {
      if (by_vfork) {
        shared = anonymous(MAP_SHARED);
      } else {
        munmap(shared, 4096);
      }
      _exit(0);
    }
    waitpid(child, NULL, 0);
    printf("%d\n", munmap(shared, 4096));
    return 0;
  }
  return 2;
}

/* Memory two processes share: an object made by memfd_create and a POSIX
   shared memory object (a file under /dev/shm, by shm_open), each mapped
   MAP_SHARED, as is an anonymous mapping. The child adds one to each
   counter, the parent then reads them: writes by either are seen by both. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

static int *shared(int fd) {
  if (fd >= 0 && ftruncate(fd, sizeof(int)) != 0) {
    perror("ftruncate");
    _exit(1);
  }
  int *counter = mmap(NULL, sizeof(int), PROT_READ | PROT_WRITE,
                      fd >= 0 ? MAP_SHARED : MAP_SHARED | MAP_ANONYMOUS, fd, 0);
  if (counter == MAP_FAILED) {
    perror("mmap");
    _exit(1);
  }
  return counter;
}

int main(void) {
  int *anonymous = shared(-1);
  int memfd = memfd_create("counter", MFD_CLOEXEC);
  int *in_memfd = shared(memfd);
  int object = shm_open("/lesson", O_RDWR | O_CREAT | O_EXCL, 0600);
  if (memfd < 0 || object < 0) {
    perror(memfd < 0 ? "memfd_create" : "shm_open");
    return 1;
  }
  int *in_object = shared(object);
  close(object);
  shm_unlink("/lesson");
  pid_t child = fork();
  if (child == 0) {
    ++*anonymous;
    ++*in_memfd;
    ++*in_object;
    _exit(0);
  }
  waitpid(child, NULL, 0);
  char line[64];
  int length = snprintf(line, sizeof line, "%d %d %d\n", *anonymous, *in_memfd, *in_object);
  write(1, line, (size_t)length);
  munmap(anonymous, sizeof(int));
  return 0;
}

/* A thread writes into a pipe its process's first thread reads: the bytes stay in one process. */
#include <pthread.h>
#include <string.h>
#include <unistd.h>

static int ends[2];

static void *writer(void *text) {
  write(ends[1], text, strlen(text));
  close(ends[1]);
  return NULL;
}

int main(void) {
  char buffer[64];
  pthread_t thread;
  ssize_t count;
  if (pipe(ends) != 0) return 1;
  pthread_create(&thread, NULL, writer, "from the thread\n");
  while ((count = read(ends[0], buffer, sizeof buffer)) > 0)
    write(STDOUT_FILENO, buffer, (size_t)count);
  pthread_join(thread, NULL);
  return 0;
}

/* Two threads of one process write through the one descriptor table they share. */
#include <pthread.h>
#include <string.h>
#include <unistd.h>

static void *say(void *text) {
  write(STDOUT_FILENO, text, strlen(text));
  return NULL;
}

int main(void) {
  pthread_t first, second;
  pthread_create(&first, NULL, say, "first thread\n");
  pthread_join(first, NULL);
  pthread_create(&second, NULL, say, "second thread\n");
  pthread_join(second, NULL);
  write(STDOUT_FILENO, "main is done\n", 13);
  return 0;
}

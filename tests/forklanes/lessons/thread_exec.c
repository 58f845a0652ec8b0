/* A thread, not the main one, replaces the whole process with another program. */
#include <pthread.h>
#include <unistd.h>

static void *become_echo(void *unused) {
  (void)unused;
  execl("/bin/echo", "echo", "the thread ran echo", (char *)NULL);
  return NULL;
}

int main(void) {
  pthread_t thread;
  pthread_create(&thread, NULL, become_echo, NULL);
  pause();  /* ended by the exec */
  return 1;
}

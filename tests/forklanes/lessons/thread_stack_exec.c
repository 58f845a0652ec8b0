/* A thread with a small stack replaces the whole process with another
   program, which is handed a large environment: the kernel copies it from
   where it is, and the thread's stack is all the exec itself has.
   usage: thread_stack_exec [BYTES [ENTRIES]]  (the thread's stack, 16384
   unless said, and how many variables are added to the environment, 3000) */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void *become_echo(void *unused) {
  (void)unused;
  static char *const echo[] = {"echo", "the thread ran echo", NULL};
  execv("/bin/echo", echo);
  _exit(127); /* the exec failed */
}

int main(int argc, char **argv) {
  size_t size = argc > 1 ? strtoul(argv[1], NULL, 10) : 16384;
  long entries = argc > 2 ? strtol(argv[2], NULL, 10) : 3000;
  for (long i = 0; i < entries; i++) {
    char name[32];
    snprintf(name, sizeof name, "LESSON_%ld", i);
    if (setenv(name, "a value of the environment", 1) != 0) {
      perror("setenv");
      return 1;
    }
  }
  pthread_attr_t attributes;
  pthread_t thread;
  int failed = pthread_attr_init(&attributes);
  if (failed == 0) failed = pthread_attr_setstacksize(&attributes, size);
  if (failed == 0) failed = pthread_create(&thread, &attributes, become_echo, NULL);
  if (failed != 0) {
    fprintf(stderr, "pthread_create: %s\n", strerror(failed));
    return 1;
  }
  pause(); /* ended by the exec */
  return 1;
}

/* What stdio holds when a process forks, execs or ends by _exit.
 * usage: buffers CASE [ARG...]; each CASE leaves bytes in stdout's buffer
 * (or none) and then does one thing with them. */
#define _GNU_SOURCE /* _Fork */
#include <errno.h>
#include <pthread.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

static void *print_and_fork(void *unused) {
  (void)unused;
  printf("held in a thread");
  pid_t child = fork();
  if (child == 0) _exit(0); /* the child's copy is dropped */
  waitpid(child, NULL, 0);
  return NULL;
}

int main(int argc, char **argv) {
  const char *what = argc > 1 ? argv[1] : "";
  if (strcmp(what, "fork") == 0) { /* the child starts with a copy: both write it */
    printf("held at fork");
    if (fork() == 0) return 0;
    wait(NULL);
    return 0;
  }
  if (strcmp(what, "_Fork") == 0) { /* _Fork, without atfork handlers: the same */
    printf("held at _Fork");
    pid_t child = _Fork();
    if (child == 0) _exit(0); /* the child's copy is dropped */
    waitpid(child, NULL, 0);
    return 0;
  }
  if (strcmp(what, "flushed") == 0) { /* nothing waits at the fork */
    printf("flushed\n");
    fflush(stdout);
    if (fork() == 0) return 0;
    wait(NULL);
    return 0;
  }
  if (strcmp(what, "exec") == 0) { /* lost by the exec that succeeds */
    printf("lost at exec");
    execl("/bin/true", "true", (char *)NULL);
    return 1;
  }
  if (strcmp(what, "exit") == 0) { /* dropped by _exit, and stderr's too */
    setvbuf(stderr, NULL, _IOFBF, 1024);
    printf("dropped at _exit");
    fprintf(stderr, "stderr too");
    _exit(0);
  }
  if (strcmp(what, "Exit") == 0) {
    printf("dropped at _Exit");
    _Exit(0);
  }
  if (strcmp(what, "long") == 0) { /* more than the trace shows of it */
    for (int i = 0; i < 50; i++) printf("%04d", i);
    _exit(0);
  }
  if (strcmp(what, "errno") == 0) { /* errno as the C library leaves it, probe or not */
    errno = EDOM;
    pid_t child = fork();
    if (child == 0) _exit(errno == EDOM ? 0 : 1);
    int status;
    waitpid(child, &status, 0);
    int kept = errno == EDOM && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    char *args[] = {"missing", NULL};
    execve("/nonexistent/missing", args, environ);
    int noent = errno == ENOENT;
    errno = 0;
    execvp("no-such-program-anywhere", args);
    printf("fork kept errno: %d; execve: ENOENT %d; execvp: ENOENT %d\n", kept, noent,
           errno == ENOENT);
    return 0;
  }
  if (strcmp(what, "vfork") == 0) { /* the child's exec and _exit take nothing of ours */
    printf("the parent's");
    pid_t child = vfork();
    if (child == 0) {
      execl("/bin/true", "true", (char *)NULL);
      _exit(127);
    }
    waitpid(child, NULL, 0);
    child = vfork();
    if (child == 0) _exit(0);
    waitpid(child, NULL, 0);
    return 0;
  }
  if (strcmp(what, "fork-vfork") == 0) { /* a fork's child vforks: the exec takes nothing */
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
      printf("the child's");
      pid_t grandchild = vfork();
      if (grandchild == 0) {
        execl("/bin/true", "true", (char *)NULL);
        _exit(127);
      }
      waitpid(grandchild, NULL, 0);
      _exit(0); /* the child's bytes are dropped */
    }
    waitpid(child, NULL, 0);
    return 0;
  }
  if (strcmp(what, "maps") == 0 && argc > 2) { /* N execs that leave nothing mapped behind */
    int times = atoi(argv[2]);
    char *args[] = {"true", NULL};
    for (int i = 0; i < times; i++) {
      pid_t child = vfork(); /* one whose exec works, in memory it shares with this one */
      if (child == 0) {
        execv("/bin/true", args);
        _exit(127);
      }
      waitpid(child, NULL, 0);
      child = vfork(); /* one whose exec fails */
      if (child == 0) {
        execv("/nonexistent/true", args);
        _exit(0);
      }
      waitpid(child, NULL, 0);
      execv("/nonexistent/true", args); /* and this one's own, which fails */
    }
    FILE *status = fopen("/proc/self/status", "r");
    char line[256];
    while (status != NULL && fgets(line, sizeof line, status) != NULL) {
      if (strncmp(line, "VmSize:", 7) == 0) fputs(line, stdout);
    }
    return 0;
  }
  if (strcmp(what, "thread") == 0) { /* a thread forks: as the main thread would */
    pthread_t thread;
    if (pthread_create(&thread, NULL, print_and_fork, NULL) != 0) return 1;
    pthread_join(thread, NULL);
    return 0;
  }
  if (strcmp(what, "spawn") == 0 && argc > 2) { /* argv[2...] by posix_spawnp */
    pid_t child;
    int failed = posix_spawnp(&child, argv[2], NULL, NULL, argv + 2, environ);
    if (failed != 0) {
      fprintf(stderr, "posix_spawnp: %s\n", strerror(failed));
      return 1;
    }
    waitpid(child, NULL, 0);
    return 0;
  }
  if (strcmp(what, "exec-env") == 0 && argc > 2) { /* argv[2...] by execve, env as given */
    execve(argv[2], argv + 2, environ);
    perror("execve");
    return 127;
  }
  if (strcmp(what, "env") == 0) { /* the environment as this program has it */
    for (char **entry = environ; *entry != NULL; entry++) puts(*entry);
    return 0;
  }
  if (strcmp(what, "execle") == 0) { /* env, with the environment as given */
    execle("/usr/bin/env", "env", (char *)NULL, environ);
    perror("execle");
    return 127;
  }
  if (strcmp(what, "execlp") == 0) { /* env, found on PATH */
    execlp("env", "env", (char *)NULL);
    perror("execlp");
    return 127;
  }
  fprintf(stderr, "usage: buffers fork|flushed|exec|exit|Exit|long|errno|vfork|fork-vfork|thread|"
                  "spawn|exec-env|execle|execlp|env|_Fork|maps\n");
  return 64;
}

/* Children that each end at once with _exit: five alike, then two that end
   with another status. Each is reaped before the next is made. */
#include <sys/wait.h>
#include <unistd.h>

int main(void) {
  for (int i = 0; i < 7; i++) {
    pid_t child = fork();
    if (child == 0) {
      _exit(i < 5 ? 0 : 3);
    }
    waitpid(child, NULL, 0);
  }
  return 0;
}

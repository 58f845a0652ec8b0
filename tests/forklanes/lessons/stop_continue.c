/* A child stopped and continued by its parent, who watches with waitid. */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

int main(void) {
  pid_t child = fork();
  if (child == 0) {
    for (int i = 0; i < 3; ++i) {
      usleep(20000);
    }
    _exit(8);
  }
  kill(child, SIGSTOP);
  siginfo_t info;
  waitid(P_PID, (id_t)child, &info, WSTOPPED);
  kill(child, SIGCONT);
  waitid(P_PID, (id_t)child, &info, WCONTINUED);
  waitid(P_PID, (id_t)child, &info, WEXITED);
  return 0;
}

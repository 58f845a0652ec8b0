/* Locks on one file, parent and child. flock's lock belongs to the open
   file description: the child opens the file anew, finds the parent's
   LOCK_EX in its way (LOCK_NB), then waits for it until the parent lets it
   go. An fcntl record lock belongs to the process and the file: the child
   asks who holds the parent's region (F_GETLK), waits for it (F_SETLKW), and
   the parent lets it go by closing another descriptor of the same file. */
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

static struct flock region(short type) {
  struct flock lock = {0};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 10;
  return lock;
}

int main(void) {
  int fd = open("lockfile", O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    perror("lockfile");
    return 1;
  }
  struct flock mine = region(F_WRLCK);
  if (flock(fd, LOCK_EX) != 0 || fcntl(fd, F_SETLK, &mine) != 0) {
    perror("lock");
    return 1;
  }
  pid_t child = fork();
  if (child == 0) {
    int own = open("lockfile", O_RDWR);
    flock(own, LOCK_EX | LOCK_NB);  /* fails: the parent's is in the way */
    flock(own, LOCK_EX);            /* waits for the parent's LOCK_UN */
    close(own);                     /* lets it go: its description's last fd */
    own = open("lockfile", O_RDWR);
    struct flock asked = region(F_RDLCK);
    fcntl(own, F_GETLK, &asked);    /* the parent's F_WRLCK, and its pid */
    asked = region(F_RDLCK);
    fcntl(own, F_SETLKW, &asked);   /* waits for the parent's close */
    _exit(0);                       /* its F_RDLCK goes with it */
  }
  usleep(200000);
  flock(fd, LOCK_UN);
  usleep(200000);
  int again = open("lockfile", O_RDONLY);
  close(again);  /* any close of the file lets the process's record locks go */
  waitpid(child, NULL, 0);
  return 0;
}

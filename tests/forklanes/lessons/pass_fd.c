/* A descriptor sent to another process over a socket (SCM_RIGHTS): the
   receiver gets the sender's open file description, offset and all. */
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

/* One byte of data and room for one descriptor beside it. */
struct carrier {
  char byte;
  struct iovec part;
  char control[CMSG_SPACE(sizeof(int))];
  struct msghdr message;
};

static void prepare(struct carrier *carrier) {
  memset(carrier, 0, sizeof *carrier);
  carrier->part.iov_base = &carrier->byte;
  carrier->part.iov_len = 1;
  carrier->message.msg_iov = &carrier->part;
  carrier->message.msg_iovlen = 1;
  carrier->message.msg_control = carrier->control;
  carrier->message.msg_controllen = sizeof carrier->control;
}

int main(void) {
  int pair[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
  struct carrier carrier;
  prepare(&carrier);
  if (fork() == 0) {
    close(pair[0]);
    recvmsg(pair[1], &carrier.message, 0);
    int fd;
    memcpy(&fd, CMSG_DATA(CMSG_FIRSTHDR(&carrier.message)), sizeof fd);
    write(fd, " and the child\n", 15);
    _exit(0);
  }
  close(pair[1]);
  int file = open("passed.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  write(file, "the parent", 10);
  carrier.byte = 'x';
  struct cmsghdr *header = CMSG_FIRSTHDR(&carrier.message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(header), &file, sizeof file);
  sendmsg(pair[0], &carrier.message, 0);
  close(file);
  wait(NULL);
  return 0;
}

"""What each traced call does, by its name: the sets of calls the timeline
knows, and what strace is asked to trace."""

OPENS = {"open": 0, "openat": 1, "openat2": 1, "creat": 0}  # call -> index of its path
READS = {"read", "readv", "pread64", "preadv", "preadv2", "recvmsg", "recvfrom"}
WRITES = {"write", "writev", "pwrite64", "pwritev", "pwritev2", "sendmsg", "sendto"}
AT = {"pread64": 3, "pwrite64": 3, "preadv": 3, "pwritev": 3, "preadv2": 3, "pwritev2": 3}
MOVES = {"copy_file_range", "sendfile", "splice", "tee"}
FORKS = {"fork", "vfork", "clone", "clone3"}
EXECS = {"execve", "execveat"}
WAITS = {"wait4", "waitid"}
# call -> index of its target and of its signal
KILLS = {"kill": (0, 1), "tkill": (0, 1), "tgkill": (1, 2), "pidfd_send_signal": (0, 1),
         "rt_sigqueueinfo": (0, 1), "rt_tgsigqueueinfo": (1, 2)}
MAKERS = {"socket", "accept", "accept4", "eventfd", "eventfd2", "memfd_create", "epoll_create",
          "epoll_create1", "signalfd", "signalfd4", "timerfd_create", "inotify_init",
          "inotify_init1", "pidfd_open", "pidfd_getfd"}
DUPS = {"dup", "dup2", "dup3"}
CLOSES = {"close", "close_range"}
# Waits on descriptors: call -> index of its timeout (poll's and epoll_wait's in
# milliseconds, the others' a timespec or a timeval).
POLLS = {"poll": 2, "ppoll": 2, "select": 4, "_newselect": 4, "pselect6": 4, "epoll_wait": 3,
         "epoll_pwait": 3, "epoll_pwait2": 3}
# What poll's, select's and epoll's events mean, as one word each.
READINESS = {"POLLIN": "in", "EPOLLIN": "in", "in": "in", "POLLRDNORM": "in",
             "POLLOUT": "out", "EPOLLOUT": "out", "out": "out", "POLLWRNORM": "out",
             "POLLPRI": "urgent", "EPOLLPRI": "urgent", "except": "urgent",
             "POLLHUP": "hangup", "EPOLLHUP": "hangup", "POLLRDHUP": "peer closed",
             "EPOLLRDHUP": "peer closed", "POLLERR": "error", "EPOLLERR": "error",
             "POLLNVAL": "not open"}


def readiness(events):
    """poll's, epoll's or select's events ("POLLIN|POLLHUP") as words, in order."""
    words = []
    for event in events.split("|"):
        word = READINESS.get(event)
        if word is not None and word not in words:
            words.append(word)
    return tuple(words)

OTHERS = {"epoll_ctl", "rt_sigaction", "rt_sigreturn", "restart_syscall", "getppid", "lseek", "fcntl", "pipe", "pipe2", "socketpair", "exit", "exit_group", "mknod",
          "mknodat", "setsid", "setpgid", "prctl"}

# Calls the probe tells of (a shared mapping made or unmapped), never traced:
# tracing every mmap would cost too much (the loader makes several per exec).
PROBED = {"mmap", "munmap"}

# Every call the timeline can show but PROBED: what strace is asked to trace.
TRACED = tuple(sorted(set(OPENS) | READS | WRITES | MOVES | FORKS | EXECS | WAITS | set(KILLS)
                      | MAKERS | DUPS | CLOSES | set(POLLS) | OTHERS))

# Signals whose default is not to end the process: shown as they arrive.
HARMLESS = {"SIGCHLD", "SIGCONT", "SIGSTOP", "SIGTSTP", "SIGTTIN", "SIGTTOU", "SIGWINCH",
            "SIGURG"}

# execvp and posix_spawnp try the next directory of PATH after these.
SEARCH_GOES_ON = {"ENOENT", "ENOTDIR", "EACCES", "ESTALE", "ENODEV", "ETIMEDOUT"}


HOT = {"read", "write"}


def hidden(call):
    """Calls traced for what they do, not shown: fcntl but for F_DUPFD,
    F_SETFD and F_SETFL; prctl but for what changes who reaps a child;
    rt_sigaction that only asks what is done with a signal."""
    if call.name == "fcntl":
        return not (len(call.args) > 1 and call.args[1].split()[0] in (
            "F_DUPFD", "F_DUPFD_CLOEXEC", "F_SETFD", "F_SETFL"))
    if call.name == "rt_sigaction":  # a question, not a change
        return len(call.args) < 2 or call.args[1] == "NULL"
    if call.name == "prctl":
        return not (call.args and call.args[0] in ("PR_SET_CHILD_SUBREAPER",
                                                     "PR_SET_PDEATHSIG"))
    return False

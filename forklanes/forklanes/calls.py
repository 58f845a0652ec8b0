"""What each traced call does, by its name: one table, as a tracer of system
calls keeps it, of every call the timeline knows, its kind and the role of
each of its arguments in the order strace prints them; the sets of calls of
each kind, and what strace is asked to trace.

The other parts ask for an argument by its role (arg(call, "path")), never
by its position, so that a call's arguments are written down here once."""


class Known:
    """A call the timeline knows: its kind, and the role of each argument.

    The kinds: "open", "read", "write", "move" (bytes from one descriptor to
    another), "fork", "exec", "wait", "kill" (a signal sent), "make" (a call
    that makes a descriptor), "dup", "close", "poll" (a wait on descriptors),
    "pair" (two new descriptors: a pipe's ends, a pair of sockets), "lock"
    (a lock on a file taken, waited for or let go: flock; fcntl's lock
    commands are fcntl's, LOCK_COMMANDS), "map"
    (the probe's, never traced), "note" (traced for the notes alone, never
    shown) and "other".

    The roles that the parts read: "fd" (the descriptor the call is on),
    "from" and "to" (a move's two descriptors), "onto" (the descriptor a dup
    replaces), "watched" (the descriptor an epoll_ctl adds or takes out),
    "listener" (the socket an accept takes a connection from), "dir" (the
    directory a path is relative to), "path", "argv", "pid" (the process a
    wait is for), "target" (the process a kill signals: a pid, a group or a
    pidfd), "tgid" (its thread group), "signal", "count" (the bytes asked
    for), "offset" (where a positioned read or write is; "from offset" and
    "to offset" for a move), "flags", "how" (openat2's struct open_how, that
    holds its flags), "mode", "command" (fcntl's), "arg" (fcntl's third: a
    struct flock for a lock command), "operation" (flock's), "option" and "value"
    (prctl's), "action" and "old action" (rt_sigaction's), "pollfds" (poll's
    array), "in", "out" and "except" (select's sets), "event" (epoll_ctl's),
    "timeout" (poll's and epoll_wait's in milliseconds, the others' a
    timespec or a timeval), "pair" (the array of two descriptors a pipe or
    socketpair fills), "first" and "last" (close_range's), "length",
    "address" and "prot" (a mapping's); the others name what they are.

    (A class of its own, not a typing.NamedTuple: the command imports this
    table before strace starts, and typing would keep strace waiting 9 ms.)"""
    __slots__ = ("kind", "roles")

    def __init__(self, kind, roles):
        self.kind, self.roles = kind, roles


def known(kind, *roles):
    return Known(kind, roles)


CALLS = {
    "open": known("open", "path", "flags", "mode"),
    "openat": known("open", "dir", "path", "flags", "mode"),
    "openat2": known("open", "dir", "path", "how", "size"),
    "creat": known("open", "path", "mode"),
    "read": known("read", "fd", "data", "count"),
    "readv": known("read", "fd", "iov", "iovcnt"),
    "pread64": known("read", "fd", "data", "count", "offset"),
    "preadv": known("read", "fd", "iov", "iovcnt", "offset"),
    "preadv2": known("read", "fd", "iov", "iovcnt", "offset", "flags"),
    "recvmsg": known("read", "fd", "msg", "flags"),
    "recvfrom": known("read", "fd", "data", "count", "flags", "address", "address length"),
    "write": known("write", "fd", "data", "count"),
    "writev": known("write", "fd", "iov", "iovcnt"),
    "pwrite64": known("write", "fd", "data", "count", "offset"),
    "pwritev": known("write", "fd", "iov", "iovcnt", "offset"),
    "pwritev2": known("write", "fd", "iov", "iovcnt", "offset", "flags"),
    "sendmsg": known("write", "fd", "msg", "flags"),
    "sendto": known("write", "fd", "data", "count", "flags", "address", "address length"),
    "copy_file_range": known("move", "from", "from offset", "to", "to offset", "count", "flags"),
    "sendfile": known("move", "to", "from", "from offset", "count"),
    "splice": known("move", "from", "from offset", "to", "to offset", "count", "flags"),
    "tee": known("move", "from", "to", "count", "flags"),
    "fork": known("fork"),
    "vfork": known("fork"),
    # (strace names clone's arguments, in an order of its own: clone_flags reads them all)
    "clone": known("fork", "stack", "flags", "parent tid", "child tid", "tls"),
    "clone3": known("fork", "args", "size"),
    "execve": known("exec", "path", "argv", "envp"),
    "execveat": known("exec", "dir", "path", "argv", "envp", "flags"),
    "wait4": known("wait", "pid", "status", "options", "rusage"),
    "waitid": known("wait", "idtype", "pid", "info", "options", "rusage"),
    "kill": known("kill", "target", "signal"),
    "tkill": known("kill", "target", "signal"),
    "tgkill": known("kill", "tgid", "target", "signal"),
    "pidfd_send_signal": known("kill", "target", "signal", "info", "flags"),
    "rt_sigqueueinfo": known("kill", "target", "signal", "info"),
    "rt_tgsigqueueinfo": known("kill", "tgid", "target", "signal", "info"),
    "socket": known("make", "domain", "type", "protocol"),
    "accept": known("make", "listener", "address", "address length"),
    "accept4": known("make", "listener", "address", "address length", "flags"),
    "eventfd": known("make", "initial value"),
    "eventfd2": known("make", "initial value", "flags"),
    "memfd_create": known("make", "name", "flags"),
    "epoll_create": known("make", "size"),
    "epoll_create1": known("make", "flags"),
    "signalfd": known("make", "fd", "mask", "size"),
    "signalfd4": known("make", "fd", "mask", "size", "flags"),
    "timerfd_create": known("make", "clock", "flags"),
    "inotify_init": known("make"),
    "inotify_init1": known("make", "flags"),
    "pidfd_open": known("make", "pid", "flags"),
    "pidfd_getfd": known("make", "fd", "target fd", "flags"),  # (fd: a pidfd)
    "dup": known("dup", "fd"),
    "dup2": known("dup", "fd", "onto"),
    "dup3": known("dup", "fd", "onto", "flags"),
    "close": known("close", "fd"),
    "close_range": known("close", "first", "last", "flags"),
    "poll": known("poll", "pollfds", "nfds", "timeout"),
    "ppoll": known("poll", "pollfds", "nfds", "timeout", "sigmask", "sigsetsize"),
    "select": known("poll", "nfds", "in", "out", "except", "timeout"),
    "_newselect": known("poll", "nfds", "in", "out", "except", "timeout"),
    "pselect6": known("poll", "nfds", "in", "out", "except", "timeout", "sigmask"),
    "epoll_wait": known("poll", "fd", "events", "maxevents", "timeout"),
    "epoll_pwait": known("poll", "fd", "events", "maxevents", "timeout", "sigmask", "sigsetsize"),
    "epoll_pwait2": known("poll", "fd", "events", "maxevents", "timeout", "sigmask",
                          "sigsetsize"),
    "pipe": known("pair", "pair"),
    "pipe2": known("pair", "pair", "flags"),
    "socketpair": known("pair", "domain", "type", "protocol", "pair"),
    "epoll_ctl": known("other", "fd", "op", "watched", "event"),
    "rt_sigaction": known("other", "signal", "action", "old action", "sigsetsize"),
    "rt_sigreturn": known("other", "mask"),
    "restart_syscall": known("other", "resuming"),
    "getppid": known("other"),
    "lseek": known("other", "fd", "offset", "whence"),
    "fcntl": known("other", "fd", "command", "arg"),
    "flock": known("lock", "fd", "operation"),
    "exit": known("other", "status"),
    "exit_group": known("other", "status"),
    "mknod": known("other", "path", "mode", "device"),
    "mknodat": known("other", "dir", "path", "mode", "device"),
    "setsid": known("other"),
    "setpgid": known("other", "pid", "group"),
    "prctl": known("other", "option", "value", "arg3", "arg4", "arg5"),
    # Traced for the notes alone (notes.Notes: a tracer refused), never shown.
    "ptrace": known("note", "request", "pid", "address", "data"),
    # The probe tells of these (a shared mapping made or unmapped), as mapped_call
    # gives them; they are never traced: tracing every mmap would cost too much
    # (the loader makes several per exec).
    "mmap": known("map", "length", "fd", "offset", "prot"),
    "munmap": known("map", "address", "length"),
}

ROLES = {name: {role: index for index, role in enumerate(call.roles)}
         for name, call in CALLS.items()}  # call -> {role: the index of its argument}
NO_ROLES = {}


def arg(call, role):
    """The argument of call that has role, as strace printed it; None where
    the call has no such argument, or strace printed fewer."""
    index = ROLES.get(call.name, NO_ROLES).get(role)
    if index is None or index >= len(call.args):
        return None
    return call.args[index]


def position(name, role):
    """The index of the argument of call name that has role, or None."""
    return ROLES.get(name, NO_ROLES).get(role)


def of_kind(kind):
    return frozenset(name for name, call in CALLS.items() if call.kind == kind)


OPENS, READS, WRITES, MOVES, FORKS, EXECS, WAITS, KILLS, MAKERS, DUPS, CLOSES, POLLS, PAIRS, \
    PROBED = map(of_kind, ("open", "read", "write", "move", "fork", "exec", "wait", "kill", "make",
                           "dup", "close", "poll", "pair", "map"))

# fcntl's commands on record locks (a process's, on a range of a file's bytes)
# and on open file description locks (F_OFD_: the description's, as flock's
# are), and which of them ask only (GET) and which wait for a lock in the way (W).
RECORD_LOCKS = ("F_SETLK", "F_SETLKW", "F_GETLK", "F_SETLK64", "F_SETLKW64", "F_GETLK64")
OFD_LOCKS = ("F_OFD_SETLK", "F_OFD_SETLKW", "F_OFD_GETLK")
LOCK_COMMANDS = frozenset(RECORD_LOCKS + OFD_LOCKS)
LOCK_QUESTIONS = frozenset(("F_GETLK", "F_GETLK64", "F_OFD_GETLK"))
LOCK_WAITS = frozenset(("F_SETLKW", "F_SETLKW64", "F_OFD_SETLKW"))


def waits_for_lock(call):
    """Whether a lock call waits while a lock is in its way (flock without
    LOCK_NB, F_SETLKW and its kin), where the others fail at once."""
    if call.name == "flock":
        return "LOCK_NB" not in (arg(call, "operation") or "")
    return call.name == "fcntl" and arg(call, "command") in LOCK_WAITS


def lock_command(call):
    """fcntl's lock command, of a call that is one (flock's "flock"), else None."""
    if call.name == "flock":
        return "flock"
    if call.name == "fcntl":
        command = arg(call, "command")
        return command if command in LOCK_COMMANDS else None
    return None

# Every call the timeline can show but PROBED: what strace is asked to trace
# (and NOTED, for the notes).
TRACED = tuple(sorted(name for name, call in CALLS.items() if call.kind not in ("map", "note")))
NOTED = of_kind("note")

# What poll's, select's and epoll's events mean, as one word each.
READINESS = {"POLLIN": "in", "EPOLLIN": "in", "in": "in", "POLLRDNORM": "in",
             "POLLOUT": "out", "EPOLLOUT": "out", "out": "out", "POLLWRNORM": "out",
             "POLLPRI": "urgent", "EPOLLPRI": "urgent", "except": "urgent",
             "POLLHUP": "hangup", "EPOLLHUP": "hangup", "POLLRDHUP": "peer closed",
             "EPOLLRDHUP": "peer closed", "POLLERR": "error", "EPOLLERR": "error",
             "POLLNVAL": "not open"}


def readiness(events):
    """poll's, epoll's or select's events (("POLLIN", "POLLHUP"), as the
    reader gives them) as words, in order."""
    words = []
    for event in events:
        word = READINESS.get(event)
        if word is not None and word not in words:
            words.append(word)
    return tuple(words)


# Signals whose default is not to end the process: shown as they arrive.
HARMLESS = {"SIGCHLD", "SIGCONT", "SIGSTOP", "SIGTSTP", "SIGTTIN", "SIGTTOU", "SIGWINCH",
            "SIGURG"}

# execvp and posix_spawnp try the next directory of PATH after these.
SEARCH_GOES_ON = {"ENOENT", "ENOTDIR", "EACCES", "ESTALE", "ENODEV", "ETIMEDOUT"}


HOT = {"read", "write"}


def hidden(call):
    """Calls traced for what they do, not shown: fcntl but for F_DUPFD,
    F_SETFD, F_SETFL and its lock commands; prctl but for what changes who
    reaps a child; rt_sigaction that only asks what is done with a signal."""
    if call.name == "fcntl":
        command = arg(call, "command")
        return command not in ("F_DUPFD", "F_DUPFD_CLOEXEC", "F_SETFD", "F_SETFL") and \
            command not in LOCK_COMMANDS
    if call.name == "rt_sigaction":  # a question, not a change
        return arg(call, "action") in (None, "NULL")
    if call.name == "prctl":
        return arg(call, "option") not in ("PR_SET_CHILD_SUBREAPER", "PR_SET_PDEATHSIG")
    return False

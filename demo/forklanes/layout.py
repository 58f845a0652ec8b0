"""Rows of the timeline, from strace's calls and what each did to the model.

Layout takes the reader's pieces in order. For each call it tells the model
what the call did, then makes the row that shows it: made once, complete,
and handed to the sink, never touched again. A call that strace split is
held back until the next row is due, so that a split with nothing between
its two pieces is one row after all.

Some work is folded by default (show_all shows it call by call):
- the dynamic loader's calls are always left out;
- start-up work, the C library's and an interpreter's own files (is_startup),
  becomes one row in its process's lane, made where the process next does
  something else;
- a search of PATH (execve after execve failing with ENOENT) is one row.

The lines of a new process can come before its parent's fork returns
(vfork, posix_spawn): they wait until the fork has been drawn."""

import os
import re
from typing import NamedTuple

from . import model as m
from .strace_text import (STRING, Call, Exit, Signal, Superseded, decode_string, fd_of,
                          fd_tokens, result_target, string_arg, string_list, text_arg)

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
OTHERS = {"lseek", "fcntl", "pipe", "pipe2", "socketpair", "exit", "exit_group", "mknod",
          "mknodat", "setsid", "setpgid", "prctl"}

# Every call the timeline can show: what strace is asked to trace.
TRACED = tuple(sorted(set(OPENS) | READS | WRITES | MOVES | FORKS | EXECS | WAITS | set(KILLS)
                      | MAKERS | DUPS | CLOSES | OTHERS))

# Signals whose default is not to end the process: shown as they arrive.
HARMLESS = {"SIGCHLD", "SIGCONT", "SIGSTOP", "SIGTSTP", "SIGTTIN", "SIGTTOU", "SIGWINCH",
            "SIGURG"}

# execvp and posix_spawnp try the next directory of PATH after these.
SEARCH_GOES_ON = {"ENOENT", "ENOTDIR", "EACCES", "ESTALE", "ENODEV", "ETIMEDOUT"}

IOV_BASE = re.compile(r"iov_base=(" + STRING + ")")  # each piece of a readv's or writev's bytes

LOADER = re.compile(r"/etc/ld\.so\.|\.so(\.\d+)*$|/ld-linux[^/]*$")

# Start-up work, by path: the C library's locale data, character set
# converters, message catalogues and time zone, and an interpreter's own
# library (Python's, Perl's, Ruby's, Tcl's) with its compiled modules.
STARTUP = [
    ("locale", re.compile(r"^/usr/(lib|share)/locale/|^/usr/lib/locale|^/etc/locale\.alias$"
                          r"|^/usr/share/i18n/|\.mo$")),
    ("gconv", re.compile(r"/gconv/|/gconv-modules")),
    ("time zone", re.compile(r"^/etc/localtime$|^/usr/share/zoneinfo/")),
    ("python", re.compile(r"/lib(64)?/python\d[.\d]*(/|$)|/(site|dist)-packages(/|$)|/__pycache__/"
                          r"|\.pyc$|/pyvenv\.cfg$|/pybuilddir\.txt$|\._pth$")),
    ("perl", re.compile(r"^/usr/(share|lib/[^/]+)/perl|^/etc/perl/|/perl5/")),
    ("ruby", re.compile(r"^/usr/(share|lib)/ruby/|/gems/")),
    ("tcl", re.compile(r"^/usr/(share|lib)/tcl")),
    ("libselinux", re.compile(r"^/proc/filesystems$")),
]


# A whole line of the loader's, told from its text alone: an open of a shared
# library or of the loader's cache, or a call on one of them.
LOADER_LINE = re.compile(r'(?:open|openat)\((?:AT_FDCWD<([^<>"\\]*)>)?[^,"]*, '
                         r'"(?:[^"\\]|\\.)*(?:\.so(?:\.\d+)*|/etc/ld\.so\.\w+)"'
                         r'|(?:read|pread64|close|lseek)\(\d+<[^<>"]*(?:\.so(?:\.\d+)*|'
                         r'/etc/ld\.so\.\w+)>[,)]')


def is_loader(path):
    return bool(path) and LOADER.search(path) is not None


# All of them at once: one search for a path, the group that matched naming its kind.
STARTUP_ANY = re.compile("|".join(f"(?P<k{index}>{pattern.pattern})"
                                  for index, (_, pattern) in enumerate(STARTUP)))


def startup_kind(path):
    """Which start-up work a path is part of, or None."""
    if path:
        match = STARTUP_ANY.search(path)
        if match:
            return STARTUP[int(match.lastgroup[1:])][0]
    return None


class Part(NamedTuple):
    """A piece of a cell's text. keep: how long it survives when the cell must
    be cut (higher is kept longer; 9 is kept whole as long as anything can
    be). how: "text" goes whole or not at all, "cut" loses its end first,
    "path" is cut from the left keeping the file's own name, "data" is quoted
    bytes cut to fit."""
    text: object  # str; for "data", (bytes, cut by strace)
    keep: int = 5
    how: str = "text"
    style: str = None


class Bytes:
    """A read's or write's bytes as strace quoted them, decoded when first
    drawn: most are folded away and never are."""

    __slots__ = ("token", "decoded")

    def __init__(self, token):
        self.token, self.decoded = token, None

    def __iter__(self):  # as (bytes, cut by strace)
        if self.decoded is None:
            self.decoded = decode_string(self.token)
        return iter(self.decoded)


class Cell(NamedTuple):
    parts: tuple
    style: str = None  # the style of the whole cell: "error", "link", "exit", "muted"

    @property
    def plain(self):
        """The whole text, nothing cut (bytes shown by their length)."""
        return "".join(p.text[0] if p.how == "alt" else
                       f"<{len(tuple(p.text)[0])} bytes>" if p.how == "data" else p.text
                       for p in self.parts)


_new = tuple.__new__
_DEFAULTS = (None, 5, "text", None)


def cell(*parts, style=None):
    """A Cell from parts given as Part, str (kept at 5) or (text, keep[, how[, style]])."""
    made = []
    for part in parts:
        if not part:
            continue
        if type(part) is str:
            made.append(_new(Part, (part, 5, "text", None)))
        elif type(part) is tuple:
            made.append(_new(Part, part + _DEFAULTS[len(part):]))
        else:
            made.append(part)
    return _new(Cell, (tuple(made), style))


class Row(NamedTuple):
    """One row: a cell in the lane of process pid, and what goes with it."""
    pid: int
    cell: Cell
    # call, start, end, fork (and forked: its return after the child's rows), exec, exit,
    # thread, signal, startup; and, folded: repeat, siblings
    kind: str = "call"
    tid: int = None  # the thread, where it is not the process's first
    child: tuple = None  # a fork: (child pid, the Cell its new lane starts with)
    reaped: int = None  # a wait: the child it learnt of
    offsets: tuple = ()  # ((Description, offset after), ...) where an offset moved
    blocked: tuple = ()  # other pids inside a call that has not returned
    seen: tuple = ()  # what strace printed: ((text, start, duration), ...) of each call
    token: int = None  # a call that moved bytes: its number (a split write's start has it too)
    flows: tuple = ()  # a read from a pipe: ((token of the write, bytes taken), ...)
    shares: bool = False  # it used a descriptor, other than 0 to 2, that another process holds
    became: str = None  # an execve: the program the process runs now
    count: int = 1  # a row that stands for several (folded): how many


HOT = {"read", "write"}


def hidden(call):
    """Calls traced for what they do, not shown: fcntl but for F_DUPFD,
    F_SETFD and F_SETFL; prctl but for what changes who reaps a child."""
    if call.name == "fcntl":
        return not (len(call.args) > 1 and call.args[1].split()[0] in (
            "F_DUPFD", "F_DUPFD_CLOEXEC", "F_SETFD", "F_SETFL"))
    if call.name == "prctl":
        return not (call.args and call.args[0] in ("PR_SET_CHILD_SUBREAPER",
                                                     "PR_SET_PDEATHSIG"))
    return False


def seen_of(*calls):
    """What strace printed of calls, as a Row keeps it: ((text, start, duration), ...)."""
    return tuple((call.text, call.ts, call.dur) for call in calls)


def tid_key(call):
    return call.tid, call.name


def errno_parts(call):
    """A failed call's errno, kept, and the system's text for it, which may go."""
    return [(call.errno, 9), (f" {call.reason}", 5)]


def fd_ranges(numbers):
    """'0-4 7' for [0, 1, 2, 3, 4, 7]."""
    numbers, out, i = sorted(numbers), [], 0
    while i < len(numbers):
        j = i
        while j + 1 < len(numbers) and numbers[j + 1] == numbers[j] + 1:
            j += 1
        out.append(str(numbers[i]) if j == i else
                   f"{numbers[i]} {numbers[j]}" if j == i + 1 else f"{numbers[i]}-{numbers[j]}")
        i = j + 1
    return " ".join(out)


def fds_text(numbers):
    return ("fd " if len(numbers) == 1 else "fds ") + fd_ranges(numbers)


def exit_text(how):
    """How a process ended, in words."""
    if how is None:
        return "ended"
    if how.signal:
        return f"killed by {how.signal}" + (" (core dumped)" if how.core else "")
    return f"exited {how.code}"


def status_text(text):
    """A wait status as strace printed it, in words."""
    if m_ := re.search(r"WEXITSTATUS\(s\) == (\d+)", text):
        return f"exited {m_.group(1)}"
    if m_ := re.search(r"WTERMSIG\(s\) == (SIG\w+)", text):
        return f"killed by {m_.group(1)}" + (" (core dumped)" if "WCOREDUMP" in text else "")
    if m_ := re.search(r"WSTOPSIG\(s\) == (SIG\w+)", text):
        return f"stopped by {m_.group(1)}"
    if "WIFCONTINUED" in text:
        return "continued"
    if m_ := re.search(r"si_code=CLD_(\w+).*?si_status=(\w+)", text):
        code, status = m_.groups()
        return {"EXITED": f"exited {status}", "KILLED": f"killed by {status}",
                "DUMPED": f"killed by {status} (core dumped)", "STOPPED": f"stopped by {status}",
                "TRAPPED": f"stopped by {status}", "CONTINUED": "continued"}.get(code, code.lower())
    return None


def socket_channel(name, receiving):
    """Which way bytes (and descriptors) go over a socket: "UNIX-STREAM:[5->6]"
    sends from 5 to 6, and its peer, [6->5], receives them."""
    found = re.search(r"\[(\d+)->(\d+)\]", name or "")
    if not found:
        return name
    here, there = found.groups()
    return (there, here) if receiving else (here, there)


def kill_target(text):
    """Whom a kill's pid argument names: (the pid, what it means when it is not one process)."""
    if text.startswith("-") and text[1:].isdigit():
        return text, "every process it may signal" if text == "-1" else \
            f"process group {text[1:]}"
    if text == "0":
        return text, "its own process group"
    number, target = fd_of(text)
    if target is not None and target.name.startswith("pid:"):  # a pidfd
        return target.name[4:], f"by pidfd {number}"
    return text, None


def shell_word(arg):
    """An argument as one would type it."""
    return arg if re.fullmatch(r"[\w./=:,+@%-]+", arg) else quote_name(arg)


def quote_name(name):
    """A name in double quotes, as the user would write it in C (as_text has
    escaped its backslashes and control characters already)."""
    return '"' + name.replace('"', '\\"') + '"'


def fork_kind(call):
    """What a call that makes a process makes: glibc's fork is a clone."""
    if not call.name.startswith("clone"):
        return call.name
    flags = clone_flags(call)
    if "CLONE_THREAD" in flags:
        return f"thread ({call.name})"
    if "CLONE_VFORK" in flags:
        return f"vfork ({call.name})"
    return f"fork ({call.name})"


def fork_head(call, resumed=False):
    """The name of a call that makes a process, with a shorter form for a narrow lane."""
    kind = fork_kind(call)
    short = kind.split(" ")[0]
    if resumed:
        return Part(("… " + kind, "… " + short), 9, "alt")
    return Part((kind, short), 8, "alt")


def clone_flags(call):
    return " ".join(call.args[:2]) if call.name == "clone3" else " ".join(call.args)


class Layout:
    """Drives the model from strace's pieces and makes the rows (sink(row))."""

    def __init__(self, sink, show_all=False, begin_fds=None, cwd=None, probe=None):
        self.sink = sink
        self.show_all = show_all
        self.begin_fds = begin_fds  # the first process's descriptors, as trace saw them
        self.probe = probe  # path -> "fifo", "dir" or None, while the run goes on
        self.model = m.Model()
        self.root = None  # the first process's pid
        self.root_failure = None  # the failed execve of COMMAND itself, if it failed
        self.rows = 0  # rows made so far
        self.tokens = 0  # the last token given to a call that moves bytes
        self.cwd = {}  # pid -> its working directory, as far as the trace tells
        self.start_cwd = cwd
        self.waiting = {}  # tid -> the pieces of a thread not yet born in the model
        self.split = {}  # tid -> the start piece of its call in two pieces
        self.pending = None  # (tid, Row): the first piece of a split call, not yet out
        self.blocked = {}  # pid -> how many of its threads are inside a split call (1 or more)
        self.startup = {}  # tid -> [calls, {kinds}, seen] of start-up work not yet shown
        self.searching = {}  # tid -> the failed execve Calls of a PATH search
        self.signals = {}  # pid -> the Signal delivered and not yet shown
        self.sent = {}  # (pid, signal) -> who sent it, by a traced kill
        self.exiting = {}  # pid -> the thread that called exit_group
        self.restarting = {}  # tid -> the call the kernel is making again after a signal
        self.started = set()  # tids whose split call has its first piece shown
        self.prewritten = {}  # tid -> (token, count, fd) of a split write to a pipe
        self.reaped_children = set()  # pids some wait has reaped
        self.fifos = set()  # paths made as FIFOs in the run
        self.sockets = {}  # Description of a socket -> its number
        self.sharing = False  # the call at hand used a descriptor another process holds
        self.hot = {}  # the shape of a read or write -> what hot_path needs to repeat it

    # ------------------------------------------------------------------
    # Pieces in

    def feed(self, piece):
        if not isinstance(piece, (Call, Exit, Signal, Superseded)):
            return  # the probe's Buffered: not drawn (yet)
        tid = piece.tid
        self.sharing = False
        if self.model.process(tid) is None and not isinstance(piece, Superseded):
            if self.root is None:
                self.root = tid
                self.model.apply(m.Begin(tid, fds=self.begin_fds))
                self.cwd[tid] = self.start_cwd
            elif tid in self.model.processes and isinstance(piece, Exit):
                return  # the rest of a process that has ended
            else:
                self.waiting.setdefault(tid, []).append(piece)
                if len(self.waiting[tid]) > 10000:  # nobody says who made it: on its own
                    self.orphan(tid)
                return
        if isinstance(piece, Call):
            self.call(piece)
        elif isinstance(piece, Exit):
            self.exit(piece)
        elif isinstance(piece, Signal):
            self.signal(piece)
        # A Superseded piece needs nothing here: the execve it speaks of ends
        # under the leader's pid, and the model drops the other threads then.

    def finish(self):
        """The end of the trace: whatever is held comes out."""
        for tid in list(self.waiting):
            self.orphan(tid)
        for tid in list(self.searching):
            self.end_search(tid)
        for tid in list(self.startup):
            self.flush_startup(tid)
        for pid in list(self.signals):
            self.flush_signal(pid)
        self.flush_pending()

    def orphan(self, tid):
        """A process whose birth the trace never showed."""
        pieces = self.waiting.pop(tid)
        self.model.apply(m.Begin(tid))
        for piece in pieces:
            self.feed(piece)

    # ------------------------------------------------------------------
    # Rows out

    def pid_of(self, tid):
        return self.model.process(tid).pid

    def row(self, tid, c, **fields):
        """A Row of cell c in tid's lane, every other process inside a split
        call shown blocked."""
        pid = self.pid_of(tid)
        blocked = tuple(sorted(p for p in self.blocked if p != pid)) if self.blocked else ()
        return Row(pid, c, tid=tid if tid != pid else None, blocked=blocked,
                   shares=self.sharing, **fields)

    def skip(self, tid, text):
        """Whether a call strace printed whole is the loader's, told from its
        text alone (Reader's skip): those, most of a short program's lines,
        need not even be read. What they tell of the working directory is kept."""
        match = LOADER_LINE.match(text)
        if match is None:
            return False
        if match.group(1) and self.model.process(tid) is not None:
            self.cwd[self.pid_of(tid)] = match.group(1)
        return True

    def unblock(self, pid):
        """One call of pid's that was shown as not returned has returned."""
        left = self.blocked.get(pid, 1) - 1
        if left > 0:
            self.blocked[pid] = left
        else:
            self.blocked.pop(pid, None)

    def emit(self, row):
        self.flush_pending()
        self.put(row)

    def put(self, row):
        self.rows += 1
        self.sink(row)

    def flush_pending(self):
        if self.pending is not None:
            row, self.pending = self.pending[1], None
            self.put(row)

    def before(self, tid):
        """Whatever tid's process has held back comes out before its next row."""
        pid = self.pid_of(tid)
        if tid in self.startup:
            self.flush_startup(tid)
        if pid in self.signals:
            self.flush_signal(pid)

    # ------------------------------------------------------------------
    # Calls

    def call(self, call):
        tid = call.tid
        if call.name in HOT and self.hot_path(call):
            return
        if call.args and call.args[0].startswith("AT_FDCWD<"):
            self.cwd[self.pid_of(tid)] = fd_of(call.args[0])[1].name
        if call.name not in TRACED or self.loader(call):
            if call.part != "start":
                self.split.pop(tid, None)
            return
        if call.name in ("exit", "exit_group"):
            process = self.model.process(tid)
            if call.name == "exit_group":
                self.exiting[process.pid] = (tid, call)
            elif tid == process.pid and len(process.threads) > 1:
                self.before(tid)  # the first thread ends (pthread_exit); the others go on
                self.emit(self.row(tid, cell((f"thread {tid} ends", 7), (" (its first thread: "
                                                                       "the others go on)", 4),
                                             style="muted"), kind="thread",
                                   seen=((call.text, call.ts, 0),)))
            return  # shown by the end that follows
        restarted = False
        if tid in self.restarting:
            restarted = self.restarting[tid].name == call.name
            if not restarted:
                self.interrupted(tid)
            self.restarting.pop(tid, None)
        kind = None if self.show_all else self.startup_of(call)
        if call.part == "start":
            self.split[tid] = (call, kind)
            if restarted:
                self.restarting[tid] = call  # the same call again: its start is shown
            elif kind is None and not hidden(call) and call.name not in EXECS:
                self.start_row(call)
            return
        if call.part == "end":
            start, kind = self.split.pop(call.exec_from or tid, (None, kind))
            if start is None:
                return
        if call.errno and call.errno.startswith("ERESTART") and kind is None:
            # A signal came (under a tracer, even one the program ignores) and
            # the kernel makes the call again: the call that comes next ends it.
            self.restarting[tid] = call
            return
        if restarted:
            call.part = "end"
        if kind is not None:
            self.fold_startup(call, kind)
            return
        if hidden(call):
            self.effect(call)
            return
        if tid in self.searching and not (call.name in EXECS and self.same_search(call)):
            self.end_search(tid)
        self.before(tid)
        self.whole(call)

    def loader(self, call):
        if call.name in OPENS:
            path = text_arg(call, OPENS[call.name])
            target = result_target(call)
            return is_loader(path) or (target is not None and is_loader(target.name))
        if call.args and call.name not in EXECS:
            target = fd_of(call.args[0])[1]
            return target is not None and target.kind == "file" and is_loader(target.name)
        return False

    def startup_of(self, call):
        if call.name in OPENS:
            target = result_target(call)
            return startup_kind(text_arg(call, OPENS[call.name])) or \
                (startup_kind(target.name) if target is not None else None)
        if call.args and (call.name in READS or call.name in CLOSES or call.name in
                          ("lseek", "fcntl")):
            target = fd_of(call.args[0])[1]
            return startup_kind(target.name) if target is not None else None
        return None

    def fold_startup(self, call, kind):
        """Start-up work: it changes the model as any call does, and counts."""
        self.effect(call)
        group = self.startup.setdefault(call.tid, [0, set(), []])
        group[0] += 1
        group[1].add(kind)
        group[2] += seen_of(call)

    def flush_startup(self, tid):
        count, kinds, seen = self.startup.pop(tid)
        if self.model.process(tid) is None:
            return
        c = cell(("start-up", 7), (f": {count} call{'s' if count != 1 else ''}", 6),
                 (f" ({', '.join(sorted(kinds))})", 3), style="muted")
        self.emit(self.row(tid, c, kind="startup", seen=tuple(seen)))

    def start_row(self, call):
        """The first piece of a split call, held until the next row is due."""
        self.before(call.tid)
        pid = self.pid_of(call.tid)
        head = self.head(call)
        data = self.data(call) if call.name in WRITES else None
        if call.name in ("write", "writev") and call.args:
            self.prewrite(call)
        if data is not None and data[0]:
            head.append(Part(data, 1, "data"))
        token = self.prewritten[call.tid][0] if call.tid in self.prewritten else None
        row = self.row(call.tid, cell(*head, (" …", 9)), kind="start",
                       seen=((call.text + " <unfinished ...>", call.ts, None),), token=token)
        self.flush_pending()
        self.pending = (call.tid, row)
        self.started.add(call.tid)
        self.blocked[pid] = self.blocked.get(pid, 0) + 1

    def prewrite(self, call):
        """A write to a pipe that strace split: its bytes go into the pipe now,
        as the kernel put them there, for a read may take them before strace
        says the write has returned."""
        number = fd_of(call.args[0])[0]
        description = self.model.description(call.tid, number)
        asked = self.asked(call)
        if description is None or description.pipe is None or asked is None:
            return
        self.tokens += 1
        self.model.apply(m.Transfer(call.tid, number, int(asked), write=True, token=self.tokens))
        self.prewritten[call.tid] = (self.tokens, int(asked), number)

    def whole(self, call):
        """A call that has returned (or, as exit_group, never will)."""
        tid = call.tid
        pid = self.pid_of(tid)
        resumed = False
        if call.part == "end" and (call.exec_from or tid) in self.started:
            self.started.discard(call.exec_from or tid)
            self.unblock(pid)
            if self.pending is not None and self.pending[0] == (call.exec_from or tid):
                self.pending = None  # nothing came between: one row after all
            else:
                resumed = True
        if call.name in FORKS:
            self.fork(call, resumed)
        elif call.name in EXECS:
            self.execve(call, resumed)
        else:
            self.plain(call, resumed)

    def same_search(self, call):
        tries = self.searching[call.tid]
        return os.path.basename(text_arg(call, 0) or "") == \
            os.path.basename(text_arg(tries[0], 0) or "")

    # ------------------------------------------------------------------
    # What a call does and how it reads

    def fd_name(self, description, pid):
        """What a description is, in a few words."""
        if description is None:
            return None
        kind, name = description.kind, description.name
        if kind == "pipe":
            end = f"({description.end[0]})" if description.end else ""
            pipe = description.pipe
            if not pipe.name.startswith("pipe:"):  # a FIFO, by its path
                return self.relative(pipe.name, pid) + end
            return (f"pipe#{pipe.number}" if pipe.number else "pipe") + end
        if kind == "terminal":
            return "terminal"
        if kind == "socket":
            return f"socket#{self.socket_number(description)}"
        if kind == "other":
            return name.replace("anon_inode:", "") if name != "?" else None
        return self.relative(name, pid)

    def relative(self, name, pid):
        """A path as it reads from pid's working directory."""
        cwd = self.cwd.get(pid)
        if cwd and cwd != "/" and name.startswith(cwd.rstrip("/") + "/"):
            return name[len(cwd.rstrip("/")) + 1:]
        return name

    def socket_number(self, description):
        """Sockets are numbered in the order the run met them."""
        number = self.sockets.get(description)
        if number is None:
            number = self.sockets[description] = len(self.sockets) + 1
        return number

    def use(self, call, token):
        """The number of a descriptor argument; what strace says it refers to
        is told to the model first."""
        number, target = fd_of(token)
        if number is not None and number >= 0 and target is not None:
            self.model.apply(m.Use(call.tid, number, target.kind, target.name))
        if number is not None and number > 2:
            description = self.model.description(call.tid, number)
            if description is not None and len(description.ever) > 1:
                self.sharing = True
        return number

    def fd_part(self, call, token, keep=8):
        """"fd 3 file.txt" for a descriptor argument, as parts."""
        number = self.use(call, token)
        if number is None:
            return [(" " + token, keep)]
        description = self.model.description(call.tid, number)
        name = self.fd_name(description, self.pid_of(call.tid))
        parts = [(f" fd {number}", keep)]
        if name:
            parts.append((" " + name, 6, "path" if description.kind == "file" else "text"))
        return parts

    def head(self, call):
        """What a call was asked to do, as parts."""
        name, args = call.name, call.args
        parts = [fork_head(call) if name in FORKS else (name, 8)]
        if name in OPENS:
            path = text_arg(call, OPENS[name])
            parts.append((" " + (quote_name(path) if path is not None else "?"), 7, "path"))
            flags = args[OPENS[name] + 1] if name != "creat" and len(args) > OPENS[name] + 1 \
                else ""
            if flags:
                parts.append((" " + flags.split(",")[0].replace("{flags=", ""), 3))
        elif name in READS or name in WRITES:
            parts += self.fd_part(call, args[0]) if args else []
            asked = self.asked(call)
            if asked is not None:
                parts.append((f", {asked}", 4))
            if name in AT and len(args) > AT[name] and args[AT[name]] != "-1":
                parts.append((f" at {args[AT[name]]}", 5))
        elif name in MOVES:
            source, target = (args[1], args[0]) if name == "sendfile" else \
                (args[0], args[2] if name != "tee" else args[1])
            into = self.fd_part(call, target, 7)
            parts += self.fd_part(call, source, 7) + [(" to" + into[0][0], 7)] + into[1:]
        elif name == "lseek" and len(args) >= 3:
            parts += self.fd_part(call, args[0]) + [(f", {args[1]} {args[2]}", 4)]
        elif name in DUPS and args:
            parts += self.fd_part(call, args[0])
            if name != "dup" and len(args) > 1:
                self.use(call, args[1])
                parts.append((f" onto fd {fd_of(args[1])[0]}", 7))
            if name == "dup3" and len(args) > 2 and args[2] != "0":
                parts.append((" " + args[2], 5))
        elif name == "fcntl" and len(args) >= 2:
            parts += self.fd_part(call, args[0]) + [(" " + ", ".join(args[1:]), 7, "cut")]
        elif name == "close" and args:
            parts += self.fd_part(call, args[0])
        elif name == "close_range" and len(args) >= 2:
            last = "" if args[1] in ("4294967295", "2147483647", "~0") else args[1]
            parts.append((f" fds {args[0]}-{last or '∞'}", 7))
        elif name in KILLS and len(args) > KILLS[name][1]:
            target, signal = KILLS[name]
            whom = kill_target(args[target])
            parts.append((f" {whom[0]} {args[signal]}", 8))
            if whom[1]:
                parts.append((f" ({whom[1]})", 7))
        elif name in WAITS:
            which = args[1] if name == "waitid" and len(args) > 1 else args[0] if args else ""
            whom = kill_target(which)
            if which not in ("-1", "0"):
                parts.append((" " + (f"{whom[0]} ({whom[1]})" if whom[1] else which), 4))
        elif name in FORKS:
            pass
        elif name in ("mknod", "mknodat"):
            path = text_arg(call, 1 if name == "mknodat" else 0)
            parts.append((" " + (quote_name(path) if path is not None else "?"), 7, "path"))
            mode = args[2 if name == "mknodat" else 1] if len(args) > 1 else ""
            parts.append((" " + mode, 4))
        elif name in ("setpgid", "prctl"):
            parts.append((" " + " ".join(args), 5))
        elif name in EXECS:
            path = text_arg(call, 0 if name == "execve" else 1) or "?"
            parts.append((" " + path, 6, "path"))
            args = string_list(args[1 if name == "execve" else 2] if len(args) > 1 else "")[1:]
            if args:
                parts.append((" " + " ".join(shell_word(a) for a in args), 2))
        elif name in ("pipe", "pipe2", "socketpair"):
            if name == "socketpair":
                parts.append((" " + " ".join(args[:2]), 3))
            elif name == "pipe2" and len(args) > 1 and args[1] != "0":
                parts.append((" " + args[1], 5))
        elif name in ("socket", "accept", "accept4") and args:
            parts.append((" " + (" ".join(args[:2]) if name == "socket" else
                                 fd_of(args[0])[1] and f"fd {fd_of(args[0])[0]}" or args[0]), 4))
        else:
            parts += self.fd_part(call, args[0]) if args and fd_of(args[0])[1] else []
        return parts

    def asked(self, call):
        """The count a read or write asked for."""
        name, args = call.name, call.args
        if name in ("read", "write", "pread64", "pwrite64", "sendto", "recvfrom") and len(args) > 2:
            return args[2]
        if name in ("readv", "writev", "preadv", "pwritev", "preadv2", "pwritev2") and len(args) > 1:
            lengths = re.findall(r"iov_len=(\d+)", args[1])
            return str(sum(map(int, lengths))) if lengths else None
        return None

    def data(self, call):
        """The bytes a read or write moved, as (bytes, cut), or None."""
        name, args = call.name, call.args
        if len(args) < 2:
            return None
        if name in ("read", "write", "pread64", "pwrite64", "sendto", "recvfrom"):
            return string_arg(call, 1)
        if "iov_base=" in args[1]:
            pieces = IOV_BASE.findall(args[1])
            data, cut = b"", False
            for piece in pieces:
                more, was_cut = decode_string(piece)
                data += more or b""
                cut = cut or was_cut
            return data, cut
        return None

    def plain(self, call, resumed):
        """Every call but fork and execve."""
        if call.name in KILLS and not call.errno:
            target, signal = KILLS[call.name]
            whom = kill_target(call.args[target])[0] if len(call.args) > signal else ""
            if whom.isdigit():
                self.sent[(int(whom), call.args[signal])] = self.pid_of(call.tid)
        head = [Part((f"… {call.name}", "…"), 8, "alt")] if resumed else self.head(call)
        if call.errno and call.errno.startswith("ERESTART"):
            # A signal came in the middle; the kernel restarts the call, or
            # the program sees EINTR.
            c = cell(*head, (" → ", 9), ("interrupted by a signal", 9), style="muted")
            self.emit(self.row(call.tid, c, kind="end" if resumed else "call",
                               seen=seen_of(call)))
            return
        if call.errno:
            prewritten = self.prewritten.pop(call.tid, None)
            if prewritten is not None:
                self.model.apply(m.Shortfall(call.tid, prewritten[2], prewritten[1],
                                             prewritten[0]))
            if call.name == "lseek" and call.errno == "ESPIPE" and call.args:
                self.model.apply(m.Unseekable(call.tid, self.use(call, call.args[0])))
            c = cell(*head, (" → ", 9), *errno_parts(call), style="error")
            self.emit(self.row(call.tid, c, kind="end" if resumed else "call",
                               seen=seen_of(call)))
            return
        prewritten = self.prewritten.pop(call.tid, None) if call.name in ("write", "writev") \
            else None
        if prewritten is None:
            self.tokens += 1
            token = self.tokens
        else:
            token = prewritten[0]
        result, style, fields = self.effect(call, token, prewritten)
        fields["token"] = token
        parts = list(head) + [(" → ", 9)] + list(result)
        data = self.data(call) if (call.name in WRITES or call.name in READS) else None
        if data is not None and data[0]:
            parts.append(Part(data, 1, "data"))
        self.emit(self.row(call.tid, cell(*parts, style=style),
                           kind="end" if resumed else "call",
                           seen=seen_of(call), **fields))
        if call.name in HOT and not resumed and style is None and call.part == "whole":
            # The next call of the same shape goes the short way (hot_path).
            number = fd_of(call.args[0])[0]
            head_cell = cell(*head, (" → ", 9), *result)
            self.hot[(tid_key(call), call.args[0], call.args[2], call.result)] = (
                number, self.model.description(call.tid, number), head_cell.parts)

    def hot_path(self, call):
        """A read or write just like one before it, on the same description:
        the same cell but for its bytes, and what it did to the model. A
        program's loop of small reads and writes makes most of a trace."""
        if call.part != "whole" or call.errno or len(call.args) < 3:
            return False
        hot = self.hot.get((tid_key(call), call.args[0], call.args[2], call.result))
        if hot is None or self.pending is not None:
            return False
        number, description, parts = hot
        tid = call.tid
        if self.model.description(tid, number) is not description or tid in self.startup \
                or tid in self.searching or self.signals or tid in self.restarting:
            return False
        self.tokens += 1
        moved = self.model.apply(m.Transfer(tid, number, call.value, write=call.name == "write",
                                            token=self.tokens))
        fields = {"token": self.tokens}
        if description.has_offset:
            fields["offsets"] = ((description, moved.offset),)
        if moved.taken:
            fields["flows"] = moved.taken
        token = call.args[1]
        if len(token) > 2:  # not ""
            parts = parts + (_new(Part, (Bytes(token), 1, "data", None)),)
        self.sharing = number > 2 and len(description.ever) > 1
        self.put(self.row(tid, _new(Cell, (parts, None)),
                          seen=seen_of(call), **fields))
        return True

    def effect(self, call, token=None, prewritten=None):
        """Tells the model what a call that succeeded did. Returns how its
        result reads: (parts, style, Row fields)."""
        name, args, tid, value = call.name, call.args, call.tid, call.value
        pid = self.pid_of(tid)
        if call.errno:
            return errno_parts(call), "error", {}
        result = [(call.result.split("<")[0] if call.result else "?", 9)]
        if call.result == "?":
            result = [("?", 9), (" (it never returned)", 5)]
        fields = {}
        if name in OPENS or name in MAKERS:
            target = result_target(call)
            if target is not None and value is not None and value >= 0:
                flags = " ".join(args)
                kind, end = target.kind, None
                if kind == "file":
                    what = "fifo" if target.name in self.fifos else self.probe(target.name) \
                        if self.probe else None
                    if "O_DIRECTORY" in flags or what == "dir":
                        kind = "dir"
                    elif what == "fifo":
                        kind = "pipe"
                        end = "read" if "O_RDONLY" in flags else \
                            "write" if "O_WRONLY" in flags else None
                moved = self.model.apply(m.Open(tid, value, kind, target.name,
                                                append="O_APPEND" in flags,
                                                cloexec="CLOEXEC" in flags, end=end))
                result = [(f"fd {value}", 9)]
                if kind == "socket":
                    result.append((f" socket#{self.socket_number(moved.description)}", 6))
                if moved.description.has_offset:
                    fields["offsets"] = ((moved.description, 0),)
        elif name in ("pipe", "pipe2", "socketpair"):
            ends = [fd_of(t) for t in fd_tokens(args[3 if name == "socketpair" else 0])] \
                if len(args) > (3 if name == "socketpair" else 0) else []
            cloexec = "CLOEXEC" in " ".join(args[1:])
            if len(ends) == 2 and all(t is not None for _, t in ends):
                (r, rt), (w, wt) = ends
                if name == "socketpair":
                    self.model.apply(m.Pair(tid, (r, w), (rt.name, wt.name), cloexec))
                    numbers = [self.socket_number(self.model.description(tid, fd)) for fd in (r, w)]
                    result = [(f"fds {r} {w}", 9),
                              (f": socket#{numbers[0]} and socket#{numbers[1]}, a pair", 5)]
                else:
                    pipe = self.model.apply(m.MakePipe(tid, r, w, rt.name, cloexec))
                    result = [(f"pipe#{pipe.number}", 9), (f": fd {r} (r), fd {w} (w)", 7, "cut")]
        elif name in DUPS or (name == "fcntl" and args[1].startswith("F_DUPFD")):
            old = self.use(call, args[0])
            closed = self.model.apply(m.Dup(tid, old, value, cloexec="CLOEXEC" in " ".join(args)))
            result = [(f"fd {value}", 9)]
            if closed is not None:
                was = self.fd_name(closed.description, pid)
                result.append((f" (closes fd {value}" + (f" {was}" if was else "") + ")", 4))
        elif name == "fcntl":
            number = self.use(call, args[0])
            if args[1] == "F_SETFD":
                self.model.apply(m.SetCloexec(tid, number, "FD_CLOEXEC" in " ".join(args[2:])))
            elif args[1] == "F_SETFL":
                self.model.apply(m.SetAppend(tid, number, "O_APPEND" in " ".join(args[2:])))
        elif name == "close":
            number = self.use(call, args[0])
            closed = self.model.apply(m.Close(tid, number))
            if closed is not None and closed.description.end == "write" \
                    and closed.writers_left == 0 and closed.description.origin == "made":
                result.append((", the last write end: reads now see end of file", 3))
        elif name == "close_range":
            first = int(args[0]) if args[0].isdigit() else 0
            last = int(args[1]) if args[1].isdigit() else 2 ** 32
            closed = self.model.apply(m.CloseRange(tid, first, last,
                                                   "CLOSE_RANGE_CLOEXEC" in " ".join(args[2:])))
            if closed:
                result.append((f" (closes {fds_text([c.fd for c in closed])})", 5))
        elif name in READS or name in WRITES:
            result, fields = self.transfer(call, token, prewritten)
        elif name in MOVES:
            result, fields = self.move(call, token)
        elif name == "lseek":
            moved = self.model.apply(m.Seek(tid, self.use(call, args[0]), value))
            if moved is not None and moved.description.has_offset:
                fields["offsets"] = ((moved.description, moved.offset),)
        elif name in WAITS:
            return self.reaped(call)
        elif name == "setsid":
            result.append((": a new session and process group, without a terminal", 5))
        elif name == "prctl" and args and args[0] == "PR_SET_CHILD_SUBREAPER" and \
                len(args) > 1 and args[1] != "0":
            result.append((": orphans below it are now its children", 5))
        elif name in ("mknod", "mknodat") and "S_IFIFO" in " ".join(args):
            where = fd_of(args[0])[1] if name == "mknodat" else None
            path = text_arg(call, 1 if name == "mknodat" else 0) or ""
            base = where.name if where is not None else self.cwd.get(pid) or ""
            self.fifos.add(os.path.normpath(os.path.join(base, path)))
            result.append((", a FIFO", 7))
        return result, None, fields

    def transfer(self, call, token, prewritten=None):
        """A read or a write, and where the offset went."""
        name, args, tid, value = call.name, call.args, call.tid, call.value
        number = self.use(call, args[0])
        at = None
        if name in AT and len(args) > AT[name]:
            at = args[AT[name]]
            at = None if at == "-1" else at
        if prewritten is not None:  # its bytes are in the pipe already
            _, asked, fd = prewritten
            if value < asked:
                self.model.apply(m.Shortfall(tid, fd, asked - value, token))
            description = self.model.description(tid, number)
            moved = m.Moved(description, None) if description is not None else None
        else:
            moved = self.model.apply(m.Transfer(tid, number, value, write=name in WRITES,
                                                at=at, token=token))
        result = [(str(value), 9)]
        fields = {}
        if moved is None:
            return result, fields
        description = moved.description
        if value == 0 and name in READS and call.name != "recvmsg":
            result.append((", end of file", 8))
        if description.has_offset and at is None:
            fields["offsets"] = ((description, moved.offset),)
        if moved.taken:
            fields["flows"] = moved.taken
        if name in ("sendmsg", "recvmsg") and "SCM_RIGHTS" in args[1]:
            rights = re.search(r"cmsg_data=(\[.*?\])\}", args[1])
            fds = [fd_of(t) for t in fd_tokens(rights.group(1))] if rights else []
            fds = [(fd, target) for fd, target in fds if fd is not None and target is not None]
            channel = socket_channel(description.name, name == "recvmsg")
            if name == "sendmsg":
                for fd, target in fds:
                    self.model.apply(m.Use(tid, fd, target.kind, target.name))
                self.model.apply(m.Send(tid, channel, tuple(fd for fd, _ in fds)))
                result.append((f", sends {fds_text([fd for fd, _ in fds])}", 5))
            elif fds:
                known = self.model.apply(m.Receive(tid, channel, tuple(
                    (fd, target.kind, target.name) for fd, target in fds)))
                result.append((f", receives {fds_text([fd for fd, _ in fds])}" +
                               (" (the sender's open file descriptions)" if known else
                                " (their origin is unknown)"), 5))
        return result, fields

    def move(self, call, token):
        """copy_file_range, sendfile, splice and tee: bytes from one
        descriptor to another, each offset moving unless one was given."""
        name, args, tid, value = call.name, call.args, call.tid, call.value
        if name == "sendfile":
            pairs = [(args[1], args[2], False), (args[0], "NULL", True)]
        elif name == "tee":
            pairs = [(args[1], "NULL", True)]  # tee leaves the bytes in its source
        else:
            pairs = [(args[0], args[1], False), (args[2], args[3], True)]
        offsets, flows = [], ()
        for fd_token, at, write in pairs:
            at = None if at == "NULL" else at
            moved = self.model.apply(m.Transfer(tid, self.use(call, fd_token), value, write=write,
                                                at=at, token=token))
            if moved is None:
                continue
            if moved.description.has_offset and at is None:
                offsets.append((moved.description, moved.offset))
            if moved.taken:
                flows = moved.taken
        fields = {"offsets": tuple(offsets)} if offsets else {}
        if flows:
            fields["flows"] = flows
        return [(str(value), 9)], fields

    def reaped(self, call):
        """What a wait learnt: the child, and how it ended (or stopped, or went on)."""
        value = call.value
        if call.name == "waitid":  # it returns 0; the child is in what it filled in
            found = re.search(r"si_pid=(\d+)", " ".join(call.args))
            value = int(found.group(1)) if found else 0
        if not value:
            return [("0, none has ended", 9)], None, {}
        child = self.model.processes.get(value)
        text = status_text(" ".join(call.args))
        if text is None and child is not None:
            text = exit_text(child.ended)
        ended = text is None or text.startswith(("exited", "killed"))
        if ended and "WNOWAIT" in " ".join(call.args):
            return [(f"{value}", 9), (f" {text}", 9), (", left to be waited for (WNOWAIT)", 6)], \
                "link", {}
        if ended:
            self.reaped_children.add(value)
        return [(f"{value}", 9), (f" {text}" if text else "", 9)], "link", \
            {"reaped": value} if ended else {}

    # ------------------------------------------------------------------
    # fork and execve

    def fork(self, call, resumed):
        tid, value = call.tid, call.value
        head = [fork_head(call, resumed=True)] if resumed else self.head(call)
        if call.errno or value is None or value <= 0:
            c = cell(*head, (" → ", 9), *(errno_parts(call) if call.errno else
                                          [(call.result or "?", 9)]), style="error")
            self.emit(self.row(tid, c, kind="end" if resumed else "call",
                               seen=seen_of(call)))
            return
        flags = clone_flags(call) if call.name.startswith("clone") else ""
        seen = seen_of(call)
        waiting = self.waiting.pop(value, [])
        if "CLONE_THREAD" in flags:
            self.model.apply(m.Fork(tid, value, thread=True))
            c = cell(*head, (" → ", 9), (f"thread {value}", 9), style="link")
            self.emit(self.row(tid, c, kind="thread", seen=seen))
        else:
            parent = self.pid_of(tid)
            child = self.model.apply(m.Fork(tid, value, share_table="CLONE_FILES" in flags))
            self.cwd[value] = self.cwd.get(parent)
            inherited = sorted(child.fds)
            what = fds_text(inherited) if inherited else "no fds"
            how = " shared" if "CLONE_FILES" in flags else " inherited"
            child_cell = cell((f"pid {value}", 9),
                              Part((f": {what}{how}", f": {what}"), 6, "alt"), style="link")
            whole = self.row(tid, cell(*head, (" → ", 9), (str(value), 9), style="link"),
                             kind="fork", child=(value, child_cell), seen=seen)
            if waiting:
                # The child acted before its parent's fork returned (a vfork):
                # it is born first, and where its rows come before the
                # parent's return, that return is a row of its own after them.
                row = self.row(tid, cell(*head, (": its child is born" if resumed else " …", 9),
                                         style="link"), kind="fork", child=(value, child_cell),
                               seen=seen)
                self.flush_pending()
                self.pending = (tid, row)
                self.blocked[parent] = self.blocked.get(parent, 0) + 1
                for piece in waiting:
                    self.feed(piece)
                exec_start = self.split.get(value, (None, None))[0]
                if exec_start is not None and exec_start.name in EXECS:
                    # The child is inside its execve as its parent goes on: a
                    # vfork's parent waits for just that.
                    self.start_row(exec_start)
                self.unblock(parent)
                if self.pending is not None and self.pending[1] is row:
                    self.pending = None  # the child showed nothing: one row after all
                    self.emit(whole)
                else:
                    self.emit(self.row(tid, cell(fork_head(call, resumed=True), (" → ", 9),
                                                 (str(value), 9), style="link"), kind="forked"))
                return
            self.emit(whole)
        for piece in waiting:
            self.feed(piece)

    def interrupted(self, tid):
        """A call a signal interrupted that the kernel did not make again: the
        program got EINTR."""
        call = self.restarting.pop(tid)
        pid = self.pid_of(tid)
        if tid not in self.started:
            return  # nothing of it is shown
        self.started.discard(tid)
        self.unblock(pid)
        if self.pending is not None and self.pending[0] == tid:
            self.pending = None
            head = self.head(call)
        else:
            head = [(f"… {call.name}", 9)]
        self.emit(self.row(tid, cell(*head, (" → ", 9), ("interrupted by a signal", 8),
                                     style="muted"), kind="end",
                           seen=seen_of(call)))

    def execve(self, call, resumed=False):
        tid = call.tid
        succeeded = call.exec_from is not None or (call.value == 0 and not call.errno)
        path = text_arg(call, 0 if call.name == "execve" else 1) or "?"
        if not succeeded and self.pid_of(tid) == self.root and \
                self.model.process(tid).started_as is None:
            self.root_failure = call  # COMMAND itself cannot be run
        if not succeeded and call.errno in SEARCH_GOES_ON:
            self.searching.setdefault(tid, []).append(call)
            if resumed:  # its start is shown: so is its end; the search goes on
                self.emit(self.row(tid, cell((f"… {call.name}", 9), (" → ", 9),
                                             *errno_parts(call), style="error"), kind="end",
                                   seen=seen_of(call)))
            return
        if resumed:
            tries = self.searching.pop(tid, [])
            c = cell((f"… {call.name}", 9),
                     Part((f" (PATH: {len(tries)} not found, then {path})",
                           f" (PATH: {len(tries)} not found)"), 4, "alt") if tries else "",
                     (" → ", 9),
                     *(errno_parts(call) if not succeeded else
                       [(f"now {os.path.basename(path)}", 9)]),
                     style="error" if not succeeded else "link")
            if succeeded:
                closed = self.model.apply(m.Exec(tid, os.path.basename(path)))
                if closed:
                    c = cell(*c.parts, (f" (closes {fds_text([x.fd for x in closed if x])})", 5),
                             style="link")
            self.emit(self.row(tid, c, kind="exec" if succeeded else "end",
                               seen=seen_of(call),
                               became=os.path.basename(path) if succeeded else None))
            return
        tries = self.searching.pop(tid, [])
        self.before(tid)
        pid = self.pid_of(tid)
        closed = []
        if succeeded:
            closed = self.model.apply(m.Exec(tid, os.path.basename(path)))
        parts = [("execve", 8)]
        args = string_list(call.args[1] if len(call.args) > 1 else "")[1:]
        shown = os.path.basename(path) if tries else path
        parts.append((" " + shown, 6, "path"))
        if args:
            parts.append((" " + " ".join(shell_word(a) for a in args), 2))
        if tries:
            found = f"PATH: {len(tries)} not found"
            parts.append(Part((f" ({found}, then {path})" if succeeded else f" ({found})",
                               f" ({found})"), 4, "alt"))
        if call.exec_from is not None and call.exec_from != pid:
            parts.append((f" by thread {call.exec_from}", 5))
        parts.append((" → ", 9))
        seen = seen_of(*tries, call)
        if succeeded:
            parts.append((f"now {os.path.basename(path)}", 9))
            if closed:
                parts += [(f" (closes {fds_text([c.fd for c in closed if c])}", 5),
                          (", close-on-exec", 3), (")", 5)]
            c = cell(*parts, style="link")
        else:
            parts += errno_parts(call)
            c = cell(*parts, style="error")
        self.emit(self.row(tid, c, kind="exec", seen=seen,
                           became=os.path.basename(path) if succeeded else None))

    def end_search(self, tid):
        """A PATH search that found nothing: one row for it."""
        tries = self.searching.pop(tid)
        if self.model.process(tid) is None:
            return
        last = tries[-1]
        path = text_arg(last, 0) or "?"
        parts = [("execve", 8), (" " + (os.path.basename(path) if len(tries) > 1 else path),
                                  6, "path")]
        if len(tries) > 1:
            parts.append((f" (PATH: {len(tries)} tried)", 4))
        errnos = [t.errno for t in tries]
        errno = "EACCES" if "EACCES" in errnos else last.errno
        reason = next(t.reason for t in tries if t.errno == errno)
        c = cell(*parts, (" → ", 9), (errno, 9), (f" {reason}", 5), style="error")
        self.before(tid)
        self.emit(self.row(tid, c, kind="exec", seen=seen_of(*tries)))

    # ------------------------------------------------------------------
    # Ends and signals

    def signal(self, piece):
        pid = self.pid_of(piece.tid)
        if piece.name == "SIGCHLD":
            waiting = self.split.get(piece.tid, (None,))[0]
            if piece.sender in self.reaped_children or (
                    waiting is not None and waiting.name in WAITS):
                return  # a wait shows it, that has returned or is about to
        if pid in self.signals:
            self.flush_signal(pid)
        if piece.code == "stopped":
            self.emit(self.row(piece.tid, cell(("stopped by ", 8), (piece.name, 9), style="error"),
                               kind="signal"))
            return
        self.signals[pid] = piece
        if piece.name in HARMLESS:
            self.flush_signal(pid)  # it cannot end the process: no reason to wait and see

    def flush_signal(self, pid):
        """A signal that did not end its process: it arrived, and the process
        went on (a handler ran, or it was ignored or stopped the process)."""
        piece = self.signals.pop(pid)
        if self.model.process(piece.tid) is None:
            return
        c = cell(("signal ", 6), (piece.name, 9), (" arrives", 6),
                 (self.sender_text(pid, piece), 4),
                 style="muted" if piece.name == "SIGCHLD" else "error")
        self.emit(self.row(piece.tid, c, kind="signal"))

    def sender_text(self, pid, piece):
        sender = piece.sender
        if piece.code == "SI_KERNEL":
            return " from the kernel" if piece.name not in ("SIGINT", "SIGQUIT", "SIGTSTP",
                                                            "SIGHUP") else " from the terminal"
        if sender is None:
            return ""
        if sender == pid:
            return " (it wrote to a pipe with no read end open)" if piece.name == "SIGPIPE" \
                else " from itself"
        if piece.name == "SIGCHLD" and sender in self.model.processes:
            return f": its child {sender} ended or stopped"
        if sender in self.model.processes:
            return f" from {sender}"
        return f" from {sender}, outside the trace"

    def exit(self, piece):
        tid = piece.tid
        process = self.model.process(tid)
        pid = process.pid
        if tid in self.restarting:
            self.restarting.pop(tid)
        if tid in self.started:
            self.started.discard(tid)
            self.unblock(pid)
        if tid in self.searching:
            self.end_search(tid)
        if tid in self.startup:
            self.flush_startup(tid)
        if tid != pid:
            self.emit(self.row(tid, cell((f"thread {tid} ends", 7), style="muted"),
                               kind="thread",
                               seen=((f"+++ exited with {piece.code} +++", piece.ts, 0),)))
            self.model.apply(m.End(tid, piece))
            return
        delivered = self.signals.pop(pid, None)
        if piece.signal:
            sender = ""
            if delivered is not None and delivered.name == piece.signal:
                sender = self.sender_text(pid, delivered)
            elif (pid, piece.signal) in self.sent:
                by = self.sent[(pid, piece.signal)]
                sender = " from itself" if by == pid else f" from {by}"
            c = cell((exit_text(piece), 9), (sender, 5), style="error")
        else:
            if delivered is not None:
                self.signals[pid] = delivered
                self.flush_signal(pid)
            by = self.exiting.get(pid, (pid, None))[0]
            c = cell((f"exit {piece.code}", 9), (f" (exit_group by thread {by})" if by != pid
                                                 else "", 6), style="exit")
        self.blocked.pop(pid, None)
        if self.pending is not None and self.pid_of(self.pending[0]) == pid:
            self.flush_pending()
        said = exit_text(piece) if piece.signal else f"exited with {piece.code}"
        exiting = self.exiting.pop(pid, (None, None))[1]
        seen = ((exiting.text, exiting.ts, 0),) if exiting is not None and not piece.signal \
            else ()
        self.emit(self.row(tid, c, kind="exit", seen=seen + ((f"+++ {said} +++", piece.ts, 0),)))
        self.model.apply(m.End(tid, piece))
        for thread in [t for t, s in list(self.split.items()) if self.model.process(t) is None]:
            self.split.pop(thread, None)

    def name_of(self, description):
        """A description's name in a few words, files relative to where the run began."""
        return self.fd_name(description, self.root)


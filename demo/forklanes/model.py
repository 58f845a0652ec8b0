"""Processes, their threads and descriptor tables, and the open file
descriptions behind the descriptors, changed by plain events. Nothing here
knows how the events were observed or how they will be drawn.

A process has one table of descriptors, shared by its threads: number ->
Entry. An Entry is one descriptor: the open file description it refers to
and whether it closes on exec. Copies of a descriptor, made by fork or dup,
share one Description, and so one offset. A pipe has two descriptions, its
read end and its write end, and keeps the bytes written and not yet read, in
order, each run of them under the token the writer's event gave."""

from collections import deque
from typing import NamedTuple


class Pipe:
    __slots__ = ("number", "name", "unread", "writers")

    def __init__(self, number, name):
        self.number = number  # 1, 2, ... in the order the run used them; None before
        self.name = name  # its identity: "pipe:[1234]"
        self.unread = deque()  # [token, count] of what was written and not read, oldest first
        self.writers = 0  # write-end descriptors open in the run, in every process


class Description:
    """One open file description: what an open returns, what fork and dup share."""
    __slots__ = ("number", "kind", "name", "origin", "offset", "append", "seekable", "pipe",
                 "end", "holders", "ever", "seen")

    def __init__(self, number, kind, name, origin="made", offset=None):
        self.number = number  # 1, 2, ... in the order the run met them
        self.kind = kind  # "file", "dir", "pipe", "socket", "terminal", "device", "other"
        self.name = name  # a path, or an identity ("pipe:[1234]", "UNIX-STREAM:[5->6]")
        self.origin = origin  # "made" in the run, "inherited" from outside it, "unknown"
        self.offset = offset  # None while it is not known
        self.append = False  # every write goes to the end (O_APPEND)
        self.seekable = True  # False once a seek was refused (a FIFO by a file's name)
        self.pipe = None  # the Pipe it is an end of
        self.end = None  # a pipe's "read" or "write" end
        self.holders = {}  # pid -> the fds it holds it as
        self.ever = {}  # pid -> every fd it has held it as
        self.seen = True  # used or made in the run (not only held from outside it)

    def __repr__(self):
        return f"Description({self.number}, {self.kind}, {self.name!r}, offset={self.offset})"

    @property
    def has_offset(self):
        return self.kind == "file" and self.seekable

    @property
    def shared(self):
        return len(self.ever) > 1

    def hold(self, pid, fd):
        fds = self.holders.setdefault(pid, set())
        if fd not in fds:
            fds.add(fd)
            if self.end == "write" and self.pipe is not None:
                self.pipe.writers += 1
        self.ever.setdefault(pid, set()).add(fd)

    def release(self, pid, fd):
        fds = self.holders.get(pid)
        if fds is not None and fd in fds:
            fds.discard(fd)
            if not fds:
                del self.holders[pid]
            if self.end == "write" and self.pipe is not None:
                self.pipe.writers -= 1


class Entry(NamedTuple):
    description: Description
    cloexec: bool = False


class Table:
    """A descriptor table, shared by the threads of a process (and by
    processes made with CLONE_FILES)."""
    __slots__ = ("fds", "users")

    def __init__(self, fds=None, users=None):
        self.fds = fds if fds is not None else {}  # fd -> Entry
        self.users = users if users is not None else set()  # the pids that use it


class Process:
    __slots__ = ("pid", "parent", "started_as", "program", "table", "threads", "ended")

    def __init__(self, pid, parent=None, started_as=None, program=None, table=None,
                 threads=None):
        self.pid = pid
        self.parent = parent  # None: born outside the trace
        self.started_as = started_as  # the program it started as
        self.program = program  # the program it runs now
        self.table = table
        self.threads = threads if threads is not None else []  # tids, the leader first
        self.ended = None  # how it ended, once it has

    @property
    def fds(self):
        return self.table.fds


# The events. tid is the thread that acts (a process's pid is its first
# thread's tid); fd numbers are its process's own.

class Begin(NamedTuple):
    """A process the trace did not see being born, running program. fds:
    {fd: (kind, name, offset, append, same, end)} for what it holds from
    outside the run, same being a lower fd that shares its description, or
    None, and end a pipe's "read" or "write" end, where known;
    fds None when that is not known: then it holds 0, 1 and 2, of which
    nothing is known."""
    pid: int
    program: str = None
    fds: dict = None


class Fork(NamedTuple):
    """tid's process makes child: a new process with a copy of its table
    (every descriptor shares its description), or with the same table when
    share_table; or, when thread, a new thread of the same process."""
    tid: int
    child: int
    thread: bool = False
    share_table: bool = False


class Exec(NamedTuple):
    """tid's process now runs program; its close-on-exec descriptors are
    closed and its other threads are gone; tid carries on as the leader."""
    tid: int
    program: str


class Open(NamedTuple):
    """fd is a new open file description (an open, a socket, an accept...);
    for a FIFO (kind "pipe", named by its path), end is the end it opened."""
    tid: int
    fd: int
    kind: str
    name: str
    append: bool = False
    cloexec: bool = False
    end: str = None


class MakePipe(NamedTuple):
    """read_fd and write_fd are the two ends of a new pipe called name."""
    tid: int
    read_fd: int
    write_fd: int
    name: str
    cloexec: bool = False


class Pair(NamedTuple):
    """fds are the two ends of a new pair of sockets, called names."""
    tid: int
    fds: tuple
    names: tuple
    cloexec: bool = False


class Use(NamedTuple):
    """fd is in use and refers to (kind, name), as the system says. Where the
    table knows nothing of fd, or knows it as something else, it gets a
    description of unknown origin, its offset not known."""
    tid: int
    fd: int
    kind: str
    name: str


class Send(NamedTuple):
    """fds go over a socket (SCM_RIGHTS), their descriptions on their way
    down channel, the socket's direction."""
    tid: int
    channel: object
    fds: tuple


class Receive(NamedTuple):
    """fds arrive over a socket: each gets the oldest description on its way
    down channel, or, where there is none, one of unknown origin that refers
    to (kind, name). fds: ((fd, kind, name), ...)."""
    tid: int
    channel: object
    fds: tuple


class Dup(NamedTuple):
    """new becomes a copy of old (closed first if it was open)."""
    tid: int
    old: int
    new: int
    cloexec: bool = False


class Close(NamedTuple):
    tid: int
    fd: int


class CloseRange(NamedTuple):
    """Every fd from first to last is closed, or with cloexec_only marked
    close-on-exec."""
    tid: int
    first: int
    last: int
    cloexec_only: bool = False


class SetCloexec(NamedTuple):
    tid: int
    fd: int
    cloexec: bool


class SetAppend(NamedTuple):
    tid: int
    fd: int
    append: bool


class Transfer(NamedTuple):
    """count bytes read from fd (or written to it, when write). at: the
    explicit offset of a pread or pwrite, which leaves the description's own
    where it is. token names the bytes written to a pipe, so that the reads
    that take them can say where they came from."""
    tid: int
    fd: int
    count: int
    write: bool
    at: int = None
    token: object = None


class Shortfall(NamedTuple):
    """A write to a pipe, told to the model (Transfer) when it began, moved
    missing bytes fewer than it asked to: they are not in the pipe after all."""
    tid: int
    fd: int
    missing: int
    token: object


class Seek(NamedTuple):
    tid: int
    fd: int
    offset: int


class Unseekable(NamedTuple):
    """fd refused to seek: its description has no offset after all."""
    tid: int
    fd: int


class End(NamedTuple):
    """tid has ended, as how tells: a thread alone, or, for the process's
    last thread (or exit_group), the whole process."""
    tid: int
    how: object = None


# What some events did, for whoever shows them.

class Moved(NamedTuple):
    """A read, write or seek: the description, its offset after the call
    ("end" for a write that went to the end of a file opened O_APPEND, None
    when not known), and for a read from a pipe the [token, count] of the
    writes whose bytes it took, oldest first."""
    description: Description
    offset: object
    taken: tuple = ()


class Closed(NamedTuple):
    """What a close (or a dup over an open fd) let go of. last: no
    descriptor in the run refers to the description any more; writers_left:
    for a pipe, how many write-end descriptors are still open."""
    fd: int
    description: Description
    last: bool
    writers_left: int = None


class Model:
    def __init__(self):
        self.processes = {}  # pid -> Process
        self.threads = {}  # tid -> Process
        self.descriptions = []  # every Description, in the order they were made
        self.pipes = {}  # name -> Pipe
        self.pipes_numbered = 0
        self.in_flight = {}  # channel -> descriptions sent and not yet received, oldest first

    # What it knows.

    def process(self, tid):
        """The process tid is a thread of, or None."""
        return self.threads.get(tid)

    def entry(self, tid, fd):
        process = self.threads.get(tid)
        return process.fds.get(fd) if process is not None and fd is not None else None

    def description(self, tid, fd):
        entry = self.entry(tid, fd)
        return entry.description if entry else None

    def apply(self, event):
        """Applies one event, and returns what it did where that has a shape
        of its own (Moved, a Closed or a list of them, the child Process)."""
        return getattr(self, "_" + type(event).__name__)(event)

    # Helpers.

    def _describe(self, kind, name, origin="made", offset=None):
        description = Description(len(self.descriptions) + 1, kind, name, origin=origin,
                                  offset=offset if kind == "file" else None)
        if kind == "pipe":
            description.pipe = self._pipe(name, used=origin != "inherited")
        self.descriptions.append(description)
        return description

    def _pipe(self, name, used=True):
        pipe = self.pipes.get(name)
        if pipe is None:
            pipe = self.pipes[name] = Pipe(None, name)
        if used and pipe.number is None:
            self.pipes_numbered += 1
            pipe.number = self.pipes_numbered
        return pipe

    def _put(self, process, fd, description, cloexec=False):
        """fd now refers to description (in every process sharing the table);
        returns the Closed of what fd referred to before, or None."""
        closed = self._drop(process, fd)
        process.fds[fd] = Entry(description, cloexec)
        for pid in process.table.users:
            description.hold(pid, fd)
        return closed

    def _drop(self, process, fd):
        entry = process.fds.pop(fd, None)
        if entry is None:
            return None
        description = entry.description
        for pid in process.table.users:
            description.release(pid, fd)
        writers = description.pipe.writers if description.pipe is not None else None
        return Closed(fd, description, not description.holders, writers)

    def _process(self, tid):
        process = self.threads.get(tid)
        if process is None:  # a thread the trace met in the middle: on its own
            self._Begin(Begin(tid))
            process = self.threads[tid]
        return process

    # The events.

    def _Begin(self, event):
        table = Table(users={event.pid})
        process = Process(event.pid, started_as=event.program, program=event.program,
                          table=table, threads=[event.pid])
        self.processes[event.pid] = self.threads[event.pid] = process
        fds = event.fds
        if fds is None:
            fds = {fd: ("other", "?", None, False, None, None) for fd in (0, 1, 2)}
            origin = "unknown"
        else:
            origin = "inherited"
        for fd, (kind, name, offset, append, same, end) in sorted(fds.items()):
            if same is not None and same in process.fds:
                self._put(process, fd, process.fds[same].description)
                continue
            description = self._describe(kind, name, origin, offset)
            description.append, description.end = append, end
            description.seen = False
            self._put(process, fd, description)
        return process

    def _Fork(self, event):
        parent = self._process(event.tid)
        if event.thread:
            parent.threads.append(event.child)
            self.threads[event.child] = parent
            return parent
        if event.share_table:
            table = parent.table
        else:
            table = Table(fds=dict(parent.fds))
        table.users.add(event.child)
        child = Process(event.child, parent=parent.pid, started_as=parent.program,
                        program=parent.program, table=table, threads=[event.child])
        self.processes[event.child] = self.threads[event.child] = child
        for fd, entry in table.fds.items():
            entry.description.hold(child.pid, fd)
        return child

    def _Exec(self, event):
        process = self._process(event.tid)
        if process.started_as is None:
            process.started_as = event.program
        process.program = event.program
        for tid in process.threads:
            if tid != process.pid:
                self.threads.pop(tid, None)
        process.threads = [process.pid]
        if len(process.table.users) > 1:  # exec gives the process a table of its own
            process.table.users.discard(process.pid)
            process.table = Table(fds=dict(process.fds), users={process.pid})
        return [self._drop(process, fd) for fd, entry in sorted(process.fds.items())
                if entry.cloexec]

    def _Open(self, event):
        process = self._process(event.tid)
        description = self._describe(event.kind, event.name, offset=0)
        description.append, description.end = event.append, event.end
        self._put(process, event.fd, description, event.cloexec)
        return Moved(description, description.offset)

    def _MakePipe(self, event):
        process = self._process(event.tid)
        for fd, end in ((event.read_fd, "read"), (event.write_fd, "write")):
            description = self._describe("pipe", event.name)
            description.end = end
            self._put(process, fd, description, event.cloexec)
        return self.description(event.tid, event.read_fd).pipe

    def _Pair(self, event):
        process = self._process(event.tid)
        for fd, name in zip(event.fds, event.names):
            self._put(process, fd, self._describe("socket", name), event.cloexec)

    def _Use(self, event):
        process = self._process(event.tid)
        entry = process.fds.get(event.fd)
        if entry is not None:
            known = entry.description
            known.seen = True
            if known.pipe is not None and known.pipe.number is None:
                self._pipe(known.pipe.name)  # numbered when first used
            if known.name == "?":  # known at last, as the system names it
                known.kind, known.name = event.kind, event.name
                if event.kind == "pipe":
                    known.pipe = self._pipe(event.name)
                return None
            kinds = {known.kind, event.kind}
            if kinds == {"socket"}:  # named by its inode, then by its address once bound
                known.name = event.name
                return None
            if (len(kinds) == 1 or kinds in ({"file", "dir"}, {"file", "pipe"})) and (
                    known.name == event.name or event.kind == "file"
                    and event.name.startswith(known.name)):
                return None  # as known ("/tmp/x (deleted)" is still /tmp/x)
        description = self._describe(event.kind, event.name, origin="unknown")
        self._put(process, event.fd, description, entry.cloexec if entry else False)
        return description

    def _Send(self, event):
        queue = self.in_flight.setdefault(event.channel, deque())
        for fd in event.fds:
            description = self.description(event.tid, fd)
            if description is not None:
                queue.append(description)

    def _Receive(self, event):
        """Returns the fds whose description is known to have come from the sender."""
        process = self._process(event.tid)
        queue = self.in_flight.get(event.channel) or deque()
        known = []
        for fd, kind, name in event.fds:
            if queue:
                self._put(process, fd, queue.popleft())
                known.append(fd)
            else:
                self._put(process, fd, self._describe(kind, name, origin="unknown"))
        return known

    def _Dup(self, event):
        process = self._process(event.tid)
        entry = process.fds.get(event.old)
        if entry is None or event.old == event.new:
            return None
        return self._put(process, event.new, entry.description, event.cloexec)

    def _Close(self, event):
        return self._drop(self._process(event.tid), event.fd)

    def _CloseRange(self, event):
        process = self._process(event.tid)
        fds = [fd for fd in sorted(process.fds) if event.first <= fd <= event.last]
        if event.cloexec_only:
            for fd in fds:
                process.fds[fd] = Entry(process.fds[fd].description, True)
            return []
        return [self._drop(process, fd) for fd in fds]

    def _SetCloexec(self, event):
        process = self._process(event.tid)
        entry = process.fds.get(event.fd)
        if entry is not None:
            process.fds[event.fd] = Entry(entry.description, event.cloexec)

    def _SetAppend(self, event):
        description = self.description(event.tid, event.fd)
        if description is not None:
            description.append = event.append

    def _Transfer(self, event):
        description = self.description(event.tid, event.fd)
        if description is None:
            return None
        taken = ()
        pipe = description.pipe
        if pipe is not None:
            if event.write:
                pipe.unread.append([event.token, event.count])
            else:
                taken = self._take(pipe, event.count)
        if not description.has_offset or event.at is not None:
            return Moved(description, description.offset, taken)
        if event.write and description.append:
            description.offset = None  # at the end, wherever that is now
            return Moved(description, "end")
        if description.offset is not None:
            description.offset += event.count
        return Moved(description, description.offset)

    @staticmethod
    def _take(pipe, count):
        """The oldest count unread bytes of pipe: [token, count] of each write
        they came from. Bytes written before the run are not in it."""
        taken = []
        while count > 0 and pipe.unread:
            token, left = pipe.unread[0]
            part = min(left, count)
            taken.append((token, part))
            count -= part
            if part == left:
                pipe.unread.popleft()
            else:
                pipe.unread[0][1] = left - part
        return tuple(taken)

    def _Shortfall(self, event):
        description = self.description(event.tid, event.fd)
        if description is None or description.pipe is None:
            return
        missing = event.missing
        for entry in reversed(description.pipe.unread):
            if missing <= 0:
                break
            if entry[0] == event.token:
                taken = min(entry[1], missing)
                entry[1] -= taken
                missing -= taken
        description.pipe.unread = deque(e for e in description.pipe.unread if e[1] > 0)

    def _Seek(self, event):
        description = self.description(event.tid, event.fd)
        if description is None:
            return None
        description.offset = event.offset
        return Moved(description, description.offset)

    def _Unseekable(self, event):
        description = self.description(event.tid, event.fd)
        if description is not None:
            description.seekable = False
            description.offset = None

    def _End(self, event):
        process = self.threads.pop(event.tid, None)
        if process is None:
            return None
        if event.tid in process.threads:
            process.threads.remove(event.tid)
        if event.tid != process.pid:
            return None  # a thread alone: its process goes on
        process.ended = event.how
        for tid in process.threads:  # the others end with it
            self.threads.pop(tid, None)
        process.threads = []
        process.table.users.discard(process.pid)
        for fd in sorted(process.fds):
            entry = process.fds[fd]
            entry.description.release(process.pid, fd)
        if process.table.users:  # others use the table still
            process.table = Table(fds=dict(process.fds))
        return process

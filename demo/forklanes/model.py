"""Processes, their descriptor tables and the open file descriptions behind
them, changed by plain events. Nothing here knows how the events were
observed or how they will be drawn.

A process holds a table of descriptors: number -> Entry. An Entry is one
descriptor: the open file description it refers to (None while nothing is
known of it) and whether it closes on exec. Copies of a descriptor, made by
fork or dup, share one Description, and so one offset."""

from dataclasses import dataclass, field


@dataclass(eq=False)
class Description:
    """One open file description: what an open returns, what fork and dup share."""
    name: str
    regular: bool  # a regular file as far as is known: it has an offset
    offset: int = None  # None while it is not known
    append: bool = False
    holders: list = field(default_factory=list)  # (pid, fd) that have held it, in order


@dataclass(frozen=True)
class Entry:
    description: Description  # or None: a descriptor nothing is known of
    cloexec: bool = False


@dataclass(eq=False)
class Process:
    pid: int
    parent: int = None
    program: str = None
    fds: dict = field(default_factory=dict)  # fd -> Entry
    ended: object = None  # how it ended, once it has


# The events. pid is the process that acts; fd numbers are its own.

@dataclass(frozen=True)
class Begin:
    """A process the trace did not see being born: it holds 0, 1 and 2."""
    pid: int


@dataclass(frozen=True)
class Fork:
    """child starts as a copy of parent: every descriptor shares its description."""
    parent: int
    child: int


@dataclass(frozen=True)
class Open:
    """fd is a new open file description, its offset at 0."""
    pid: int
    fd: int
    name: str
    regular: bool
    append: bool = False
    cloexec: bool = False


@dataclass(frozen=True)
class Seen:
    """fd is in use and refers to name: where the table knows nothing of fd, it
    gets a description whose offset is not known."""
    pid: int
    fd: int
    name: str
    regular: bool


@dataclass(frozen=True)
class Dup:
    """new becomes a copy of old (closed first if it was open)."""
    pid: int
    old: int
    new: int
    cloexec: bool = False


@dataclass(frozen=True)
class Close:
    pid: int
    fd: int


@dataclass(frozen=True)
class Transfer:
    """count bytes read from or written to fd at its offset."""
    pid: int
    fd: int
    count: int
    write: bool


@dataclass(frozen=True)
class Seek:
    pid: int
    fd: int
    offset: int


@dataclass(frozen=True)
class Unseekable:
    """fd refused to seek: its description has no offset after all (a FIFO)."""
    pid: int
    fd: int


@dataclass(frozen=True)
class Exec:
    """pid now runs program; its close-on-exec descriptors are closed."""
    pid: int
    program: str


@dataclass(frozen=True)
class End:
    """pid has ended, as how tells."""
    pid: int
    how: object


class Model:
    def __init__(self):
        self.processes = {}  # pid -> Process

    def process(self, pid):
        return self.processes.get(pid)

    def description(self, pid, fd):
        """The description pid's fd refers to, or None."""
        entry = self.processes[pid].fds.get(fd)
        return entry.description if entry else None

    def apply(self, event):
        """Applies one event. For events that move an offset (Open, Transfer,
        Seek), returns the description whose offset moved, or None."""
        return getattr(self, "_" + type(event).__name__.lower())(event)

    def _begin(self, event):
        self.processes[event.pid] = Process(event.pid, fds={fd: Entry(None) for fd in (0, 1, 2)})

    def _fork(self, event):
        parent = self.processes[event.parent]
        child = Process(event.child, parent=event.parent, fds=dict(parent.fds))
        self.processes[event.child] = child
        for fd, entry in child.fds.items():
            if entry.description is not None:
                entry.description.holders.append((child.pid, fd))

    def _open(self, event):
        description = Description(event.name, event.regular, offset=0, append=event.append)
        description.holders.append((event.pid, event.fd))
        self.processes[event.pid].fds[event.fd] = Entry(description, event.cloexec)
        return description

    def _seen(self, event):
        fds = self.processes[event.pid].fds
        entry = fds.get(event.fd)
        if entry is not None and entry.description is not None:
            return
        description = Description(event.name, event.regular)
        description.holders.append((event.pid, event.fd))
        fds[event.fd] = Entry(description, entry.cloexec if entry else False)

    def _dup(self, event):
        description = self.description(event.pid, event.old)
        self.processes[event.pid].fds[event.new] = Entry(description, event.cloexec)
        if description is not None:
            description.holders.append((event.pid, event.new))

    def _close(self, event):
        self.processes[event.pid].fds.pop(event.fd, None)

    def _transfer(self, event):
        description = self.description(event.pid, event.fd)
        if description is None or description.offset is None:
            return None
        if event.write and description.append:
            description.offset = None  # at the end, wherever that is now
            return None
        description.offset += event.count
        return description

    def _seek(self, event):
        description = self.description(event.pid, event.fd)
        if description is not None:
            description.offset = event.offset
        return description

    def _unseekable(self, event):
        description = self.description(event.pid, event.fd)
        if description is not None:
            description.regular = False

    def _exec(self, event):
        process = self.processes[event.pid]
        process.program = event.program
        process.fds = {fd: entry for fd, entry in process.fds.items() if not entry.cloexec}

    def _end(self, event):
        self.processes[event.pid].ended = event.how

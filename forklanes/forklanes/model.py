"""Processes, their threads and descriptor tables, and the open file
descriptions behind the descriptors, changed by plain events. Nothing here
knows how the events were observed or how they will be drawn.

A process has one table of descriptors, shared by its threads: number ->
Entry. An Entry is one descriptor: the open file description it refers to
and whether it closes on exec. Copies of a descriptor, made by fork or dup,
share one Description, and so one offset. A pipe has two descriptions, its
read end and its write end, and keeps the bytes written and not yet read, in
order, each run of them under the token the writer's event gave.

A process also has the shared mappings (mmap MAP_SHARED) it is known to
have: a fork's child starts with a copy of its parent's list, the same
memory in both; a child that shares its parent's memory (vfork, CLONE_VM)
shares the list itself until it execs; threads share their process's; an
exec or the end lets them go."""

import bisect
import itertools
import types
import weakref
from collections import deque
from typing import NamedTuple


class Pipe:
    __slots__ = ("number", "name", "unread", "writers", "fifo", "__weakref__")

    def __init__(self, number, name):
        self.number = number  # 1, 2, ... in the order the run used them; None before
        self.name = name  # its identity: "pipe:[1234]"
        self.unread = deque()  # [token, count] of what was written and not read, oldest first
        self.writers = 0  # write-end descriptors open in the run, in every table
        self.fifo = False  # a pipe with a name (a FIFO), opened by its path


FEW = 8  # holders of a descriptor past which the Fds that had it is kept to say who they were
NO_PLACES = types.MappingProxyType({})  # a description's places once it has none
FDS_HELD = {}  # frozenset of fds -> itself: each set that pids held a description as, once


class Description:
    """One open file description: what an open returns, what fork and dup share."""
    __slots__ = ("number", "kind", "name", "origin", "offset", "append", "seekable", "pipe",
                 "end", "refs", "placed", "past", "seen", "known_shared", "__weakref__")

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
        self.refs = 0  # descriptors that refer to it now, a table's copies counting once
        self.placed = {}  # (Fds, fd) -> [when placed, when taken out or None], of live Fds
        # pid -> the fd (or frozenset of fds) it held it as, in Fds now gone; where
        # one pid did, (pid, fd) alone (most are held by one: a dict takes four times
        # the room); None where none did
        self.past = None
        self.seen = True  # used or made in the run (not only held from outside it)
        self.known_shared = False  # found to be held by more than one process

    def __repr__(self):
        return f"Description({self.number}, {self.kind}, {self.name!r}, offset={self.offset})"

    @property
    def has_offset(self):
        return self.kind == "file" and self.seekable

    @property
    def ever(self):
        """pid -> every fd it has held this description as."""
        held = {}
        for pid, fds in self.past_items():
            held[pid] = set(fds) if type(fds) is frozenset else {fds}
        for (fds, fd), when in self.placed.items():
            for pid in fds.holders(when):
                held.setdefault(pid, set()).add(fd)
        return held

    def past_items(self):
        """(pid, fd or frozenset of fds) of each pid that held it in Fds now gone."""
        past = self.past
        return () if past is None else (past,) if type(past) is tuple else past.items()

    def only_placed(self):
        """(fd, the pids that held it so, in order) where one place in one
        set of descriptors says who held it (the common case); None
        otherwise."""
        if not self.past and len(self.placed) == 1:
            for (fds, fd), when in self.placed.items():
                return fd, fds.holders(when)
        return None

    def held(self):
        """Who held it as which fds: {(fd, ...): [pid, ...]}, each sequence of
        pids in order; at once where one set of descriptors says it all."""
        if only := self.only_placed():
            fd, pids = only
            return {(fd,): pids} if pids else {}
        groups = {}
        for pid, fds in sorted(self.ever.items()):
            groups.setdefault(tuple(sorted(fds)), []).append(pid)
        return groups

    def at_one_fd(self):
        """(pids, fd) where every holder held it as one fd, the same in all
        (pids in order); None otherwise, or where none held it."""
        if only := self.only_placed():
            fd, pids = only
            return (tuple(pids), fd) if pids else None
        groups = self.held()
        if len(groups) == 1:
            (fds, pids), = groups.items()
            if len(fds) == 1:
                return tuple(pids), fds[0]
        return None

    def gone(self, fds, fd):
        """fd of fds no longer refers to it: who held it so is kept, compactly
        (and the Fds may go)."""
        when = self.placed.get((fds, fd))
        if when is None:
            return
        holders = fds.holders(when)
        if len(holders) > FEW:
            return  # the Fds, held by many, says it once for all its descriptions
        del self.placed[(fds, fd)]
        if not self.placed:
            self.placed = NO_PLACES  # (an emptied dict keeps the room it had)
        past = dict(self.past_items()) if type(self.past) is not dict else self.past
        for pid in holders:
            had = past.get(pid)
            held = fd
            if had is not None and had != fd:
                held = frozenset((had if type(had) is frozenset else {had}) | {fd})
                # Thousands of children that each held 0, 1 and 2 of one
                # description share one set of them.
                held = FDS_HELD.setdefault(held, held)
            past[pid] = held
        self.past = next(iter(past.items())) if len(past) == 1 else past

    @property
    def shared(self):
        """Held by more than one process, now or before."""
        if self.known_shared:
            return True
        if only := self.only_placed():
            pids = only[1]  # (in order: two different ones, or all the same)
            self.known_shared = bool(pids) and pids[0] != pids[-1]
        else:  # (the pids of held(), looked at only until a second)
            self.known_shared = several(itertools.chain(
                (pid for pid, _ in self.past_items()),
                *(fds.holders(when) for (fds, _), when in self.placed.items())))
        return self.known_shared


def several(pids):
    """Whether there are two different pids among pids (looked at only so far)."""
    pids = iter(pids)
    first = next(pids, None)
    return any(pid != first for pid in pids)


class Entry(NamedTuple):
    description: Description
    cloexec: bool = False


class Fds:
    """The descriptors of one or more tables that are copies of each other:
    a forked child shares its parent's until either of them changes its own
    (then that one gets a copy), so that a fork costs the same whatever it
    inherits. members: [pid, when it came, when it left or None] of every
    process that has used them."""
    __slots__ = ("entries", "tables", "members", "present", "first_left", "all_pids", "in_order")

    def __init__(self, entries=None):
        self.entries = entries if entries is not None else {}  # fd -> Entry
        self.tables = 0  # the live tables that use them
        self.members = []
        self.present = {}  # pid -> its member entry, while it uses them
        self.first_left = None  # the earliest time a member left
        self.all_pids = None  # the pids of every member in order, once asked for
        self.in_order = None  # its fds in order, once asked for and while they stay

    def numbers(self):
        """Its fds, in order: worked out once while they stay the same (the
        hundreds of children a shell forks each get the same Fds)."""
        if self.in_order is None:
            self.in_order = tuple(sorted(self.entries))
        return self.in_order

    def join(self, pid, now):
        member = [pid, now, None]
        self.members.append(member)
        self.present[pid] = member
        self.all_pids = None

    def leave(self, pid, now):
        member = self.present.pop(pid, None)
        if member is not None:
            member[2] = now
            if self.first_left is None or now < self.first_left:
                self.first_left = now

    def pids(self):
        """The pids of every member, now or before, in order (a tuple that
        the descriptions of a table held by hundreds share)."""
        if self.all_pids is None:
            self.all_pids = tuple(sorted(pid for pid, _, _ in self.members))
        return self.all_pids

    def held_by_all(self, when):
        """Whether every member held what was placed in them at when =
        [placed, removed]: placed before any member left and taken out (if it
        was) after the last came (the common case of what a parent opened
        before its forks)."""
        placed, removed = when
        return bool(self.members) and (removed is None or removed >= self.members[-1][1]) and \
            (self.first_left is None or placed < self.first_left)

    def holders(self, when):
        """The pids that held what was placed in them at when = [placed,
        removed], in order."""
        if self.held_by_all(when):
            return self.pids()
        placed, removed = when
        return sorted(pid for pid, joined, left in self.members
                      if (removed is None or joined <= removed) and (left is None or left > placed))


class Table:
    """A descriptor table, shared by the threads of a process (and by
    processes made with CLONE_FILES)."""
    __slots__ = ("fds", "users")

    def __init__(self, fds, users):
        self.fds = fds  # the Fds it holds, maybe shared with its copies
        self.users = users  # the pids that use it
        fds.tables += 1


class Tables:
    """The descriptor tables of a run, for the Model: what each holds (a
    copy made only when one of those that share it changes it: own), and
    the clock by which each Fds and Description says who held what when."""

    def __init__(self):
        self.clock = 0  # counts changes of tables, to tell who held what when

    def tick(self):
        self.clock += 1
        return self.clock

    def new(self, users, entries=None):
        """A new table, with Fds of its own, used by users."""
        fds = Fds(entries)
        now = self.tick()
        for pid in sorted(users):
            fds.join(pid, now)
        return Table(fds, set(users))

    def join(self, table, pid):
        """pid uses table (and so its Fds) from now on."""
        table.users.add(pid)
        table.fds.join(pid, self.tick())

    def leave(self, table, pids):
        """pids no longer use table's Fds; Fds nobody uses let their descriptors go."""
        now = self.tick()
        for pid in pids:
            table.fds.leave(pid, now)

    def own(self, process):
        """process's table, made its own before it changes: a copy of the Fds
        it shares with tables it was forked from or gave to others."""
        table = process.table
        shared = table.fds
        if shared.tables > 1:
            self.leave(table, table.users)
            shared.tables -= 1
            copy = Fds(dict(shared.entries))
            now = self.tick()
            for pid in sorted(table.users):
                copy.join(pid, now)
            copy.tables = 1
            table.fds = copy
            for fd, entry in copy.entries.items():
                self.placed(copy, fd, entry.description)
        return table

    def placed(self, fds, fd, description):
        fds.in_order = None
        description.refs += 1
        if description.placed is NO_PLACES:  # (placed again: passed over a socket)
            description.placed = {}
        description.placed[(fds, fd)] = [self.tick(), None]
        if description.end == "write" and description.pipe is not None:
            description.pipe.writers += 1

    def removed(self, fds, fd, description):
        fds.in_order = None
        description.refs -= 1
        description.placed[(fds, fd)][1] = self.tick()
        description.gone(fds, fd)
        if description.end == "write" and description.pipe is not None:
            description.pipe.writers -= 1

    def all_removed(self, fds, now):
        """Every fd of fds taken out at now, as removed does one (the last
        table that used them has gone: thousands, at times)."""
        fds.in_order = None
        # What every member held, where they are more than FEW, the Fds says
        # (Description.gone keeps nothing of it). Taken out now, after every
        # member came, a description was held by all (Fds.held_by_all) when
        # it was placed before any member left: asked here without a call,
        # for each of thousands.
        many = len(fds.pids()) > FEW
        first_left = fds.first_left
        for fd, entry in fds.entries.items():
            description = entry.description
            description.refs -= 1
            when = description.placed[(fds, fd)]
            when[1] = now
            if not many or first_left is not None and when[0] >= first_left:
                description.gone(fds, fd)
            if description.pipe is not None and description.end == "write":
                description.pipe.writers -= 1
        fds.entries = {}

    def put(self, process, fd, description, cloexec=False):
        """fd now refers to description (in every process sharing the table);
        returns the Closed of what fd referred to before, or None."""
        closed = self.drop(process, fd)
        fds = self.own(process).fds
        fds.entries[fd] = Entry(description, cloexec)
        self.placed(fds, fd, description)
        return closed

    def mark(self, process, fd, cloexec):
        table = self.own(process)
        entry = table.fds.entries.get(fd)
        if entry is not None:
            table.fds.entries[fd] = Entry(entry.description, cloexec)

    def drop(self, process, fd):
        if fd not in process.fds:
            return None
        fds = self.own(process).fds
        description = fds.entries.pop(fd).description
        self.removed(fds, fd, description)
        writers = description.pipe.writers if description.pipe is not None else None
        return Closed(fd, description, description.refs == 0, writers)

    def copy(self, table, pid):
        """A forked child's table: a copy of its parent's, the same Fds
        until one of them changes."""
        copy = Table(table.fds, {pid})
        copy.fds.join(pid, self.tick())
        return copy

    def alone(self, process):
        """An exec gives its process a table of its own, where others used it."""
        table = process.table
        if len(table.users) > 1:
            table.users.discard(process.pid)
            self.leave(table, {process.pid})
            process.table = self.copy(table, process.pid)

    def let_go(self, process):
        """An ended process no longer uses its table; a table nobody uses is
        gone, and so are its Fds once no copy uses them, every fd at one
        moment."""
        table = process.table
        table.users.discard(process.pid)
        self.leave(table, {process.pid})
        if not table.users:
            fds = table.fds
            fds.tables -= 1
            if fds.tables == 0:
                self.all_removed(fds, self.tick())
        process.table = None


PAGE = 4096  # the kernel maps and unmaps whole pages


def page_end(start, length):
    """Where length bytes from start end, in whole pages."""
    return start + -(-length // PAGE) * PAGE


class Mapping(NamedTuple):
    """A shared mapping: length bytes at start, of description (None for
    anonymous memory, or a descriptor the run does not know: then fd says
    which it was, else fd is -1) from offset, with prot ("rw")."""
    start: int
    length: int
    description: object
    fd: int
    offset: int
    prot: str

    @property
    def end(self):
        return page_end(self.start, self.length)

    def meets(self, start, end):
        """Whether it has a page of start to end."""
        return start < self.end and self.start < end


class Memory:
    """The shared mappings of a process (or of a vfork child and its parent),
    in the order of their addresses (they never overlap), found by address
    by bisection: a run may have thousands, each made and unmapped by a call
    of its own. Each keeps the number of when it was made (a piece left of
    one unmapped in part keeps its): a munmap tells what it met in that
    order."""
    __slots__ = ("mappings", "starts", "made", "count")

    def __init__(self):
        self.mappings = []  # Mappings, by address
        self.starts = []  # the start of each, for bisect
        self.made = []  # the number of when each was made
        self.count = 0  # mappings made so far

    def copy(self):
        """Another Memory with the same mappings (a fork's child's)."""
        other = Memory()
        other.mappings, other.starts, other.made = \
            list(self.mappings), list(self.starts), list(self.made)
        other.count = self.count
        return other

    def meeting(self, start, end):
        """(first, last + 1): the indices of the mappings with a page of
        start to end, one after another."""
        first = bisect.bisect_right(self.starts, start)
        if first and self.mappings[first - 1].meets(start, end):  # the one it begins in
            first -= 1
        last = first
        while last < len(self.mappings) and self.mappings[last].meets(start, end):
            last += 1
        return first, last

    def meets(self, start, end):
        first, last = self.meeting(start, end)
        return last > first

    def put(self, mapping):
        """mapping made, over any it meets (MAP_FIXED), which end, here wholly
        (one of no bytes, which the kernel never makes, maps nothing)."""
        first, last = self.meeting(mapping.start, mapping.end)
        self.count += 1
        made = [mapping] if mapping.end > mapping.start else []
        self.mappings[first:last] = made
        self.starts[first:last] = [mapping.start for mapping in made]
        self.made[first:last] = [self.count for _ in made]

    def cut(self, start, end):
        """start to end unmapped: ((Mapping, whole), ...) of those it met, in
        the order they were made; what is left of them before and after the
        range stays."""
        first, last = self.meeting(start, end)
        met = sorted(zip(self.made[first:last], range(first, last)))
        kept, numbers = [], []
        for index in range(first, last):
            mapping = self.mappings[index]
            if mapping.start < start:  # what is left before the range, and after it
                kept.append(mapping._replace(length=start - mapping.start))
                numbers.append(self.made[index])
            if end < mapping.end:
                kept.append(mapping._replace(start=end, length=mapping.end - end,
                                             offset=mapping.offset + end - mapping.start))
                numbers.append(self.made[index])
        unmapped = tuple((self.mappings[index],
                          start <= self.mappings[index].start and self.mappings[index].end <= end)
                         for _, index in met)
        self.mappings[first:last] = kept
        self.starts[first:last] = [mapping.start for mapping in kept]
        self.made[first:last] = numbers
        return unmapped


NO_MEMORY = Memory()  # an ended process's: it maps nothing more
NO_MEMORY.mappings = NO_MEMORY.starts = NO_MEMORY.made = ()
NO_DISPOSITIONS = types.MappingProxyType({})  # an ended process's: no signal comes


class Ending(NamedTuple):
    """How a process ended, as its record keeps it: one object for each way
    (thousands of children that each exited 0 share one)."""
    code: int = None  # exited with this status ...
    signal: str = None  # ... or was killed by this signal
    core: bool = False


ENDINGS = {}  # (code, signal, core) -> its Ending


def ending(how):
    """The Ending of how (an end as the trace told it, with its code, signal
    and core), or None."""
    if how is None:
        return None
    key = (how.code, how.signal, how.core)
    found = ENDINGS.get(key)
    if found is None:
        found = ENDINGS[key] = Ending(*key)
    return found


class Process:
    __slots__ = ("pid", "parent", "started_as", "program", "table", "threads", "ending",
                 "dispositions", "subreaper", "adopter", "orphans", "memory")

    def __init__(self, pid, parent=None, started_as=None, program=None, table=None,
                 threads=None):
        self.pid = pid
        self.parent = parent  # None: born outside the trace
        self.started_as = started_as  # the program it started as
        self.program = program  # the program it runs now
        self.table = table
        self.threads = threads if threads is not None else []  # tids, the leader first
        self.ending = None  # how it ended (an Ending), once it has
        # signal -> ("ignore", "handler" or "default", its flags), where the run has told
        self.dispositions = {}
        self.subreaper = False  # orphans below it are re-parented to it (PR_SET_CHILD_SUBREAPER)
        self.adopter = None  # re-parented once its parent ended: to this pid, 0 if outside the run
        self.orphans = ()  # once it has ended: ((child, the pid it went to, or 0), ...)
        self.memory = Memory()  # its shared mappings

    @property
    def reaper(self):
        """The pid that is its parent now (None: born outside the run; 0: outside it)."""
        return self.adopter if self.adopter is not None else self.parent

    @property
    def fds(self):
        """fd -> Entry, to read: changes go through the Model."""
        return self.table.fds.entries if self.table is not None else {}

    def fd_numbers(self):
        """Its fds, in order."""
        return self.table.fds.numbers() if self.table is not None else ()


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
    share_memory: bool = False  # vfork, CLONE_VM: the child's mappings are its parent's


class Exec(NamedTuple):
    """tid's process now runs program; its close-on-exec descriptors are
    closed and its other threads are gone; tid carries on as the leader."""
    tid: int
    program: str


class Disposition(NamedTuple):
    """What tid's process does with signal from now on: how is "ignore",
    "handler" or "default"; flags as the system names them (SA_RESTART...).
    A forked child starts with its parent's; an exec puts each handler back
    to the default and leaves what is ignored ignored."""
    tid: int
    signal: str
    how: str
    flags: tuple = ()


class Subreaper(NamedTuple):
    """tid's process is (or is no longer) the reaper of orphans below it."""
    tid: int
    on: bool = True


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
    channel: object = None  # a connected socket's direction: its bytes are read in order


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


class Map(NamedTuple):
    """tid's process maps length bytes of fd (-1: anonymous memory) at start,
    shared; returns the Mapping."""
    tid: int
    start: int
    length: int
    fd: int = -1
    offset: int = 0
    prot: str = ""


class Unmap(NamedTuple):
    """tid's process unmaps length bytes at start; returns ((Mapping, whole),
    ...) of its shared mappings the range met, whole where it took all of it."""
    tid: int
    start: int
    length: int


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
        self.made = 0  # Descriptions made so far (each is numbered in order)
        self.pipes = weakref.WeakValueDictionary()  # name -> Pipe, while any end of it is known
        self.pipes_numbered = 0
        self.in_flight = {}  # channel -> descriptions sent and not yet received, oldest first
        self.streams = {}  # channel -> [token, count] of bytes sent and not yet received
        self.tables = Tables()
        self.children = {}  # pid -> the pids of its children alive, its adopted ones too

    # What it knows.

    def process(self, tid):
        """The process tid is a thread of, or None."""
        return self.threads.get(tid)

    def maps_shared(self, tid, start, length):
        """Whether tid's process has a shared mapping with a page of the
        length bytes at start."""
        process = self.threads.get(tid)
        end = page_end(start, length)
        return process is not None and process.memory.meets(start, end)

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
        self.made += 1
        description = Description(self.made, kind, name, origin=origin,
                                  offset=offset if kind == "file" else None)
        if kind == "pipe":
            description.pipe = self._pipe(name, used=origin != "inherited")
        return description

    def _pipe(self, name, used=True):
        pipe = self.pipes.get(name)
        if pipe is None:
            pipe = self.pipes[name] = Pipe(None, name)
        if used and pipe.number is None:
            self.pipes_numbered += 1
            pipe.number = self.pipes_numbered
        return pipe

    def _process(self, tid):
        process = self.threads.get(tid)
        if process is None:  # a thread the trace met in the middle: on its own
            self._Begin(Begin(tid))
            process = self.threads[tid]
        return process

    # The events.

    def _Begin(self, event):
        table = self.tables.new({event.pid})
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
                self.tables.put(process, fd, process.fds[same].description)
                continue
            description = self._describe(kind, name, origin, offset)
            description.append, description.end = append, end
            description.seen = False
            self.tables.put(process, fd, description)
        return process

    def _Fork(self, event):
        parent = self._process(event.tid)
        if event.thread:
            parent.threads.append(event.child)
            self.threads[event.child] = parent
            return parent
        if event.share_table:
            table = parent.table
            self.tables.join(table, event.child)
        else:
            table = self.tables.copy(parent.table, event.child)
        child = Process(event.child, parent=parent.pid, started_as=parent.program,
                        program=parent.program, table=table, threads=[event.child])
        child.dispositions = dict(parent.dispositions)
        child.memory = parent.memory if event.share_memory else parent.memory.copy()
        self.children.setdefault(parent.pid, set()).add(event.child)
        self.processes[event.child] = self.threads[event.child] = child
        return child

    def _Exec(self, event):
        process = self._process(event.tid)
        if process.started_as is None:
            process.started_as = event.program
        process.program = event.program
        process.dispositions = {signal: what for signal, what in process.dispositions.items()
                                if what[0] != "handler"}
        for tid in process.threads:
            if tid != process.pid:
                self.threads.pop(tid, None)
        process.threads = [process.pid]
        process.memory = Memory()
        self.tables.alone(process)
        return [self.tables.drop(process, fd) for fd, entry in sorted(process.fds.items())
                if entry.cloexec]

    def _Disposition(self, event):
        """Returns what the process did with the signal before, where known."""
        process = self._process(event.tid)
        before = process.dispositions.get(event.signal)
        process.dispositions[event.signal] = (event.how, tuple(event.flags))
        return before

    def _Subreaper(self, event):
        self._process(event.tid).subreaper = event.on

    def _Open(self, event):
        process = self._process(event.tid)
        description = self._describe(event.kind, event.name, offset=0)
        description.append, description.end = event.append, event.end
        if description.pipe is not None:
            description.pipe.fifo = True
        self.tables.put(process, event.fd, description, event.cloexec)
        return Moved(description, description.offset)

    def _MakePipe(self, event):
        process = self._process(event.tid)
        for fd, end in ((event.read_fd, "read"), (event.write_fd, "write")):
            description = self._describe("pipe", event.name)
            description.end = end
            self.tables.put(process, fd, description, event.cloexec)
        return self.description(event.tid, event.read_fd).pipe

    def _Pair(self, event):
        process = self._process(event.tid)
        for fd, name in zip(event.fds, event.names):
            self.tables.put(process, fd, self._describe("socket", name), event.cloexec)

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
        self.tables.put(process, event.fd, description, entry.cloexec if entry else False)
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
                self.tables.put(process, fd, queue.popleft())
                known.append(fd)
            else:
                self.tables.put(process, fd, self._describe(kind, name, origin="unknown"))
        return known

    def _Dup(self, event):
        process = self._process(event.tid)
        entry = process.fds.get(event.old)
        if entry is None or event.old == event.new:
            return None
        return self.tables.put(process, event.new, entry.description, event.cloexec)

    def _Close(self, event):
        return self.tables.drop(self._process(event.tid), event.fd)

    def _CloseRange(self, event):
        process = self._process(event.tid)
        fds = [fd for fd in sorted(process.fds) if event.first <= fd <= event.last]
        if event.cloexec_only:
            for fd in fds:
                self.tables.mark(process, fd, True)
            return []
        return [self.tables.drop(process, fd) for fd in fds]

    def _SetCloexec(self, event):
        process = self._process(event.tid)
        if event.fd in process.fds:
            self.tables.mark(process, event.fd, event.cloexec)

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
        if pipe is not None or event.channel is not None:
            unread = pipe.unread if pipe is not None else \
                self.streams.setdefault(event.channel, deque())
            if event.write:
                unread.append([event.token, event.count])
            else:
                taken = self._take(unread, event.count)
        if not description.has_offset or event.at is not None:
            return Moved(description, description.offset, taken)
        if event.write and description.append:
            description.offset = None  # at the end, wherever that is now
            return Moved(description, "end")
        if description.offset is not None:
            description.offset += event.count
        return Moved(description, description.offset)

    def _orphan(self, process):
        """process has ended: its children alive go to the nearest ancestor
        alive that is a subreaper, or out of the run (to init, or to a
        subreaper above it)."""
        siblings = self.children.get(process.reaper)
        if siblings is not None:
            siblings.discard(process.pid)
        orphans = self.children.pop(process.pid, None)
        if not orphans:
            return
        to = self.adopter_for(process)
        process.orphans = tuple((child, to) for child in sorted(orphans))
        for child in orphans:
            self.processes[child].adopter = to
            if to:
                self.children.setdefault(to, set()).add(child)

    def adopter_for(self, process):
        """Who takes the children of process once it has ended: the nearest
        ancestor alive that is a subreaper, or 0 (outside the run)."""
        above = self.processes.get(process.reaper)
        while above is not None:
            if above.subreaper and above.ending is None:
                return above.pid
            above = self.processes.get(above.reaper)
        return 0

    @staticmethod
    def _take(unread, count):
        """The oldest count unread bytes of a pipe's or a channel's: [token,
        count] of each write they came from. Bytes written before the run
        are not in it."""
        taken = []
        while count > 0 and unread:
            token, left = unread[0]
            part = min(left, count)
            taken.append((token, part))
            count -= part
            if part == left:
                unread.popleft()
            else:
                unread[0][1] = left - part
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
        if description is not None and description.seekable:
            description.seekable = False
            description.offset = None

    def _Map(self, event):
        process = self._process(event.tid)
        description = self.description(event.tid, event.fd) if event.fd >= 0 else None
        mapping = Mapping(event.start, event.length, description,
                          event.fd if description is None else -1, event.offset, event.prot)
        process.memory.put(mapping)
        return mapping

    def _Unmap(self, event):
        return self._process(event.tid).memory.cut(event.start,
                                                   page_end(event.start, event.length))

    def _End(self, event):
        process = self.threads.pop(event.tid, None)
        if process is None:
            return None
        if event.tid in process.threads:
            process.threads.remove(event.tid)
        if event.tid != process.pid:
            return None  # a thread alone: its process goes on
        process.ending = ending(event.how)
        self._orphan(process)
        for tid in process.threads:  # the others end with it
            self.threads.pop(tid, None)
        process.threads = ()
        self.tables.let_go(process)
        # What it no longer has goes: an ended process's record is kept for
        # the drawings (its lane's heading), so it keeps only what they read.
        process.memory = NO_MEMORY
        process.dispositions = NO_DISPOSITIONS
        return process

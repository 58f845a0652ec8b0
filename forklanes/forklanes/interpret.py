"""What each call did: the interpreter tells the model what a call did and
hands back the facts of it (an Effect), without a word of how they read.

It also keeps what the model does not: where each process works (to name
paths as it would), the FIFOs the run made, the tokens that name the bytes
a call moved (so that a read can say which write they came from), a split
write's bytes already in its pipe, and which children a wait has reaped;
who sent which signal by a traced kill and what each process does with
signals is Signals', what polls and epolls wait on Polls', who holds which
lock on which file Locks'."""

import os
from typing import NamedTuple

from . import model as m
from .calls import (CALLS, DUPS, LOCK_QUESTIONS, MAKERS, MOVES, OFD_LOCKS, OPENS, PAIRS, POLLS,
                    PROBED, READS, WAITS, WRITES, arg, lock_command, position, readiness)
from .strace_text import (asked_count, clone_flags, epoll_event, fd_of, fd_tokens, flags_of,
                          passed_fds, path_text, ready_of, region_of, result_target, sigaction_of,
                          socket_channel, wait_status, waited_pid, wanted_of)


REAPED_KEPT = 1024  # the reaped pids kept (see Interpreter.reaped_children)

# The arguments that are descriptors a call uses, as the model is told of
# them: a move's target before its source. A mapping's fd is not among them:
# the probe gives it as a number alone, of what the model knows already.
USED = ("to", "fd", "from", "onto", "watched")
USED_AT = {name: tuple(at for at in map(lambda role: position(name, role), USED)
                       if at is not None) for name in CALLS if name not in PROBED}


class Effect(NamedTuple):
    """The facts of what a call that succeeded did."""
    opened: tuple = None  # (fd, Description) that an open, a socket, an accept... returned
    pipe: tuple = None  # (Pipe, read fd, write fd) of a pipe made
    pair: tuple = None  # ((fd, Description), (fd, Description)) of a socketpair
    dup: tuple = None  # (the new fd, the Closed of what it replaced, or None)
    closed: object = None  # the Closed of a close
    closed_fds: tuple = None  # the fds a close_range closed
    end_of_file: bool = False  # a read that returned 0
    sends: tuple = None  # the fds a sendmsg passed
    receives: tuple = None  # (the fds a recvmsg got, whether they are the sender's descriptions)
    wait: tuple = None  # (the child or 0, its status (how, what, core) or None, its Ending
    #                     as the model keeps it (False: a child the run never saw), whether
    #                     it is left to be waited for)
    reaped: int = None  # the child a wait reaped
    fifo: bool = False  # mknod made a FIFO
    subreaper: bool = False  # prctl made the process the reaper of orphans below it
    offsets: tuple = ()  # ((Description, offset after), ...) where an offset moved
    flows: tuple = ()  # a read from a pipe: ((token of the write, bytes taken), ...)
    ready: tuple = None  # a poll, select or epoll_wait: ((fd, Description, (words...)), ...)
    #                      of what it found ready; () when its time ran out
    parent: tuple = None  # a getppid: (its parent, the parent it was born to, the one it was
    #                       re-parented to (0: outside the run) or None)
    zombie_for: float = None  # a wait that reaped a zombie: how long it was one, in seconds
    disposition: tuple = None  # an rt_sigaction: (signal, how, flags, how before or None);
    #                            how None: one that only asks
    watches: tuple = None  # an epoll_ctl: (the fd it watches, its words, or None once taken out)
    mapped: object = None  # an mmap of shared memory: the model's Mapping
    unmapped: tuple = None  # a munmap: ((Mapping, whole), ...) of the shared mappings it met
    took: object = None  # flock or an fcntl lock command: the Lock it holds now
    let_go: tuple = ()  # the Locks it let go: an unlock's (or a lock's of another kind over
    #                     them), a close's, a dup's over a descriptor, a close_range's
    answer: object = None  # an F_GETLK: the Region the kernel gave back (F_UNLCK: none in the way)


class Interpreter:
    def __init__(self, begin_fds=None, cwd=None, probe=None):
        self.model = m.Model()
        self.begin_fds = begin_fds  # the first process's descriptors, as trace saw them
        self.start_cwd = cwd
        self.probe = probe  # path -> "fifo", "dir" or None, while the run goes on
        self.cwd = {}  # pid -> its working directory, as far as the trace tells
        self.fifos = set()  # paths made as FIFOs in the run
        self.sockets = {}  # Description of a socket -> its number
        self.tokens = 0  # the last token given to a call that moves bytes
        self.prewritten = {}  # tid -> (token, count, fd) of a split write to a pipe
        # pids some wait has reaped, the latest REAPED_KEPT (a SIGCHLD comes
        # soon after its child ended), until a child is born with the pid again
        self.reaped_children = {}
        self.sharing = False  # the call at hand used a descriptor another process holds
        self.touched = []  # the descriptions the call at hand used or made
        self.first = None  # the first process, whose working directory names the legend's files
        self.polls = Polls(self.model)
        self.signals = Signals(self.model)
        self.locks = Locks(self.model)
        self.zombies = {}  # pid -> when it ended, while its parent has not reaped it

    def pid_of(self, tid):
        return self.model.process(tid).pid

    def begin(self, tid, fds=None):
        """The first process, or one whose birth the trace never showed."""
        self.model.apply(m.Begin(tid, fds=fds))
        if self.first is None:
            self.first = tid
            self.cwd[tid] = self.start_cwd

    def new_call(self):
        self.sharing = False
        self.touched = []

    def token(self):
        self.tokens += 1
        return self.tokens

    def touch(self, description):
        if description is not None and description not in self.touched:
            self.touched.append(description)

    def socket_number(self, description):
        """Sockets are numbered in the order the run met them."""
        number = self.sockets.get(description)
        if number is None:
            number = self.sockets[description] = len(self.sockets) + 1
        return number

    # ------------------------------------------------------------------
    # Descriptors named by a call

    def use(self, call, token):
        """The number of a descriptor argument; what strace says it refers to
        is told to the model first."""
        number, target = fd_of(token)
        if number is not None and number >= 0 and target is not None:
            self.model.apply(m.Use(call.tid, number, target.kind, target.name))
        if number is not None:
            description = self.model.description(call.tid, number)
            self.touch(description)
            if number > 2 and description is not None and description.shared:
                self.sharing = True
        return number

    def uses(self, call):
        """Every descriptor a call names as it is asked, told to the model:
        its arguments that are descriptors (USED), and what a poll or a
        select waits on."""
        name, args = call.name, call.args
        if name in POLLS and not name.startswith("epoll"):
            for token, _ in wanted_of(call):
                self.use(call, token)
            return
        for at in USED_AT.get(name, ()):
            if at < len(args):
                self.use(call, args[at])

    # ------------------------------------------------------------------
    # What calls do

    def prewrite(self, call):
        """A write to a pipe that strace split: its bytes go into the pipe now,
        as the kernel put them there, for a read may take them before strace
        says the write has returned. The token of its bytes, or None."""
        number = fd_of(arg(call, "fd"))[0]
        description = self.model.description(call.tid, number)
        asked = asked_count(call)
        if description is None or description.pipe is None or asked is None:
            return None
        token = self.token()
        self.model.apply(m.Transfer(call.tid, number, int(asked), write=True, token=token))
        self.prewritten[call.tid] = (token, int(asked), number)
        return token

    def failed(self, call):
        """A call that failed: a split write's bytes were not all in the pipe
        after all; a seek refused says there is no offset."""
        prewritten = self.prewritten.pop(call.tid, None)
        if prewritten is not None:
            self.model.apply(m.Shortfall(call.tid, prewritten[2], prewritten[1], prewritten[0]))
        if call.name == "lseek" and call.errno == "ESPIPE" and call.args:
            self.model.apply(m.Unseekable(call.tid, self.use(call, arg(call, "fd"))))

    def effect(self, call, token=None, prewritten=None):
        """Tells the model what a call that succeeded did; its Effect."""
        name, args, tid, value = call.name, call.args, call.tid, call.value
        if name in OPENS or name in MAKERS:
            return self.opened(call)
        if name in PAIRS:
            return self.made_pair(call)
        command = arg(call, "command") if name == "fcntl" else None
        if name in DUPS or command is not None and command.startswith("F_DUPFD"):
            old = self.use(call, arg(call, "fd"))
            onto = arg(call, "onto")
            if onto is not None:
                self.use(call, onto)  # what it replaces, as its start said already
            closed = self.model.apply(m.Dup(tid, old, value, cloexec="CLOEXEC" in " ".join(args)))
            return Effect(dup=(value, closed),
                          let_go=self.locks.closed(self.pid_of(tid), (closed,)))
        if name == "flock" or command is not None and lock_command(call):
            self.use(call, arg(call, "fd"))
            return self.locks.took(call)
        if name == "fcntl":
            number = self.use(call, arg(call, "fd"))
            if command == "F_SETFD":
                cloexec = "FD_CLOEXEC" in (arg(call, "arg") or "")
                self.model.apply(m.SetCloexec(tid, number, cloexec))
            elif command == "F_SETFL":
                self.model.apply(m.SetAppend(tid, number, "O_APPEND" in (arg(call, "arg") or "")))
            return Effect()
        if name == "close":
            closed = self.model.apply(m.Close(tid, self.use(call, arg(call, "fd"))))
            return Effect(closed=closed, let_go=self.locks.closed(self.pid_of(tid), (closed,)))
        if name == "close_range":
            first, last = arg(call, "first"), arg(call, "last")
            first = int(first) if first.isdigit() else 0
            last = int(last) if last.isdigit() else 2 ** 32
            closed = self.model.apply(m.CloseRange(
                tid, first, last, "CLOSE_RANGE_CLOEXEC" in (arg(call, "flags") or "")))
            return Effect(closed_fds=tuple(c.fd for c in closed),
                          let_go=self.locks.closed(self.pid_of(tid), closed))
        if name in READS or name in WRITES:
            return self.transfer(call, token, prewritten)
        if name in MOVES:
            return self.move(call, token)
        if name == "lseek":
            moved = self.model.apply(m.Seek(tid, self.use(call, arg(call, "fd")), value))
            if moved is not None and moved.description.has_offset:
                return Effect(offsets=((moved.description, moved.offset),))
            return Effect()
        if name in WAITS:
            return self.waited(call)
        if name in POLLS:
            return self.polls.polled(call)
        if name == "epoll_ctl":
            return self.polls.watched(call)
        if name == "rt_sigaction":
            return self.signals.disposed(call)
        if name == "prctl":
            on = arg(call, "value")
            if arg(call, "option") != "PR_SET_CHILD_SUBREAPER" or on is None:
                return Effect()
            self.model.apply(m.Subreaper(tid, on != "0"))
            return Effect(subreaper=on != "0")
        if name == "getppid":
            process = self.model.process(tid)
            return Effect(parent=(value, process.parent, process.adopter))
        if name == "mmap" and len(args) >= 4:
            mapping = self.model.apply(m.Map(tid, value, int(arg(call, "length")),
                                             int(arg(call, "fd")), int(arg(call, "offset")),
                                             arg(call, "prot")))
            self.touch(mapping.description)
            return Effect(mapped=mapping)
        if name == "munmap" and len(args) >= 2:
            unmapped = self.model.apply(m.Unmap(tid, int(arg(call, "address"), 16),
                                                int(arg(call, "length"))))
            for mapping, _ in unmapped:
                self.touch(mapping.description)
            return Effect(unmapped=unmapped)
        if name in ("mknod", "mknodat") and "S_IFIFO" in " ".join(args):
            where = fd_of(arg(call, "dir"))[1]  # (mknod's path: from where the process works)
            path = path_text(arg(call, "path")) or ""
            base = where.name if where is not None else self.cwd.get(self.pid_of(tid)) or ""
            self.fifos.add(os.path.normpath(os.path.join(base, path)))
            return Effect(fifo=True)
        return Effect()

    def briefly(self, tid, brief):
        """What a call of start-up's common shapes (strace_text.Brief) did:
        an open made a descriptor, a close let it go; the rest move nothing
        that is drawn (an offset in a start-up file is never shown)."""
        if brief.errno is not None or brief.fd is None:
            return
        if brief.name in OPENS:
            kind = "dir" if "O_DIRECTORY" in brief.flags else "file"
            self.model.apply(m.Open(tid, brief.fd, kind, brief.target,
                                    append="O_APPEND" in brief.flags,
                                    cloexec="O_CLOEXEC" in brief.flags))
        elif brief.name == "close":
            self.model.apply(m.Close(tid, brief.fd))

    def opened(self, call):
        """An open or a call that makes a descriptor (socket, accept, eventfd...)."""
        target, value, flags = result_target(call), call.value, " ".join(call.args)
        if target is None or value is None or value < 0:
            return Effect()
        kind, end = target.kind, None
        if kind == "file":
            what = "fifo" if target.name in self.fifos else self.probe(target.name) \
                if self.probe else None
            if "O_DIRECTORY" in flags or what == "dir":
                kind = "dir"
            elif what == "fifo":
                kind = "pipe"
                end = "read" if "O_RDONLY" in flags else "write" if "O_WRONLY" in flags else None
        moved = self.model.apply(m.Open(call.tid, value, kind, target.name,
                                        append="O_APPEND" in flags, cloexec="CLOEXEC" in flags,
                                        end=end))
        self.touch(moved.description)
        offsets = ((moved.description, 0),) if moved.description.has_offset else ()
        return Effect(opened=(value, moved.description), offsets=offsets)

    def made_pair(self, call):
        """pipe, pipe2 and socketpair: two new descriptors."""
        name, args, tid = call.name, call.args, call.tid
        ends = [fd_of(t) for t in fd_tokens(arg(call, "pair"))]
        if len(ends) != 2 or any(t is None for _, t in ends):
            return Effect()
        cloexec = "CLOEXEC" in " ".join(args)
        (r, rt), (w, wt) = ends
        if name == "socketpair":
            self.model.apply(m.Pair(tid, (r, w), (rt.name, wt.name), cloexec))
        else:
            self.model.apply(m.MakePipe(tid, r, w, rt.name, cloexec))
        both = [(fd, self.model.description(tid, fd)) for fd in (r, w)]
        for _, description in both:
            self.touch(description)
        if name == "socketpair":
            return Effect(pair=tuple(both))
        return Effect(pipe=(both[0][1].pipe, r, w))

    def transfer(self, call, token, prewritten=None):
        """A read or a write, and where the offset went."""
        name, tid, value = call.name, call.tid, call.value
        number = self.use(call, arg(call, "fd"))
        at = arg(call, "offset")
        at = None if at == "-1" else at
        if prewritten is not None:  # its bytes are in the pipe already
            _, asked, fd = prewritten
            if value < asked:
                self.model.apply(m.Shortfall(tid, fd, asked - value, token))
            description = self.model.description(tid, number)
            moved = m.Moved(description, None) if description is not None else None
        else:
            description = self.model.description(tid, number)
            channel = socket_channel(description.name, name in READS) \
                if description is not None and description.kind == "socket" else None
            moved = self.model.apply(m.Transfer(tid, number, value, write=name in WRITES,
                                                at=at, token=token, channel=channel
                                                if type(channel) is tuple else None))
        if moved is None:
            return Effect()
        description = moved.description
        facts = {"end_of_file": value == 0 and name in READS and name != "recvmsg"}
        if description.has_offset and at is None:
            facts["offsets"] = ((description, moved.offset),)
        if moved.taken:
            facts["flows"] = moved.taken
        passed = passed_fds(call) if name in ("sendmsg", "recvmsg") else None
        if passed is not None:
            facts.update(self.passed(call, description, passed))
        return Effect(**facts)

    def passed(self, call, description, tokens):
        """Descriptors passed over a socket (SCM_RIGHTS)."""
        tid = call.tid
        fds = [fd_of(t) for t in tokens]
        fds = [(fd, target) for fd, target in fds if fd is not None and target is not None]
        channel = socket_channel(description.name, call.name == "recvmsg")
        if call.name == "sendmsg":
            for fd, target in fds:
                self.model.apply(m.Use(tid, fd, target.kind, target.name))
            self.model.apply(m.Send(tid, channel, tuple(fd for fd, _ in fds)))
            return {"sends": tuple(fd for fd, _ in fds)}
        if not fds:
            return {}
        known = self.model.apply(m.Receive(tid, channel, tuple(
            (fd, target.kind, target.name) for fd, target in fds)))
        for fd, _ in fds:
            self.touch(self.model.description(tid, fd))
        return {"receives": (tuple(fd for fd, _ in fds), bool(known))}

    def moved(self, tid, fd, count, write, token):
        """A read or write of count bytes just like one before it: the Moved."""
        return self.model.apply(m.Transfer(tid, fd, count, write=write, token=token))

    def move(self, call, token):
        """copy_file_range, sendfile, splice and tee: bytes from one
        descriptor to another, each offset moving unless one was given."""
        tid, value = call.tid, call.value
        pairs = [(arg(call, "to"), arg(call, "to offset"), True)]
        if call.name != "tee":  # tee leaves the bytes in its source
            pairs.insert(0, (arg(call, "from"), arg(call, "from offset"), False))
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
        return Effect(offsets=tuple(offsets), flows=flows)

    def changes_nothing(self, call):
        """An rt_sigaction that sets what the process already does with the
        signal (as the run knows it, or as the call says it was), or a
        getppid of a process whose parent the run never saw."""
        if call.name == "getppid":
            return self.model.process(call.tid).parent is None
        return self.signals.as_before(call)

    def waited(self, call):
        """What a wait learnt: the child, and how it ended (or stopped, or went on)."""
        value = waited_pid(call) if call.name == "waitid" else call.value
        if not value:
            return Effect(wait=(0, None, None, False))
        text = " ".join(call.args)
        child = self.model.processes.get(value)
        status = wait_status(text)
        ending = child.ending if child is not None else None
        if status is not None:  # exited or killed, not stopped or going on
            terminated = status[0] in ("exited", "killed")
        else:
            terminated = child is None or ending is not None
        wnowait = terminated and "WNOWAIT" in text
        zombie_for = None
        if terminated and not wnowait:
            self.reaped_children[value] = None
            if len(self.reaped_children) > REAPED_KEPT:
                del self.reaped_children[next(iter(self.reaped_children))]
            since = self.zombies.pop(value, None)
            if since is not None and call.ts is not None:
                zombie_for = max(call.ts + (call.dur or 0) - since, 0)
        return Effect(wait=(value, status, ending if child is not None else False, wnowait),
                      reaped=value if terminated and not wnowait else None, zombie_for=zombie_for)

    def unmaps_shared(self, call):
        """Whether a munmap's range meets a shared mapping its process has."""
        return len(call.args) >= 2 and self.model.maps_shared(
            call.tid, int(arg(call, "address"), 16), int(arg(call, "length")))

    def forked(self, call, share_table, thread):
        """A fork, clone or vfork that made value: the child Process (or the
        process, for a thread). A vfork's child (CLONE_VM) shares its
        parent's memory, and so its mappings."""
        tid, value = call.tid, call.value
        if thread:
            return self.model.apply(m.Fork(tid, value, thread=True))
        parent = self.pid_of(tid)
        share_memory = call.name == "vfork" or "CLONE_VM" in clone_flags(call)
        child = self.model.apply(m.Fork(tid, value, share_table=share_table,
                                        share_memory=share_memory))
        self.cwd[value] = self.cwd.get(parent)
        self.reaped_children.pop(value, None)  # its pid, given again
        return child

    def exec(self, tid, program):
        """A successful execve: the descriptors it closed (close-on-exec).
        What it did to signals is signals.exec_reset then, the locks those
        closes let go locks.exec_let_go."""
        self.signals.executing(tid)
        closed = self.model.apply(m.Exec(tid, program))
        self.locks.exec_let_go = self.locks.closed(self.pid_of(tid), closed)
        return closed

    def end(self, piece):
        """A thread or a process has ended (an Exit)."""
        self.model.apply(m.End(piece.tid, piece))
        if self.model.process(piece.tid) is None and piece.tid != self.first:
            self.cwd.pop(piece.tid, None)


class Signals:
    """Who sent which signal to whom, by a traced kill, and what each
    process does with each signal (its rt_sigactions, as the model keeps
    them), and what an execve does to that."""

    def __init__(self, model):
        self.model = model
        self.sent = {}  # (pid, signal) -> who sent it, by a traced kill
        self.exec_reset = ((), ())  # what the last execve did to signals: see executing

    def killed(self, call, whom):
        """A kill that succeeded: who sent which signal to whom (a Whom)."""
        if whom.group is None and whom.pid.isdigit():
            self.sent[(int(whom.pid), arg(call, "signal"))] = self.model.process(call.tid).pid

    def disposed(self, call):
        """An rt_sigaction: what the process does with the signal now, and
        did before (as the call says, or as the run knew). One that only
        asks tells what it does, where the run did not know."""
        tid, signal = call.tid, arg(call, "signal")
        if len(call.args) < 3:
            return Effect()
        new, old = sigaction_of(arg(call, "action")), sigaction_of(arg(call, "old action"))
        process = self.model.process(tid)
        if new is None:  # it only asks
            if old is None:
                return Effect()
            if signal not in process.dispositions:
                self.model.apply(m.Disposition(tid, signal, *old))
            return Effect(disposition=(signal, None, (), old[0]))
        before = self.model.apply(m.Disposition(tid, signal, *new))
        was = old[0] if old is not None else before[0] if before is not None else None
        return Effect(disposition=(signal, new[0], new[1], was))

    def as_before(self, call):
        """Whether an rt_sigaction sets what the process already does with
        the signal (as the run knows it, or as the call says it was: a
        call's first piece does not say yet)."""
        if len(call.args) < 2:
            return False
        new, old = sigaction_of(arg(call, "action")), sigaction_of(arg(call, "old action"))
        known = self.model.process(call.tid).dispositions.get(arg(call, "signal"))
        was = old if old is not None else known
        return new is not None and was is not None and new[0] == was[0] and (
            new[0] != "handler" or new[1] == was[1])

    def executing(self, tid):
        """tid's process makes an execve that succeeds: exec_reset is then
        (the signals whose handler it puts back to the default, those that
        stay ignored)."""
        dispositions = self.model.process(tid).dispositions
        self.exec_reset = tuple(tuple(sorted(signal for signal, what in dispositions.items()
                                             if what[0] == how)) for how in ("handler", "ignore"))


class Lock(NamedTuple):
    """A lock on a file, as a call took it (or asks for it: kind "LOCK_UN"
    or "F_UNLCK" to let go): its kind ("LOCK_EX", "LOCK_SH" of flock;
    "F_WRLCK", "F_RDLCK" of fcntl), the file (its name, as strace names
    the descriptor), its owner (("description", the open file description)
    for flock's and F_OFD_ locks, ("process", pid) for a record lock, the
    process's and the file's), the description and fd it was taken through,
    the process that took it, and the bytes it covers (first, last; last
    None: to the end of the file; flock's: the whole file)."""
    kind: str
    file: str
    owner: tuple
    description: object
    fd: int
    pid: int
    first: int = 0
    last: int = None

    @property
    def flock(self):
        return self.kind.startswith("LOCK_")


UNLOCKS = ("LOCK_UN", "F_UNLCK")
EXCLUSIVE = ("LOCK_EX", "F_WRLCK")
EVER = float("inf")  # the end of a lock that runs to the end of the file


def end(lock):
    return EVER if lock.last is None else lock.last


def overlap(one, other):
    return one.first <= end(other) and other.first <= end(one)


def conflicts(held, wanted):
    """Whether a lock held is in the way of one wanted: another owner's on
    the same file, of flock's kind both or fcntl's, over the same bytes,
    and one of them exclusive (LOCK_EX, F_WRLCK)."""
    if held.file != wanted.file or held.owner == wanted.owner or held.flock != wanted.flock:
        return False
    return overlap(held, wanted) and (held.kind in EXCLUSIVE or wanted.kind in EXCLUSIVE)


class Locks:
    """The locks on files the run's calls took and have not let go: flock's
    (an open file description's, the whole file), fcntl's record locks (a
    process's, on a range of bytes) and its open file description locks
    (F_OFD_); which of them are in the way of a call that asks for one; and
    what an unlock, a close or an end lets go, as far as the run knows: a
    description's locks go when no descriptor in the run refers to it, a
    process's record locks on a file at any close of it, and at its end."""

    def __init__(self, model):
        self.model = model
        self.held = []  # the Locks held, in the order taken
        self.exec_let_go = ()  # what the last execve's closes let go (Interpreter.exec)

    def wanted(self, call):
        """What a lock call asks for, as a Lock; None where the run cannot
        tell (a descriptor it does not know, bytes counted from the end of
        the file or from an offset it does not know) or it only asks (F_GETLK)."""
        command = lock_command(call)
        number = fd_of(arg(call, "fd") or "")[0]
        description = self.model.description(call.tid, number)
        if description is None or command in LOCK_QUESTIONS:
            return None
        pid = self.model.process(call.tid).pid
        if command == "flock":
            kind = next((op for op in flags_of(arg(call, "operation"))
                         if op in ("LOCK_SH", "LOCK_EX", "LOCK_UN")), None)
            return Lock(kind, description.name, ("description", description), description,
                        number, pid) if kind else None
        region = region_of(arg(call, "arg"))
        base = 0 if region is not None and region.whence == "SEEK_SET" else \
            description.offset if region is not None and region.whence == "SEEK_CUR" and \
            type(description.offset) is int else None
        if base is None:
            return None
        owner = ("description", description) if command in OFD_LOCKS else ("process", pid)
        return Lock(region.type, description.name, owner, description, number, pid,
                    *region.span(base))

    def in_the_way(self, call):
        """The Locks held that a lock call waits for, or fails for."""
        if not self.held:
            return ()
        wanted = self.wanted(call)
        if wanted is None or wanted.kind in UNLOCKS:
            return ()
        return tuple(lock for lock in self.held if conflicts(lock, wanted))

    def took(self, call):
        """A lock call that succeeded: the Lock it holds now, what it let go
        (an unlock; a lock of another kind over its owner's own), or, an
        F_GETLK, what the kernel answered."""
        if lock_command(call) in LOCK_QUESTIONS:
            return Effect(answer=region_of(arg(call, "arg")))
        wanted = self.wanted(call)
        if wanted is None:
            return Effect()
        let_go = []
        for lock in [lock for lock in self.held if lock.owner == wanted.owner and
                     lock.file == wanted.file and lock.flock == wanted.flock and
                     overlap(lock, wanted)]:
            # Its bytes that the call asks for are let go, or taken anew;
            # those outside stay held.
            self.held.remove(lock)
            let_go.append(lock._replace(first=max(lock.first, wanted.first),
                                        last=None if end(lock) == end(wanted) == EVER else
                                        min(end(lock), end(wanted))))
            if lock.first < wanted.first:
                self.held.append(lock._replace(last=wanted.first - 1))
            if end(lock) > end(wanted):
                self.held.append(lock._replace(first=wanted.last + 1))
        if wanted.kind in UNLOCKS:
            return Effect(let_go=tuple(let_go))
        self.held.append(wanted)
        return Effect(took=wanted, let_go=tuple(lock for lock in let_go
                                                if lock.kind != wanted.kind))

    def closed(self, pid, closed):
        """pid's process closed descriptors (Closed: a close's, a dup's over
        one, close_range's, an exec's): the Locks that lets go of, no
        longer held. Its record locks on each file it closed go; so do the
        locks of a description made in the run that no descriptor refers
        to now."""
        if not self.held:
            return ()
        files = {c.description.name for c in closed if c is not None}
        gone = [c.description for c in closed
                if c is not None and c.last and c.description.origin == "made"]
        return self.let_go(lock for lock in self.held
                           if lock.owner == ("process", pid) and lock.file in files or
                           lock.owner[0] == "description" and lock.owner[1] in gone)

    def ending(self, process):
        """process is ending (its last thread, or exit_group): the Locks that
        lets go of, no longer held: its record locks, and the locks of a
        description made in the run that only its descriptors refer to."""
        if not self.held:
            return ()
        table = process.table
        own = {}  # description -> how many of its refs its table holds, where it is its alone
        if table is not None and table.users <= {process.pid} and table.fds.tables == 1:
            for entry in table.fds.entries.values():
                own[entry.description] = own.get(entry.description, 0) + 1
        return self.let_go(lock for lock in self.held
                           if lock.owner == ("process", process.pid) or
                           lock.owner[0] == "description" and lock.description.origin == "made"
                           and own.get(lock.owner[1]) == lock.owner[1].refs)

    def let_go(self, locks):
        gone = tuple(locks)
        if gone:
            self.held = [lock for lock in self.held if lock not in gone]
        return gone


class Polls:
    """What a poll, a select or an epoll_wait found ready, and what each
    epoll watches (its epoll_ctls), by the data it gives back with each fd."""

    def __init__(self, model):
        self.model = model
        self.epolls = {}  # Description of an epoll -> {its data: the fd watched}

    def watched_by(self, epoll):
        """The fds an epoll watches, in order."""
        return sorted(set(self.epolls.get(epoll, {}).values()) - {None})

    def polled(self, call):
        """What a poll, select or epoll_wait found ready: each fd, its
        description and what it is ready for."""
        ready, tid = [], call.tid
        watched = None
        if call.name.startswith("epoll"):
            watched = self.epolls.get(self.model.description(tid, fd_of(arg(call, "fd"))[0]), {})
        for fd, events in ready_of(call):
            if watched is not None:
                fd = watched.get(fd)  # epoll says only the data it was given with the fd
            words = readiness(events)
            known = [i for i, (f, _, _) in enumerate(ready) if f == fd]
            if known:  # select names an fd once in each set
                f, description, before = ready[known[0]]
                ready[known[0]] = (f, description, before + words)
            else:
                ready.append((fd, self.model.description(tid, fd) if fd is not None else None,
                              words))
        return Effect(ready=tuple(ready))

    def watched(self, call):
        """An epoll_ctl: the fd its epoll now watches (by the data it gives
        back with it), or no longer does."""
        if len(call.args) < 3:
            return Effect()
        epoll = self.model.description(call.tid, fd_of(arg(call, "fd"))[0])
        fd = fd_of(arg(call, "watched"))[0]
        watching = self.epolls.setdefault(epoll, {})
        if arg(call, "op") == "EPOLL_CTL_DEL":
            for data in [d for d, f in watching.items() if f == fd]:
                del watching[data]
            return Effect(watches=(fd, None))
        event = epoll_event(arg(call, "event"))
        if event is None:
            return Effect()
        events, data = event
        watching[data] = fd
        return Effect(watches=(fd, readiness(events)))

"""The orderer: strace's calls, and what each did to the model, told as the
rows of the timeline's story, in the order that tells it.

The Orderer takes the reader's pieces in order. For each call it tells the
model what the call did (through the interpreter), then makes the row that
shows it, in the wording's words: made once, complete, and handed to the
sink, never touched again. A call that strace split is held back until the
next row is due, so that a split with nothing between its two pieces is one
row after all.

Some work is folded by default (show_all shows it call by call):
- the dynamic loader's calls are always left out;
- start-up work, the C library's and an interpreter's own files
  (startup.startup_of), becomes one row in its process's lane, made where
  the process next does something else (Startups);
- a thread's run of rt_sigactions putting signals back to the default (a
  child's before its exec) is one row where it would draw two or more
  (Startups too);
- a search of PATH (execve after execve failing with ENOENT) is one row
  (Execs).

The lines of a new process can come before its parent's fork returns
(vfork, posix_spawn): they wait until the fork has been drawn (Forks).
Signals, handlers and ends have their own parts (Ends, Handlers), and so
do reads and writes just like one before them (HotPath)."""

import os
import sys
from typing import NamedTuple

from .calls import (EXECS, FORKS, HARMLESS, HOT, KILLS, PROBED, READS, SEARCH_GOES_ON, TRACED,
                    WAITS, WRITES, arg, hidden, position)
from .buffers import Buffers
from .interpret import Interpreter
from .rows import (IN_HANDLER, Bytes, Cell, Part, Row, _new, cell, seen_of, seen_of_exit,
                   seen_of_signal)
from .startup import is_interpreter, is_loader, is_loader_call, startup_kind, startup_of
from .strace_text import (Buffered, Call, Exit, Signal, Superseded, arg_shape, brief_call,
                          call_bytes, clone_flags, fd_of, loader_line, path_text, sigaction_of,
                          string_list, told_by_probe, whom)
from .wording import (CHILD_BORN, RETURNS, SIGRETURN, UNFINISHED, Words, arrival_lessons,
                      arrival_parts, back_from, by_thread, carried, child_lane_words,
                      closes_on_exec, dropped_at_exit, errno_parts, exec_args, exec_head,
                      exit_parts, fault_cause, fork_head, held_at_fork, interrupted_words,
                      killed_parts, lost_at_exec, now_running, orphan_words, path_searched,
                      resets_words, resumed_head, search_failed, sender_words, sent_by_words,
                      shares_words, signals_reset, startup_words, stopped_words,
                      thread_ends_words, thread_made, zombie_words)


def program_of(path):
    """The name a program goes by in the drawings: its file's own name, one
    string for all the processes that run it (thousands may run cat)."""
    return sys.intern(os.path.basename(path))


def tid_key(call):
    return call.tid, call.name


# By the table of calls: the pids a wait or a kill names, and the bytes a read
# or a write moved, which two runs of one program do not share.
PIDS_AT = {name: tuple(at for at in (position(name, role) for role in ("tgid", "target", "pid"))
                       if at is not None) for name in WAITS | KILLS}
BYTES_AT = {name: next(at for at in (position(name, role) for role in ("data", "iov", "msg"))
                       if at is not None) for name in READS | WRITES}
# The arguments of a read or a write (the reader's shortest Call, and the hot path's).
FD_AT, DATA_AT, COUNT_AT = (position("read", role) for role in ("fd", "data", "count"))
assert (FD_AT, DATA_AT, COUNT_AT) == tuple(position("write", role)
                                           for role in ("fd", "data", "count"))


def call_sig(call):
    """What a call did, as facts: its name, its arguments but for the bytes
    it moved and the pids it names, its result but for a pid, its errno."""
    name = call.name
    shape = arg_shape(call, PIDS_AT.get(name, ()), BYTES_AT.get(name))
    value = None if name in FORKS or name in WAITS or name == "mmap" else call.value  # (an address)
    return name, shape, value, call.errno


def made_again(was, call):
    """The call a signal interrupted (was), as the kernel made it again
    (restart_syscall, call): its name and arguments, the result of call."""
    return Call(call.tid, was.name, was.args, part=call.part, result=call.result,
                value=call.value, errno=call.errno, reason=call.reason, ts=call.ts,
                dur=call.dur, text=call.text)


class Orderer:
    """Drives the model from strace's pieces and makes the rows (sink(row))."""

    def __init__(self, sink, show_all=False, begin_fds=None, cwd=None, probe=None):
        self.sink = sink
        self.show_all = show_all
        self.interpreter = Interpreter(begin_fds, cwd, probe)
        self.model = self.interpreter.model
        self.words = Words(self.interpreter)
        self.root = None  # the first process's pid
        self.root_failure = None  # the failed execve of COMMAND itself, if it failed
        self.waiting = {}  # tid -> the pieces of a thread not yet born in the model
        self.split = {}  # tid -> the start piece of its call in two pieces
        self.pending = None  # (tid, Row): the first piece of a split call, not yet out
        # Where the kernel's tables are recorded (tables.States.made): told
        # each row as it is made, at its own call, it gives its number
        # (Row.made), whenever the row goes out (some are held back).
        self.numbering = None
        self.blocked = {}  # pid -> how many of its threads are inside a split call (1 or more)
        # The pids of blocked, in order: one tuple for every row made while
        # they stay the same (with thousands blocked, a tuple made for each
        # row was the most of its cost); None once they change.
        self.inside = ()
        self.zombies = {}  # pid -> {pid: None} of its children that have ended, not yet reaped
        self.buffers = Buffers()  # what the programs' stdio buffers held, as the probe says
        self.startups = Startups(self)
        self.forks = Forks(self)
        self.execs = Execs(self)
        self.ends = Ends(self)
        self.restarting = {}  # tid -> the call the kernel is making again after a signal
        self.started = set()  # tids whose split call has its first piece shown
        self.hot = HotPath(self)
        self.handlers = Handlers(self)

    # ------------------------------------------------------------------
    # Pieces in

    def feed(self, piece):
        if type(piece) is Buffered:
            self.buffers.take(piece)  # said where its call comes
            return
        tid = piece.tid
        self.interpreter.new_call()
        if self.model.process(tid) is None and not isinstance(piece, Superseded):
            if self.root is None:
                self.root = tid
                self.interpreter.begin(tid, self.interpreter.begin_fds)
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
            self.end(piece)
        elif isinstance(piece, Signal):
            self.ends.signal(piece)
        # A Superseded piece needs nothing here: the execve it speaks of ends
        # under the leader's pid, and the model drops the other threads then.

    def finish(self):
        """The end of the trace: whatever is held comes out."""
        for tid in list(self.waiting):
            self.orphan(tid)
        for tid in list(self.execs.searching):
            self.execs.end_search(tid)
        for tid in list(self.startups.groups):
            self.startups.flush(tid)
        for pid in list(self.ends.signals):
            self.ends.flush_signal(pid)
        self.flush_pending()

    def end(self, piece):
        """A thread or a process has ended: whatever it had begun or held back
        ends with it, before its end's row."""
        tid = piece.tid
        pid = self.pid_of(tid)
        self.restarting.pop(tid, None)
        self.handlers.inside.pop(tid, None)
        if tid in self.started:
            self.started.discard(tid)
            self.unblock(pid)
        if tid in self.execs.searching:
            self.execs.end_search(tid)
        if tid in self.startups.groups:
            self.startups.flush(tid)
        if tid == pid and self.blocked.pop(pid, None) is not None:
            self.inside = None
            if self.pending is not None and self.pid_of(self.pending[0]) == pid:
                self.flush_pending()
        self.ends.exit(piece)
        for thread in [t for t in self.split if self.model.process(t) is None]:
            self.split.pop(thread, None)

    def orphan(self, tid):
        """A process whose birth the trace never showed."""
        pieces = self.waiting.pop(tid)
        self.interpreter.begin(tid)
        for piece in pieces:
            self.feed(piece)

    # ------------------------------------------------------------------
    # Rows out

    def pid_of(self, tid):
        return self.model.process(tid).pid

    def row(self, tid, c, of=None, sig=None, facts=None, **fields):
        """A Row of cell c in tid's lane, every other process inside a split
        call shown blocked; of: the Call, Exit or Signal it shows, whose facts
        it carries (sig: what it did, where of does not say it all)."""
        pid = self.pid_of(tid)
        blocked = self.blocked_besides(pid)
        if facts is not None:
            pass
        elif type(of) is Call:
            facts = {"touched": tuple(self.interpreter.touched), "call": of.name, "value": of.value,
                     "errno": of.errno, "sig": (sig, *call_sig(of))}
        elif type(of) is Exit:  # how it ended
            facts = {"sig": ("Exit", sig, of.code, of.signal, of.core)}
        elif of is not None:  # a Signal: its name, its code and whether it has a sender
            facts = {"sig": ("Signal", sig, of.name, of.code, of.sender is not None)}
        else:
            facts = {"sig": sig} if sig is not None else {}
        handlers = self.handlers
        if handlers.inside and tid in handlers.inside and "handler" not in fields:
            c = handlers.made(tid, pid, c, fields)
        row = Row(pid, c, tid=tid if tid != pid else None, blocked=blocked,
                  shares=self.interpreter.sharing, **facts, **fields)
        return row if self.numbering is None else row._replace(made=self.numbering(row))

    def skip(self, tid, text, ts=None):
        """Whether a call strace printed whole need not be read further (Reader's
        skip), told from its text alone: the loader's (most of a short
        program's lines; what they tell of the working directory is kept), a
        start-up call of the common shapes (folded here), or a handler's
        return with nothing to show."""
        cwd = loader_line(text)
        if cwd is None:
            if not text.startswith("rt_sigreturn("):
                return not self.show_all and self.startups.briefly(tid, text, ts)
            return self.handlers.returns_unseen(tid)
        if cwd and self.model.process(tid) is not None:
            self.interpreter.cwd[self.pid_of(tid)] = cwd
        return True

    def block(self, pid):
        """A call of pid's is shown as not returned."""
        if pid not in self.blocked:
            self.inside = None
        self.blocked[pid] = self.blocked.get(pid, 0) + 1

    def unblock(self, pid):
        """One call of pid's that was shown as not returned has returned."""
        left = self.blocked.get(pid, 1) - 1
        if left > 0:
            self.blocked[pid] = left
        elif self.blocked.pop(pid, None) is not None:
            self.inside = None

    def blocked_besides(self, pid):
        """The pids, but pid, inside a call shown as not returned, in order."""
        if self.inside is None:
            self.inside = tuple(sorted(self.blocked))
        if pid not in self.blocked:
            return self.inside
        return tuple(p for p in self.inside if p != pid)

    def emit(self, row):
        self.flush_pending()
        self.put(row)

    def put(self, row):
        if self.startups.held:  # a start-up row comes before it: it waits
            self.startups.hold(row)
        else:
            self.sink(row)

    def flush_pending(self):
        if self.pending is not None:
            row, self.pending = self.pending[1], None
            self.put(row)

    def before(self, tid):
        """Whatever tid's process has held back comes out before its next row."""
        pid = self.pid_of(tid)
        if tid in self.startups.groups:
            self.startups.flush(tid)
        if pid in self.ends.signals:
            self.ends.flush_signal(pid)

    # ------------------------------------------------------------------
    # Calls

    def call(self, call):
        tid = call.tid
        if call.name in HOT and self.hot.repeat(call):
            return
        where = arg(call, "dir")  # a path from where the process works names the directory
        if where is not None and where.startswith("AT_FDCWD<"):
            self.interpreter.cwd[self.pid_of(tid)] = fd_of(where)[1].name
        if call.name not in TRACED and not (call.name in PROBED and told_by_probe(call)) or \
                is_loader_call(call):
            if call.part != "start":
                self.split.pop(tid, None)
            return
        if self.buffers.started and startup_of(call) is None:
            # The program's own call (not the C library's start-up work, which
            # a library's constructor may do before the probe's): its probe
            # would have spoken.
            self.buffers.look(self.pid_of(tid))
        if call.name == "rt_sigreturn":
            if call.part != "start":
                self.before(tid)
                self.handlers.sigreturn(call)
            return
        if call.name in ("exit", "exit_group"):
            self.exiting(call)
            return  # shown by the end that follows
        restarted = False
        if call.name == "restart_syscall":  # the kernel goes on with a call a signal stopped
            if tid not in self.restarting:
                return
            call = made_again(self.restarting[tid], call)
        if tid in self.restarting:
            restarted = self.restarting[tid].name == call.name
            if not restarted:
                self.interrupted(tid)
            self.restarting.pop(tid, None)
        kind = None if self.show_all else startup_of(call)
        if kind is None and call.name == "rt_sigaction" and not self.show_all:
            if self.startups.starting(tid):
                kind = "signals"  # an interpreter sets its own as it starts
            elif self.startups.resets(call):
                kind = RESETS
        if call.part == "start":
            self.split[tid] = (call, kind)
            if kind is not None:
                self.startups.group(tid, resets=kind is RESETS)  # its row stands where it began
            if restarted:
                self.restarting[tid] = call  # the same call again: its start is shown
            elif kind is None and not self.unseen(call) and call.name not in EXECS:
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
        if kind is RESETS and not call.errno:
            self.startups.reset(call)
            return
        if kind is not None and kind is not RESETS:
            self.startups.fold(call, kind)
            return
        if call.name == "munmap" and not self.interpreter.unmaps_shared(call):
            return  # the probe tells where it cannot tell the range from a shared one
        if tid not in self.started and self.unseen(call):  # (a start shown: so is its end)
            if not call.errno:
                self.interpreter.effect(call)
            return
        if tid in self.execs.searching and not (call.name in EXECS and
                                                self.execs.same_search(call)):
            self.execs.end_search(tid)
        self.before(tid)
        self.whole(call, ends_split=restarted)

    def unseen(self, call):
        """Whether a call is traced for what it does and left out of the rows
        (never with show_all): those of calls.hidden, and an rt_sigaction or
        a getppid that changes or tells nothing (Interpreter.changes_nothing)."""
        if self.show_all:
            return False
        return hidden(call) or call.name in ("rt_sigaction", "getppid") and not call.errno and \
            self.interpreter.changes_nothing(call)

    def exiting(self, call):
        """An exit_group, or an exit: its row is the end that follows, but
        for the first thread's exit while others go on (pthread_exit)."""
        tid = call.tid
        process = self.model.process(tid)
        if call.name == "exit_group":
            self.ends.exiting[process.pid] = (tid, call)
        elif tid == process.pid and len(process.threads) > 1:
            self.before(tid)
            self.emit(self.row(tid, cell(*thread_ends_words(tid, first=True), style="muted"),
                               kind="thread", sig=("first thread ends",),
                               seen=((call.text, call.ts, 0, call.name, None),)))

    def start_row(self, call):
        """The first piece of a split call, held until the next row is due."""
        self.before(call.tid)
        pid = self.pid_of(call.tid)
        head = self.head(call)
        data = call_bytes(call) if call.name in WRITES else None
        token = None
        if call.name in ("write", "writev") and call.args:
            token = self.interpreter.prewrite(call)
        if data is not None and data[0]:
            head.append(Part(data, 1, "data"))
        lessons = self.words.in_the_way(call, waits=True)
        row = self.row(call.tid, cell(*head, UNFINISHED), of=call, kind="start",
                       seen=((call.text + " <unfinished ...>", call.ts, None, call.name, None),),
                       token=token, **({"lessons": lessons} if lessons else {}))
        self.flush_pending()
        self.pending = (call.tid, row)
        self.started.add(call.tid)
        self.block(pid)

    def whole(self, call, ends_split=False):
        """A call that has returned (or, as exit_group, never will); ends_split:
        it ends a call shown split though strace printed it whole (the kernel
        made it again after a signal)."""
        tid = call.tid
        pid = self.pid_of(tid)
        resumed = False
        if (call.part == "end" or ends_split) and (call.exec_from or tid) in self.started:
            self.started.discard(call.exec_from or tid)
            self.unblock(pid)
            if self.pending is not None and self.pending[0] == (call.exec_from or tid):
                self.pending = None  # nothing came between: one row after all
            else:
                resumed = True
        if call.name in FORKS:
            self.forks.fork(call, resumed)
        elif call.name in EXECS:
            self.execs.execve(call, resumed)
        else:
            self.plain(call, resumed)

    # ------------------------------------------------------------------
    # What a call does and how it reads

    def head(self, call):
        """What a call was asked to do, as parts; the descriptors it names
        told to the model first."""
        self.interpreter.uses(call)
        return self.words.head(call)

    def plain(self, call, resumed, out=None):
        """Every call but fork and execve: its row to out (emit, unless given);
        the Effect of one that succeeded."""
        out = out or self.emit
        interpreter = self.interpreter
        signal = arg(call, "signal") if call.name in KILLS else None
        target = whom(arg(call, "target")) if signal is not None else None
        if target is not None and not call.errno:
            interpreter.signals.killed(call, target)
        head = [resumed_head(call.name)] if resumed else self.head(call)
        if call.errno and call.errno.startswith("ERESTART"):
            # A signal came in the middle; the kernel restarts the call, or
            # the program sees EINTR.
            c = cell(*head, *interrupted_words(), style="muted")
            out(self.row(call.tid, c, of=call, kind="end" if resumed else "call",
                         seen=seen_of(call)))
            return None
        if call.errno:
            interpreter.failed(call)
            c = cell(*head, RETURNS, *errno_parts(call), style="error")
            lessons = self.words.in_the_way(call)
            out(self.row(call.tid, c, of=call, kind="end" if resumed else "call",
                         seen=seen_of(call), **({"lessons": lessons} if lessons else {})))
            return None
        prewritten = interpreter.prewritten.pop(call.tid, None) \
            if call.name in ("write", "writev") else None
        token = interpreter.token() if prewritten is None else prewritten[0]
        effect = interpreter.effect(call, token, prewritten)
        result, style = self.words.result(call, effect)
        lessons = self.words.lessons(effect)
        fields = {"token": token}
        if effect.offsets:
            fields["offsets"] = effect.offsets
        if effect.flows:
            fields["flows"] = effect.flows
        if effect.reaped is not None:
            fields["reaped"] = effect.reaped
            self.zombies.get(self.pid_of(call.tid), {}).pop(effect.reaped, None)
        if target is not None and target.group is None and target.pidfd is None and \
                target.pid.isdigit():  # a kill of one process by its pid
            fields["signal"] = (int(target.pid), signal)
        parts = [*head, RETURNS, *result]
        data = call_bytes(call) if (call.name in WRITES or call.name in READS) else None
        if data is not None and data[0]:
            parts.append(Part(data, 1, "data"))
            if self.buffers.copied and call.name in WRITES:
                held = self.buffers.written(self.pid_of(call.tid), fd_of(arg(call, "fd"))[0],
                                            data[0])
                if held is not None:  # its first bytes are the fork's copy
                    lessons += (carried(held),)
                    fields["buffers"] = (("carried", held),)
        if lessons:
            fields["lessons"] = lessons
        row = self.row(call.tid, cell(*parts, style=style), of=call,
                       kind="end" if resumed else "call", seen=seen_of(call), **fields)
        out(row)
        if call.name in HOT and not resumed and style is None and call.part == "whole" and \
                not lessons and not any(d.kind == "socket" for d in row.touched):
            # (a socket's bytes flow)
            self.hot.remember(call, cell(*head, RETURNS, *result), row)
        return effect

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
            head = [resumed_head(call.name)]
        self.emit(self.row(tid, cell(*head, *interrupted_words(keep=8), style="muted"),
                           of=call, kind="end", seen=seen_of(call)))

    # ------------------------------------------------------------------
    # For the drawings

    def name_of(self, description):
        """A description's name in a few words, files relative to where the run began."""
        return self.words.name_of(description, self.root)

    def far_path(self, description):
        """The whole path of a file the rows name short, else None (Words.far_path)."""
        return self.words.far_path(description, self.root)


HOLD = 20000  # rows held at most behind a start-up row not yet made
RESETS = "signal resets"  # the kind of an rt_sigaction in its thread's run of them (Startups)


class Place(NamedTuple):
    """Where a start-up row goes, held until its calls are over."""
    tid: int
    blocked: tuple


class HotPath:
    """Reads and writes just like one before them, on the same description
    (a program's loop of small reads and writes makes most of a trace): the
    same cell but for their bytes, and what they did to the model, made the
    short way, without the interpreter's and the wording's work."""

    def __init__(self, orderer):
        self.orderer = orderer
        self.shapes = {}  # the shape of a read or write -> what repeat needs to repeat it

    def remember(self, call, head_cell, row):
        """A read or write drawn the long way (head_cell: its cell but for its
        bytes): the next of the same shape goes the short way."""
        args = call.args
        number = fd_of(args[FD_AT])[0]
        if len(self.shapes) > 1024:  # the shapes of calls long gone
            self.shapes.clear()
        self.shapes[(tid_key(call), args[FD_AT], args[COUNT_AT], call.result)] = (
            number, self.orderer.model.description(call.tid, number), head_cell.parts, row.sig)

    def repeat(self, call):
        """Whether call is a read or write just like one before it, its row
        made here: where nothing is held back that its row would have to
        wait for or come after."""
        if call.part != "whole" or call.errno or len(call.args) < 3:
            return False
        args = call.args
        hot = self.shapes.get((tid_key(call), args[FD_AT], args[COUNT_AT], call.result))
        orderer = self.orderer
        if hot is None or orderer.pending is not None:
            return False
        number, description, parts, sig = hot
        tid = call.tid
        if orderer.model.description(tid, number) is not description or \
                tid in orderer.startups.groups or tid in orderer.execs.searching or \
                orderer.ends.signals or tid in orderer.restarting or orderer.buffers.copied or \
                orderer.buffers.started:
            return False
        interpreter = orderer.interpreter
        token = interpreter.token()
        moved = interpreter.moved(tid, number, call.value, call.name == "write", token)
        fields = {"token": token}
        if description.has_offset:
            fields["offsets"] = ((description, moved.offset),)
        if moved.taken:
            fields["flows"] = moved.taken
        token = args[DATA_AT]
        if len(token) > 2:  # not ""
            parts = parts + (_new(Part, (Bytes(token), 1, "data", None)),)
        interpreter.sharing = number > 2 and description.shared
        orderer.put(orderer.row(tid, _new(Cell, (parts, None)), seen=seen_of(call), facts={
            "touched": (description,), "call": call.name, "value": call.value, "sig": sig},
            **fields))
        return True


class Handlers:
    """Signal handlers as they run: the calls a thread makes from a signal's
    arrival to its rt_sigreturn are the handler's (marked IN_HANDLER), and
    the arrival's row comes out with the handler's first call, or as the
    handler returns having made none."""

    def __init__(self, orderer):
        self.orderer = orderer
        # tid -> [signal, the Row of its arrival while not yet out, whether a wait shows
        # it] of each handler it is inside, the innermost last
        self.inside = {}

    def made(self, tid, pid, c, fields):
        """The cell c of a row that tid's innermost handler made, marked so;
        its arrival's row comes out first if it is not out yet."""
        inside = self.inside[tid][-1]
        fields["handler"] = inside[0]
        c = _new(Cell, ((_new(Part, (IN_HANDLER, 9, "text", "muted")),) + c.parts, c.style))
        if inside[1] is not None:  # the handler's first call: its arrival comes out first
            arrival, inside[1] = inside[1], None
            if type(arrival) is Signal:  # one a wait shows: made only now it is needed
                arrival = self.orderer.ends.arrival(pid, arrival, "handler")
            self.orderer.emit(arrival)
        return c

    def returns_unseen(self, tid):
        """Whether a handler's return need not be read: where the run did not
        see the handler begin, or it is one a wait shows, that made no call."""
        inside = self.inside.get(tid)
        if inside and inside[-1][2] and inside[-1][1] is not None:
            inside.pop()
            if not inside:
                del self.inside[tid]
            return True
        return not inside

    def replaced(self, *tids):
        """An exec has replaced the program: the handlers its threads were
        inside are gone with it."""
        for tid in tids:
            self.inside.pop(tid, None)

    def handle(self, piece, arrival, shown_by_wait=False):
        """A handler runs: what the thread does next, up to its rt_sigreturn,
        is the handler's. Its arrival's row comes out with the handler's first
        call, or as the handler returns having made none (unless a wait
        shows the signal: then the handler shows nothing)."""
        self.inside.setdefault(piece.tid, []).append([piece.name, arrival or piece, shown_by_wait])

    def sigreturn(self, call):
        """A handler returns: the calls that follow are the program's own
        again. A handler that made no call shows as its signal's arrival
        alone; one the run did not see begin shows nothing."""
        orderer = self.orderer
        inside = self.inside.get(call.tid)
        if not inside:
            return
        signal, arrival, shown_by_wait = inside.pop()
        if not inside:
            del self.inside[call.tid]
        if arrival is not None:
            if not shown_by_wait:
                orderer.emit(arrival)
            return
        orderer.emit(orderer.row(call.tid, cell(SIGRETURN, style="muted"), of=call,
                                 seen=seen_of(call), handler=signal,
                                 lessons=(back_from(signal),)))


class Group:
    """What a thread holds back to fold into one row: its calls, each as
    strace printed it (seen), and where the row goes (place); for start-up
    work the kinds it was of, for a run of signal resets (resets, None for
    start-up) each call's disposition (the Effect's) and the row it would
    have drawn alone (None for one left out)."""
    __slots__ = ("count", "kinds", "seen", "place", "resets")

    def __init__(self, place, resets=None):
        self.count = 0
        self.kinds = set()
        self.seen = []
        self.place = place
        self.resets = resets


class Startups:
    """Start-up work (startup.startup_of), folded into one row in its
    process's lane: the row stands where the work began, and is made once
    the process does something else; the rows that come meanwhile wait
    behind its place (held), HOLD of them at most.

    A thread's run of signal resets (rt_sigactions putting signals back to
    the default, as a shell's child, make's and posix_spawn's do before
    their exec; the ignored and the asked among them) is held back the same
    way, and is one row where it would have drawn two or more."""

    def __init__(self, orderer):
        self.orderer = orderer
        self.groups = {}  # tid -> its Group of start-up work or of signal resets not yet shown
        self.held = []  # rows out after the first call of a group not yet shown (Place)

    def briefly(self, tid, text, ts):
        """Whether a call strace printed whole is start-up work of the common
        shapes (an open, read, close... of a start-up file), folded at once
        without the whole of reading it: start-up makes half the calls of a
        run of short programs."""
        brief = brief_call(text) if text[:1] in "orclpf" else None
        orderer = self.orderer
        if brief is None or tid in orderer.restarting or tid in orderer.split:
            return False
        kind = startup_kind(brief.path) or (startup_kind(brief.target) if brief.target else None)
        if kind is None or is_loader(brief.path) or orderer.model.process(tid) is None:
            return False
        if brief.cwd:
            orderer.interpreter.cwd[orderer.pid_of(tid)] = brief.cwd
        orderer.interpreter.briefly(tid, brief)
        self.count(tid, kind, (brief.text, ts, brief.dur, brief.name, brief.result))
        return True

    def fold(self, call, kind):
        """Start-up work: it changes the model as any call does, and counts."""
        if not call.errno:
            self.orderer.interpreter.uses(call)
            self.orderer.interpreter.effect(call)
        self.count(call.tid, kind, seen_of(call)[0])

    def count(self, tid, kind, seen):
        """One more call of tid's start-up, of kind, as strace printed it (seen)."""
        group = self.group(tid)
        group.count += 1
        group.kinds.add(kind)
        group.seen.append(seen)

    def starting(self, tid):
        """Whether tid's start-up work is held back (as a group, begun)."""
        group = self.groups.get(tid)
        return group is not None and group.resets is None

    def resets(self, call):
        """Whether call goes in its thread's run of signal resets: an
        rt_sigaction that puts a signal back to the default or only asks
        (either begins a run), or, in a run begun, one that ignores a signal
        (posix_spawn's child ignores the C library's own)."""
        if call.errno or len(call.args) < 2:
            return False
        asked = arg(call, "action")
        if asked == "NULL":
            return True
        new = sigaction_of(asked)
        if new is None or new[0] == "handler":
            return False
        group = self.groups.get(call.tid)
        return new[0] == "default" or group is not None and group.resets is not None

    def reset(self, call):
        """A call of its thread's run of signal resets: it changes the model
        as any call does and counts, and the row it would draw alone is
        kept, for a run too short to fold."""
        orderer = self.orderer
        group = self.group(call.tid, resets=True)
        group.count += 1
        group.seen.append(seen_of(call)[0])
        if orderer.unseen(call):
            group.resets.append((orderer.interpreter.effect(call).disposition, None))
        else:
            rows = []
            effect = orderer.plain(call, False, out=rows.append)
            group.resets.append((effect.disposition, rows[0]))

    def group(self, tid, resets=False):
        """tid's start-up work (resets: its run of signal resets) not yet
        shown; begun, its row's place is here, and a group of the other
        kind is over."""
        group = self.groups.get(tid)
        if group is not None and (group.resets is not None) != resets:
            self.flush(tid)
            group = None
        if group is None:
            orderer = self.orderer
            orderer.flush_pending()
            pid = orderer.pid_of(tid)
            place = Place(tid, orderer.blocked_besides(pid))
            self.held.append(place)
            group = self.groups[tid] = Group(place, [] if resets else None)
        return group

    def flush(self, tid):
        """A group's rows, made once its calls are over, into the place of its first."""
        group = self.groups.pop(tid)
        orderer = self.orderer
        orderer.flush_pending()
        place = group.place
        at = next(i for i, item in enumerate(self.held) if item is place)
        if orderer.model.process(tid) is None or not group.count:
            rows = []
        elif group.resets is not None:
            rows = self.resets_rows(tid, group)
        else:
            c = cell(*startup_words(group.count, group.kinds), style="muted")
            rows = [orderer.row(tid, c, kind="startup",
                                sig=("startup", group.count, tuple(sorted(group.kinds))),
                                seen=tuple(group.seen))._replace(blocked=place.blocked)]
        self.held[at:at + 1] = rows
        if at == 0:
            self.release()

    def resets_rows(self, tid, group):
        """A run of signal resets: the one row that folds it, or, where it
        would draw fewer than two, the row it would (or none)."""
        alone = [row for _, row in group.resets if row is not None]
        if len(alone) < 2:
            return alone
        done = tuple(d for d, _ in group.resets if d is not None)
        c = cell(*resets_words(group.count, done), style="muted")
        return [self.orderer.row(tid, c, kind="resets", sig=("resets", group.count, done),
                                 seen=tuple(group.seen))._replace(blocked=group.place.blocked)]

    def hold(self, row):
        """A row that comes after a group's row not yet made: it waits."""
        self.held.append(row)
        if len(self.held) > HOLD:
            self.flush(next(p for p in self.held if type(p) is Place).tid)

    def release(self):
        """The held rows out, up to the first group's row not yet made."""
        count = 0
        for item in self.held:
            if type(item) is Place:
                break
            self.orderer.sink(item)
            count += 1
        del self.held[:count]


class Forks:
    """A process's fork, vfork or clone, for the orderer: the parent's row,
    and the child's first cell (what it starts with); a thread's; the rows
    of a child that acted before its parent's fork returned (a vfork), which
    come first."""

    def __init__(self, orderer):
        self.orderer = orderer

    def fork(self, call, resumed):
        orderer = self.orderer
        tid, value = call.tid, call.value
        head = [fork_head(call, resumed=True)] if resumed else orderer.head(call)
        if call.errno or value is None or value <= 0:
            c = cell(*head, RETURNS, *(errno_parts(call) if call.errno else
                                       [(call.result or "?", 9)]), style="error")
            orderer.emit(orderer.row(tid, c, of=call, kind="end" if resumed else "call",
                               seen=seen_of(call)))
            return
        flags = clone_flags(call) if call.name.startswith("clone") else ""
        seen = seen_of(call)
        waiting = orderer.waiting.pop(value, [])
        if "CLONE_THREAD" in flags:
            orderer.interpreter.forked(call, share_table=False, thread=True)
            c = cell(*head, RETURNS, thread_made(value), style="link")
            orderer.emit(orderer.row(tid, c, of=call, kind="thread", seen=seen))
        else:
            parent = orderer.pid_of(tid)
            child = orderer.interpreter.forked(call, "CLONE_FILES" in flags, thread=False)
            held = orderer.buffers.forked(tid, parent, value)
            if held:  # a row of its lesson alone
                orderer.emit(orderer.row(tid, cell(), kind="buffer",
                                   sig=("buffer",) + tuple((h.stream, h.count) for h in held),
                                   buffers=tuple(("copied at fork", h) for h in held),
                                   lessons=(held_at_fork(held),)))
            mappings = len(child.memory.mappings)
            child_cell = cell(*child_lane_words(value, child.fd_numbers(), "CLONE_FILES" in flags,
                                                child.dispositions), style="link")
            shared = shares_words(mappings)
            born = (value, child_cell, (shared,) if shared else ())
            shares = ("shares", mappings) if mappings else None  # a fact of the fork's
            whole = orderer.row(tid, cell(*head, RETURNS, (str(value), 9), style="link"),
                             of=call, kind="fork", child=born, seen=seen,
                             sig=shares)
            if waiting:
                # The child acted before its parent's fork returned (a vfork):
                # it is born first, and where its rows come before the
                # parent's return, that return is a row of its own after them.
                row = orderer.row(tid, cell(*head, CHILD_BORN if resumed else UNFINISHED,
                                         style="link"), of=call, kind="fork",
                               child=born,
                               seen=seen, sig=shares)
                orderer.flush_pending()
                orderer.pending = (tid, row)
                orderer.block(parent)
                for piece in waiting:
                    orderer.feed(piece)
                exec_start = orderer.split.get(value, (None, None))[0]
                if exec_start is not None and exec_start.name in EXECS:
                    # The child is inside its execve as its parent goes on: a
                    # vfork's parent waits for just that.
                    orderer.start_row(exec_start)
                orderer.unblock(parent)
                if orderer.pending is not None and orderer.pending[1] is row:
                    orderer.pending = None  # the child showed nothing: one row after all
                    orderer.emit(whole)
                else:
                    orderer.emit(orderer.row(tid, cell(fork_head(call, resumed=True), RETURNS,
                                                 (str(value), 9), style="link"), of=call,
                                                 kind="forked"))
                return
            orderer.emit(whole)
        for piece in waiting:
            orderer.feed(piece)


class Execs:
    """A process's execve, and the search of PATH before it (execve after
    execve failing with ENOENT: one row), for the orderer."""

    def __init__(self, orderer):
        self.orderer = orderer
        self.searching = {}  # tid -> the failed execve Calls of a PATH search

    def execve(self, call, resumed=False):
        tid = call.tid
        succeeded = call.exec_from is not None or (call.value == 0 and not call.errno)
        path = path_text(arg(call, "path")) or "?"
        if not succeeded and self.orderer.pid_of(tid) == self.orderer.root and \
                self.orderer.model.process(tid).started_as is None:
            self.orderer.root_failure = call  # COMMAND itself cannot be run
        if not succeeded and call.errno in SEARCH_GOES_ON:
            self.searching.setdefault(tid, []).append(call)
            if resumed:  # its start is shown: so is its end; the search goes on
                self.orderer.emit(self.orderer.row(
                    tid, cell(resumed_head(call.name), RETURNS, *errno_parts(call),
                              style="error"), of=call, kind="end", seen=seen_of(call)))
            return
        if resumed:
            tries = self.searching.pop(tid, [])
            c = cell(resumed_head(call.name), path_searched(tries, path, succeeded), RETURNS,
                     *(errno_parts(call) if not succeeded else [now_running(path, resumed=True)]),
                     style="error" if not succeeded else "link")
            lessons = ()
            if succeeded:
                closed = self.orderer.interpreter.exec(tid, program_of(path))
                if closed:
                    c = cell(*c.parts, *closes_on_exec(closed), style="link")
                lessons = self.reset_lessons() + \
                    (self.let_go_lessons(tid, closed) if closed else ())
            lost = self.lost(call, succeeded, path)
            self.orderer.emit(self.orderer.row(tid, c, of=call, sig=len(tries),
                               kind="exec" if succeeded else "end", seen=seen_of(call),
                               buffers=tuple(("lost at exec", h) for h in lost),
                               lessons=lessons + lost_at_exec(lost),
                               became=program_of(path) if succeeded else None))
            if succeeded:
                self.started_up(call, path)
            return
        tries = self.searching.pop(tid, [])
        self.orderer.before(tid)
        pid = self.orderer.pid_of(tid)
        closed = []
        if succeeded:
            closed = self.orderer.interpreter.exec(tid, program_of(path))
        # What goes first: the PATH count, then "→ now NAME" (the name is
        # drawn already), then the directory, then the arguments; the
        # program's own name and its arguments are the lesson.
        parts = [*exec_head(path, bare=bool(tries)), *exec_args(string_list(arg(call, "argv"))[1:]),
                 path_searched(tries, path, succeeded)]
        if call.exec_from is not None and call.exec_from != pid:
            parts.append(by_thread(call.exec_from))
        seen = seen_of(*tries, call)
        if succeeded:
            parts.append(now_running(path))
            if closed:
                parts += closes_on_exec(closed)
            lost = self.lost(call, succeeded, path)
            lessons = self.reset_lessons() + \
                (self.let_go_lessons(tid, closed) if closed else ()) + lost_at_exec(lost)
            c = cell(*parts, style="link")
        else:
            lost = lessons = ()
            parts += [RETURNS, *errno_parts(call)]
            c = cell(*parts, style="error")
        self.orderer.emit(self.orderer.row(tid, c, of=call, sig=len(tries), kind="exec", seen=seen,
                           buffers=tuple(("lost at exec", h) for h in lost), lessons=lessons,
                           became=program_of(path) if succeeded else None))
        if succeeded:
            self.started_up(call, path)

    def started_up(self, call, path):
        """A new program has begun. A handler that made the exec is gone with
        the old program (no rt_sigreturn comes): what follows is the new
        one's own. An interpreter: what it does with signals before anything
        else is its start-up (an empty group, folded into as start-up is)."""
        tid = call.tid
        self.orderer.handlers.replaced(tid, call.exec_from)
        if is_interpreter(path) and not self.orderer.show_all:
            self.orderer.startups.group(tid)

    def let_go_lessons(self, tid, closed):
        """The locks the closes of an execve that succeeded let go."""
        orderer = self.orderer
        return orderer.words.let_go_named(orderer.interpreter.locks.exec_let_go,
                                          orderer.pid_of(tid), tuple(c.fd for c in closed if c))

    def reset_lessons(self):
        """What an execve that succeeded did to signals, as lessons."""
        return signals_reset(*self.orderer.interpreter.signals.exec_reset)

    def lost(self, call, succeeded, path):
        """What the execve lost of its program's stdio buffers, as the probe said."""
        tid = call.exec_from or call.tid
        pid = self.orderer.pid_of(call.tid)
        if not path.startswith("/"):  # as the process named it, from where it was
            path = os.path.join(self.orderer.interpreter.cwd.get(pid) or "", path)
        return self.orderer.buffers.executed(tid, pid, succeeded, program_of(path), path)

    def end_search(self, tid):
        """A PATH search that found nothing: one row for it."""
        tries = self.searching.pop(tid)
        if self.orderer.model.process(tid) is None:
            return
        last = tries[-1]
        path = path_text(arg(last, "path")) or "?"
        errnos = [t.errno for t in tries]
        errno = "EACCES" if "EACCES" in errnos else last.errno
        reason = next(t.reason for t in tries if t.errno == errno)
        c = cell(*search_failed(path, len(tries), errno, reason), style="error")
        self.orderer.before(tid)
        self.orderer.emit(self.orderer.row(tid, c, of=last, sig=("search", len(tries)), kind="exec",
                           seen=seen_of(*tries)))

    def same_search(self, call):
        tries = self.searching[call.tid]
        return os.path.basename(path_text(arg(call, "path")) or "") == \
            os.path.basename(path_text(arg(tries[0], "path")) or "")


class Ends:
    """Signals as they arrive, and the ends of threads and processes, for the
    orderer: a signal that may end its process is held until the process
    goes on (then it arrived) or ends (then it ended it)."""

    def __init__(self, orderer):
        self.orderer = orderer
        self.signals = {}  # pid -> the Signal delivered and not yet shown
        self.exiting = {}  # pid -> (the thread that called exit_group, its call)

    def signal(self, piece):
        pid = self.orderer.pid_of(piece.tid)
        how = self.orderer.model.process(piece.tid).dispositions.get(piece.name, (None,))[0]
        if piece.name == "SIGCHLD":
            waiting = self.orderer.split.get(piece.tid, (None,))[0]
            if piece.sender in self.orderer.interpreter.reaped_children or (
                    waiting is not None and waiting.name in WAITS):
                if how == "handler":  # shown only if the handler does something
                    self.orderer.handlers.handle(piece, None, shown_by_wait=True)
                return  # a wait shows it, that has returned or is about to
        if pid in self.signals:
            self.flush_signal(pid)
        if piece.code == "stopped":
            stopped = cell(*stopped_words(piece.name), style="error")
            self.orderer.emit(self.orderer.row(piece.tid, stopped, of=piece, kind="signal",
                                             seen=seen_of_signal(piece)))
            return
        self.signals[pid] = piece
        if piece.name in HARMLESS or how in ("handler", "ignore"):
            self.flush_signal(pid)  # it cannot end the process: no reason to wait and see

    def flush_signal(self, pid):
        """A signal that did not end its process: it arrived, and the process
        went on (a handler ran, or it was ignored or stopped the process)."""
        piece = self.signals.pop(pid)
        process = self.orderer.model.process(piece.tid)
        if process is None:
            return
        how = process.dispositions.get(piece.name, (None,))[0]
        row = self.arrival(pid, piece, how)
        if how == "handler":
            self.orderer.handlers.handle(piece, row)
        else:
            self.orderer.emit(row)

    def arrival(self, pid, piece, how):
        """The row of a signal's arrival."""
        c = cell(*arrival_parts(piece.name, self.sender_text(pid, piece), how),
                 style="muted" if piece.name == "SIGCHLD" or how == "ignore" else "error")
        return self.orderer.row(piece.tid, c, of=piece, kind="signal", sig=how,
                                seen=seen_of_signal(piece), signal=(piece.sender, piece.name),
                                lessons=arrival_lessons(fault_cause(piece), how))

    def sender_text(self, pid, piece):
        """Who sent a signal delivered to pid's process, in words."""
        return sender_words(piece, piece.sender == pid,
                            piece.sender in self.orderer.model.processes)

    def exit(self, piece):
        """The row of a thread's or a process's end."""
        tid = piece.tid
        pid = self.orderer.pid_of(tid)
        if tid != pid:
            self.orderer.emit(self.orderer.row(tid, cell(*thread_ends_words(tid), style="muted"),
                                               of=piece, kind="thread", seen=seen_of_exit(piece)))
            self.orderer.interpreter.end(piece)
            return
        dropped = ()  # what _exit dropped of the buffers
        lessons = ()
        delivered = self.signals.pop(pid, None)
        signal = None
        if piece.signal:
            signal = (delivered.sender if delivered is not None and
                      delivered.name == piece.signal else None, piece.signal)
            sender = ""
            if delivered is not None and delivered.name == piece.signal:
                sender = self.sender_text(pid, delivered)
            elif (pid, piece.signal) in self.orderer.interpreter.signals.sent:
                by = self.orderer.interpreter.signals.sent[(pid, piece.signal)]
                sender = sent_by_words(by, by == pid)
                signal = (by, piece.signal)
            cause = fault_cause(delivered) if delivered is not None and \
                delivered.name == piece.signal else None
            lessons = (cause,) if cause else ()
            c = cell(*killed_parts(piece, sender), style="error")
        else:
            if delivered is not None:
                self.signals[pid] = delivered
                self.flush_signal(pid)
            by = self.exiting.get(pid, (pid, None))[0]
            dropped = self.orderer.buffers.exited(by, pid)
            lessons = dropped_at_exit(dropped)
            c = cell(*exit_parts(piece.code, by if by != pid else None), style="exit")
        self.orderer.buffers.ended(pid)
        exiting = self.exiting.pop(pid, (None, None))[1]
        seen = ((exiting.text, exiting.ts, 0, exiting.name, None),) \
            if exiting is not None and not piece.signal else ()
        process = self.orderer.model.processes.get(pid)
        let_go = self.orderer.interpreter.locks.ending(process) if process is not None else ()
        words, zombie = self.zombie(pid, piece)
        lessons += self.orderer.words.let_go_named(let_go, pid)
        self.orderer.emit(self.orderer.row(tid, c, of=piece, kind="exit",
                                           seen=seen + seen_of_exit(piece),
                                           signal=signal, zombie=zombie, lessons=lessons + words,
                                           released=self.leaves_zombies(pid),
                                           buffers=tuple(("dropped", h) for h in dropped)))
        self.orderer.interpreter.end(piece)
        process = self.orderer.model.processes.get(pid)
        for orphan, to in process.orphans if process is not None else ():
            if self.orderer.model.process(orphan) is not None:
                self.orderer.emit(self.orderer.row(orphan, cell(style="muted"),
                                                 kind="orphan", sig=("orphan", bool(to)),
                                                 lessons=(orphan_words(pid, to),)))

    def zombie(self, pid, piece):
        """A process that has ended is a zombie until its parent reaps it,
        unless its parent is waiting for it already, or ignores SIGCHLD:
        (the lessons that say so, whether it is one)."""
        orderer = self.orderer
        process = orderer.model.processes.get(pid)
        parent = orderer.model.processes.get(process.reaper) if process is not None else None
        if parent is None or parent.ending is not None or \
                pid in orderer.interpreter.reaped_children:
            return (), False  # (a wait that strace showed before the end has reaped it)
        if reaps_at_once(parent):
            return (zombie_words(parent.pid, True),), False
        # A wait for any child that another zombie is there for returns that one.
        others = bool(orderer.zombies.get(parent.pid))
        for thread in parent.threads:
            waiting = orderer.split.get(thread, (None,))[0]
            if waiting is None or waiting.name not in WAITS or not waiting.args:
                continue
            which = arg(waiting, "pid")
            if which == str(pid) or which in ("-1", "0") and not others:
                return (), False  # reaped as it ends
        orderer.interpreter.zombies[pid] = piece.ts
        orderer.zombies.setdefault(parent.pid, {})[pid] = None
        return (zombie_words(parent.pid, False),), True

    def leaves_zombies(self, pid):
        """pid's process ends: its zombies go to the subreaper that takes its
        children, to wait for; where none in the run does (or it reaps at
        once), they are reaped where the trace does not see it: the zombies
        that end here."""
        orderer = self.orderer
        left = orderer.zombies.pop(pid, None)
        if not left:
            return ()
        process = orderer.model.processes.get(pid)
        to = orderer.model.processes.get(orderer.model.adopter_for(process)) \
            if process is not None else None
        if to is not None and not reaps_at_once(to):
            orderer.zombies.setdefault(to.pid, {}).update(left)
            return ()
        for zombie in left:
            orderer.interpreter.zombies.pop(zombie, None)
        return tuple(left)


def reaps_at_once(process):
    """Whether process's children are reaped as they end, no wait needed."""
    how = process.dispositions.get("SIGCHLD", ("default", ()))
    return how[0] == "ignore" or "SA_NOCLDWAIT" in how[1]

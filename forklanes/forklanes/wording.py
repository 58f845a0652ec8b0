"""The words of the timeline: how a call, a descriptor, a wait's status or a
process's end reads in a cell; the words of the orderer's rows (start-up,
signals, ends, forks and execs) and of the folds', each made from facts.

A cell is made of parts: (text, keep[, how]) tuples or Parts (rows.Part),
keep saying how long each survives where the cell must be cut. What a row
teaches (a stdio buffer's bytes at a fork, a zombie's time, a process's new
parent...) is a lesson of the row's: a whole sentence, the same at every
width, never a part of its cell."""

import os
import re

from .rows import Part, escape_bytes
from .calls import (DUPS, EXECS, FORKS, KILLS, LOCK_COMMANDS, LOCK_QUESTIONS, MOVES, OPENS,
                    PAIRS, POLLS, READS, WAITS, WRITES, arg, lock_command, readiness,
                    waits_for_lock)
from .strace_text import (asked_count, clone_flags, epoll_event, fd_of, open_how_flags,
                          path_text, plain_result, region_of, sigaction_of, string_list,
                          timeout_of, wanted_of, whom)


def errno_parts(call):
    """A failed call's errno, kept, and the system's text for it, which may go."""
    return [(call.errno, 9), (f" {call.reason}", 5)]


def fd_ranges(numbers, in_order=False):
    """'0-4 7' for [0, 1, 2, 3, 4, 7]; a number twice is said twice ('3 3-5'
    for [3, 3, 4, 5]). in_order: numbers are already in order, each once (a
    process's fd_numbers), and need not be sorted or counted."""
    numbers = numbers if in_order else sorted(numbers)
    once = in_order or len(set(numbers)) == len(numbers)
    spans = []  # [first, last] of each run of consecutive numbers
    pieces = _runs(numbers, 0, len(numbers)) if once else \
        ((number, number) for number in numbers)  # a number twice is said twice
    for first, last in pieces:
        if spans and spans[-1][1] + 1 == first:
            spans[-1][1] = last
        else:
            spans.append([first, last])
    return " ".join(str(first) if first == last else f"{first} {last}" if last == first + 1
                    else f"{first}-{last}" for first, last in spans)


def _runs(numbers, low, high):
    """(first, last) of numbers[low:high], sorted and each once, in pieces
    that each run without a gap: halves are looked into only where a gap is,
    so that a child's 5,000 inherited descriptors cost a few steps, not 5,000."""
    if high - low == 0:
        return
    if numbers[high - 1] - numbers[low] == high - 1 - low:
        yield numbers[low], numbers[high - 1]
        return
    middle = (low + high) // 2
    yield from _runs(numbers, low, middle)
    yield from _runs(numbers, middle, high)


def fds_text(numbers, in_order=False):
    """Descriptors, written one way wherever they are told: "fd 3", "fds 3
    4", "fds 0-4 7" (a run of three or more as a range: fd_ranges)."""
    if len(numbers) == 1:
        (number,) = numbers
        return f"fd {number}"
    return "fds " + fd_ranges(numbers, in_order)


def end_words(code=None, signal=None, core=False):
    """How a process ended, in words, wherever it is told (its own row, a
    wait's, a fold's): "exited 0", "killed by SIGSEGV (core dumped)" (only
    where a core was written, as the kernel says)."""
    if signal:
        return f"killed by {signal}" + (" (core dumped)" if core else "")
    return f"exited {code}"


def exit_text(how):
    """How a process ended (an Exit, or the model's Ending), in words."""
    if how is None:
        return "ended"
    return end_words(how.code, how.signal, how.core)


# What the kernel says caused a fault, by the signal's si_code; True: the
# signal's address is where the fault was (for SIGFPE and SIGILL it is only
# the instruction's, and left out).
FAULTS = {
    "SEGV_MAPERR": ("not mapped", True),
    "SEGV_ACCERR": ("access not permitted", True),
    "SEGV_BNDERR": ("outside the bounds checked", True),
    "SEGV_PKUERR": ("denied by its protection key", True),
    "BUS_ADRALN": ("misaligned", True),
    "BUS_ADRERR": ("past the end of the file mapped", True),
    "BUS_OBJERR": ("a hardware error", True),
    "BUS_MCEERR_AR": ("a memory error", True),
    "BUS_MCEERR_AO": ("a memory error", True),
    "FPE_INTDIV": ("integer divide by zero", False),
    "FPE_INTOVF": ("integer overflow", False),
    "FPE_FLTDIV": ("floating-point divide by zero", False),
    "FPE_FLTOVF": ("floating-point overflow", False),
    "FPE_FLTUND": ("floating-point underflow", False),
    "FPE_FLTRES": ("floating-point inexact result", False),
    "FPE_FLTINV": ("invalid floating-point operation", False),
    "FPE_FLTSUB": ("subscript out of range", False),
    "ILL_ILLOPC": ("illegal opcode", False),
    "ILL_ILLOPN": ("illegal operand", False),
    "ILL_ILLADR": ("illegal addressing mode", False),
    "ILL_ILLTRP": ("illegal trap", False),
    "ILL_PRVOPC": ("privileged opcode", False),
    "ILL_PRVREG": ("privileged register", False),
    "ILL_COPROC": ("coprocessor error", False),
    "ILL_BADSTK": ("internal stack error", False),
}


def fault_cause(signal):
    """What caused a fault, from a delivered Signal's code and address:
    "address 0: not mapped", "integer divide by zero"; None for a signal
    that no fault raised (sent by kill, raise...)."""
    if signal is None or signal.code not in FAULTS:
        return None
    words, at_address = FAULTS[signal.code]
    if at_address and signal.addr is not None:
        return f"address {signal.addr:#x}: {words}" if signal.addr else f"address 0: {words}"
    return words


def status_words(status):
    """A wait status, (how, what, core dumped) as the reader gives it, in words."""
    if status is None:
        return None
    how, what, core = status
    if how == "exited":
        return end_words(code=what)
    if how == "killed":
        return end_words(signal=what, core=core)
    if how == "stopped":
        return f"stopped by {what}"
    return how



# ----------------------------------------------------------------------
# The orderer's rows

RETURNS = (" → ", 9)  # between what a call was asked to do and what it did
UNFINISHED = (" …", 9)  # a call's first piece: it has not returned yet


def resumed_head(name):
    """The head of a call's second piece, its first shown already."""
    return (f"… {name}", 9)


def interrupted_words(keep=9):
    """A call a signal interrupted, after its head (keep: how long it stays)."""
    return [RETURNS, ("interrupted by a signal", keep)]


def thread_ends_words(tid, first=False):
    """A thread's end; first: the process's first thread (pthread_exit), the others going on."""
    return [(f"thread {tid} ends", 7)] + \
        ([(" (its first thread: the others go on)", 4)] if first else [])


def startup_words(count, kinds):
    """The row of a process's start-up work: "start-up: 45 calls (locale, python)"."""
    return [("start-up", 7), (f": {count} call{'s' if count != 1 else ''}", 6),
            (f" ({', '.join(sorted(kinds))})", 3)]


def resets_words(count, dispositions):
    """The row of a run of signal resets, folded: "rt_sigaction × 12: SIGINT
    SIGQUIT back to the default (3 more already the default); SIGRTMIN
    ignored",
    from each call's disposition (interpret.Effect's: (signal, how, flags,
    how before); how None for one that only asked), each signal as the run
    left it. Long lists of signals give way to their first names and "…"."""
    was, now = {}, {}
    for signal, how, _, before in dispositions:
        if how is not None:
            was.setdefault(signal, before)
            now[signal] = how
    back = [s for s, how in now.items() if how == "default" and was[s] not in (None, "default")]
    unknown = [s for s, how in now.items() if how == "default" and was[s] is None]
    same = sum(1 for s, how in now.items() if how == "default" and was[s] == "default")
    ignored = [s for s, how in now.items() if how == "ignore"]
    parts = [("rt_sigaction", 9), (f" × {count}", 9)]
    lead = ": "
    for signals, words in ((back, " back to the default"), (unknown, " set to the default")):
        if signals:
            parts.append(signal_names(lead, signals, words, 7, bare=True) if lead == ": " else
                         signal_names(lead, signals, words, 5))
            lead = "; "
    if same:
        parts.append((f" ({same} more already the default)" if back or unknown else
                      f"{lead}{same} already the default", 4))
        lead = "; "
    if ignored:
        parts.append(signal_names(lead, ignored, " ignored", 5))
    return parts


def signal_names(lead, signals, words, keep, bare=False):
    """Signals by name and what was done with them, after lead: where they
    do not fit, the first of them and "…" (bare: then the first alone)."""
    forms = [lead + " ".join(signals) + words] + [lead + " ".join(signals[:n]) + " …" + words
                                                  for n in (3, 1) if n < len(signals)]
    if bare:
        forms.append(lead + signals[0] + (" …" if len(signals) > 1 else ""))
    return Part(tuple(forms), keep, "alt")


def thread_made(tid):
    return (f"thread {tid}", 9)


CHILD_BORN = (": its child is born", 9)  # a vfork's, before its parent's return


def child_lane_words(pid, fds, shared, dispositions):
    """The first cell of a child's lane: what it starts with (its fds, in
    order, inherited or shared; the signals it ignores and handles). Its
    shared mappings are a lesson (shares_words)."""
    what = fds_text(fds, in_order=True) if fds else "no fds"
    signals = dispositions_text(dispositions)
    return [(f"pid {pid}", 9),
            Part((f": {what}{' shared' if shared else ' inherited'}", f": {what}"), 6, "alt"),
            (f"; {signals}" if signals else "", 4)]


def program_parts(path, bare=False):
    """An execve's program: its own name, kept long, after its directory,
    which shrinks to "…/" and goes first (bare: the name alone)."""
    directory, name = os.path.split(path)
    if bare or not directory:
        return [(" " + (name or path), 8)]
    directory = directory.rstrip("/") + "/"
    return [(" ", 9), Part((directory, "…/"), 5, "alt"), (name, 8)]


def exec_head(path, bare=False):
    """An execve's head, whichever call made it: the program and where it is."""
    return [("execve", 9), *program_parts(path, bare)]


def exec_args(args):
    """An execve's arguments but its first, as one would type them."""
    return [(" " + " ".join(shell_word(a) for a in args), 6, "cut")] if args else []


def by_thread(tid):
    """An execve that a thread other than the first made."""
    return (f" by thread {tid}", 5)


def now_running(path, resumed=False):
    """What runs after an execve that succeeded (its name drawn already in
    the head, kept short); resumed: the whole result of its second piece."""
    name = os.path.basename(path)
    return (f"now {name}", 9) if resumed else (f" → now {name}", 3)


def signals_reset(handled, ignored):
    """What an execve that succeeded did to signals, as lessons: handlers
    back to the default, what was ignored still ignored."""
    return tuple(([" ".join(handled) + ": default again"] if handled else []) +
                 ([" ".join(ignored) + ": still ignored"] if ignored else []))


def search_failed(path, tries, errno, reason):
    """A PATH search that found nothing, as one row: how many places it
    tried, and what it met (the EACCES of one, else the last's)."""
    return [*exec_head(path, bare=tries > 1),
            (f" (PATH: {tries} tried)", 4) if tries > 1 else "", RETURNS, (errno, 9),
            (f" {reason}", 5)]


def stopped_words(signal):
    return [("stopped by ", 8), (signal, 9)]


def sender_words(signal, own, in_run):
    """Who sent a signal (a delivered Signal), as strace says: the kernel or
    the terminal (SI_KERNEL), its process itself (own), its child (in_run:
    a process of the run), another process in the run or outside it."""
    sender = signal.sender
    if signal.code == "SI_KERNEL":
        return " from the kernel" if signal.name not in ("SIGINT", "SIGQUIT", "SIGTSTP",
                                                         "SIGHUP") else " from the terminal"
    if sender is None:
        return ""
    if own:
        return " (it wrote to a pipe with no read end open)" if signal.name == "SIGPIPE" \
            else " from itself"
    if signal.name == "SIGCHLD" and in_run:
        return f": its child {sender} ended or stopped"
    if in_run:
        return f" from {sender}"
    return f" from {sender}, outside the trace"


def sent_by_words(by, own):
    """Who sent the signal that ended a process, by a traced kill."""
    return " from itself" if own else f" from {by}"


def arrival_parts(name, sender, how):
    """A signal's arrival: who sent it, and whether it was ignored."""
    return [("signal ", 6), (name, 9), (" arrives", 6), (sender, 4), (arrival_words(how), 7)]


def arrival_lessons(cause, how):
    """What a signal's arrival teaches: what caused it (fault_cause), and
    that its handler runs (the calls marked as the handler's)."""
    return ((cause,) if cause else ()) + (("its handler runs",) if how == "handler" else ())


def killed_parts(how, sender):
    """A process killed by a signal (its Exit), and who sent it; what caused
    it is a lesson (fault_cause)."""
    return [(exit_text(how), 9), (sender, 5)]


def exit_parts(code, by=None):
    """A process that exited with code; by: the thread that called exit_group, if not the first."""
    return [(f"exit {code}", 9), (f" (exit_group by thread {by})" if by is not None else "", 6)]


def path_searched(tries, path, succeeded):
    """The PATH search before an execve, as a part: how many were not found,
    and where the program was (a shorter form without it); "" for no search."""
    if not tries:
        return ""
    found = f"PATH: {len(tries)} not found"
    return Part((f" ({found}, then {path})" if succeeded else f" ({found})", f" ({found})"), 2,
                "alt")


def closes_on_exec(closed):
    """What a successful execve closed (its close-on-exec descriptors), as parts."""
    fds = [c.fd for c in closed if c]
    said = f" (closes {fds_text(fds)}"
    return [Part((said + ", close-on-exec)", said + ")"), 4, "alt")]


def whom_words(whom):
    """What a kill's target or a wait's pid means where it is not one
    process by its pid (a Whom): "process group 5", "by pidfd 3"; else None."""
    if whom.group == "all":
        return "every process it may signal"
    if whom.group == "group":
        return f"process group {whom.pid[1:]}"
    if whom.group == "own group":
        return "its own process group"
    if whom.pidfd is not None:
        return f"by pidfd {whom.pidfd}"
    return None


def shell_word(arg):
    """An argument as one would type it."""
    return arg if re.fullmatch(r"[\w./=:,+@%-]+", arg) else quote_name(arg)


def quote_name(name):
    """A name in double quotes, as the user would write it in C (as_text has
    escaped its backslashes and control characters already)."""
    return '"' + name.replace('"', '\\"') + '"'


def fork_kind(call):
    """What a call that makes a process makes (glibc's fork is a clone), in
    a word: "fork", "vfork", "thread"."""
    if not call.name.startswith("clone"):
        return call.name
    flags = clone_flags(call)
    return "thread" if "CLONE_THREAD" in flags else "vfork" if "CLONE_VFORK" in flags else "fork"


def fork_head(call, resumed=False):
    """The name of a call that makes a process ("fork (clone)"), with a
    shorter form for a narrow lane ("fork")."""
    short = fork_kind(call)
    kind = short if short == call.name else f"{short} ({call.name})"
    if resumed:
        return Part(("… " + kind, "… " + short), 9, "alt")
    return Part((kind, short), 9, "alt")


def disposition_words(how, flags=()):
    """What a process does with a signal: "ignored", "a handler (SA_RESTART)", "the default"."""
    if how == "ignore":
        return "ignored"
    if how == "handler":
        return "a handler" + (f" ({', '.join(flags)})" if flags else "")
    return "the default"


def dispositions_text(dispositions, only=None):
    """The signals a process ignores and handles: "SIGINT ignored, SIGUSR1
    handled" (of only those signals, where given); "" where none."""
    said = []
    for how, word in (("ignore", "ignored"), ("handler", "handled")):
        signals = [signal for signal, what in sorted(dispositions.items())
                   if what[0] == how and (only is None or signal in only)]
        if signals:
            said.append(" ".join(signals) + " " + word)
    return ", ".join(said)


SIGRETURN = ("rt_sigreturn", 8)  # the end of a handler: back_from says where it goes


def back_from(signal):
    """The lesson of a handler's end: rt_sigreturn puts the program back
    where the signal found it."""
    return f"back from the {signal} handler" if signal else "back from a signal handler"


def reparented_words(value, born_to, adopter):
    """What a getppid teaches of a process whose parent has ended (value:
    what it returned; adopter: the model's new parent, 0 outside the run):
    "re-parented to init (pid 1): 7519 has ended"; None where its parent
    has not ended."""
    if born_to is None or value == born_to:
        return None
    who = "init (pid 1)" if value == 1 else \
        f"a subreaper outside the run (pid {value})" if adopter == 0 else \
        f"{value}, a subreaper" if adopter == value else str(value)
    return f"re-parented to {who}: {born_to} has ended"


def orphan_words(parent, to):
    """A process whose parent has ended, re-parented, as a lesson: to a
    subreaper of the run (to), or outside it, where the run does not see to
    whom (init, or a subreaper above the run)."""
    return (f"re-parented to {to}, a subreaper" if to else
            "re-parented to init or an outer subreaper") + f": its parent {parent} has ended"


def zombie_words(parent, ignores):
    """A process that has ended, until its parent reaps it, as a lesson."""
    if ignores:
        return f"reaped at once: {parent} ignores SIGCHLD"
    return f"a zombie until {parent} waits for it"


def zombie_for_words(seconds):
    """How long a child a wait reaped was a zombie, as a lesson."""
    return f"a zombie for {seconds:.2f} s"


def arrival_words(how):
    """What became of a signal that arrived and was ignored (a handler that
    runs is a lesson: arrival_lessons)."""
    return ", ignored" if how == "ignore" else ""


def span_words(first, last):
    """The bytes of a file a lock covers: "bytes 0-9", "byte 4", "bytes 10
    to the end", "the whole file"."""
    if last is None:
        return "the whole file" if first == 0 else f"bytes {first} to the end"
    return f"byte {first}" if first == last else f"bytes {first}-{last}"


def region_words(region):
    """The bytes a struct flock asks for (strace_text.Region), as the call says them."""
    if region.whence == "SEEK_SET":
        return span_words(*region.span())
    whence = f"{region.whence}{region.start:+d}" if region.start else region.whence
    return f"from {whence} to the end" if not region.length else \
        f"{abs(region.length)} bytes {'from' if region.length > 0 else 'before'} {whence}"


def lock_words(lock, file=None):
    """A lock (interpret.Lock) by its call's own names: "LOCK_EX", "F_WRLCK
    on bytes 0-9"; file: the file's name, where the row does not say it."""
    if lock.flock:
        return lock.kind + (f" on {file}" if file else "")
    return f"{lock.kind} on {span_words(lock.first, lock.last)}" + (f" of {file}" if file else "")


def in_the_way_words(locks, waits):
    """The locks held in the way of a lock call (interpret.Lock), and who took
    them, as a lesson: "waits: 3050 holds LOCK_EX" as it waits, "3050 holds
    LOCK_EX" where it failed."""
    said = "; ".join(f"{lock.pid} holds {lock_words(lock)}" for lock in locks)
    return f"waits: {said}" if waits else said


def let_go_words(locks, why=False, closed=(), names=None):
    """The locks (interpret.Lock) a call let go, as a lesson: "lets go of
    LOCK_EX"; why: a close let them go, which says why, and names the
    descriptor a record lock was taken through where another was closed
    (closed: the fds it closed); names: each lock's file's name, where the
    row does not say it (an end's, an exec's)."""
    said = "; ".join(lock_words(lock, names(lock) if names else None) +
                     (f", taken through fd {lock.fd}" if why and not lock.flock and
                      lock.fd not in closed else "") for lock in locks)
    reasons = []
    if why and any(lock.owner[0] == "description" for lock in locks):
        reasons.append("its open file description has no descriptor left")
    if why and any(lock.owner[0] == "process" for lock in locks):
        reasons.append("a process's record locks on a file go at any close of it")
    return f"lets go of {said}" + "".join(": " + reason for reason in reasons)


def lock_answer(region):
    """What an F_GETLK learnt (the Region the kernel gave back), as a lesson:
    "3050 holds F_WRLCK on bytes 0-9", "nothing in the way"."""
    if region.type == "F_UNLCK":
        return "nothing in the way"
    who = "an open file description" if region.pid == -1 else str(region.pid)
    return f"{who} holds {region.type} on {region_words(region)}"


LOCKED_OUT = ("EAGAIN", "EWOULDBLOCK", "EACCES")  # a lock call that failed for a lock in its way

WANTS = {"in": "read", "out": "write", "urgent": "urgent data"}
READY = {"in": "readable", "out": "writable", "urgent": "has urgent data", "hangup": "hung up",
         "peer closed": "its peer closed", "error": "in error", "not open": "not open"}


def wanted_words(words):
    """What a poll waits for on an fd: "to read", "to read or write"."""
    wanted = [WANTS[w] for w in words if w in WANTS]
    return " to " + " or ".join(wanted) if wanted else ""


def ready_words(words):
    """What a poll found an fd to be: "readable", "readable and hung up"."""
    return " and ".join(READY[w] for w in words if w in READY) or "ready"


def duration_words(seconds):
    """A timeout in words: "5 s", "1 ms", "no time limit"."""
    if seconds is None:
        return "no time limit"
    if seconds == 0:
        return "without waiting"
    if seconds >= 1:
        return f"up to {seconds:g} s"
    if seconds >= 0.001:
        return f"up to {seconds * 1000:g} ms"
    return f"up to {seconds * 1e6:g} µs"


class Words:
    """How calls read in cells, naming descriptors as the interpreter knows them."""

    def __init__(self, interpreter):
        self.interpreter = interpreter
        self.model = interpreter.model

    def fd_name(self, description, pid):
        """What a description is, in a few words."""
        if description is None:
            return None
        kind, name = description.kind, description.name
        if kind == "pipe":
            end = f"({description.end[0]})" if description.end else ""
            pipe = description.pipe
            if pipe.fifo:  # by its path
                return self.relative(pipe.name, pid) + end
            return (f"pipe#{pipe.number}" if pipe.number else "pipe") + end
        if kind == "terminal":
            return "terminal"
        if kind == "socket":
            return f"socket#{self.interpreter.socket_number(description)}"
        if kind == "other":
            return name.replace("anon_inode:", "") if name != "?" else None
        return self.relative(name, pid, short=self.given(description))

    @staticmethod
    def given(description):
        """A file the run was given open (not a device's)."""
        return description.origin != "made" and not description.name.startswith("/dev/")

    def far_path(self, description, root):
        """The whole path of a file the rows name by its own name alone, else None."""
        if description.kind == "file" and self.given(description) and \
                self.fd_name(description, root) != self.relative(description.name, root):
            return description.name
        return None

    def relative(self, name, pid, short=False):
        """A path as it reads from pid's working directory; short: one outside
        it by its own name alone (a file the run was given open, whose whole
        path the legend says once: far_names)."""
        cwd = self.interpreter.cwd.get(pid)
        if cwd and cwd != "/" and name.startswith(cwd.rstrip("/") + "/"):
            return name[len(cwd.rstrip("/")) + 1:]
        if short and name.startswith("/") and name.rstrip("/"):
            return name.rstrip("/").rsplit("/", 1)[-1]
        return name

    def name_of(self, description, root):
        """A description's name in a few words, files relative to where the run began."""
        return self.fd_name(description, root)

    def fd_part(self, call, token, keep=8, through=False):
        """"fd 3 file.txt" for a descriptor argument, as parts; through: the
        call moves bytes through it or closes it, where a pipe's name and end
        say more than the fd's number."""
        number = fd_of(token)[0]
        if number is None:
            return [(" " + token, keep)]
        description = self.model.description(call.tid, number)
        name = self.fd_name(description, self.interpreter.pid_of(call.tid))
        if through and description is not None and description.kind == "pipe" and name:
            return [(f" fd {number}", min(keep, 6)), (" " + name, 7)]
        parts = [(f" fd {number}", keep)]
        if name:
            parts.append((" " + name, 6, "path" if description.kind == "file" else "text"))
        return parts

    def head(self, call):
        """What a call was asked to do, as parts."""
        name, args = call.name, call.args
        parts = [fork_head(call) if name in FORKS else (name, 9)]  # the call is always named
        if name in OPENS:
            path = path_text(arg(call, "path"))
            parts.append((" " + (quote_name(path) if path is not None else "?"), 7, "path"))
            flags = arg(call, "flags") or open_how_flags(arg(call, "how"))
            if flags:
                parts.append((" " + flags, 3))
        elif name in READS or name in WRITES:
            parts += self.fd_part(call, arg(call, "fd"), through=True) if args else []
            asked = asked_count(call)
            if asked is not None:
                parts.append((f", {asked}", 4))
            at = arg(call, "offset")
            if at is not None and at != "-1":
                parts.append((f" at {at}", 5))
        elif name in MOVES:
            into = self.fd_part(call, arg(call, "to"), 7)
            parts += self.fd_part(call, arg(call, "from"), 7) + [(" to" + into[0][0], 7)] + \
                into[1:]
        elif name == "lseek" and len(args) >= 3:
            parts += self.fd_part(call, arg(call, "fd")) + \
                [(f", {arg(call, 'offset')} {arg(call, 'whence')}", 4)]
        elif name in DUPS and args:
            parts += self.fd_part(call, arg(call, "fd"))
            onto, flags = arg(call, "onto"), arg(call, "flags")
            if onto is not None:
                parts.append((f" onto fd {fd_of(onto)[0]}", 8))
            if flags is not None and flags != "0":
                parts.append((" " + flags, 5))
        elif name == "fcntl" and arg(call, "command") in LOCK_COMMANDS:
            command = arg(call, "command")
            parts += self.fd_part(call, arg(call, "fd")) + [(" " + command, 8)]
            region = region_of(arg(call, "arg"))
            if region is not None and command not in LOCK_QUESTIONS:
                parts += [(" " + region.type, 8), (" " + region_words(region), 5)]
        elif name == "flock" and args:
            parts += self.fd_part(call, arg(call, "fd")) + [(" " + (arg(call, "operation") or "?"),
                                                             8)]
        elif name == "fcntl" and len(args) >= 2:
            asked = (arg(call, "command"), arg(call, "arg"))
            parts += self.fd_part(call, arg(call, "fd")) + \
                [(" " + ", ".join(a for a in asked if a is not None), 7, "cut")]
        elif name == "close" and args:
            parts += self.fd_part(call, arg(call, "fd"), through=True)
        else:
            parts += self.other_head(call)
        return parts

    def poll_head(self, call):
        """A poll, a select or an epoll_wait: the fds it waits on, what for, and how long."""
        name, args = call.name, call.args
        parts = []
        if name.startswith("epoll"):
            parts += self.fd_part(call, arg(call, "fd")) if args else []
            epoll = self.model.description(call.tid, fd_of(arg(call, "fd"))[0]) if args else None
            watched = self.interpreter.polls.watched_by(epoll)
            if watched:
                parts.append((f" ({fds_text(watched)})", 4))
        else:
            for token, events in wanted_of(call):
                parts += [(",", 7)] if parts else []
                parts += self.fd_part(call, token, 7)
                parts.append((wanted_words(readiness(events)), 5))
            if not parts:
                parts.append((" of no fd", 7))  # a sleep
        timeout = arg(call, "timeout")
        if timeout is not None or not name.startswith("epoll"):
            parts.append((", " + duration_words(timeout_of(timeout)), 6))
        return parts

    def other_head(self, call):
        """The head of the calls that name no descriptor first."""
        name, args = call.name, call.args
        if name in POLLS:
            return self.poll_head(call)
        if name == "rt_sigaction" and len(args) > 1:
            new = sigaction_of(arg(call, "action"))
            return [(" " + arg(call, "signal"), 8)] + (
                [(": " + disposition_words(*new), 7, "cut")] if new else [])
        if name == "epoll_ctl" and len(args) > 2:
            what = arg(call, "op").replace("EPOLL_CTL_", "").lower()
            event = epoll_event(arg(call, "event"))
            wanted = wanted_words(readiness(event[0])) if event else ""
            return self.fd_part(call, arg(call, "fd")) + [(f": {what}", 7)] + \
                self.fd_part(call, arg(call, "watched"), 7) + \
                ([(wanted, 5)] if what != "del" else [])
        if name == "close_range" and len(args) >= 2:
            first, last = arg(call, "first"), arg(call, "last")
            last = "" if last in ("4294967295", "2147483647", "~0") else last
            return [(f" fds {first}-{last or '∞'}", 7)]
        if name in KILLS and arg(call, "signal") is not None:
            target = whom(arg(call, "target"))
            meaning = whom_words(target)
            return [(f" {target.pid} {arg(call, 'signal')}", 8)] + (
                [(f" ({meaning})", 7)] if meaning else [])
        if name in WAITS:
            which = arg(call, "pid") or ""
            if which not in ("-1", "0"):
                target = whom(which)
                meaning = whom_words(target)
                return [(" " + (f"{target.pid} ({meaning})" if meaning else which), 4)]
            return []
        if name in FORKS:
            return []
        if name in ("mknod", "mknodat"):
            path = path_text(arg(call, "path"))
            return [(" " + (quote_name(path) if path is not None else "?"), 7, "path"),
                    (" " + (arg(call, "mode") or ""), 4)]
        if name in ("setpgid", "prctl"):
            return [(" " + " ".join(args), 5)]
        if name in EXECS:
            path = path_text(arg(call, "path")) or "?"
            words = string_list(arg(call, "argv"))[1:]
            return [(" " + path, 6, "path")] + \
                ([(" " + " ".join(shell_word(a) for a in words), 2)] if words else [])
        if name in PAIRS:
            if name == "socketpair":
                return [(f" {arg(call, 'domain')} {arg(call, 'type')}", 3)]
            flags = arg(call, "flags")
            return [(" " + flags, 5)] if flags is not None and flags != "0" else []
        if name == "memfd_create" and args:
            flags = arg(call, "flags")
            return [(" " + quote_name(path_text(arg(call, "name")) or "?"), 7, "path"),
                    (" " + flags if flags is not None and flags != "0" else "", 4)]
        if name == "mmap" and len(args) >= 4:
            # What is shared first: anonymous memory, or the file, memfd or POSIX
            # shared memory object that the descriptor refers to.
            fd, at = int(arg(call, "fd")), arg(call, "offset")
            description = self.model.description(call.tid, fd) if fd >= 0 else None
            name = self.fd_name(description, self.interpreter.pid_of(call.tid))
            what = [(" anonymous", 9)] if fd < 0 else \
                [(" " + shown_name(name), 9, "path" if description.kind == "file" else "text"),
                 (f" (fd {fd})", 6)] if name else [(f" fd {fd}", 9)]
            return [(" MAP_SHARED", 9)] + what + [(f", {bytes_words(arg(call, 'length'))}", 5),
                                                  (f" at {at}" if at != "0" else "", 3)]
        if name == "munmap" and len(args) >= 2:
            return [address_part(arg(call, "address"), " "),
                    (f", {bytes_words(arg(call, 'length'))}", 5)]
        if name == "socket" and args:
            return [(f" {arg(call, 'domain')} {arg(call, 'type')}", 4)]
        if name in ("accept", "accept4") and args:
            number, target = fd_of(arg(call, "listener"))
            return [(" " + (f"fd {number}" if target else arg(call, "listener")), 4)]
        fd = arg(call, "fd")
        return self.fd_part(call, fd) if fd is not None and fd_of(fd)[1] else []

    def result(self, call, effect):
        """How what a call that succeeded did reads: (parts, style)."""
        pid = self.interpreter.pid_of(call.tid)
        if effect.wait is not None:
            return self.waited(effect)
        if effect.parent is not None:
            return [(str(effect.parent[0]), 9)], None
        if call.result == "?":
            result = [("?", 9), (" (it never returned)", 5)]
        else:
            result = [(plain_result(call), 9)]
        if effect.opened is not None:
            fd, description = effect.opened
            result = [(f"fd {fd}", 9)]
            if description.kind == "socket":
                result.append((f" socket#{self.interpreter.socket_number(description)}", 6))
            elif description.kind == "file" and description.name.startswith("/memfd:"):
                result.append((" (memory of its own, by no file's name)", 5))
            elif description.kind == "file" and description.name.startswith("/dev/shm/"):
                result.append((" (POSIX shared memory)", 5))
        elif effect.pipe is not None:
            pipe, r, w = effect.pipe
            result = [(f"pipe#{pipe.number}", 9), (f": fd {r} (r), fd {w} (w)", 7, "cut")]
        elif effect.pair is not None:
            (r, a), (w, b) = effect.pair
            numbers = [self.interpreter.socket_number(d) for d in (a, b)]
            result = [(f"fds {r} {w}", 9),
                      (f": socket#{numbers[0]} and socket#{numbers[1]}, a pair", 5)]
        elif effect.dup is not None:
            fd, closed = effect.dup
            result = [(f"fd {fd}", 9)]
            if closed is not None:
                was = self.fd_name(closed.description, pid)
                result.append((f" (closes fd {fd}" + (f" {was}" if was else "") + ")", 4))
        elif effect.closed is not None:
            pass  # the last write end of a pipe is a lesson
        elif effect.closed_fds:
            result.append((f" (closes {fds_text(effect.closed_fds)})", 5))
        elif call.name in READS or call.name in WRITES:
            result = self.transferred(call, effect)
        elif call.name == "setsid":
            result.append((": a new session and process group, without a terminal", 5))
        elif effect.disposition is not None:
            _, how, _, was = effect.disposition
            if how is None:
                result.append((f" (only asks: {disposition_words(was)})", 4))
            elif was is not None and was != how:
                result.append((f" (was {disposition_words(was)})", 4))
        elif effect.ready is not None:
            result = self.ready(call, effect.ready, pid)
        elif effect.subreaper:
            result.append((": orphans below it are now its children", 5))
        elif effect.fifo:
            result.append((", a FIFO", 7))
        elif effect.mapped is not None:
            result = [address_part(call.result)]
        elif effect.unmapped:
            said = [("part of " if not whole else "") + self.mapping_name(mapping, pid)
                    for mapping, whole in effect.unmapped]
            result.append((f" (shared: {', '.join(said)})", 9))
        return result, None

    def in_the_way(self, call, waits=False):
        """The locks in the way of a lock call that waits (waits) or failed
        for them, as lessons; () for any other call."""
        if lock_command(call) is None or (not waits_for_lock(call) if waits else
                                          call.errno not in LOCKED_OUT):
            return ()
        locks = self.interpreter.locks.in_the_way(call)
        return (in_the_way_words(locks, waits),) if locks else ()

    def let_go_named(self, locks, pid, closed=None):
        """The locks an end or an exec let go (closed: the fds the exec
        closed), each with its file's name, as lessons."""
        if not locks:
            return ()
        return (let_go_words(locks, why=closed is not None, closed=closed or (),
                             names=lambda lock: self.fd_name(lock.description, pid)),)

    def mapping_name(self, mapping, pid):
        """What a shared mapping is of: "anonymous memory", "memfd:counter"."""
        if mapping.description is not None:
            return shown_name(self.fd_name(mapping.description, pid) or
                              mapping.description.name)
        return "anonymous memory" if mapping.fd < 0 else f"what fd {mapping.fd} was"

    def ready(self, call, ready, pid):
        """What a poll found: "1: fd 3 readable", "0, timed out"."""
        if not ready:
            return [(str(call.value), 9), (", timed out", 9)]
        epoll = call.name.startswith("epoll")
        said = []
        for fd, description, words in ready:
            name = self.fd_name(description, pid) if epoll else None
            said.append((f"fd {fd}" if fd is not None else "an fd it does not name") +
                        (f" {name}" if name else "") + " " + ready_words(words) +
                        (" (no write end is open)" if "hangup" in words and description is not
                         None and description.end == "read" else ""))
        return [(str(call.value), 9), (": " + ", ".join(said), 7, "cut")]

    @staticmethod
    def transferred(call, effect):
        result = [(str(call.value), 9)]
        if effect.end_of_file:
            result.append((", end of file", 8))
        if effect.sends is not None:
            result.append((f", sends {fds_text(effect.sends)}", 5))
        elif effect.receives is not None:
            fds, known = effect.receives
            result.append((f", receives {fds_text(fds)}" +
                           (" (the sender's open file descriptions)" if known else
                            " (their origin is unknown)"), 5))
        return result

    @staticmethod
    def waited(effect):
        """What a wait learnt, in words."""
        value, status, end, wnowait = effect.wait
        if not value:
            return [("0", 9), (", none has ended", 6)], None
        text = status_words(status)
        if text is None and end is not False:
            text = exit_text(end)
        if wnowait:
            return [(f"{value}", 9), (f" {text}", 9),
                    (", left to be waited for (WNOWAIT)", 6)], "link"
        return [(f"{value}", 9), (f" {text}" if text else "", 9)], "link"

    @staticmethod
    def lessons(effect):
        """What a call that succeeded teaches (its effect), as whole
        sentences: how long the child a wait reaped was a zombie, to whom a
        process whose parent ended was re-parented, that a close let go of a
        pipe's last write end (and that bytes still in it are read first);
        what a lock call learnt, and the locks a call let go."""
        return Words.lesson_of(effect) + Words.locks_lessons(effect)

    @staticmethod
    def locks_lessons(effect):
        """What an F_GETLK learnt; the locks a call let go (another kind of
        flock lock over its own: which it was)."""
        said = (lock_answer(effect.answer),) if effect.answer is not None else ()
        if effect.let_go and effect.took is not None:
            said += ("was " + "; ".join(lock_words(lock) for lock in effect.let_go),)
        elif effect.let_go:
            closed = (effect.dup[0],) if effect.dup is not None else effect.closed_fds or \
                ((effect.closed.fd,) if effect.closed is not None else ())
            said += (let_go_words(effect.let_go, why=bool(closed), closed=closed),)
        return said

    @staticmethod
    def lesson_of(effect):
        """The lesson of a wait, a re-parenting or a pipe's last write end."""
        if effect.wait is not None:
            zombie_for = effect.zombie_for
            return (zombie_for_words(zombie_for),) \
                if zombie_for is not None and zombie_for >= 0.005 else ()
        if effect.parent is not None:
            words = reparented_words(*effect.parent)
            return (words,) if words else ()
        closed = effect.closed
        if closed is not None and closed.description.end == "write" and \
                closed.writers_left == 0 and closed.description.origin == "made":
            waiting = sum(count for _, count in closed.description.pipe.unread)
            return ("the last write end: reads now see end of file" if not waiting else
                    f"the last write end: reads see end of file once the {bytes_words(waiting)} "
                    "still in the pipe are read",)
        return ()


def held_at_fork(held):
    """What a parent's stdio buffers held when it forked, as a lesson."""
    return "; ".join(f"{h.stream} holds {bytes_words(h.count)} {quoted_bytes(h.data, h.cut)}"
                     for h in held) + ": the child starts with a copy"


def carried(held):
    """A write whose first bytes were in the buffer that a fork copied, as a
    lesson: each process that writes them writes the fork's copy."""
    return (f"the fork's copy of {held.stream}'s buffer: {bytes_words(held.count)} "
            f"{quoted_bytes(held.data, held.cut)}")


def lost_at_exec(held):
    """What a successful execve lost of the buffers, as lessons."""
    return gone(held, " are lost: exec replaces the program's memory")


def dropped_at_exit(held):
    """What _exit dropped of the buffers, as lessons."""
    return gone(held, " dropped")


def gone(held, why):
    return tuple(f"{h.stream}'s {bytes_words(h.count)} {quoted_bytes(h.data, h.cut)}{why}"
                 for h in held)


def bytes_words(count):
    """A length, as text, in words: "1 byte", "4096 bytes"."""
    return f"{count} byte" + ("" if str(count) == "1" else "s")


LESSON_BYTES = 32  # the bytes a lesson quotes whole at most


def quoted_bytes(data, cut=False):
    """The bytes a lesson is about, as a C string: whole up to LESSON_BYTES
    of them, else the first of them and "…" (cut: the bytes known are only
    the first of them already); the lesson says how many there are."""
    if len(data) <= LESSON_BYTES and not cut:
        return '"' + "".join(escape_bytes(data)) + '"'
    return '"' + "".join(escape_bytes(data[:LESSON_BYTES])) + '…"'


def address_part(address, lead=""):
    """An address (as the probe wrote it: 0x and hex), "0x…" where the lane
    is narrow: what is mapped says more."""
    return Part((lead + address, lead + "0x…"), 9, "alt")


def shown_name(name):
    """A memfd by the name its descriptor rows give it ("memfd:counter")."""
    return name[1:] if name.startswith("/memfd:") else name


def shares_words(count):
    """A fork's child that shares its parent's shared mappings, as a lesson:
    "shares 3 mappings"; None where it shares none."""
    if not count:
        return None
    return f"shares {count} mapping" + ("s" if count != 1 else "")


OUT_OF_SIGHT = {  # why a program ran without the probe, as buffers.Buffers tells it
    "static": "it is statically linked",
    "around": "its exec went around the probe, as the C library's popen and system start their sh",
    "parent": "the program that started it ran without the probe too",
    None: None}


def out_of_sight(program, why=None):
    """The legend's word for a program that ran without the probe, and why."""
    because = f" ({OUT_OF_SIGHT[why]})" if OUT_OF_SIGHT[why] else ""
    return (f"{program}: its stdio buffers are out of sight: it runs without the probe that tells "
            f"what they hold{because}.")


# ----------------------------------------------------------------------
# The folds' rows

THEN = "  then "  # a row that came each time after the one before it


def counted(times):
    """Before a row that stands for times rows of its shape."""
    return f"{times}× "


ORDINALS = ("1st", "2nd", "3rd")


def child_words(index, ran, wrote, read, end_of_file, end):
    """What one child of alike children did (and its own children), in a
    few words: the programs it ran, the bytes it wrote into the pipe made
    for them and read from it, how it ended ((code, signal, core), or None)."""
    said = [f"ran {program}" for program in ran]
    if wrote:
        said.append(f"wrote {wrote} bytes into the pipe")
    if read or end_of_file:
        said.append(f"read {read} bytes from it" + (" to end of file" if end_of_file else ""))
    if end is not None:
        said.append(end_words(*end))
    name = ORDINALS[index] if index < len(ORDINALS) else f"{index + 1}th"
    return f"the {name} " + ", ".join(said) if said else f"the {name}"


def one_child_words(ran, end):
    """What each of alike children made one at a time did: " that ran true
    and exited 0"."""
    said = f" that ran {' then '.join(ran)}" if ran else ""
    if end is not None:
        said += f" and {end_words(*end)}" if ran else f" that {end_words(*end)}"
    return said


def siblings_parts(times, verb, children, reaped, pids):
    """The row of times alike children's lives: the call that made them
    (verb, the fork's first Part: it stays, in its shortest form), what the
    child did (one_child_words), or each of them (children: child_words of
    each), whether a wait reaped them, and the first and last of their pids."""
    parts = [Part(counted(times), 9), Part(verb.text, 9, verb.how)]
    if isinstance(children, str):
        parts += [Part(" → a child", 7),
                  Part(children + (", reaped by a wait" if reaped else ""), 9)]
    else:
        parts += [Part(f" → {len(children)} children", 8),
                  Part(": " + "; ".join(children) + (", each reaped by a wait" if reaped else ""),
                       5, "cut")]
    return tuple(parts) + (Part(f" (pids {pids[0]}…{pids[1]})", 3),)

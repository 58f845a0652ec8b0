"""What a program's stdio buffers held, as the probe preloaded into it told
(strace_text.Buffered markers): the bytes waiting in stdout's or stderr's
buffer when it forked (the child starts with a copy, and each process may
write them), when it made an execve (lost if the execve succeeds) and when
it called _exit (dropped). The markers come just before the call they speak
of, in the same thread.

Which programs carry the probe is a fact too: it says "loaded" as each
program starts; a program that ran without saying so (statically linked, or
set-user-ID, which the dynamic loader does not preload into) kept its
buffers out of sight."""

from typing import NamedTuple


class Held(NamedTuple):
    """count bytes waiting in stream, of which data (cut: not all shown), as
    the probe said at ts."""
    stream: str
    count: int
    data: bytes
    cut: bool
    ts: float = None


FDS = {"stdout": 1, "stderr": 2}


class Buffers:
    def __init__(self):
        self.said = {}  # tid -> {event: {stream: Held}} from its latest markers
        self.copied = {}  # pid -> {fd: Held} copied at a fork, not yet written
        self.seen = False  # the probe spoke at all in this run
        self.started = {}  # pid -> the program it runs since an execve, until it says "loaded"
        self.unseen = []  # programs that ran without the probe, in order, each once

    def take(self, piece):
        """A marker of the probe's."""
        self.seen = True
        if piece.event == "loaded":
            self.started.pop(piece.tid, None)
            return
        held = Held(piece.stream, piece.count, piece.data, piece.cut, piece.ts)
        self.said.setdefault(piece.tid, {}).setdefault(piece.event, {})[piece.stream] = held

    def told(self, tid, event, keep=False):
        """What tid's latest markers said before its call of event, stdout
        first; no longer kept unless keep."""
        events = self.said.get(tid)
        if not events or event not in events:
            return []
        held = sorted(events[event].values(), key=lambda h: h.stream != "stdout")
        if not keep:
            del events[event]
            if not events:
                del self.said[tid]
        return held

    def forked(self, tid, parent, child):
        """A fork: what the parent's buffers held, each now in both processes."""
        held = self.told(tid, "fork")
        if held:
            copies = {FDS[h.stream]: h for h in held if h.stream in FDS}
            self.copied[parent] = dict(copies)
            self.copied[child] = dict(copies)
        return held

    def written(self, pid, fd, data):
        """A write by pid to fd of data (as strace showed it): the copied
        buffer's Held when its bytes are the write's first, else None."""
        copies = self.copied.get(pid)
        if not copies or fd not in copies or data is None:
            return None
        held = copies[fd]
        shown = held.data[:len(data)]
        if not data.startswith(shown):
            return None
        del copies[fd]
        if not copies:
            del self.copied[pid]
        return held

    def executed(self, tid, pid, succeeded, program):
        """An execve: what it lost of the buffers, where it succeeded; and the
        new program is watched for the probe's word."""
        held = self.told(tid, "exec", keep=not succeeded)  # a PATH search goes on
        if not succeeded:
            return []
        self.copied.pop(pid, None)
        self.started[pid] = program
        return held

    def exited(self, tid, pid):
        """An end by _exit: what it dropped."""
        self.copied.pop(pid, None)
        self.look(pid)
        return self.told(tid, "exit")

    def look(self, pid):
        """pid has done something of its own since its execve: if it did not
        say "loaded" first, its program runs without the probe."""
        program = self.started.pop(pid, None)
        if program is not None and self.seen and program not in self.unseen:
            self.unseen.append(program)

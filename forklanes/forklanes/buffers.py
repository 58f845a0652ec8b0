"""What a program's stdio buffers held, as the probe preloaded into it told
(strace_text.Buffered markers): the bytes waiting in stdout's or stderr's
buffer when it forked (the child starts with a copy, and each process may
write them), when it made an execve (lost if the execve succeeds) and when
it called _exit (dropped). The markers come just before the call they speak
of, in the same thread.

Which programs carry the probe is a fact too: it says "loaded" as each
program starts; a program that ran without saying so kept its buffers out
of sight, and why is told from facts: its file is statically linked (no
dynamic loader to preload it), or the process that made its exec carried
the probe and yet the exec went around it (the C library's popen and system
start their sh by a spawn of their own, with the program's environment,
from which the probe has taken itself out), or that process ran without the
probe itself."""

import collections
import struct

# count bytes waiting in stream, of which data (cut: not all shown), as the
# probe said at ts. (A collections.namedtuple, not a typing.NamedTuple: the
# command asks dynamically_linked below before strace starts, and typing
# would keep strace waiting 9 ms.)
Held = collections.namedtuple("Held", ("stream", "count", "data", "cut", "ts"), defaults=(None,))


FDS = {"stdout": 1, "stderr": 2}


class Buffers:
    def __init__(self):
        self.said = {}  # tid -> {event: {stream: Held}} from its latest markers
        self.copied = {}  # pid -> {fd: Held} copied at a fork, not yet written
        self.seen = False  # the probe spoke at all in this run
        # pid -> (the program it runs since an execve, its path, whether the process
        # that made the exec carried the probe), until it says "loaded"
        self.started = {}
        self.carrying = set()  # the pids whose program carries the probe
        self.unseen = []  # (program, why) of those that ran without the probe, in order, each once

    def take(self, piece):
        """A marker of the probe's."""
        self.seen = True
        if piece.event == "loaded":
            self.started.pop(piece.tid, None)
            self.carrying.add(piece.tid)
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
        if parent in self.carrying:  # the same program, in a process of its own
            self.carrying.add(child)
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

    def executed(self, tid, pid, succeeded, program, path):
        """An execve: what it lost of the buffers, where it succeeded; and the
        new program (at path, as the process named it from its working
        directory) is watched for the probe's word."""
        held = self.told(tid, "exec", keep=not succeeded)  # a PATH search goes on
        if not succeeded:
            return []
        self.copied.pop(pid, None)
        self.started[pid] = (program, path, pid in self.carrying)
        self.carrying.discard(pid)
        return held

    def exited(self, tid, pid):
        """An end by _exit: what it dropped."""
        self.look(pid)
        return self.told(tid, "exit")

    def ended(self, pid):
        """pid has ended, by _exit or by a signal: nothing of it is kept."""
        self.copied.pop(pid, None)
        self.carrying.discard(pid)
        self.started.pop(pid, None)

    def look(self, pid):
        """pid has done something of its own since its execve: if it did not
        say "loaded" first, its program runs without the probe."""
        started = self.started.pop(pid, None)
        if started is None or not self.seen:
            return
        program, path, carried = started
        if any(program == seen for seen, _ in self.unseen):
            return
        dynamic = dynamically_linked(path)
        why = None if dynamic is None else "static" if not dynamic else \
            "around" if carried else "parent"
        self.unseen.append((program, why))


def dynamically_linked(path):
    """Whether path is a program the dynamic loader starts (an ELF file with
    an interpreter), or a script, whose interpreter most likely is one: one
    the probe can be preloaded into; None where the file cannot be read."""
    try:
        with open(path, "rb") as file:
            head = file.read(64)
            if head[:4] != b"\x7fELF":
                return True
            if head[4:6] != b"\x02\x01":  # 32-bit or big-endian: not the probe's kind
                return False
            table_at, = struct.unpack_from("<Q", head, 32)  # e_phoff
            size, count = struct.unpack_from("<HH", head, 54)  # e_phentsize, e_phnum
            file.seek(table_at)
            table = file.read(size * count)
    except (OSError, struct.error):
        return None  # (gone, or not to be read: not known)
    return any(struct.unpack_from("<I", table, at)[0] == 3  # PT_INTERP
               for at in range(0, len(table) - 3, max(size, 4)))

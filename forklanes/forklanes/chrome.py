"""The run in the Chrome Trace Event Format (the JSON that trace viewers such
as Perfetto open): every call, fork and pipe transfer, and the offsets of the
open file descriptions several processes share.

- a "process_name" metadata event per process ("pid program") and a
  "thread_name" one per thread, its first ("pid program") as well;
- a complete event ("ph": "X") per call, from strace's timestamps (-ttt,
  -T) in microseconds since the first; "dur" 0 for a call that never
  returns; its arguments and result in "args";
- an instant event ("ph": "i") per signal delivered and per end of a
  thread or process, with its status; and per word of the probe's on a
  stdio buffer: at its mark, before the fork, exec or _exit it speaks of,
  and each write of a fork's copy at that write's start;
- flow events ("s" then "f") from each fork to its child's first call,
  from each write to a pipe or a socket to every read that took its bytes,
  from a kill to the signal's arrival (or to the end it caused), and from
  each process's end to the wait that reaped it;
- a counter ("ph": "C") per shared description, under a pid of its own named
  after it, for its offset.

Events are written as the rows come (ChromeTrace is a sink for the rows of
the orderer, before the folds: a row that stands for several calls, such as
start-up, holds each of them); the counters of a description wait until it
is shared, on disk (Waiting), and those of one never shared are dropped."""

import json
import os
import struct
from collections import OrderedDict

from .rows import unnamed_file

COUNTER_PIDS = 10 ** 7  # the pids of the counters' own tracks start here
WRITES_KEPT = 1 << 17  # writes to pipes whose reads may come: more than a pipe can hold


class Waiting:
    """The counters of descriptions not yet shared, as the JSON text of
    each, kept until a description is shared (then taken, in order). They
    wait on disk, in a file of their own (an unlinked one), not in memory:
    a run that moves the offset of a file of its own a million times would
    hold a million. In memory a description has its latest few (fewer than
    BATCH) and where its last batch on disk begins; each batch begins with
    where the one before it begins."""

    BATCH = 64
    HEAD = struct.Struct("<qI")  # where the batch before begins (-1: none), the text's length

    def __init__(self):
        self.file = None  # made when the first batch is written
        self.kept = {}  # Description -> [its latest texts, where its last batch begins]

    def descriptions(self):
        return list(self.kept)

    def add(self, description, text):
        kept = self.kept.get(description)
        if kept is None:
            kept = self.kept[description] = [[], -1]
        kept[0].append(text)
        if len(kept[0]) == self.BATCH:
            if self.file is None:
                self.file = unnamed_file()
            data = ",\n".join(kept[0]).encode("utf-8", "surrogateescape")
            at = self.file.seek(0, os.SEEK_END)
            self.file.write(self.HEAD.pack(kept[1], len(data)) + data)
            kept[:] = [[], at]

    def take(self, description):
        """Its texts, in order, in batches (each of them joined as the list
        of events joins them); no longer kept."""
        latest, at = self.kept.pop(description)
        if at >= 0:
            self.file.flush()
            fd, starts = self.file.fileno(), []
            while at >= 0:  # from the last batch back to the first
                starts.append(at)
                at, _ = self.HEAD.unpack(os.pread(fd, self.HEAD.size, at))
            for at in reversed(starts):
                _, length = self.HEAD.unpack(os.pread(fd, self.HEAD.size, at))
                yield os.pread(fd, length, at + self.HEAD.size).decode("utf-8",
                                                                       "surrogateescape")
        if latest:
            yield ",\n".join(latest)


class ChromeTrace:
    def __init__(self, out):
        self.out = out  # a text file
        self.first = True
        self.start = None  # the first timestamp, in seconds
        self.named = set()  # tids with their thread_name event written
        self.kills = {}  # (pid, signal) -> (pid, tid, ts) of the last traced kill that sent it
        self.ends = {}  # pid -> (pid, tid, ts) of its end, until a wait reaps it
        self.early_reaps = {}  # pid -> (pid, tid, ts) of a wait that came before its end
        self.waiting_child = {}  # child pid -> (flow id) of the fork that made it
        self.writes = OrderedDict()  # token of a write to a pipe -> (pid, tid, ts) of it
        self.early_reads = {}  # token of a write not yet seen -> [((pid, tid, ts), count)]
        self.flows = 0
        self.counters = Waiting()  # of the Descriptions not yet shared
        self.counting = set()  # Descriptions whose counters go out as they come
        self.last_ts = 0
        out.write('{"displayTimeUnit": "ms", "traceEvents": [\n')

    def event(self, **fields):
        self.written(json.dumps(fields, ensure_ascii=False))

    def written(self, text):
        """text, the JSON of an event or of several (joined as the list joins
        them), into the list of events."""
        self.out.write(("" if self.first else ",\n") + text)
        self.first = False

    def micros(self, ts):
        if ts is None:
            return self.last_ts
        if self.start is None:
            self.start = ts
        self.last_ts = max(round((ts - self.start) * 1e6, 3), 0)
        return self.last_ts

    def __call__(self, row):
        pid, tid = row.pid, row.tid or row.pid
        if tid not in self.named:
            self.named.add(tid)
            self.event(name="thread_name", ph="M", pid=pid, tid=tid,
                       args={"name": f"thread {tid}" if tid != pid else f"{pid} (first thread)"})
        for what, held in row.buffers:  # what the probe said of a stdio buffer
            # Said at a fork, an exec or an _exit: at the probe's mark, just
            # before the call. Carried: at the write that writes the copy
            # (the mark is the parent's, from before the child existed).
            said = held.ts if what != "carried" else None
            at = self.micros(said if said is not None else row.seen[0][1]
                             if row.seen else None)
            self.event(name=f"{held.stream} buffer {what}", cat="stdio", ph="i", s="t", ts=at,
                       pid=pid, tid=tid, args={"stream": held.stream, "bytes waiting": held.count,
                                               "shown": held.data.decode("utf-8",
                                                                         "backslashreplace"),
                                               "cut": held.cut})
        if not row.seen or row.kind == "start":
            return  # no call of its own, or one whose end comes whole
        instant = None
        for text, ts, dur, name, result in row.seen:
            at = self.micros(ts)
            if name in ("signal", "exited", "killed"):  # no call: the moment it happened
                instant = dict(pid=pid, tid=tid, ts=at)
                self.event(name=result if name == "signal" else text.strip("+ "), cat=name,
                           ph="i", s="t", ts=at, pid=pid, tid=tid, args={"line": text})
                continue
            self.event(name=name, cat="syscall", ph="X", ts=at, dur=round((dur or 0) * 1e6, 3),
                       pid=pid, tid=tid, args={"call": text, "result": result or "?"})
        at = self.micros(row.seen[0][1])
        # A read that took a pipe's bytes: its end, after the write (it may
        # have begun before), still inside its slice.
        done = self.micros(row.seen[-1][1]) + round((row.seen[-1][2] or 0) * 1e6, 3)
        self.signal_flows(row, pid, tid, done, instant)
        if pid in self.waiting_child:  # the child's first event: where its fork's arrow ends
            start = self.waiting_child.pop(pid)
            self.flows += 1
            self.event(**start, id=self.flows)
            self.event(name="fork", cat="fork", ph="f", bp="e", id=self.flows, ts=at, pid=pid,
                       tid=tid)
        if row.child:
            self.waiting_child[row.child[0]] = dict(name="fork", cat="fork", ph="s", ts=at,
                                                    pid=pid, tid=tid)
        if row.token is not None and any(d.pipe is not None or d.kind == "socket"
                                         for d in row.touched):
            self.writes[row.token] = (pid, tid, at)
            if len(self.writes) > WRITES_KEPT:
                self.writes.popitem(last=False)
            for read, count in self.early_reads.pop(row.token, ()):
                self.pipe_flow(self.writes[row.token], read, count)
        for token, count in row.flows:
            source = self.writes.get(token)
            if source is None:  # a write strace reports as returning after the read
                self.early_reads.setdefault(token, []).append(((pid, tid, done), count))
                continue
            self.pipe_flow(source, (pid, tid, done), count,
                           "socket" if any(d.kind == "socket" for d in row.touched) else "pipe")
        for description, value in row.offsets:
            if not description.has_offset or not isinstance(value, int):
                continue
            counter = dict(name="offset", ph="C", ts=at, pid=COUNTER_PIDS + description.number,
                           args={"offset": value})
            if description in self.counting:
                self.event(**counter)
            else:
                self.counters.add(description, json.dumps(counter, ensure_ascii=False))
                if description.shared:
                    self.start_counting(description)

    def signal_flows(self, row, pid, tid, done, instant):
        """A kill, the signal's arrival or the end it caused, an end and the
        wait that reaped it: the flows between them."""
        if row.signal is not None and row.kind not in ("signal", "exit"):  # a kill
            self.kills[row.signal] = (pid, tid, done)
        elif row.signal is not None and instant is not None:
            sender = self.kills.get((tid, row.signal[1])) or self.kills.get((pid, row.signal[1]))
            if sender is not None and row.signal[0] is not None:
                self.flow(row.signal[1], "signal", sender, (pid, tid, instant["ts"]))
        if row.kind == "exit" and instant is not None:
            end = (pid, tid, instant["ts"])
            wait = self.early_reaps.pop(pid, None)
            if wait is not None:
                self.flow("reaped", "wait", end, wait)
            else:
                self.ends[pid] = end
        if row.reaped is not None:
            end = self.ends.pop(row.reaped, None)
            if end is not None:
                self.flow("reaped", "wait", end, (pid, tid, done))
            else:
                self.early_reaps[row.reaped] = (pid, tid, done)

    def flow(self, name, category, start, end):
        """A flow from start to end, each (pid, tid, ts)."""
        self.flows += 1
        self.event(name=name, cat=category, ph="s", id=self.flows, ts=start[2], pid=start[0],
                   tid=start[1])
        self.event(name=name, cat=category, ph="f", bp="e", id=self.flows, ts=end[2],
                   pid=end[0], tid=end[1])

    def pipe_flow(self, write, read, count, kind="pipe"):
        self.flow(f"{kind}: {count} bytes", kind, write, read)

    def start_counting(self, description):
        self.counting.add(description)
        self.event(name="process_name", ph="M", pid=COUNTER_PIDS + description.number,
                   args={"name": f"offset of {description.name}"})
        for text in self.counters.take(description):
            self.written(text)

    def finish(self, model):
        """The names of the processes and threads; the counters of what became shared."""
        for pid, process in model.processes.items():
            self.event(name="process_name", ph="M", pid=pid,
                       args={"name": f"{pid} {process.program or process.started_as or '?'}"})
        for description in self.counters.descriptions():
            if description.shared:
                self.start_counting(description)
        self.out.write("\n]}\n")

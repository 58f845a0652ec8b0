"""Folds for the drawing, between the layout and the rows drawn: what
repeats is shown once, with its count (--all shows every row).

- A run: one thread making the same calls over and over with nothing else
  between (read, write, read, write... with the same counts) is one row per
  call of the cycle, "×N".
- Siblings: children that a process made one after another and that each
  did the same thing (the same calls, the same program, the same exit
  status, nothing shared beyond what every process inherits) are one row in
  the parent's lane, with their count and their pids.

Rows come in and go out in order; what may fold is held until it is known
not to, so a held row comes out as it was made."""

from .rows import Cell, Part

MIN_RUN = 3  # repetitions of a cycle before it folds
MIN_SIBLINGS = 2


def shape(row):
    """What a row says, but for its pids, bytes, offsets and times."""
    parts = row.cell.parts
    if parts and parts[-1].how == "data":  # where a read's or write's bytes go
        parts = parts[:-1]
    elif row.kind == "start":  # and where a split write's go
        parts = tuple(p for p in parts if p.how != "data")
    return row.kind, row.tid is not None, row.cell.style, parts


class Runs:
    """Folds runs of the same calls by one thread (a cycle of one or two rows)."""

    def __init__(self, sink):
        self.sink = sink
        self.held = []  # rows that may start a run
        self.cycle = None  # the first cycle of a run that has begun: its rows
        self.count = 0  # how many times the cycle came, the cycle being counted
        self.last = None  # the rows of the cycle's latest time, as far as it has come
        self.full = None  # the rows of the cycle's last complete time
        self.at = 0  # where in the cycle the next row must match

    def __call__(self, row):
        if self.cycle is not None:
            if self.fits(row, self.cycle[self.at]):
                self.last[self.at] = row
                self.at = (self.at + 1) % len(self.cycle)
                if self.at == 0:
                    self.count += 1
                    self.full = list(self.last)
                return
            self.end_run()
        if not self.foldable(row) or (self.held and not self.same_thread(self.held[0], row)):
            self.flush()
            if not self.foldable(row):
                self.sink(row)
                return
        self.held.append(row)
        self.begin_run()

    def foldable(self, row):
        return row.kind == "call" and not row.child and row.reaped is None

    @staticmethod
    def same_thread(a, b):
        return (a.pid, a.tid) == (b.pid, b.tid)

    def fits(self, row, model):
        return self.foldable(row) and self.same_thread(row, model) and shape(row) == shape(model)

    def begin_run(self):
        """Where the held rows end in MIN_RUN times a cycle of 1 or 2, a run begins."""
        for period in (1, 2):
            need = period * MIN_RUN
            if len(self.held) < need:
                continue
            tail = self.held[-need:]
            if all(shape(tail[i]) == shape(tail[i % period]) for i in range(need)):
                for row in self.held[:-need]:
                    self.sink(row)
                self.cycle = tail[:period]
                self.last, self.full = tail[-period:], tail[-period:]
                self.count, self.at, self.held = MIN_RUN, 0, []
                return
        while len(self.held) > 2 * MIN_RUN:  # too old to be part of a run
            self.sink(self.held.pop(0))

    def end_run(self):
        """The run is over: a row for each call of its cycle; a cycle cut short
        comes out as it was."""
        for index, row in enumerate(self.cycle):
            last = self.full[index]
            folded = counted(row, self.count) if index == 0 else then(row, self.count)
            self.sink(folded._replace(offsets=last.offsets,
                                      seen=row.seen + (last.seen if last is not row else ())))
        for row in self.last[:self.at]:  # a cycle cut short, as it was
            self.sink(row)
        self.cycle = self.last = self.full = None
        self.count = self.at = 0

    def flush(self):
        if self.cycle is not None:
            self.end_run()
        for row in self.held:
            self.sink(row)
        self.held = []


class Episode:
    """One child's life as its parent's rows show it: the fork, the child's
    rows, the parent's wait; then what the parent did before its next fork."""

    def __init__(self, fork):
        self.rows = [fork]
        self.tail = []
        self.parent, self.child = fork.pid, fork.child[0]
        self.signed = None  # its signature, once asked
        self.tail_signed = None  # (how many rows of its tail, their shapes), once asked

    def signature(self):
        """What the child and its parent did, but for pids, bytes and times
        (and in which order the two lanes' rows came: that the scheduler chose)."""
        if self.signed is None:
            fork = self.rows[0]
            self.signed = (
                shape(fork)[0], fork.cell.parts[0].text,
                tuple(shape(row) for row in self.rows[1:] if row.pid == self.child),
                tuple("reaped" if row.reaped is not None else "forked" if row.kind == "forked"
                      else shape(row) for row in self.rows[1:] if row.pid == self.parent))
        return self.signed


class Siblings:
    """Folds children made one after another that each did the same thing."""

    def __init__(self, sink):
        self.sink = sink
        self.open = None  # the Episode of the child at hand, not yet reaped
        self.done = []  # reaped Episodes of one signature, in order

    def __call__(self, row):
        if self.open is not None:
            if self.belongs(row):
                self.open.rows.append(row)
                if row.pid == self.open.parent and row.reaped == self.open.child:
                    self.close_episode()
                return
            self.flush()
        elif self.done and row.pid == self.done[-1].parent and not row.child \
                and row.kind != "exit" and not row.shares:
            self.done[-1].tail.append(row)  # the parent, between two children
            return
        if row.child and row.kind == "fork" and not row.shares:
            if self.done and self.done[-1].parent != row.pid:
                self.flush()
            self.open = Episode(row)
            return
        self.flush()
        self.sink(row)

    def belongs(self, row):
        if row.shares:
            return False
        if row.pid == self.open.child:
            return not row.child  # a grandchild is another story
        # The parent, waiting for it, and told it has ended.
        return row.pid == self.open.parent and (row.kind == "start" and "wait" in row.cell.plain
                                                or row.reaped == self.open.child
                                                or row.kind == "forked"
                                                or row.kind == "signal" and
                                                "SIGCHLD" in row.cell.plain)

    def close_episode(self):
        episode, self.open = self.open, None
        if self.done and (self.done[-1].signature() != episode.signature() or
                          len(self.done) > 1 and self.tail_shape(self.done[-1])
                          != self.tail_shape(self.done[0])):
            self.flush_done()
        self.done.append(episode)

    @staticmethod
    def tail_shape(episode):
        if episode.tail_signed is None or len(episode.tail) != episode.tail_signed[0]:
            episode.tail_signed = (len(episode.tail), map_shapes(episode.tail))
        return episode.tail_signed[1]

    def flush(self):
        if self.open is not None:
            episode, self.open = self.open, None
            self.flush_done()
            for row in episode.rows:
                self.sink(row)
            return
        self.flush_done()

    def flush_done(self):
        done, self.done = self.done, []
        if not done:
            return
        first_tail = map_shapes(done[0].tail)
        if len(done) < MIN_SIBLINGS or any(map_shapes(e.tail) != first_tail for e in done[:-1]):
            for episode in done:
                for row in episode.rows + episode.tail:
                    self.sink(row)
            return
        self.sink(self.folded(done))
        last = done[-1].tail
        # What the parent did between children, each time; the last child's
        # tail counts too as far as it is the same.
        same = map_shapes(last[:len(done[0].tail)]) == first_tail
        times = len(done) if same else len(done) - 1
        for row in done[0].tail if times else ():
            self.sink(then(row, times) if times > 1 else row)
        for row in last[len(done[0].tail):] if same else last:
            self.sink(row)

    def folded(self, done):
        rows = done[0].rows
        fork, parent = rows[0], rows[0].pid
        children = [episode.child for episode in done]
        programs = [row.became for row in rows if row.became]
        ends = [row.cell.plain for row in rows if row.kind == "exit" and row.pid != parent]
        waited = any(row.reaped for row in rows)
        what = (f" that ran {' then '.join(programs)}" if programs else "") + \
            (f" and {ends[-1].replace('exit ', 'exited ')}" if ends else "") + \
            (", reaped by a wait" if waited else "")
        first = fork.cell.parts[0]
        parts = (Part(f"{len(done)}× ", 9), Part(first.text, 8, first.how),
                 Part(" → a child", 7), Part(what, 9),
                 Part(f" (pids {children[0]}…{children[-1]})", 3))
        seen = tuple(s for row in rows for s in row.seen)
        return fork._replace(cell=Cell(parts, "link"), child=None, kind="siblings",
                             count=len(done), seen=seen)

    def finish(self):
        self.flush()


def map_shapes(rows):
    return tuple(map(shape, rows))


def then(row, times):
    """A row that came each time after the one before it, times times."""
    return repeated(row, times, "  then ")


def counted(row, times):
    """A row that stands for times rows of its shape."""
    return repeated(row, times, f"{times}× ")


def repeated(row, times, lead):
    """row standing for times of its kind, lead before it, its bytes left out."""
    parts = (Part(lead, 9),) + tuple(p for p in row.cell.parts if p.how != "data")
    return row._replace(cell=Cell(parts, row.cell.style), kind="repeat", count=times)


class Folder:
    """Both folds, one after the other: rows in, rows out to sink."""

    def __init__(self, sink):
        self.siblings = Siblings(sink)
        self.runs = Runs(self.siblings)

    def __call__(self, row):
        self.runs(row)

    def finish(self):
        self.runs.flush()
        self.siblings.finish()

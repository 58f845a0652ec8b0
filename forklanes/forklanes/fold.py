"""Folds for the drawing, between the orderer and the rows drawn: what
repeats is shown once, with its count (--all shows every row).

- A run: one thread making the same calls over and over with nothing else
  between (read, write, read, write... with the same counts) is one row per
  call of the cycle, "×N".
- Siblings: children that a process made one after another and that each
  did the same thing (the same calls, the same program, the same exit
  status, nothing shared beyond what every process inherits) are one row in
  the parent's lane, with their count and their pids.

Rows come in and go out in order; what may fold is held until it is known
not to, so a held row comes out as it was made. Children's lives that
cannot fold (one that moved a shared offset, or made more rows than
Episode.LIMIT) are not held: their rows go on as they come, and the
children they make may fold among themselves."""

from .rows import Cell, Part
from .wording import THEN, child_words, counted, one_child_words, siblings_parts

MIN_RUN = 3  # repetitions of a cycle before it folds
MIN_SIBLINGS = 2


def shape(row):
    """What a row did, as facts: but for its pids, bytes, offsets and times,
    and the same whether strace showed its call whole or in two pieces."""
    kind = "call" if row.kind == "end" else row.kind
    return kind, row.tid is not None, row.sig, tuple(map(id, row.touched))


class Runs:
    """Folds runs of the same calls by one thread (a cycle of one or two rows)."""

    def __init__(self, sink):
        self.sink = sink
        self.held = []  # rows that may start a run
        self.shapes = []  # the shape of each held row
        self.cycle = None  # the first cycle of a run that has begun: its rows
        self.signs = None  # the shape of each row of the cycle
        self.count = 0  # how many times the cycle came, the cycle being counted
        self.last = None  # the rows of the cycle's latest time, as far as it has come
        self.full = None  # the rows of the cycle's last complete time
        self.at = 0  # where in the cycle the next row must match

    def __call__(self, row):
        signed = shape(row) if self.foldable(row) else None
        if self.cycle is not None:
            if signed is not None and self.same_thread(row, self.cycle[self.at]) and \
                    signed == self.signs[self.at]:
                self.last[self.at] = row
                self.at = (self.at + 1) % len(self.cycle)
                if self.at == 0:
                    self.count += 1
                    self.full = list(self.last)
                return
            self.end_run()
        if signed is None or (self.held and not self.same_thread(self.held[0], row)):
            self.flush()
            if signed is None:
                self.sink(row)
                return
        self.held.append(row)
        self.shapes.append(signed)
        self.begin_run()

    def foldable(self, row):
        return row.kind == "call" and not row.child and row.reaped is None

    @staticmethod
    def same_thread(a, b):
        return (a.pid, a.tid) == (b.pid, b.tid)

    def begin_run(self):
        """Where the held rows end in MIN_RUN times a cycle of 1 or 2, a run begins."""
        shapes = self.shapes
        for period in (1, 2):
            need = period * MIN_RUN
            if len(shapes) < need:
                continue
            if shapes[-need:] == shapes[-need:-need + period] * MIN_RUN:
                for row in self.held[:-need]:
                    self.sink(row)
                self.cycle = self.held[-need:-need + period]
                self.signs = shapes[-need:-need + period]
                self.last, self.full = self.held[-period:], self.held[-period:]
                self.count, self.at, self.held, self.shapes = MIN_RUN, 0, [], []
                return
        while len(self.held) > 2 * MIN_RUN:  # too old to be part of a run
            self.sink(self.held.pop(0))
            self.shapes.pop(0)

    def end_run(self):
        """The run is over: a row for each call of its cycle; a cycle cut short
        comes out as it was."""
        for index, row in enumerate(self.cycle):
            last = self.full[index]
            folded = repeated(row, counted(self.count)) if index == 0 else repeated(row, THEN)
            self.sink(folded._replace(offsets=last.offsets, made=last.made,
                                      seen=row.seen + (last.seen if last is not row else ())))
        for row in self.last[:self.at]:  # a cycle cut short, as it was
            self.sink(row)
        self.cycle = self.signs = self.last = self.full = None
        self.count = self.at = 0

    def holding(self):
        """The rows held, which may yet come out."""
        for rows in (self.held, self.cycle, self.last, self.full):
            yield from rows or ()

    def flush(self):
        if self.cycle is not None:
            self.end_run()
        for row in self.held:
            self.sink(row)
        self.held, self.shapes = [], []


def timing(row):
    """A row whose being there is the scheduler's choice: a call's first
    piece (its end says it all), a fork's return after its child's rows, a
    SIGCHLD that a wait would have told of."""
    return row.kind in ("start", "forked") or \
        row.kind == "signal" and row.sig is not None and row.sig[2] == "SIGCHLD"


class Episode:
    """Children's lives as their parent's rows show them: from a fork until
    every process forked in it has ended and been reaped, with the rows of
    the parent between and every row of the children and theirs; then what
    the parent did before its next fork (its tail)."""

    LIMIT = 1000  # rows held at most: a longer life is drawn as it comes

    def __init__(self, fork, boundary):
        self.rows = [fork]
        self.tail = []
        self.parent = fork.pid
        self.children = [fork.child[0]]  # in the order they were born
        self.role = {fork.child[0]: 0}  # pid -> which child it is (descendants: their child's)
        self.alive = {fork.child[0]}  # forked in it and not yet reaped
        self.boundary = boundary  # descriptions numbered above it were made for it
        self.foldable = True
        self.signed = None

    def add(self, row):
        """row belongs to the episode: the parent's or one of its processes'."""
        self.rows.append(row)
        if len(self.rows) > self.LIMIT:
            self.foldable = False
        if row.child and row.kind == "fork":
            child = row.child[0]
            if row.pid == self.parent:
                self.role[child] = len(self.children)
                self.children.append(child)
            else:
                self.role[child] = self.role[row.pid]
            self.alive.add(child)
        if row.reaped is not None:
            self.alive.discard(row.reaped)
        if any(d.has_offset and d.shared for d, _ in row.offsets):
            self.foldable = False  # a shared offset moved: that is a lesson to see

    def relative(self, rows):
        """Descriptions made for the episode by their rank among those it made;
        others as themselves."""
        made = sorted({d.number for row in rows for d in row.touched
                       if d.number > self.boundary and d.origin == "made"})
        rank = {number: index for index, number in enumerate(made)}
        return lambda d: ("made", rank[d.number]) if d.number in rank else ("held", d.number)

    def facts(self, rows, relative):
        return tuple(("call" if row.kind == "end" else row.kind, row.tid is not None, row.sig,
                      tuple(map(relative, row.touched)))
                     for row in rows if not timing(row))

    def signature(self):
        """What the children and their parent did, but for pids, bytes and
        times, and for the order in which the lanes' rows came and the
        children were reaped: those the scheduler chose."""
        if self.signed is None:
            relative = self.relative(self.rows)
            lanes = {}
            for row in self.rows:
                if row.reaped is not None:
                    continue
                lanes.setdefault(-1 if row.pid == self.parent else self.role[row.pid],
                                 []).append(row)
            reaps = sorted((self.role.get(row.reaped, -1), row.sig) for row in self.rows
                           if row.reaped is not None)
            self.signed = (tuple((role, self.facts(rows, relative))
                                 for role, rows in sorted(lanes.items())), tuple(reaps))
        return self.signed

    def tail_shape(self):
        return self.facts(self.tail, self.relative(self.tail))


class Siblings:
    """Folds children made one after another that each did the same thing."""

    def __init__(self, sink):
        self.sink = sink
        self.open = None  # the Episode at hand, while some child of it is alive
        self.first = None  # the first reaped Episode of a row of alike ones
        self.last = None  # the latest of them (the first, while it is alone)
        self.times = 0  # how many alike Episodes there have been
        self.boundary = 0  # the highest description number drawn so far
        self.run = (None, 0)  # the process whose rows came last, and the boundary before them

    def __call__(self, row):
        if self.open is not None:
            if self.belongs(row):
                self.open.add(row)
                if not self.open.foldable:
                    # It cannot fold: what it held goes on now, and the rest
                    # of its rows as they come (forks among them may fold).
                    self.flush()
                elif not self.open.alive:
                    self.close_episode()
                return
            self.flush()
        elif self.last is not None and row.pid == self.last.parent and not row.child \
                and row.kind != "exit":
            self.last.tail.append(row)  # the parent, between two children
            return
        if row.child and row.kind == "fork":
            if self.last is not None and self.last.parent != row.pid:
                self.flush()
            # What the parent made just before (a pipe for its children) is the episode's own.
            self.open = Episode(row, self.run[1] if self.run[0] == row.pid else self.boundary)
            return
        self.flush()
        self.emit(row)

    def emit(self, row):
        if row.pid != self.run[0]:
            self.run = (row.pid, self.boundary)
        for description in row.touched:
            self.boundary = max(self.boundary, description.number)
        self.sink(row)

    def belongs(self, row):
        return row.pid == self.open.parent or row.pid in self.open.role

    def close_episode(self):
        episode, self.open = self.open, None  # (foldable: one that is not went on at once)
        if self.first is not None and (
                self.first.signature() != episode.signature() or
                self.times > 1 and self.last.tail_shape() != self.first.tail_shape()):
            self.flush_done()
        if self.first is None:
            self.first, self.times = episode, 0
        elif self.last is not self.first:
            self.last.rows = None  # nothing of it is drawn: its count and pids are enough
        self.last = episode
        self.times += 1
        for row in episode.rows:
            for description in row.touched:
                self.boundary = max(self.boundary, description.number)

    def flush(self):
        if self.open is not None:
            episode, self.open = self.open, None
            self.flush_done()
            for row in episode.rows:
                self.emit(row)
            return
        self.flush_done()

    def flush_done(self):
        first, last, times = self.first, self.last, self.times
        self.first = self.last = None
        self.times = 0
        if first is None:
            return
        if times < MIN_SIBLINGS:
            for row in first.rows + first.tail:
                self.emit(row)
            return
        self.emit(folded(first, last, times))
        # What the parent did between children, each time; the last time's
        # tail counts too as far as it is the same.
        same = last.facts(last.tail[:len(first.tail)], last.relative(last.tail)) == \
            first.tail_shape()
        times = times if same else times - 1
        for index, row in enumerate(first.tail if times else ()):
            if times == 1:
                self.emit(row)
            else:  # the tables after it: after the last time's, where it is the same
                self.emit(repeated(row, THEN)._replace(
                    made=last.tail[index].made if same else row.made))
        for row in last.tail[len(first.tail):] if same else last.tail:
            self.emit(row)

    def holding(self):
        """The rows held, which may yet come out, or stand for those that do."""
        for episode in (self.open, self.first, self.last):
            if episode is not None:
                yield from episode.rows or ()
                yield from episode.tail

    def finish(self):
        self.flush()


def folded(first, last, times):
    """One row for times alike episodes, the first of them said in words."""
    rows = first.rows
    fork = rows[0]
    reaped = any(row.reaped for row in rows)
    if len(first.children) == 1:
        ends = [row for row in rows if row.kind == "exit" and row.pid != first.parent]
        said = one_child_words([row.became for row in rows if row.became],
                               end_of(ends[-1]) if ends else None)
    else:
        said = [child_words(index, *child_did(first, index))
                for index in range(len(first.children))]
    parts = siblings_parts(times, fork.cell.parts[0], said, reaped,
                           (first.children[0], last.children[-1]))
    seen = tuple(s for row in rows for s in row.seen)
    return fork._replace(cell=Cell(parts, "link"), child=None, kind="siblings", seen=seen,
                         made=last.rows[-1].made)


def end_of(row):
    """How a process ended, from its exit row's facts: (code, signal, core)."""
    _, _, code, signal, core = row.sig
    return code, signal, core


def child_did(episode, index):
    """What one child of an episode did (and its own children): (the
    programs it ran, the bytes it wrote into a pipe made for the episode
    and read from one, whether a read met its end, how it ended or None)."""
    pids = {pid for pid, role in episode.role.items() if role == index}
    made = episode.relative(episode.rows)
    ran, wrote, read, end_of_file = [], 0, 0, False
    for row in episode.rows:
        if row.pid not in pids:
            continue
        if row.became:
            ran.append(row.became)
        through = any(made(d)[0] == "made" and d.pipe is not None for d in row.touched)
        if through and row.errno is None and row.value is not None and row.kind != "start":
            if row.call in ("write", "writev"):
                wrote += row.value
            elif row.call in ("read", "readv"):
                read += row.value
                end_of_file = end_of_file or row.value == 0
    child = episode.children[index]
    ends = [row for row in episode.rows if row.kind == "exit" and row.pid == child]
    return ran, wrote, read, end_of_file, end_of(ends[-1]) if ends else None


def map_shapes(rows):
    return tuple(map(shape, rows))


def repeated(row, lead):
    """row standing for several of its kind, lead before it, its bytes left out."""
    parts = (Part(lead, 9),) + tuple(p for p in row.cell.parts if p.how != "data")
    return row._replace(cell=Cell(parts, row.cell.style), kind="repeat")


class Folder:
    """Both folds, one after the other: rows in, rows out to sink."""

    def __init__(self, sink):
        self.siblings = Siblings(sink)
        self.runs = Runs(self.siblings)

    def __call__(self, row):
        self.runs(row)

    def holding(self):
        """The numbers (Row.made) of the rows the folds hold: a row drawn
        from now on is one of them, stands for some (a folded row has the
        number of its last), or is made later."""
        for rows in (self.runs.holding(), self.siblings.holding()):
            for row in rows:
                yield row.made

    def finish(self):
        self.runs.flush()
        self.siblings.finish()

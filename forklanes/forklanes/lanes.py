"""Which lane each process has at each row, for every drawing: the leftmost
free one at its birth, free again once it has ended and is reaped (a zombie
keeps its lane until then, unless a process born needs it: there are never
more lanes than processes alive at once); what each lane is titled with;
and how the offset column names the descriptions whose offsets it shows."""

import array
import itertools

from .rows import Part, cell


# The kinds of change to the lanes (Lanes.changes).
TAKES = 0  # pid takes lane, free and never had before
TAKES_AGAIN = 1  # pid takes lane, that another had before: the lane has a new title
LETS_GO = 2  # pid lets its lane go
REAPED = 3  # a wait reaps pid, that let lane go before and had it last


class Lanes:
    """Lanes given out over rows, in order: all at once (rows), or row by
    row as they are made (add each, then finish). What a row draws in
    (held) is not kept for each row: with thousands of processes alive at
    once, each blocked in a call, that would be thousands of lanes a row.
    What is kept is each change, at the row where it comes (a process
    takes a lane, lets one go), and held plays the changes back over the
    rows as they are read again."""

    def __init__(self, rows=None):
        # Each change as four numbers, in order (a change is 16 bytes: there
        # are a few for every process of the run; rows, pids and lanes are
        # all below 2**31): the row from which it holds (a lane let go after
        # a row is let go before the next), its kind (TAKES...), the pid and
        # the lane.
        self.changes = array.array("i")
        # (lane, first row, last row) of each zombie: the rows after its exit's until
        # the wait that reaps it, or through the end of its parent that leaves it to
        # be reaped outside the run, or through the last row
        self.zombies = []
        self.owner = {}  # lane -> pid
        self.lane_of = {}  # pid -> lane, while it has one
        self.last = {}  # lane -> the pid that had it last, once free
        self.used = set()  # lanes that have had a process
        self.since = {}  # pid -> the row after its exit's, while it is a zombie
        self.count = 0
        self.index = -1  # the latest row's
        if rows is not None:
            for row in rows:
                self.add(row)
            self.finish()

    def add(self, row):
        owner, lane_of, last, used, since = self.owner, self.lane_of, self.last, self.used, \
            self.since
        change = self.changes.extend
        self.index = index = self.index + 1
        gone = ()
        for pid in (row.pid, *(row.child[:1] if row.child else ())):
            if pid not in lane_of:
                lane = next((i for i in range(len(owner)) if i not in owner), None)
                if lane is None and since:
                    # Every lane is held: a zombie's gives way rather than a
                    # lane more (lanes are for the processes alive at once).
                    lane, evicted = min((lane_of[z], z) for z in since)
                    first = since.pop(evicted)
                    if first < index:
                        self.zombies.append((lane, first, index - 1))
                    del lane_of[evicted]
                    change((index, LETS_GO, evicted, lane))
                elif lane is None:
                    lane = len(owner)
                owner[lane] = pid
                lane_of[pid] = lane
                change((index, TAKES_AGAIN if lane in used else TAKES, pid, lane))
                last.pop(lane, None)
                used.add(lane)
        if row.reaped is not None:
            lane = lane_of.get(row.reaped)
            if lane is None:
                lane = next((i for i, p in last.items() if p == row.reaped), None)
                if lane is not None:
                    change((index, REAPED, row.reaped, lane))
            if row.reaped in since:  # a zombie until the row before
                first = since.pop(row.reaped)
                if first < index:
                    self.zombies.append((lane, first, index - 1))
                gone = (row.reaped,)
        if row.released:
            for pid in row.released:
                if pid in since:  # a zombie through this row
                    self.zombies.append((lane_of[pid], since.pop(pid), index))
                    gone += (pid,)
        self.count = max(self.count, len(owner))
        if row.kind == "exit" and row.pid in lane_of:
            if row.zombie:
                since[row.pid] = index + 1
            else:
                gone += (row.pid,)
        for pid in gone:
            lane = lane_of.pop(pid)
            del owner[lane]
            last[lane] = pid
            change((index + 1, LETS_GO, pid, lane))

    def each_change(self):
        """The changes, in order, each as (row, kind, pid, lane)."""
        changes = iter(self.changes)
        return zip(changes, changes, changes, changes)

    def held(self, rows, blocked=True):
        """(row, {pid: lane}) for each row of rows (those the lanes were
        given, read again in order): the lanes of the processes it draws in:
        its own, its child's, those blocked that hold a lane (unless not
        blocked: with thousands of those, a drawing that looks only at the
        row's own processes leaves them out), and a wait's child (in the
        lane it had last, if no other has taken it since)."""
        holding = {}  # pid -> lane, as the changes have it at the row
        changes = self.each_change()
        upcoming = next(changes, None)
        for index, row in enumerate(rows):
            reaped = None  # the lane the wait's child had last, if it let it go
            while upcoming is not None and upcoming[0] <= index:
                _, kind, pid, lane = upcoming
                if kind == LETS_GO:
                    del holding[pid]
                elif kind == REAPED:
                    reaped = lane
                else:
                    holding[pid] = lane
                upcoming = next(changes, None)
            seen = {row.pid: holding[row.pid]}
            if row.child:
                seen[row.child[0]] = holding[row.child[0]]
            for pid in row.blocked if blocked else ():
                if pid in holding:
                    seen[pid] = holding[pid]
            if row.reaped is not None:
                lane = holding.get(row.reaped, reaped)
                if lane is not None:
                    seen[row.reaped] = lane
            yield row, seen

    def headings(self):
        """Per row, ((lane, pid), ...) of the lanes a process takes at it
        that another had before: a lane with a new title."""
        changes = self.each_change()
        upcoming = next(changes, None)
        for index in range(self.index + 1):
            new = ()
            while upcoming is not None and upcoming[0] <= index:
                if upcoming[1] == TAKES_AGAIN:
                    new += ((upcoming[3], upcoming[2]),)
                upcoming = next(changes, None)
            yield new

    def finish(self):
        """The end of the rows: the zombies still there as the run ends."""
        for pid, first in self.since.items():
            if first <= self.index:
                self.zombies.append((self.lane_of[pid], first, self.index))
        self.since = {}

    def zombie_lanes(self):
        """Per row, the lanes that show a zombie at it (in order)."""
        rows = self.index + 1
        if not self.zombies:
            yield from itertools.repeat((), rows)
            return
        spans = sorted(self.zombies, key=lambda span: span[1])
        upcoming = 0
        showing = {}  # lane -> the last row it shows a zombie at
        for index in range(rows):
            while upcoming < len(spans) and spans[upcoming][1] <= index:
                lane, _, end = spans[upcoming]
                showing[lane] = end
                upcoming += 1
            if showing:
                for lane in [lane for lane, end in showing.items() if end < index]:
                    del showing[lane]
            yield tuple(sorted(showing)) if showing else ()


def shown_offsets(moved):
    """Of a row's offsets (Row.offsets), those the offset column shows: an
    offset that is not known is not shown; nor that of a description found
    to have none after all (a FIFO by a file's name)."""
    return [(d, v) for d, v in moved if v is not None and d.has_offset]


class Labels:
    """The offset column's name for each description: its file's name, with
    #2, #3 ... where several descriptions are of one file."""

    def __init__(self, name_of):
        self.name_of = name_of
        self.labels = {}
        self.counts = {}

    def __call__(self, description):
        label = self.labels.get(description)
        if label is None:
            name = self.name_of(description)
            if name.startswith("/"):  # outside the directory the run began in
                name = name.rstrip("/").rsplit("/", 1)[-1] or "/"
            count = self.counts[name] = self.counts.get(name, 0) + 1
            label = self.labels[description] = name if count == 1 else f"{name}#{count}"
        return label


class Named:
    """The offset column's words, made of the rows once the run is over (add
    takes each row's offsets, in order): the Labels that name the
    descriptions, and the descriptions named, in the order first shown
    (shown); text gives a row's words, of its offsets (the words are not
    kept for each of thousands of rows: the rows, on disk, have their
    offsets). A description is named as the run leaves it: a file's name
    relative to where the first process works as it ends; an offset found
    to be none after all (a FIFO by a file's name) is shown at no row."""

    def __init__(self, name_of):
        self.labels = Labels(name_of)
        self.shown = []

    def add(self, moved):
        labels, shown = self.labels, self.shown
        for description, _ in shown_offsets(moved):
            if description not in labels.labels:  # named in the order first shown
                labels(description)
                shown.append(description)

    def text(self, moved):
        """A row's words, of its offsets (moved, as add had them): each offset
        shown, after its description's name."""
        named = self.labels.labels
        return ", ".join([f"{named[description]} {value}"
                          for description, value in shown_offsets(moved)])


class Survey:
    """What a drawing needs to know of all the rows before it draws the
    first, found in one pass: the lanes, each process's programs
    (every program it ran, in order), the descriptions the rows touched
    that the legend may speak of (known), the kinds of row there are, the
    marks used, whether a row made a shared mapping, whether one moved an
    offset, and the lessons of the rows that teach any (for the page, which
    gives them lines of their own).
    Made of rows at once (rows and processes), or row by row as the rows
    are made (add each, then finish with the processes), so that the rows,
    spooled to disk, are read back to be drawn; the offset column's words
    are made of them again (offset_words) where an offset moved."""

    def __init__(self, rows=None, processes=None):
        self.became = {}  # pid -> the programs it ran after the first, in order
        self.programs = None  # a Programs, once finished
        # description -> None, in the order first touched: those the legend may
        # speak of (pipes' ends, sockets, what the run was given), all but what
        # the run opened itself, its thousands of files among them
        self.known = {}
        self.kinds = set()
        self.reaps = self.blocks = self.handlers = self.threads = self.maps = False
        self.startup_signals = False  # a start-up row folded what was done with signals
        self.buffers = set()  # what rows told of stdio buffers: "copied at fork", "dropped"...
        # row index -> (whether the row is its lessons alone, ((pid, its lessons), ...)) of
        # each row that teaches any, its own and its child's
        self.lessons = {}
        self.moved = False  # a row moved an offset
        self.named = None  # the offset column's words (a Named), once made
        self.lanes = Lanes()
        if rows is not None:
            for row in rows:
                self.add(row)
            self.finish(processes)

    def add(self, row):
        if row.became:
            became = self.became.get(row.pid, ())
            if not became or became[-1] != row.became:
                self.became[row.pid] = became + (row.became,)
        for description in row.touched:
            if description.origin != "made" or description.pipe is not None or \
                    description.kind == "socket":
                self.known[description] = None
        self.kinds.add(row.kind)
        self.reaps = self.reaps or row.reaped is not None
        self.blocks = self.blocks or bool(row.blocked)
        self.handlers = self.handlers or row.handler is not None
        self.threads = self.threads or row.tid is not None
        self.maps = self.maps or maps_shared(row)
        if row.buffers:
            self.buffers.update(kind for kind, _ in row.buffers)
        if row.kind == "startup" and "signals" in row.sig[2]:
            self.startup_signals = True
        self.moved = self.moved or bool(row.offsets)
        self.lanes.add(row)
        if row.lessons or row.child and row.child[2]:
            self.lessons[self.lanes.index] = (not row.cell.parts, ((row.pid, row.lessons),) + (
                ((row.child[0], row.child[2]),) if row.child else ()))

    def offset_words(self, rows, name_of):
        """The offset column's words for the rows (a Named), made of them as
        the run ended (name_of: a description's name) the first time they are
        asked for, and kept: nothing changes them after."""
        if self.named is None:
            self.named = Named(name_of)
            if self.moved:
                for row in rows:
                    if row.offsets:
                        self.named.add(row.offsets)
        return self.named

    def finish(self, processes):
        self.lanes.finish()
        self.programs = Programs(processes, self.became)


class Programs:
    """Every program each process ran, in order (pid -> a tuple of them),
    for its lane's heading: made when asked, of the program it started as
    (the model's) and those it ran after (the survey's), so that nothing is
    kept here of thousands of ended children that ran one program each. A
    process the model does not know has none (get's default)."""

    def __init__(self, processes, became):
        self.processes = processes
        self.became = became  # pid -> the programs it ran after the first, in order

    def __getitem__(self, pid):
        process = self.processes[pid]
        programs = [process.started_as] if process.started_as else []
        for program in self.became.get(pid, ()):
            if not programs or programs[-1] != program:
                programs.append(program)
        return tuple(programs)

    def get(self, pid, default=None):
        return self[pid] if pid in self.processes else default


def heading(pid, process, programs):
    """A lane's title as a cell: its pid, every program it ran (feedwc → wc)
    and its parent. Cut, its parent goes first, then the programs between
    the first and the last, then the first."""
    names = programs or ["?"]
    forms = [" " + " → ".join(names)]
    if len(names) > 2:
        forms.append(f" {names[0]} → … → {names[-1]}")
    if len(names) > 1:
        forms += [f" … → {names[-1]}", f" {names[-1]}"]
    parent = process.parent if process is not None else None
    return cell((f"pid {pid}", 9), Part(tuple(forms), 8, "alt") if len(forms) > 1 else
                (forms[0], 8), (f", child of {parent}", 4) if parent is not None else "")


def maps_shared(row):
    """Whether a row made a shared mapping (the only mappings the rows show)."""
    return row.call == "mmap" and row.errno is None

"""The kernel's tables at each row, for the page: the processes, each one's
descriptor table, the open file descriptions and the pipes, as the model
has them, recorded as the rows are made.

Nothing is copied whole at each row. After each row the orderer makes, the
few things its call could have changed (what the row touched, the tables
of the processes it names) are compared with what was last recorded of
them, and only what changed is kept, as plain changes of keys:

  ["p<pid>", [program, parent, "alive" or "zombie"]]     a process
  ["t<pid> <fd>", [description, close-on-exec]]           a descriptor
  ["d<number>", [what it is, its flags]]                  an open file description
  ["o<number>", offset]                                   its offset ("end": O_APPEND)
  ["q<name>", [name, bytes waiting, the first of them, read end open, write end open]]
  ["b<pid> <stream>", [bytes held, the first of them]]  its stdio buffer, as the probe told
  ["s<pid> <signal>", ["ignore" or "handler", flags]]    a signal it ignores or handles
                                                          (flags: the handler's)
  ["m<pid> <address>", [what it maps, bytes, prot]]     a shared mapping (address: hex)
  ["<key>"]                                               gone

A process that has ended keeps its record while it is a zombie, and
nothing else: no descriptors, signals or mappings.

Those of the rows the orderer makes are handed to the row drawn that shows
them (after the folds): a row drawn gets every change made up to the row it
is, and a folded row every change up to its last. Each row is numbered
(Row.made) and its changes taken at its own call, as the orderer makes it,
whenever it hands the row on: a call that waits has the tables while it
waits at its first piece's row (the orderer holds that row until the next
piece comes), and a row held back behind start-up work has those of its
own call, not of what came after. The folds give a folded row its last
one's number. The states are the model's facts as the page shows them: a
page applies the changes up to a row and has the state just after it,
deciding nothing itself.

A read or a write just like one before (order.HotPath) touches one
description and no table: only its offset and its pipe are compared.

The changes made and not yet handed to a row drawn wait in order. While the
folds hold rows (a long run of children that fold into one row), they are
merged where no row to come can fall between them, so that they follow what
is alive, as what a row drawn is handed does: of changes merged, each key's
last, and a key made and gone again among them not at all."""

import bisect

from .calls import READS, WRITES
from .order import reaps_at_once
from .rows import Spool
from .wording import quoted_bytes, LESSON_BYTES

# Calls that change no descriptor table and no process: only the descriptions
# they touched are compared.
NO_TABLE = READS | WRITES | {"lseek", "_llseek", "pread64", "pwrite64", "preadv", "pwritev",
                             "sendfile", "splice", "tee", "copy_file_range"}

KIND_WORDS = {"file": "file", "dir": "directory", "socket": "socket", "terminal": "terminal",
              "device": "device"}


def what_it_is(description, name_of):
    """An open file description in a few words: a file by its path, a pipe's
    end, a socket, a terminal, a device (/dev/null)."""
    if description.name == "?":
        return "not known (held from before the run)"
    if description.kind == "pipe":
        return f"{name_of(description)} {description.end or 'unknown'} end"
    words = KIND_WORDS.get(description.kind)
    return f"{words} {description.name}" if words else description.name


def flags_of(description):
    """The flags of a description that the model knows."""
    return "O_APPEND" if description.append else ""


def first_bytes(unread, written):
    """The first of a pipe's bytes waiting (unread: [token, count] of each
    write's, oldest first), quoted as the lessons quote them, where the
    writes' bytes are known; None where they are not."""
    data = b""
    for token, left in unread:
        known = written.get(token)
        if known is None:
            return None
        whole, cut = known
        if cut and left != len(whole):  # strace showed only its start: where it is, unknown
            return None if not data else quoted_bytes(data, cut=True)
        data += whole[len(whole) - left:] if not cut else whole
        if len(data) > LESSON_BYTES or cut:
            return quoted_bytes(data, cut=cut)
    return quoted_bytes(data)


GONE = object()  # a key deleted, as merged keeps it


def merged(entries):
    """The changes of entries ((seq, changes) in order) as one list: each
    key's last change, and none of a key made among them and gone again. A
    change that made its key ([key, value, True], as States.set makes it)
    keeps saying so, for the next merge."""
    net, made = {}, set()
    for _, changes in entries:
        for change in changes:
            key = change[0]
            if len(change) == 1:
                if key in made:
                    made.discard(key)
                    del net[key]
                else:
                    net[key] = GONE
            else:
                if len(change) == 3 and key not in net:
                    made.add(key)
                net[key] = change[1]
    return [[key] if value is GONE else [key, value, True] if key in made else [key, value]
            for key, value in net.items()]


class States:
    """The changes of the tables at each row drawn (kept: a list, or with
    spool a Spool on disk, one list of changes per row, in the rows' order).
    made(row) as the orderer makes each row; drawn(row) as each row is
    drawn, after the folds; settle() before each of strace's lines is told
    the model, finish() once the orderer has made its last row and
    settle() once the last row is drawn."""

    MERGE_AT = 1024  # changes waiting, at least, before they are merged

    def __init__(self, orderer, spool=False, holding=None):
        self.model = orderer.model
        self.zombies = orderer.interpreter.zombies  # pid -> when it ended, not yet reaped
        self.name_of = orderer.name_of
        self.kept = Spool() if spool else []
        self.last = {}  # key -> what was last recorded of it
        self.tables = {}  # pid -> {fd: description number} as last recorded
        self.disposed = {}  # pid -> the signals it ignores or handles, as last recorded
        self.mapped = {}  # pid -> the addresses of its shared mappings, as last recorded
        self.known = {}  # description number -> the Description, while it is recorded
        self.ends = {}  # pipe name -> {description number: Description} of its ends recorded
        self.written = {}  # token -> (bytes, cut) of a write to a pipe, while they may wait
        self.made_rows = []  # (seq, row) of the rows made since the last settle
        self.drawn_rows = []  # the seq of each row drawn since the last settle
        self.pending = []  # (seq, changes) made and not yet handed to a row drawn
        self.holding = holding  # () -> the numbers (Row.made) of the rows the folds hold
        self.merge_at = self.MERGE_AT
        self.seq = 0  # the rows made
        self.given = 0  # the seq of the last row drawn

    # As the orderer makes each row.

    def made(self, row):
        """The orderer makes row, at its own call (it may hand it on later):
        its number (Row.made). Its changes are taken once what its call did
        is all told to the model (settle: an exit's row is made before the
        model ends its process)."""
        self.seq += 1
        self.made_rows.append((self.seq, row))
        return self.seq

    def settle(self):
        """The changes of the rows made since the last settle, the model as
        it is now (before the next of strace's lines is told it); and those
        of the rows drawn since, handed to them."""
        for seq, row in self.made_rows:
            changes = self.changes_of(row)
            if changes:
                self.pending.append((seq, changes))
        self.made_rows = []
        pending = self.pending
        for seq in self.drawn_rows:
            taken = 0
            while taken < len(pending) and pending[taken][0] <= seq:
                taken += 1
            self.kept.append([change[:2] for change in merged(pending[:taken])])
            del pending[:taken]
        self.drawn_rows = []
        if len(pending) >= self.merge_at:
            self.merge()

    def changes_of(self, row):
        """What the model changed of what row's call could have changed, since
        it was last recorded."""
        self.count_written(row)
        changes = []
        descriptions = {d.number: d for d in row.touched}
        if row.call not in NO_TABLE or row.child or row.reaped is not None:
            pids = [row.pid]
            if row.child:
                pids.append(row.child[0])
            if row.reaped is not None:
                pids.append(row.reaped)
            pids.extend(row.released)
            for pid in pids:
                self.process(pid, changes, descriptions,
                             zombie=row.kind == "exit" and pid == row.pid and self.waited_for(row))
        self.buffers(row, changes)
        for number in sorted(descriptions):
            self.description(descriptions[number], changes)
        return changes

    def waited_for(self, row):
        """Whether an exit's process is a zombie at its row: its parent, alive
        in the run, has to wait for it (order.reaps_at_once: it does not have
        its children reaped as they end), although it may be waiting already."""
        if row.zombie:
            return True
        process = self.model.processes.get(row.pid)
        parent = self.model.processes.get(process.reaper) if process is not None else None
        return parent is not None and parent.ending is None and not reaps_at_once(parent)

    def merge(self):
        """Merge the changes waiting where no row drawn can come between them:
        a row drawn is handed all the changes up to its number, and the rows
        to be drawn are those the folds hold (or stand for, in a folded row
        of their number) and those not yet made."""
        cuts = sorted(set(self.holding())) if self.holding is not None else None
        if cuts is None:
            return
        groups, group = [], [self.pending[0]]
        for entry in self.pending[1:]:
            at = bisect.bisect_left(cuts, group[-1][0])
            if at < len(cuts) and cuts[at] < entry[0]:  # a row may be drawn between
                groups.append(group)
                group = []
            group.append(entry)
        groups.append(group)
        self.pending = [(group[-1][0], merged(group)) for group in groups]
        self.merge_at = max(self.MERGE_AT, 2 * len(self.pending))

    def set(self, key, value, changes):
        was = self.last.get(key)
        if was != value:
            self.last[key] = value
            changes.append([key, value] if was is not None else [key, value, True])

    def delete(self, key, changes):
        if self.last.pop(key, None) is not None:
            changes.append([key])

    def process(self, pid, changes, descriptions, zombie=False):
        """A process's record and its descriptor table, compared (zombie: the
        row is its exit, which makes it a zombie: so it is at that row,
        although the wait that reaps it may have been told the model before
        the row was made)."""
        process = self.model.processes.get(pid)
        if process is None:
            return
        alive = process.ending is None
        if alive or zombie or pid in self.zombies:
            self.set(f"p{pid}", [process.program, process.reaper,
                                 "alive" if alive else "zombie"], changes)
        else:
            self.delete(f"p{pid}", changes)
        was = self.tables.get(pid, {})
        now = {}
        for fd, entry in process.fds.items():
            description = entry.description
            now[fd] = description.number
            self.set(f"t{pid} {fd}", [description.number, entry.cloexec], changes)
            if was.get(fd) != description.number:
                descriptions[description.number] = description
        for fd, number in was.items():
            if fd not in now:
                self.delete(f"t{pid} {fd}", changes)
            if now.get(fd) != number and number in self.known:
                descriptions[number] = self.known[number]
        if now:
            self.tables[pid] = now
        else:
            self.tables.pop(pid, None)
        self.signals(pid, process if alive else None, changes)
        self.mappings(pid, process if alive else None, changes)

    def signals(self, pid, process, changes):
        """The signals a process ignores or handles, compared (process None:
        it has ended)."""
        self.compared(self.disposed, pid, "s", {} if process is None else {
            signal: [how, list(flags) if how == "handler" else []]
            for signal, (how, flags) in process.dispositions.items()
            if how != "default"}, changes)

    def mappings(self, pid, process, changes):
        """A process's shared mappings, compared (process None: it has ended)."""
        self.compared(self.mapped, pid, "m", {} if process is None else {
            f"{mapping.start:#x}": [self.mapped_what(mapping), mapping.length, mapping.prot]
            for mapping in process.memory.mappings}, changes)

    def compared(self, recorded, pid, kind, now, changes):
        """A process's records of one kind ("<kind><pid> <name>"), now
        ({name: value}), set against those last recorded (recorded: pid ->
        their names): each set, those gone deleted."""
        for name, value in now.items():
            self.set(f"{kind}{pid} {name}", value, changes)
        for name in recorded.get(pid, ()):
            if name not in now:
                self.delete(f"{kind}{pid} {name}", changes)
        if now:
            recorded[pid] = tuple(now)
        else:
            recorded.pop(pid, None)

    def mapped_what(self, mapping):
        """What a shared mapping is of, as a description is said."""
        if mapping.description is not None:
            return what_it_is(mapping.description, self.name_of)
        return "anonymous memory" if mapping.fd < 0 else f"what fd {mapping.fd} was"

    def description(self, description, changes):
        """An open file description's record, its offset and its pipe, compared."""
        number = description.number
        pipe = description.pipe
        if description.refs <= 0:
            self.known.pop(number, None)
            self.delete(f"d{number}", changes)
            self.delete(f"o{number}", changes)
        else:
            self.known[number] = description
            self.set(f"d{number}", [what_it_is(description, self.name_of),
                                    flags_of(description)], changes)
            if description.has_offset and description.offset is not None:
                self.set(f"o{number}", description.offset, changes)
            elif description.has_offset and description.append:
                self.set(f"o{number}", "end", changes)
            else:
                self.delete(f"o{number}", changes)
        if pipe is not None:
            ends = self.ends.setdefault(pipe.name, {})
            ends[number] = description
            self.pipe(pipe, ends, changes)

    def pipe(self, pipe, ends, changes):
        for number in [n for n, d in ends.items() if d.refs <= 0]:
            del ends[number]
        key = f"q{pipe.name}"
        if not ends:
            del self.ends[pipe.name]
            self.delete(key, changes)
            return
        # Whether each end is open somewhere: where the run holds none, None
        # if one may be open outside the run (a pipe held from before it, a
        # FIFO, which others may open by its name, an end of no known kind).
        unknown = pipe.fifo or any(d.end is None or d.origin != "made" for d in ends.values())
        reading = any(d.end == "read" for d in ends.values()) or (None if unknown else False)
        writing = pipe.writers > 0 or (None if unknown else False)
        waiting = sum(count for _, count in pipe.unread)
        first = first_bytes(pipe.unread, self.written) if waiting else None
        name = self.name_of(next(iter(ends.values())))
        self.set(key, [name, waiting, first, reading, writing], changes)

    def count_written(self, row):
        """The bytes of a write to a pipe, kept while they may wait in it."""
        if row.token is None or row.call not in WRITES or \
                not any(d.pipe is not None for d in row.touched):
            return
        for part in row.cell.parts:
            if part.how == "data":
                data, cut = tuple(part.text)
                self.written.setdefault(row.token, (bytes(data), cut))
                break
        if len(self.written) > 4096:  # let go of what no pipe still holds
            waiting = {token for pipe in self.model.pipes.values() for token, _ in pipe.unread}
            self.written = {t: w for t, w in self.written.items() if t in waiting}

    def buffers(self, row, changes):
        """What the probe told of stdio buffers: held at a fork (by the
        parent, and by the child once it is born), lost or dropped."""
        for what, held in row.buffers:
            key = f"b{row.pid} {held.stream}"
            if what == "copied at fork":
                self.set(key, [held.count, quoted_bytes(held.data, held.cut)], changes)
            else:
                self.delete(key, changes)
        if row.child and row.kind == "fork":
            for stream in ("stdout", "stderr"):
                held = self.last.get(f"b{row.pid} {stream}")
                if held is not None:
                    self.set(f"b{row.child[0]} {stream}", held, changes)
        if row.kind == "exit":
            for stream in ("stdout", "stderr"):
                self.delete(f"b{row.pid} {stream}", changes)

    # As each row is drawn.

    def drawn(self, row):
        """row is drawn next: it gets the changes made up to the row it is
        (a folded row: up to its last), those before it that no row drawn
        got (rows folded away) among them."""
        seq = self.seq if row.made is None else row.made  # (None: not numbered by made)
        self.given = max(seq, self.given)
        self.drawn_rows.append(self.given)

    def finish(self):
        """The orderer has made its last row: the folds' last rows come next."""
        self.settle()

"""Rows of the timeline and the cells they draw: what every later part (the
folds, the lanes, the drawings) is handed. A row is made once and never
changed; its cell is made of parts, each saying how it may be cut; its
lessons are whole sentences, never cut."""

import io
import itertools
import os
import pickle
import weakref
from typing import NamedTuple

from .strace_text import decode_string


_NUMBERS = itertools.count()


def unnamed_file(mode="w+b", **options):
    """A file on disk that has no name (O_TMPFILE), gone with the process
    however it ends, in the first of TMPDIR, /tmp and /var/tmp that takes
    one. (Python's tempfile would first find its directory by making a file
    there with a name and removing it again: a kill between the two would
    leave it behind.) Where none takes one, tempfile's own."""
    for directory in (os.environ.get("TMPDIR"), "/tmp", "/var/tmp"):
        if directory:
            try:
                return open(os.open(directory, os.O_TMPFILE | os.O_RDWR, 0o600), mode,
                            **options)
            except OSError:
                continue
    import tempfile
    return tempfile.TemporaryFile(mode, **options)

IN_HANDLER = "» "  # before the cell of each call a signal handler made


class Part(NamedTuple):
    """A piece of a cell's text. keep: how long it survives when the cell must
    be cut (higher is kept longer; 9 is kept whole as long as anything can
    be). how: "text" goes whole or not at all, "cut" loses its end first,
    "path" is cut from the left keeping the file's own name, "data" is quoted
    bytes cut to fit."""
    text: object  # str; for "data", (bytes, cut by strace)
    keep: int = 5
    how: str = "text"
    style: str = None


class Bytes:
    """A read's or write's bytes as strace quoted them, decoded when first
    drawn: most are folded away and never are."""

    __slots__ = ("token", "decoded")

    def __init__(self, token):
        self.token, self.decoded = token, None

    def __iter__(self):  # as (bytes, cut by strace)
        if self.decoded is None:
            self.decoded = decode_string(self.token)
        return iter(self.decoded)


def escaped(byte):
    """A byte as it would stand in a C string literal."""
    if byte in (10, 9, 13):
        return {10: "\\n", 9: "\\t", 13: "\\r"}[byte]
    if byte in (34, 92):
        return "\\" + chr(byte)
    return chr(byte) if 32 <= byte < 127 else "\\%03o" % byte


ESCAPED = [escaped(byte) for byte in range(256)]


def escape_bytes(data):
    """Each byte as it would stand in a C string literal."""
    return [ESCAPED[byte] for byte in data]


class Cell(NamedTuple):
    parts: tuple
    style: str = None  # the style of the whole cell: "error", "link", "exit", "muted"

    @property
    def plain(self):
        """The whole text, nothing cut (bytes shown by their length)."""
        return "".join(p.text[0] if p.how == "alt" else
                       f"<{len(tuple(p.text)[0])} bytes>" if p.how == "data" else p.text
                       for p in self.parts)


_new = tuple.__new__
_DEFAULTS = (None, 5, "text", None)


def cell(*parts, style=None):
    """A Cell from parts given as Part, str (kept at 5) or (text, keep[, how[, style]])."""
    made = []
    for part in parts:
        if not part:
            continue
        if type(part) is str:
            made.append(_new(Part, (part, 5, "text", None)))
        elif type(part) is tuple:
            made.append(_new(Part, part + _DEFAULTS[len(part):]))
        else:
            made.append(part)
    return _new(Cell, (tuple(made), style))


class Row(NamedTuple):
    """One row: a cell in the lane of process pid, and what goes with it."""
    pid: int
    cell: Cell
    lessons: tuple = ()  # what the row teaches, as whole sentences (str), each drawn whole
    #                      wherever the row is drawn: not parts of the cell, which may be cut
    # call, start, end, fork (and forked: its return after the child's rows), exec, exit,
    # thread, signal, startup, resets (a run of signal resets); and, folded: repeat, siblings
    kind: str = "call"
    tid: int = None  # the thread, where it is not the process's first
    child: tuple = None  # a fork: (child pid, the Cell its new lane starts with, its lessons)
    reaped: int = None  # a wait: the child it learnt of
    offsets: tuple = ()  # ((Description, offset after), ...) where an offset moved
    blocked: tuple = ()  # other pids inside a call that has not returned
    zombie: bool = False  # an exit: the process is a zombie from it until a wait reaps it
    released: tuple = ()  # an exit: the zombies it leaves that no wait of the run will reap
    #                       (init's, or a reaper's outside the run): zombies no longer, here
    seen: tuple = ()  # what strace printed of each call: see seen_of
    token: int = None  # a call that moved bytes: its number (a split write's start has it too)
    flows: tuple = ()  # a read from a pipe: ((token of the write, bytes taken), ...)
    shares: bool = False  # it used a descriptor, other than 0 to 2, that another process holds
    became: str = None  # an execve: the program the process runs now
    handler: str = None  # the signal whose handler made the call (or returns, rt_sigreturn)
    buffers: tuple = ()  # what stdio buffers held, as the probe told: ((what, Held), ...),
    #                      what being "copied at fork", "carried", "lost at exec" or "dropped"
    signal: tuple = None  # a kill: (the pid it signals, the signal); a signal's arrival or a
    #                       process it ended: (the pid that sent it, or None, the signal)
    # The facts of it, for the folds and the drawings to decide by (never its words):
    touched: tuple = ()  # the open file descriptions the call used or made
    call: str = None  # the call it shows, by name
    value: int = None  # its result, as a number
    errno: str = None  # its errno, where it failed
    sig: tuple = None  # what it did, as facts that two runs of the same program share:
    #                    no pids, bytes, times or offsets
    made: int = None  # its number among the rows the orderer made, from 1, where the
    #                   kernel's tables are recorded at each (a folded row: that of the
    #                   last row it stands for)


def seen_of_signal(piece):
    """What strace printed of a signal delivered (the fields that matter),
    as seen_of gives a call's."""
    fields = [f"si_code={piece.code}"] if piece.code and piece.code != "stopped" else []
    if piece.sender is not None:
        fields.append(f"si_pid={piece.sender}")
    if piece.addr is not None:
        fields.append(f"si_addr={piece.addr:#x}" if piece.addr else "si_addr=NULL")
    text = f"--- stopped by {piece.name} ---" if piece.code == "stopped" else \
        f"--- {piece.name} {{{', '.join(fields)}}} ---"
    return ((text, piece.ts, 0, "signal", piece.name),)


def seen_of_exit(piece):
    """What strace printed of the end of a thread or a process (an Exit),
    as seen_of gives a call's."""
    if piece.signal:
        text = f"+++ killed by {piece.signal}{' (core dumped)' if piece.core else ''} +++"
    else:
        text = f"+++ exited with {piece.code} +++"
    return ((text, piece.ts, 0, "killed" if piece.signal else "exited",
             piece.signal or str(piece.code)),)


def seen_of(*calls):
    """What strace printed of calls, as a Row keeps it: ((text, start,
    duration, the call's name, its result as strace printed it), ...)."""
    return tuple((call.text, call.ts, call.dur, call.name, call.result) for call in calls)


_SPOOLS = weakref.WeakValueDictionary()  # number -> Spool, for _kept


def _kept(spool, key):
    """An object a Spool kept by reference, as its rows are read back."""
    return _SPOOLS[spool].kept[key]


class _Pickler(pickle.Pickler):
    """Pickles a row, objects of the types by_reference as references to
    themselves. reducer_override is asked only of objects that are not of
    the plain built-in types (a persistent_id would be asked of every string
    and number: 80 calls a row, the larger part of what spooling costs)."""

    def __init__(self, file, spool):
        super().__init__(file, protocol=pickle.HIGHEST_PROTOCOL)
        self.spool = spool

    def reducer_override(self, obj):
        spool = self.spool
        if isinstance(obj, spool.by_reference):
            key = spool.key(obj)
            spool.kept.setdefault(key, obj)
            return _kept, (spool.number, key)
        if isinstance(obj, tuple):  # a named tuple (Row, Cell, Part): its type and fields,
            return type(obj), tuple(obj)  # without the round of calls pickle makes for one
        return NotImplemented


class Spool:
    """Rows kept on disk as they come, not in memory, and read back in order
    as often as a drawing asks (iter). They go to disk in batches, each
    pickled at once (what rows have in common is said once a batch); the
    rows of a batch not yet full are in memory. Objects of the types
    by_reference (the model's descriptions, which go on changing) are not
    copied: each is kept once, by reference, under its key (key(object):
    unique among them; its id, unless an object has such a number of its
    own, which costs no number more for each), and read back as itself."""

    BATCH = 64  # rows pickled at once

    def __init__(self, by_reference=(), key=id):
        self.file = unnamed_file()
        self.by_reference = by_reference
        self.key = key
        self.kept = {}  # key -> object kept by reference
        self.number = next(_NUMBERS)
        _SPOOLS[self.number] = self
        self.pickled = io.BytesIO()  # a batch, pickled before it is written
        self.pickler = _Pickler(self.pickled, self)
        self.ends = []  # where in the file each batch ends
        self.count = 0
        self.batch = []  # the rows not yet on disk

    def append(self, row):
        self.batch.append(row)
        self.count += 1
        if len(self.batch) == self.BATCH:
            self.pickled.seek(0)
            self.pickled.truncate()
            self.pickler.dump(self.batch)
            self.pickler.clear_memo()  # each batch whole: nothing held for the next
            self.file.write(self.pickled.getvalue())
            self.ends.append(self.file.tell())
            self.batch = []

    def __len__(self):
        return self.count

    def __iter__(self):
        """The rows, one by one, read back a batch at a time."""
        self.file.flush()
        fd, begin = self.file.fileno(), 0
        for end in self.ends:
            yield from pickle.loads(os.pread(fd, end - begin, begin))
            begin = end
        yield from self.batch

    def close(self):
        self.file.close()

"""The legend under a drawing, made once from the facts of the run, for
the text and the page alike: which open file descriptions and pipes are
shared and who held them, the files the run was given open, what the rows
fold and show, and the command's own words on the run. What a drawing's
own marks mean (an arrow, a zombie's lane) each drawing says itself, among
the notes it draws of these."""

from .rows import IN_HANDLER
from .wording import fds_text


class Legend:
    """The notes of a run's legend (run: a timeline.Run), each a list of
    sentences, empty where the run gives nothing to say."""

    def __init__(self, run):
        survey = run.survey
        kinds = survey.kinds
        named = survey.offset_words(run.rows, run.name_of)
        known = sorted(survey.known, key=lambda description: description.number)
        self.files = files_notes(named.labels, named.shown)
        self.pipes = pipes_notes(known, run.fifo_name)
        self.far_names = far_names(known, run)
        self.sockets = [f"{run.name_of(description)} ({description.name}): held by "
                        f"{holders(description)}." for description in known
                        if description.kind == "socket" and description.shared]
        self.maps = [shared_memory_note()] if survey.maps else []
        self.fork = ["fork: the child starts with a copy of each of its parent's descriptors; "
                     "each copy shares the parent's open file description."] \
            if "fork" in kinds else []
        self.buffers = [buffers_note(survey.buffers)] if survey.buffers else []
        self.folds = []
        if kinds & {"repeat", "siblings"}:
            self.folds.append("N×: N times the same, one after another (\"then\": the next call "
                              "of each time; for children, their pids first…last); --all shows "
                              "each.")
        if "startup" in kinds:
            self.folds.append("start-up: the C library's locale, gconv and time-zone files and an "
                              "interpreter's own modules" +
                              (" (and the signals a shell or an interpreter sets up as it starts)"
                               if survey.startup_signals else "") +
                              ", folded into one row; --all shows each call.")
        self.handlers = [f"{IN_HANDLER.strip()} a call made by a signal's handler, from the "
                         "signal's arrival to rt_sigreturn, which takes the program back to "
                         "where the signal found it."] if survey.handlers else []
        self.threads = ["[tid]: a call made by a thread other than its process's first; the "
                        "threads of a process share its descriptors."] if survey.threads else []
        self.not_understood = [f"{run.not_understood} lines of strace's output were not "
                               "understood and are left out."] if run.not_understood else []
        self.command = list(run.notes)  # the command's own words on the run


def files_notes(labels, shown):
    """Which open file descriptions of the files the offset column shows
    (shown, named by labels) are shared."""
    notes = description_notes([d for d in shown if d.shared], labels)
    if any("#" in labels(d) for d in shown):
        notes.append("name#2, #3…: another open file description of the same file, with an "
                     "offset of its own (each open makes one).")
    return notes


def pipes_notes(known, fifo_name):
    """Who held the ends of each pipe the rows used (known: the descriptions
    they used, in order)."""
    pipes = {}
    for description in known:
        if description.pipe is not None:
            pipes.setdefault(description.pipe, []).append(description)
    pipes = {pipe: ends for pipe, ends in pipes.items()
             if pipe.number is not None and any(d.seen for d in ends)}
    notes = pipe_notes(sorted(pipes.items(), key=lambda item: item[0].number), fifo_name)
    if any(d.end for ends in pipes.values() for d in ends):
        notes.append("(r) and (w): a pipe's read end and write end; bytes written to the "
                     "write end are read, in order, from the read end.")
    return notes


def in_words(items):
    items = [str(item) for item in items]
    return items[0] if len(items) == 1 else ", ".join(items[:-1]) + " and " + items[-1]


MANY = 6  # holders of the same fds past which they are said by their count and range


def held_by(ever):
    """'5340 (fd 3) and 5341 (fds 3 4)': who held a description, as which
    fds, from pid -> fds (a description's ever, or several merged)."""
    groups = {}
    for pid, fds in sorted(ever.items()):
        groups.setdefault(tuple(sorted(fds)), []).append(pid)
    return held_by_groups(groups)


def holders(description):
    """Who held a description, as which fds (held_by_groups)."""
    return held_by_groups(description.held())


def held_by_groups(groups):
    """The same from {(fd, ...): [pid, ...]} (a description's held()); many
    processes that held it as the same fds by their count and the range of
    their pids ('5340 (fd 3) and 300 others (pids 5341…5640, fd 3)')."""
    if not groups:
        return ""
    if sum(map(len, groups.values())) <= MANY:
        return in_words(f"{pid} ({fds_text(fds)})" for pid, fds in
                        sorted((pid, fds) for fds, pids in groups.items() for pid in pids))
    said = []
    for fds, pids in sorted(groups.items(), key=lambda item: item[1][0]):
        if len(pids) <= 2:
            said += [(pid, f"{pid} ({fds_text(fds)})") for pid in pids]
        else:
            said.append((pids[0], f"{pids[0]} ({fds_text(fds)})"))
            said.append((pids[1], f"{len(pids) - 1} others (pids {pids[1]}…{pids[-1]}, "
                                  f"{fds_text(fds)})"))
    return in_words(text for _, text in sorted(said))


def pids_words(pids):
    """'5340, 5341 and 5342', or past MANY '5340 and 300 others (pids 5341…5640)'."""
    if len(pids) <= MANY:
        return in_words(pids)
    return f"{pids[0]} and {len(pids) - 1} others (pids {pids[1]}…{pids[-1]})"


def alike_runs(items, alike, say_one, say_many):
    """Notes on items, in order: each said by say_one(item); but a run of
    more than MANY neighbours that alike(item) gives the same (key, fd) of
    (a key of None is alike nothing) said by say_many(key, items, fds). Only
    a run's first key is kept (holders of thousands of descriptions each)."""
    notes, run, fds, key = [], [], [], None

    def flush():
        if len(run) > MANY:
            notes.append(say_many(key, run, fds))
        else:
            notes.extend(say_one(item) for item in run)

    for item in items:
        this, fd = alike(item) or (None, None)
        if run and (this is None or this != key):
            flush()
            run, fds = [], []
        if this is None:
            notes.append(say_one(item))
            continue
        if not run:
            key = this
        run.append(item)
        fds.append(fd)
    if run:
        flush()
    return notes


def description_notes(shared, labels):
    """A note for each open file description held by more than one process;
    more than MANY of the same file in a row, held by the same processes
    each as one fd, in one note."""
    def alike(description):
        held = description.at_one_fd()
        return ((description.name, held[0]), held[1]) if held else None

    def say_one(description):
        label = labels(description)
        named = "" if label == description.name else f" ({description.name})"
        return (f"{label}{named}: one open file description, held by "
                f"{holders(description)}; a read, write or lseek through any of "
                f"them moves the offset for all.")

    def say_many(key, run, fds):
        (name, pids) = key
        return (f"{labels(run[0])} … {labels(run[-1])} ({name}): {len(run):,} open file "
                f"descriptions of the same file, each held by {pids_words(pids)}, each process "
                f"holding it as the same fd (fds {min(fds)}…{max(fds)}); a read, write or lseek "
                f"through any of them moves that description's offset for all.")

    return alike_runs(shared, alike, say_one, say_many)


def pipe_alike(pipe, ends):
    """((made, pids), (its lower fd, its higher)) of a pipe whose read end and
    write end were each held by the same processes, each as one fd; None
    otherwise (a FIFO too)."""
    if pipe.fifo or len(ends) != 2:
        return None
    first, second = ends
    if (first.end, second.end) not in (("read", "write"), ("write", "read")):
        return None
    one, other = first.at_one_fd(), second.at_one_fd()
    # (the pids of ends held alike are most often one tuple, looked at once)
    if one is None or other is None or one[0] is not other[0] and one[0] != other[0]:
        return None
    return (first.origin == "made" or second.origin == "made", one[0]), \
        (min(one[1], other[1]), max(one[1], other[1]))


def pipe_notes(pipes, fifo_name):
    """A note for each pipe the rows used, on who held its ends; more than
    MANY in a row whose ends the same processes held, each as one fd, in one
    note. pipes: [(Pipe, its ends' descriptions)], in order."""
    def say_many(key, run, fds):
        made, pids = key
        return (f"pipe#{run[0][0].number} … pipe#{run[-1][0].number} ({len(run):,} "
                f"pipes{'' if made else ', from outside the run'}): each one's read end and "
                f"write end held by {pids_words(pids)}, each process holding an end as the "
                f"same fd (fds {min(low for low, _ in fds)}…{max(high for _, high in fds)}).")

    return alike_runs(pipes, lambda item: pipe_alike(*item),
                      lambda item: pipe_note(*item, fifo_name), say_many)


def pipe_note(pipe, ends, fifo_name):
    """Who held a pipe's ends."""
    said = []
    for end in ("read", "write", None):
        these = [description for description in ends if description.end == end]
        if len(these) == 1:
            holders = held_by_groups(these[0].held())
        else:
            ever = {}
            for description in these:
                for pid, fds in description.ever.items():
                    ever.setdefault(pid, set()).update(fds)
            holders = held_by(ever) if ever else None
        if holders:
            said.append((f"its {end} end" if end else "an end of it") + " held by " + holders)
    made = any(d.origin == "made" for d in ends)
    if not pipe.fifo:
        label, what = f"pipe#{pipe.number}", pipe.name
    else:
        label, what = fifo_name(pipe), "a FIFO: a pipe with a name"
    return f"{label} ({what}{'' if made else ', from outside the run'}): " + "; ".join(said) + "."


def far_names(known, run):
    """A note for each file the run was given open that the rows name by its
    own name alone: its whole path, once."""
    notes, said = [], set()
    for description in known:
        path = run.far_path(description)
        if path is not None and path not in said:
            said.add(path)
            notes.append(f"{run.name_of(description)}: {path}, open before the run began "
                         "(the run was given it).")
    return notes


def buffers_note(kinds):
    """The legend's word on stdio buffers, for a drawing whose rows told of
    them (kinds: what the rows told, as in a row's buffers)."""
    note = ("stdio buffers: what a program gives stdio (printf, puts…) waits in its own memory "
            "until stdio hands it to write (when the buffer is full, at a newline on a "
            "terminal, at fflush or exit).")
    if kinds & {"copied at fork", "carried"}:
        note += (" A fork's child starts with a copy of that memory, the buffer too: parent and "
                 "child may each write the same bytes (\"the fork's copy\" on a write).")
    if "lost at exec" in kinds:
        note += " An exec replaces the program's memory: what waited is lost."
    if "dropped" in kinds:
        note += " _exit and _Exit end the process without flushing: what waited is dropped."
    return note


def shared_memory_note():
    """The legend's word on shared mappings, for a drawing where a row made one."""
    return ("mmap MAP_SHARED: memory that stays the same in the processes that have it: after "
            "a fork the child has its parent's shared mappings, and a write by either is seen "
            "by both (the rest of memory the child gets a copy of); an exec or exit lets them "
            "go. Mappings made without the probe (a static program, --no-probe) or by a raw "
            "system call are not seen.")

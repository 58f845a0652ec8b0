"""The timeline drawn as text.

Lanes: a lane is a process's from its fork until it has exited; then the
next process born takes the leftmost free lane, and a heading in the lane
names its new process. When more processes are alive at once than lanes fit
the width, the drawing is one column instead, each row tagged with its
process and the program it runs, indented by how deep in the family it is.
At the right, the offset column: the offset of an open file description
after each call that moved it. Under the rows, a legend of what is shared
and of the marks the drawing uses."""

import itertools

from .cells import cols, cut_right, fit, length, natural, shown_cell
from .lanes import Survey, buffers_note, heading, shared_memory_note, shown_offsets
from .rows import IN_HANDLER, cell

MIN_WIDTH = 40
MIN_LANE = 24  # narrower lanes than this and the drawing goes to one column
STYLES = {"error": "31", "link": "36", "muted": "2", "exit": "32", "head": "1",
          "offset": "33"}  # SGR codes, used on a terminal only


ZOMBIE = "░"  # in a lane whose process has ended and is not yet reaped


def paint(segments, colour):
    if not colour:
        return "".join([text for text, _ in segments])
    return "".join(f"\033[{STYLES[style]}m{text}\033[0m" if style else text
                   for text, style in segments)


class Canvas:
    """One line built left to right from segments placed at columns."""
    __slots__ = ("segments", "at")

    def __init__(self):
        self.segments = []
        self.at = 0

    def put(self, column, segments):
        at = self.at
        if column < at:
            return  # under what is already there (a blocked lane an arrow crosses)
        out = self.segments
        if column > at:
            out.append((" " * (column - at), None))
            at = column
        for text, style in segments:
            if text:
                out.append((text, style))
                at += len(text) if text.isascii() else cols(text)
        self.at = at

    def render(self, colour):
        while self.segments and self.segments[-1][0].strip() == "":
            self.segments.pop()
        return paint(self.segments, colour)


class Drawing:
    """Everything the text view needs: the rows, and the model they came from
    (for the processes and the descriptions)."""

    def __init__(self, rows, model, name_of, not_understood=0, far_path=None, survey=None):
        self.rows = rows
        self.survey = survey  # the rows' Survey, if it was made as they came
        self.model = model
        self.name_of = name_of  # Description -> its name in a few words
        self.far_path = far_path or (lambda description: None)  # its whole path, if named short
        self.not_understood = not_understood
        self.notes = []  # the command's own words on the run, for the end of the legend


def draw(drawing, width, colour=False):
    """The drawing as text, every line at most width columns (40 at least)."""
    return "".join(draw_text(drawing, width, colour))


def draw_text(drawing, width, colour=False):
    """The drawing's lines as they are drawn, each with its "\n"."""
    width = max(width, MIN_WIDTH)
    survey = drawing.survey or Survey(drawing.rows, drawing.model.processes)
    named = survey.offset_words(drawing.name_of)
    labels, shown, offset_texts = named.labels, named.shown, named.texts
    offset_width = 0
    # In its column each offset keeps its number; the name gives way.
    if shown:
        widths = list(map(cols, offset_texts))
        offset_width = min(max(len("offset"), max(widths)), max(width // 5, 12)) + 1
        offset_texts = [text if used < offset_width else
                        offset_text(shown_offsets(moved), labels, offset_width - 1)
                        for text, used, moved in zip(offset_texts, widths, survey.offsets)]
    lanes = survey.lanes
    lane_width = (width - offset_width) // max(lanes.count, 1)
    column = lane_width < MIN_LANE and lanes.count > 1
    if not column:
        lane_width = min(lane_width, width - offset_width)
        total = lane_width * lanes.count + offset_width
    else:
        total = width
    ends = total if column or offset_width else total - 1  # where the heading's rule ends

    def closing():
        """The rule under the rows, and the legend."""
        yield paint([("─" * min(ends, width), "muted")], colour)
        for note in (files_legend(labels, shown) + pipes_legend(drawing, survey) +
                     legend(drawing, survey, column)):
            yield from wrap(note, width)

    if column:
        lines = column_rows(drawing, width - offset_width, offset_texts, offset_width, colour)
    else:
        lines = itertools.chain(
            lane_heading(drawing, survey, lane_width, offset_width, colour),
            lane_rows(drawing, survey, lane_width, offset_texts, offset_width, colour))
    for line in itertools.chain(lines, closing()):
        yield line + "\n"


def offset_text(moved, labels, room):
    """Offsets in room columns, each name cut so that its number stays."""
    share = max(room // len(moved) - 2, 1)
    texts = []
    for description, value in moved:
        number = str(value)
        texts.append(cut_right(labels(description), max(share - len(number) - 1, 1)) +
                     " " + number)
    return cut_right(", ".join(texts), room)


def wrap(note, width):
    """A note in lines of width columns, its lines after the first indented."""
    lines, line = [], ""
    for word in note.split(" "):
        candidate = f"{line} {word}" if line else word
        if cols(candidate) <= width or not line:
            line = candidate
        else:
            lines.append(line)
            line = "  " + word
    lines.append(line)
    return [cut_right(line, width) for line in lines]


def titled(pid, processes, programs, lane_width, lead=""):
    """A lane's title, as segments: its process's pid and programs."""
    c = heading(pid, processes[pid], programs[pid])
    return [(text, "head") for text, _ in fit(cell(lead, *c.parts), lane_width - 1)]


def lane_heading(drawing, survey, lane_width, offset_width, colour):
    """The heading's two lines: the first process of each lane, and a rule."""
    processes = drawing.model.processes
    lanes = survey.lanes
    header, rule, named = Canvas(), Canvas(), set()
    for seen in lanes.at:
        for pid, lane in sorted(seen.items(), key=lambda item: item[1]):
            if lane not in named and pid in processes:
                named.add(lane)
                header.put(lane * lane_width, titled(pid, processes, survey.programs, lane_width))
        if len(named) == lanes.count:
            break  # every lane has its title
    for lane in range(lanes.count):
        rule.put(lane * lane_width, [("─" * (lane_width - 1), "muted")])
    if offset_width:
        header.put(lanes.count * lane_width, [("offset", "head")])
        rule.put(lanes.count * lane_width, [("─" * offset_width, "muted")])
    yield header.render(colour)
    yield rule.render(colour)


def lane_rows(drawing, survey, lane_width, offset_texts, offset_width, colour):
    """The lines of the rows, with the headings of the lanes that new
    processes take among them."""
    processes = drawing.model.processes
    programs, lanes = survey.programs, survey.lanes
    offset_column = lane_width * lanes.count
    for row, seen, new, offset, zombies in zip(drawing.rows, lanes.at, lanes.new, offset_texts,
                                               lanes.zombie_lanes()):
        if new:  # a lane another process had: a heading for its new one
            line = Canvas()
            for lane, pid in sorted(new):
                if pid in processes:
                    line.put(lane * lane_width,
                             titled(pid, processes, programs, lane_width, ("╴", 9)))
            yield line.render(colour)
        line = Canvas()
        items = []  # (column, segments)
        for pid in row.blocked:
            if pid in seen:
                items.append((seen[pid] * lane_width, [("┆", "muted")]))
        for lane in zombies:
            items.append((lane * lane_width, [(ZOMBIE, "muted")]))
        own = seen[row.pid] * lane_width
        budget = lane_width - 1
        peer = row.child[0] if row.child else row.reaped if row.reaped in seen else None
        peer_column = seen[peer] * lane_width if peer is not None else None
        if peer_column is not None and peer_column > own:
            budget = max(peer_column - own - 3, 1)
        shown = shown_cell(row)
        cell_segments = fit(shown, budget)
        if row.reaped is not None and natural(shown) > budget:
            # No room for the wait's arrow: the child's pid in the text says it.
            peer = peer_column = None
            cell_segments = fit(shown, lane_width - 1)
        items.append((own, cell_segments))
        if row.child:
            child_segments = fit(row.child[1], lane_width - 1)
            items.append((peer_column, child_segments))
        if peer_column is not None and peer_column != own:
            arrow_kind = "fork" if row.child else "wait"
            if peer_column > own:
                start = own + length(cell_segments) + 1
                span = peer_column - start - (1 if arrow_kind == "fork" else 0)
                arrow = "─" * max(span - 1, 0) + "▶" if arrow_kind == "fork" else \
                    "◀" + "─" * max(span - 1, 0)
                items.append((start, [(arrow, "link")]))
            else:
                start = peer_column + (length(child_segments) if row.child else 1) + 1
                span = own - start - 1
                arrow = "◀" + "─" * max(span - 1, 0) if arrow_kind == "fork" else \
                    "─" * max(span - 1, 0) + "▶"
                if span > 1:
                    items.append((start, [(arrow, "link")]))
        if len(items) > 1:
            items.sort(key=lambda item: item[0])
        for column, segments in items:
            line.put(column, segments)
        if offset:
            line.put(offset_column, [(offset, "offset")])
        yield line.render(colour)


def column_rows(drawing, width, offset_texts, offset_width, colour):
    """One column: each row tagged with its pid and the program it runs,
    indented by depth."""
    processes = drawing.model.processes
    depth, program = {}, {}

    def depth_of(pid):
        if pid not in depth:
            parent = processes[pid].parent if pid in processes else None
            depth[pid] = 0 if parent is None or parent not in processes else \
                min(depth_of(parent) + 1, 6)
        return depth[pid]

    tag_width = min(16, width // 3)
    yield paint([(cut_right("process", tag_width - 1).ljust(tag_width), "head"),
                  ("what it did".ljust(width - tag_width), "head"),
                  ("offset" if offset_width else "", "head")], colour).rstrip()
    yield paint([("─" * (width + offset_width), "muted")], colour)
    for row, offset in zip(drawing.rows, offset_texts):
        lines = [(row.pid, shown_cell(row))]
        if row.child:
            lines.append(row.child)
            program[row.child[0]] = program.get(row.pid, _started_as(processes, row.pid))
        for index, (pid, c) in enumerate(lines):
            runs = program.setdefault(pid, _started_as(processes, pid))
            tag = cut_right(f"{pid} {runs}", tag_width - 1)
            indent = "  " * depth_of(pid)
            budget = width - tag_width - len(indent) - 1
            segments = [(tag + " " * (tag_width - cols(tag)), "muted"),
                        (indent, None)] + fit(c, max(budget, 8))
            line = Canvas()
            line.put(0, segments)
            if offset and index == 0:
                line.put(width, [(offset, "offset")])
            yield line.render(colour)
        if row.became:
            program[row.pid] = row.became


def _started_as(processes, pid):
    process = processes.get(pid)
    return process.started_as if process is not None and process.started_as else ""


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


def held_by_groups(groups):
    """The same from {(fd, ...): [pid, ...]} (a description's held()); many
    processes that held it as the same fds by their count and the range of
    their pids ('5340 (fd 3) and 300 others (pids 5341…5640, fd 3)')."""
    if not groups:
        return ""
    if sum(map(len, groups.values())) <= MANY:
        return in_words(f"{pid} ({fds_words(fds)})" for pid, fds in
                        sorted((pid, fds) for fds, pids in groups.items() for pid in pids))
    said = []
    for fds, pids in sorted(groups.items(), key=lambda item: item[1][0]):
        if len(pids) <= 2:
            said += [(pid, f"{pid} ({fds_words(fds)})") for pid in pids]
        else:
            said.append((pids[0], f"{pids[0]} ({fds_words(fds)})"))
            said.append((pids[1], f"{len(pids) - 1} others (pids {pids[1]}…{pids[-1]}, "
                                  f"{fds_words(fds)})"))
    return in_words(text for _, text in sorted(said))


def files_legend(labels, shown):
    """The legend's first part: which open file descriptions of the files
    the offset column shows are shared (then pipes_legend, then legend)."""
    notes = description_notes([d for d in shown if d.shared], labels)
    if any("#" in labels(d) for d in shown):
        notes.append("name#2, #3…: another open file description of the same file, with an "
                     "offset of its own (each open makes one).")
    return notes


def known_of(survey):
    """Every description a row used or made, in the order they were made."""
    return sorted(survey.known, key=lambda description: description.number)


def pipes_legend(drawing, survey):
    """The legend's second part: who held the ends of each pipe the rows used."""
    pipes = {}
    for description in known_of(survey):
        if description.pipe is not None:
            pipes.setdefault(description.pipe, []).append(description)
    pipes = {pipe: ends for pipe, ends in pipes.items()
             if pipe.number is not None and any(d.seen for d in ends)}
    notes = pipe_notes(sorted(pipes.items(), key=lambda item: item[0].number), drawing)
    if any(d.end for ends in pipes.values() for d in ends):
        notes.append("(r) and (w): a pipe's read end and write end; bytes written to the "
                     "write end are read, in order, from the read end.")
    return notes


def legend(drawing, survey, column):
    """The rest of the legend: what else is shared, and what the marks that
    the drawing uses mean."""
    known = known_of(survey)
    notes = far_names(known, drawing)
    sockets = [d for d in known if d.kind == "socket" and d.shared]
    for description in sockets:
        notes.append(f"{drawing.name_of(description)} ({description.name}): held by "
                     f"{held_by_groups(description.held())}.")
    kinds = survey.kinds
    if survey.maps:
        notes.append(shared_memory_note())
    if "fork" in kinds:
        notes.append("fork: the child starts with a copy of each of its parent's descriptors; "
                     "each copy shares the parent's open file description." +
                     ("" if column else " ─▶ points from the fork to the child's lane."))
    if survey.buffers:
        notes.append(buffers_note(survey.buffers))
    if survey.reaps and not column:
        notes.append("◀─ wait: the parent learns how its child ended.")
    if survey.blocks and not column:
        notes.append("┆ the process is inside a call that has not returned yet; "
                     "\"… →\" is that call returning.")
    if survey.lanes.zombies and not column:
        notes.append(f"{ZOMBIE} the process has ended: a zombie until its parent waits for it "
                     "(or ends, leaving it to init).")
    if kinds & {"repeat", "siblings"}:
        notes.append("N×: N times the same, one after another (\"then\": the next call of "
                     "each time; for children, their pids first…last); --all shows each.")
    if "startup" in kinds:
        notes.append("start-up: the C library's locale, gconv and time-zone files and an "
                     "interpreter's own modules" +
                     (" (and the signals a shell or an interpreter sets up as it starts)"
                      if survey.startup_signals else "") +
                     ", folded into one row; --all shows each call.")
    if survey.handlers:
        notes.append(f"{IN_HANDLER.strip()} a call made by a signal's handler, from the signal's "
                     "arrival to rt_sigreturn, which takes the program back to where the signal "
                     "found it.")
    if survey.threads:
        notes.append("[tid]: a call made by a thread other than its process's first; the "
                     "threads of a process share its descriptors.")
    if column:
        notes.append("Too many processes are alive at once for a lane each: every row is "
                     "tagged with its process and the program it runs, indented under its "
                     "parent.")
    if drawing.not_understood:
        notes.append(f"{drawing.not_understood} lines of strace's output were not "
                     "understood and are left out.")
    notes += drawing.notes
    return notes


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
                f"{held_by_groups(description.held())}; a read, write or lseek through any of "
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


def pipe_notes(pipes, drawing):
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
                      lambda item: pipe_note(*item, drawing), say_many)


def pipe_note(pipe, ends, drawing):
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
        label, what = drawing.name_of(ends[0]).rsplit("(", 1)[0], "a FIFO: a pipe with a name"
    return f"{label} ({what}{'' if made else ', from outside the run'}): " + "; ".join(said) + "."


def far_names(known, drawing):
    """A note for each file the run was given open that the rows name by its
    own name alone: its whole path, once."""
    notes, said = [], set()
    for description in known:
        path = drawing.far_path(description)
        if path is not None and path not in said:
            said.add(path)
            notes.append(f"{drawing.name_of(description)}: {path}, open before the run began "
                         "(the run was given it).")
    return notes


def fds_words(fds):
    return ("fd " if len(fds) == 1 else "fds ") + " ".join(map(str, fds))

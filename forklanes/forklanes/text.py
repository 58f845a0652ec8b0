"""The timeline drawn as text.

Lanes: a lane is a process's from its fork until it has exited; then the
next process born takes the leftmost free lane, and a heading in the lane
names its new process. When more processes are alive at once than lanes fit
the width, the drawing is one column instead, each row tagged with its
process and the program it runs, indented by how deep in the family it is.
At the right, the offset column: the offset of an open file description
after each call that moved it. Under the rows, a legend of what is shared
and of the marks the drawing uses.

A row's lessons are drawn whole: after its cell where its lane holds them,
else each on a line of its own under the row, in the lane's column where it
fits there, else across the drawing after its process's pid and a colon,
on as many lines as it needs, each begun so ("4370: a zombie for 0.30 s").
In one column, they go under the row's cell, tagged as the row is.

Asked for the tables after a row (run.at: --at), the drawing numbers its
rows, as the page does (a column of numbers at the left, the rest drawn in
the width left), and the tables after that row follow the legend, in the
page's words (tablewords), in lines of the whole width, each word whole."""

import itertools

from .cells import cols, cut_right, fit, length, lesson_lines, natural, placed, shown_cell
from .lanes import heading, shown_offsets
from .rows import cell
from .tablewords import call_words, state_after, state_lines

MIN_WIDTH = 40
MIN_LANE = 24  # narrower lanes than this and the drawing goes to one column
STYLES = {"error": "31", "link": "36", "muted": "2", "exit": "32", "head": "1",
          "offset": "33", "lesson": "35"}  # SGR codes, used on a terminal only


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


def draw(run, width, colour=False):
    """The run drawn as text, every line at most width columns (40 at least)."""
    return "".join(draw_text(run, width, colour))


def draw_text(run, width, colour=False):
    """The lines of the run drawn as text, as they are drawn, each with its "\n"."""
    width = max(width, MIN_WIDTH)
    if run.at is None or run.states is None:
        yield from drawn_text(run, width, colour)
        return
    # Numbered: each row's first line begins with its number, every other
    # line with as many blanks, up to the legend's rule.
    numbers = len(str(len(run.rows))) + 1
    for line, number in drawn_text(run, width - numbers, colour, numbered=True):
        yield line if number == CLOSING or line == "\n" else \
            (str(number).rjust(numbers - 1) + " " if number else " " * numbers) + line
    row = list(itertools.islice(iter(run.rows), run.at - 1, run.at))[0]
    yield "\n"
    for line in state_lines(state_after(run.states, run.at), run.at, call_words(row), width):
        yield line + "\n"


def drawn_text(run, width, colour=False, numbered=False):
    """The lines of draw_text, unnumbered; numbered: each as (line, the
    number of the row it begins, else None)."""
    survey = run.survey
    named = survey.offset_words(run.rows, run.name_of)
    offset_width = 0
    if named.shown:  # (the rows read once more, for the widest words)
        widest = max(cols(named.text(row.offsets)) for row in run.rows if row.offsets)
        offset_width = min(max(len("offset"), widest), max(width // 5, 12)) + 1

    def offset_of(row):
        """The offset column's words at row, in its width: in its column each
        offset keeps its number; the name gives way."""
        if not row.offsets or not offset_width:
            return ""
        text = named.text(row.offsets)
        if cols(text) < offset_width:
            return text
        return offset_text(shown_offsets(row.offsets), named.labels, offset_width - 1)
    lanes = survey.lanes
    lane_width = (width - offset_width) // max(lanes.count, 1)
    column = lane_width < MIN_LANE and lanes.count > 1
    if not column:
        lane_width = min(lane_width, width - offset_width)
        total = lane_width * lanes.count + offset_width
    else:
        total = width
    rule = total if column or offset_width else total - 1  # the heading's rule's width

    def closing():
        """The rule under the rows, and the legend."""
        yield paint([("─" * min(rule, width), "muted")], colour)
        for note in legend_notes(run, column):
            yield from wrap(note, width)

    if column:
        lines = column_rows(run, width - offset_width, offset_of, offset_width, colour, numbered)
    else:
        lines = itertools.chain(
            ((line, None) for line in lane_heading(run, lane_width, offset_width, colour))
            if numbered else lane_heading(run, lane_width, offset_width, colour),
            lane_rows(run, lane_width, offset_of, offset_width, colour, width, numbered))
    if numbered:
        for line, number in lines:
            yield line + "\n", number
        for line in closing():
            yield line + "\n", CLOSING
        return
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


def legend_notes(run, column):
    """The legend's notes, in the order drawn, with what the text's own marks
    mean: the arrows, a call not returned yet and a zombie's lane (none of
    them drawn in one column, which says why it is one)."""
    legend, survey = run.legend, run.survey
    notes = legend.files + legend.pipes + legend.far_names + legend.sockets + legend.maps
    notes += [note + ("" if column else " ─▶ points from the fork to the child's lane.")
              for note in legend.fork]
    notes += legend.buffers
    if survey.reaps and not column:
        notes.append("◀─ wait: the parent learns how its child ended.")
    if survey.blocks and not column:
        notes.append("┆ the process is inside a call that has not returned yet; "
                     "\"… →\" is that call returning.")
    if survey.lanes.zombies and not column:
        notes.append(f"{ZOMBIE} the process has ended: a zombie until its parent waits for it "
                     "(or ends, leaving it to init).")
    notes += legend.folds + legend.handlers + legend.threads
    if column:
        notes.append("Too many processes are alive at once for a lane each: every row is "
                     "tagged with its process and the program it runs, indented under its "
                     "parent.")
    return notes + legend.not_understood + legend.command


def titled(pid, processes, programs, lane_width, lead=""):
    """A lane's title, as segments: its process's pid and programs."""
    c = heading(pid, processes[pid], programs[pid])
    return [(text, "head") for text, _ in fit(cell(lead, *c.parts), lane_width - 1)]


def lane_heading(run, lane_width, offset_width, colour):
    """The heading's two lines: the first process of each lane, and a rule."""
    processes, survey = run.model.processes, run.survey
    lanes = survey.lanes
    header, rule, named = Canvas(), Canvas(), set()
    for _, seen in lanes.held(run.rows, blocked=False):  # (a lane's first is never blocked)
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


def lane_rows(run, lane_width, offset_of, offset_width, colour, width, numbered=False):
    """The lines of the rows, with the headings of the lanes that new
    processes take among them, and the lessons their lanes do not hold
    (numbered: each as (line, the number of the row it begins, else None))."""
    if numbered is True:
        yield from numbered_rows(lane_rows(run, lane_width, offset_of, offset_width, colour,
                                           width, numbered=ROW_MARK))
        return
    processes = run.model.processes
    programs, lanes = run.survey.programs, run.survey.lanes
    offset_column = lane_width * lanes.count
    for (row, seen), new, zombies in zip(lanes.held(run.rows), lanes.headings(),
                                         lanes.zombie_lanes()):
        if new:  # a lane another process had: a heading for its new one
            line = Canvas()
            for lane, pid in sorted(new):
                if pid in processes:
                    line.put(lane * lane_width,
                             titled(pid, processes, programs, lane_width, ("╴", 9)))
            yield line.render(colour)
        if numbered:
            yield numbered
        line = Canvas()
        marks = []  # (column, segments) of the other lanes' marks
        for pid in row.blocked:
            if pid in seen:
                marks.append((seen[pid] * lane_width, [("┆", "muted")]))
        for lane in zombies:
            marks.append((lane * lane_width, [(ZOMBIE, "muted")]))
        items = list(marks)  # (column, segments)
        own = seen[row.pid] * lane_width
        budget = lane_width - 1
        peer = row.child[0] if row.child else row.reaped if row.reaped in seen else None
        peer_column = seen[peer] * lane_width if peer is not None else None
        if peer_column is not None and peer_column > own:
            budget = max(peer_column - own - 3, 1)
        shown = shown_cell(row)
        if row.reaped is not None and natural(shown) > budget:
            # No room for the wait's arrow: the child's pid in the text says it.
            peer = peer_column = None
            budget = lane_width - 1
        cell_segments, under = placed(shown, row.lessons, budget)
        items.append((own, cell_segments))
        lessons = [(row.pid, own, under)] if under else []  # those under the row
        if row.child:
            child_segments, child_under = placed(row.child[1], row.child[2], lane_width - 1)
            items.append((peer_column, child_segments))
            if child_under:
                lessons.append((row.child[0], peer_column, child_under))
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
        offset = offset_of(row)
        if offset:
            line.put(offset_column, [(offset, "offset")])
        if cell_segments or not under or row.child or offset:  # (else: only its lessons)
            yield line.render(colour)
        for pid, column, under in lessons:
            yield from lesson_rows(pid, column, under, lane_width, width, marks, colour)


def lesson_rows(pid, column, lessons, lane_width, width, marks, colour):
    """The lines of lessons a row's lane does not hold (pid's, whose cell is
    at column), each in the lane's column where it fits (among the other
    lanes' marks), else across the drawing, each of its lines begun with
    the pid."""
    for lesson in lessons:
        if cols(lesson) < lane_width:
            items = [mark for mark in marks if mark[0] != column] + \
                [(column, [(lesson, "lesson")])]
            line = Canvas()
            for at, segments in sorted(items, key=lambda item: item[0]):
                line.put(at, segments)
            yield line.render(colour)
            continue
        lead = f"{pid}: "
        for piece in lesson_lines(lesson, width - cols(lead)):
            yield paint([(lead, "muted"), (piece, "lesson")], colour)


def column_rows(run, width, offset_of, offset_width, colour, numbered=False):
    """One column: each row tagged with its pid and the program it runs,
    indented by depth (numbered: as lane_rows)."""
    if numbered is True:
        yield from numbered_rows(column_rows(run, width, offset_of, offset_width, colour,
                                             numbered=ROW_MARK), heading=2)
        return
    processes = run.model.processes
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
    for row in run.rows:
        if numbered:
            yield numbered
        offset = offset_of(row)
        lines = [(row.pid, shown_cell(row), row.lessons)]
        if row.child:
            lines.append(row.child)
            program[row.child[0]] = program.get(row.pid, _started_as(processes, row.pid))
        for index, (pid, c, lessons) in enumerate(lines):
            runs = program.setdefault(pid, _started_as(processes, pid))
            tag = cut_right(f"{pid} {runs}", tag_width - 1)
            indent = "  " * depth_of(pid)
            budget = max(width - tag_width - len(indent) - 1, 8)
            segments, under = placed(c, lessons, budget)
            lead = [(tag + " " * (tag_width - cols(tag)), "muted"), (indent, None)]
            shows_offset = offset and index == 0
            if segments or not under or shows_offset:  # (else: only its lessons)
                line = Canvas()
                line.put(0, lead + segments)
                if shows_offset:
                    line.put(width, [(offset, "offset")])
                yield line.render(colour)
            for lesson in under:  # under the row's cell, tagged as it is
                for piece in lesson_lines(lesson, budget):
                    line = Canvas()
                    line.put(0, lead + [(piece, "lesson")])
                    yield line.render(colour)
        if row.became:
            program[row.pid] = row.became


ROW_MARK = object()  # yielded before each row's lines, where they are numbered
CLOSING = -1  # the number of the rule's and the legend's lines, drawn as they are


def numbered_rows(lines, heading=0):
    """The lines of the rows, each as (line, the number of the row it begins,
    else None): lines has ROW_MARK before each row's lines (after heading
    lines of its own)."""
    number, begun = 0, True
    for line in lines:
        if line is ROW_MARK:
            number, begun = number + 1, False
        elif heading:
            heading -= 1
            yield line, None
        elif not begun:
            begun = True
            yield line, number
        else:
            yield line, None


def _started_as(processes, pid):
    process = processes.get(pid)
    return process.started_as if process is not None and process.started_as else ""

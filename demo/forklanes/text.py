"""The timeline drawn as text.

Lanes: a lane is a process's from its fork until it has exited; then the
next process born takes the leftmost free lane, and a heading in the lane
names its new process. When more processes are alive at once than lanes fit
the width, the drawing is one column instead, each row tagged with its
process and the program it runs, indented by how deep in the family it is.
At the right, the offset column: the offset of an open file description
after each call that moved it. Under the rows, a legend of what is shared
and of the marks the drawing uses. Widths are counted in the columns a
terminal gives each character (two for most CJK ones)."""

import array
import functools
import itertools
import re
import unicodedata

from . import shards
from .lanes import Survey, buffers_note, heading, shared_memory_note, shown_offsets
from .rows import IN_HANDLER, Cell, Part, Spool, cell
from .wording import fds_text

MIN_WIDTH = 40
MIN_LANE = 24  # narrower lanes than this and the drawing goes to one column
STYLES = {"error": "31", "link": "36", "muted": "2", "exit": "32", "head": "1",
          "offset": "33"}  # SGR codes, used on a terminal only


# The drawing's own marks, each one column wide: text made only of these and
# ASCII is as wide as it is long.
MARKS = "→…─▶◀┆░╴■◆▷×∞"
NOT_NARROW = re.compile(f"[^\x00-\x7f{MARKS}]")  # (one search: a tenth of translate's time)
ZOMBIE = "░"  # in a lane whose process has ended and is not yet reaped


def is_narrow(text):
    """Whether each character of text takes one column: its width is its length."""
    return text.isascii() or NOT_NARROW.search(text) is None


def cols(text):
    """The columns text takes on a terminal."""
    if text.isascii() or NOT_NARROW.search(text) is None:  # is_narrow, asked without a call
        return len(text)
    return sum(0 if unicodedata.combining(ch) else
               2 if unicodedata.east_asian_width(ch) in "WF" else 1 for ch in text)


def take(text, room):
    """The longest start of text that fits room columns."""
    if cols(text) <= room:
        return text
    out, used = [], 0
    for ch in text:
        width = cols(ch)
        if used + width > room:
            break
        out.append(ch)
        used += width
    return "".join(out)


def take_end(text, room):
    """The longest end of text that fits room columns."""
    return take(text[::-1], room)[::-1]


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


def quoted(data, cut, budget):
    """data as a C string of at most budget characters; "…" before the closing
    quote where it is cut (here, or already by strace when cut is true)."""
    pieces = escape_bytes(data[:budget])  # each byte takes a column at least
    whole = '"' + "".join(pieces) + '"'
    if not cut and len(data) <= budget and len(whole) <= budget:
        return whole
    used, count = 1, 0  # the opening quote, and the pieces after it that fit
    for piece in pieces:
        used += len(piece)
        if used + 2 > budget:
            break
        count += 1
    return '"' + "".join(pieces[:count]) + '…"'


def cut_right(text, budget):
    """text in budget columns, its end cut and marked with "…" if need be."""
    if cols(text) <= budget:
        return text
    return take(text, budget - 1) + "…" if budget > 0 else ""


def cut_path(text, budget):
    """A path (with any blank and quote before it) cut from the left at a "/",
    keeping the file's own name; "" where not even that fits."""
    if cols(text) <= budget:
        return text
    lead = text[:len(text) - len(text.lstrip(' "'))]
    body = text[len(lead):]
    room = budget - cols(lead) - 1
    tail = take_end(body, room)
    slash = tail.find("/")
    if slash < 0 or room <= 0:
        return ""
    return lead + "…" + tail[slash:]


def fit(c, budget):
    """A cell's parts cut to budget columns. Parts with the lowest keep give
    way first: at each level paths and bytes shrink and shorter forms stand
    in (right to left), then plain text goes (right to left); when even what
    is kept is too long, its end is cut. Returns [(text, style)]. The page
    cuts its cells with this too: one order of what goes first, by what
    teaches least (rows.py's Part says what each keep means)."""
    texts = [part_text(part, budget + 1) for part in c.parts]
    # Cut or in a shorter form, a part of narrow characters stays narrow.
    forms = texts + [form for part in c.parts if part.how == "alt" for form in part.text[1:]]
    measure = len if is_narrow("".join(forms)) else cols
    total = sum(map(measure, texts))
    if total <= budget and texts[0]:  # whole, as most cells are: each part as it is
        return whole(c, texts)
    if total > budget:
        shorten(c, texts, total, budget, measure)
    out, used = [], 0
    for index, (part, text) in enumerate(zip(c.parts, texts)):
        if not out and index:
            text = text.lstrip(" ")  # what began it is gone: no blank to begin with
        if not text:
            continue
        if used + measure(text) > budget:
            text = cut_right(text, budget - used)
        if text:
            out.append((text, part.style or c.style))
            used += measure(text)
        if used >= budget:
            break
    return out


def whole(c, texts):
    """A cell's parts whole, as fit gives them where they fit (texts: each
    part's, part_text)."""
    return [(text, part.style or c.style) for part, text in zip(c.parts, texts) if text]


def shorten(c, texts, total, budget, measure):
    """Shortens texts (the cell c's parts, total columns together) in place,
    part by part in the order they give way, until they fit budget or
    nothing more may go."""
    order = sorted(range(len(c.parts)),
                   key=lambda i: (c.parts[i].keep, c.parts[i].how == "text", -i))
    for i in order:
        if total <= budget:
            break
        part = c.parts[i]
        if part.keep >= 9 and part.how != "alt" or not texts[i]:
            continue  # a shorter form may stand in for even what is kept
        room = measure(texts[i]) - (total - budget)
        shorter = ""
        if part.how == "data" and room >= 6:
            shorter = " " + quoted(*tuple(part.text), room - 1)
        elif part.how == "path":
            shorter = cut_path(texts[i], room)
        elif part.how == "cut" and room >= 4:
            shorter = cut_right(texts[i], room)
        elif part.how == "alt":
            # What is kept whole keeps at least its shortest form.
            shorter = next((t for t in part.text[1:] if measure(t) <= room),
                           part.text[-1] if part.keep >= 9 else "")
        total += measure(shorter) - measure(texts[i])
        texts[i] = shorter
    for i in range(len(texts) - 1):
        # Bytes whose continuation went (the next part: the rest of the
        # same bytes) are cut too: their closing quote must not say that
        # the bytes end there.
        if c.parts[i].how == c.parts[i + 1].how == "data" and texts[i] and \
                not texts[i + 1] and not texts[i].endswith('…"'):
            texts[i] = " " + quoted(c.parts[i].text[0], True, measure(texts[i]) - 1)


def part_text(part, room=10 ** 6):
    """A part's text at its longest (bytes past room columns are not shown)."""
    if part.how == "data":  # a blank, then the bytes
        return " " + quoted(*tuple(part.text), room)
    if part.how == "alt":  # the longest of its forms
        return part.text[0]
    return part.text


def natural(c):
    """A cell's width with nothing cut."""
    return sum(cols(part_text(part)) for part in c.parts)


def length(segments):
    return sum(cols(text) for text, _ in segments)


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

    def __init__(self, rows, model, name_of, not_understood=0, far_path=None, survey=None,
                 ahead=None):
        self.rows = rows
        self.survey = survey  # the rows' Survey, if it was made as they came
        self.ahead = ahead  # the rows' Ahead, if their cells were drawn as they came
        self.model = model
        self.name_of = name_of  # Description -> its name in a few words
        self.far_path = far_path or (lambda description: None)  # its whole path, if named short
        self.not_understood = not_understood
        self.notes = []  # the command's own words on the run, for the end of the legend


class Ahead:
    """Cells drawn as the rows come, before the widths are known. A row in
    the first lane with no other process beside it (no arrow, no process
    inside a call, no lane taken anew) is drawn as its cell from the first
    column, then the offset column: its cell, where it fits whole, is the
    same at any lane width, and only its padding to the offset column waits
    for the widths. So the drawing's end is left to pad it, where the cell
    still fits and no zombie shows beside it, and to draw the other rows.
    columns: per row, the columns of its cell, 0 where the row is drawn
    only at the end (a cell as wide as the drawing is expected to be, width,
    too: no lane would hold it); cells: the cells painted, spooled to disk
    as the rows are (None for each of those others). add takes each row
    after the Survey's lanes (lanes) have taken it."""

    def __init__(self, colour=False, width=None):
        self.colour = colour
        self.width = max(width, MIN_WIDTH) if width else None
        self.columns = array.array("I")
        self.cells = Spool()

    def add(self, row, lanes):
        columns, drawn = 0, None
        if not lanes.new[-1] and lanes.at.pairs(-1) == ((row.pid, 0),):
            shown = shown_cell(row)
            texts = [part_text(part) for part in shown.parts]
            # As fit draws it where it fits: whole (what begins it is not cut
            # away); a blank at its end would be dropped where no offset follows.
            if texts[0]:
                segments = whole(shown, texts)
                plain = "".join(texts)
                wide = cols(plain)
                if segments[-1][0].strip() and (self.width is None or wide < self.width):
                    columns, drawn = wide, paint(segments, True) if self.colour else plain
        self.columns.append(columns)
        self.cells.append(drawn)

    def valid(self, zombie_lanes, lane_width):
        """Per row, 1 where the drawing takes its cell as drawn, else 0: one
        that fits whole in a lane of lane_width, at a row that shows no
        zombie (zombie_lanes: per row, as Lanes.zombie_lanes)."""
        return bytearray(0 < columns < lane_width and not zombies
                         for columns, zombies in zip(self.columns, zombie_lanes))


def draw(drawing, width, colour=False):
    """The drawing as text, every line at most width columns (40 at least)."""
    return "".join(draw_text(drawing, width, colour))


def draw_text(drawing, width, colour=False):
    """The drawing's text as it is drawn, in pieces of whole lines, each
    line with its "\n" (a stretch of a long drawing drawn elsewhere comes
    as one piece)."""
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

    def rule_and_files():
        """The rule under the rows, and the legend's first part."""
        yield paint([("─" * min(ends, width), "muted")], colour)
        for note in files_legend(labels, shown):
            yield from wrap(note, width)

    def notes_of(part, *args):
        for note in part(*args):
            yield from wrap(note, width)

    # The legend in three parts: in a long drawing each is drawn by a process of its own.
    closing = [rule_and_files, functools.partial(notes_of, pipes_legend, drawing, survey),
               functools.partial(notes_of, legend, drawing, survey, column)]
    if column:
        yield from shards.ended(column_rows(drawing, width - offset_width, offset_texts,
                                            offset_width, colour))
        for part in closing:
            yield from shards.ended(part())
        return
    yield from shards.ended(lane_heading(drawing, survey, lane_width, offset_width, colour))
    zombie_lanes = list(lanes.zombie_lanes())
    count = len(drawing.rows)
    ahead = drawing.ahead
    if ahead is None or ahead.colour != colour:
        ahead = None
    valid = ahead.valid(zombie_lanes, lane_width) if ahead else bytearray(count)
    # What is left to draw decides how many processes draw it: a row whose
    # cell was drawn ahead costs some fifteenth of a row drawn whole.
    drawn = valid.count(1)
    cost = count - drawn + drawn // 15
    pieces = [functools.partial(lane_rows, drawing, survey, lane_width, offset_texts[start:stop],
                                zombie_lanes[start:stop], ahead, valid[start:stop], offset_width,
                                colour, start, stop)
              for start, stop in shards.stretches(count, cost)]
    if len(pieces) > 1:  # many rows, drawn in several processes at once, the legend too
        yield from shards.drawn(pieces + closing)
    else:
        for part in pieces + closing:
            yield from shards.ended(part())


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


def lane_rows(drawing, survey, lane_width, offset_texts, zombie_lanes, ahead, valid,
              offset_width, colour, start, stop):
    """The lines of rows start to stop (offset_texts, zombie_lanes, and of
    the cells ahead drew, which are taken, valid: theirs), with the
    headings of the lanes that new processes take among them."""
    processes = drawing.model.processes
    programs, lanes = survey.programs, survey.lanes
    offset_column = lane_width * lanes.count
    # Only what is needed is read back: no row of a stretch whose cells were
    # all drawn ahead, no cell of one where none is taken.
    rows = drawing.rows[start:stop] if 0 in valid else itertools.repeat(None)
    cells = ahead.cells[start:stop] if 1 in valid else itertools.repeat(None)
    for row, taken, columns, drawn, pairs, new, offset, zombies in zip(
            rows, valid, ahead.columns[start:stop] if ahead else itertools.repeat(0), cells,
            lanes.at.pairs(slice(start, stop)), lanes.new[start:stop], offset_texts,
            zombie_lanes):
        if taken:  # the cell as drawn ahead; then the offset, as below
            yield drawn + " " * (offset_column - columns) + \
                (paint([(offset, "offset")], True) if colour else offset) if offset else drawn
            continue
        seen = dict(pairs)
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


def shown_cell(row):
    """A row's cell as drawn: a call of a thread other than its process's
    first has the thread's tid in front."""
    if row.tid is None or row.kind == "thread":
        return row.cell
    return Cell((Part(f"[{row.tid}] ", 8),) + row.cell.parts, row.cell.style)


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

"""The timeline drawn as text: a lane per process, a row per call, the offset
column and a legend of what the drawing uses."""

import textwrap

from .layout import fd_list

STYLES = {"error": "31", "link": "36", "muted": "2", "exit": "32", "head": "1",
          "offset": "33"}  # SGR codes, used on a terminal only


def escape_bytes(data):
    """Each byte as it would stand in a C string literal."""
    pieces = []
    for byte in data:
        if byte == 10:
            pieces.append("\\n")
        elif byte == 9:
            pieces.append("\\t")
        elif byte == 13:
            pieces.append("\\r")
        elif byte in (34, 92):
            pieces.append("\\" + chr(byte))
        elif 32 <= byte < 127:
            pieces.append(chr(byte))
        else:
            pieces.append("\\%03o" % byte)
    return pieces


def quoted(data, cut, budget):
    """data as a C string of at most budget characters; "…" before the closing
    quote where it is cut (here, or already by strace when cut is true)."""
    pieces = escape_bytes(data)
    whole = '"' + "".join(pieces) + '"'
    if not cut and len(whole) <= budget:
        return whole
    text = '"'
    for piece in pieces:
        if len(text) + len(piece) + 2 > budget:
            break
        text += piece
    return text + '…"'


class Line:
    """One line of the drawing, a character and a style at each column."""

    def __init__(self, width):
        self.chars = [" "] * width
        self.styles = [None] * width

    def put(self, column, text, style=None):
        for i, ch in enumerate(text):
            if column + i >= len(self.chars):
                self.chars.extend(" " * (column + i + 1 - len(self.chars)))
                self.styles.extend([None] * (column + i + 1 - len(self.styles)))
            self.chars[column + i] = ch
            self.styles[column + i] = style

    def render(self, colour):
        text, last = "", None
        for ch, style in zip(self.chars, self.styles):
            if colour and style != last:
                text += "\033[0m" if last else ""
                text += f"\033[{STYLES[style]}m" if style else ""
                last = style
            text += ch
        if colour and last:
            text += "\033[0m"
        return text.rstrip()


def fit(text, budget):
    return text if len(text) <= budget else text[:max(budget - 1, 0)] + "…"


def cell_text(cell, budget):
    """A cell's text in at most budget characters: the result is kept whole
    where the lane allows it, and the bytes take what room is left."""
    if cell.result is None:
        text = fit(cell.text, budget - len(cell.suffix))
    else:
        result = " → " + cell.result
        head = fit(cell.text, max(budget - len(result), min(len(cell.text), 12)))
        text = fit(head + result, budget - len(cell.suffix))
    room = budget - len(text) - 1 - len(cell.suffix)
    if cell.data is not None and room >= 3:
        text += " " + quoted(cell.data[0], cell.data[1], room)
    return text + cell.suffix


def lane_header(process):
    if process.parent is not None:
        return f"pid {process.pid}, child of {process.parent}"
    return f"pid {process.pid}" + (f": {process.program}" if process.program else "")


def labels_of(descriptions):
    """Each description's name in the offset column: its file's name, and a
    number where several descriptions are of one file."""
    labels = {}
    for description in descriptions:
        same = [d for d in descriptions if d.name == description.name]
        labels[description] = description.name if len(same) == 1 else \
            f"{description.name} #{same.index(description) + 1}"
    return labels


def draw(timeline, width, colour):
    lanes = timeline.lanes
    descriptions = timeline.descriptions
    labels = labels_of(descriptions)
    single = len(descriptions) == 1
    offset_header = f"{labels[descriptions[0]]} offset" if single else "offset"
    # A description found to have no offset after all shows none.
    offsets = [row.offset if row.offset and row.offset[0].regular else None
               for row in timeline.rows]

    def offset_text(offset):
        description, value = offset
        shown = "?" if value is None else str(value)
        return shown if single else f"{labels[description]} {shown}"

    offset_width = 0
    if descriptions:
        offset_width = min(max([len(offset_header)] + [len(offset_text(o))
                                                        for o in offsets if o]), 28) + 1
    lane_width = max(18, (width - offset_width) // max(len(lanes), 1))
    columns = {p.pid: i * lane_width for i, p in enumerate(lanes)}
    offset_column = lane_width * len(lanes)
    total = offset_column + offset_width
    out = []

    header, rule = Line(total), Line(total)
    for process in lanes:
        header.put(columns[process.pid], fit(lane_header(process), lane_width - 1), "head")
        rule.put(columns[process.pid], "─" * (lane_width - 1), "muted")
    if descriptions:
        header.put(offset_column, fit(offset_header, offset_width), "head")
        rule.put(offset_column, "─" * offset_width, "muted")
    out += [header.render(colour), rule.render(colour)]

    for row, offset in zip(timeline.rows, offsets):
        line = Line(total)
        for pid in row.blocked:
            line.put(columns[pid], "┆", "muted")
        arrow = row.arrow
        for pid, cell in row.cells.items():
            budget = lane_width - 1
            if arrow and arrow[2] == "fork" and pid == arrow[0]:
                budget = columns[arrow[1]] - columns[pid] - 4
            text = cell_text(cell, budget)
            line.put(columns[pid], text, cell.style)
            if arrow and pid == arrow[0] and columns[arrow[1]] > columns[pid]:
                start = columns[pid] + len(text) + 1
                if arrow[2] == "fork":
                    end = columns[arrow[1]] - 2
                    line.put(start, "─" * max(end - start, 0) + "▶", "link")
                else:
                    line.put(start, "◀" + "─" * max(columns[arrow[1]] - start, 1), "link")
        if offset:
            line.put(offset_column, fit(offset_text(offset), offset_width), "offset")
        out.append(line.render(colour))

    out.append(rule.render(colour))
    for note in legend(timeline, labels, single):
        out += textwrap.wrap(note, width=max(total, 40), subsequent_indent="  ")
    return "\n".join(out) + "\n"


def in_words(items):
    items = [str(item) for item in items]
    return items[0] if len(items) == 1 else ", ".join(items[:-1]) + " and " + items[-1]


def legend(timeline, labels, single):
    """What the offset column and the marks that the drawing uses mean."""
    notes = []
    for description in timeline.descriptions:
        holders = sorted({pid for pid, _ in description.holders})
        fds = sorted({fd for _, fd in description.holders})
        note = f"{labels[description]}{' offset' if single else ''}: the offset of one open " \
               f"file description of {description.name}, held as {fd_list(fds)} by " \
               f"{in_words(holders)}"
        if len(holders) > 1:
            note += "; a read or lseek in one process moves it for " + \
                ("the other too" if len(holders) == 2 else "all the others too")
        notes.append(note + ".")
    arrows = {row.arrow[2] for row in timeline.rows if row.arrow}
    if "fork" in arrows:
        notes.append("─▶ fork: the new process starts with copies of its parent's "
                     "descriptors, which share the parent's open file descriptions.")
    if "wait" in arrows:
        notes.append("◀─ wait: the parent learns how its child ended.")
    if any(row.blocked for row in timeline.rows):
        notes.append("┆ the process is inside a call that has not returned yet; "
                     "\"… →\" is that call returning.")
    if timeline.not_understood:
        notes.append(f"{timeline.not_understood} lines of strace's output were not "
                     "understood and are left out.")
    return notes

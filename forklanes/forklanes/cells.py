"""A cell's width, its whole text, and the cell fitted to a width: what the
text and the page share of drawing a row. The text view cuts a cell where
it must by its parts, each saying how (rows.Part): paths from the left,
bytes to fewer, a part in a shorter form, plain text whole or not at all;
the page draws it whole. A row's lessons are never cut: in the text, on the
row after its cell where it holds them all (placed), else on lines of their
own, broken between words (lesson_lines); the page draws each whole, on
lines of its own. Widths are counted in the columns a terminal gives each
character (two for most CJK ones)."""

import re
import unicodedata

from .rows import Cell, Part, escape_bytes

# The drawing's own marks, each one column wide: text made only of these and
# ASCII is as wide as it is long.
MARKS = "→…─▶◀┆░╴■◆▷×∞"
NOT_NARROW = re.compile(f"[^\x00-\x7f{MARKS}]")  # (one search asks it of a whole text)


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
    is kept is too long, its end is cut. Returns [(text, style)]: one order
    of what goes first, by what teaches least (rows.py's Part says what each
    keep means). The page cuts nothing: it draws each cell whole."""
    if not c.parts:
        return []
    texts = [part_text(part, budget + 1) for part in c.parts]
    # Cut or in a shorter form, a part of narrow characters stays narrow.
    forms = texts + [form for part in c.parts if part.how == "alt" for form in part.text[1:]]
    measure = len if is_narrow("".join(forms)) else cols
    total = sum(map(measure, texts))
    if total <= budget and texts[0]:  # whole, as most cells are: each part as it is
        return [(text, part.style or c.style) for part, text in zip(c.parts, texts) if text]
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


def part_text(part, room=10 ** 6):
    """A part's text at its longest (bytes past room columns are not shown)."""
    if part.how == "data":  # a blank, then the bytes
        return " " + quoted(*tuple(part.text), room)
    if part.how == "alt":  # the longest of its forms
        return part.text[0]
    return part.text


def whole(c):
    """A cell's whole text, nothing cut: each part at its longest (bytes as
    strace gave them)."""
    return "".join(part_text(part) for part in c.parts)


def natural(c):
    """A cell's width with nothing cut."""
    return sum(cols(part_text(part)) for part in c.parts)


def length(segments):
    return sum(cols(text) for text, _ in segments)


def shown_cell(row):
    """A row's cell as drawn: a call of a thread other than its process's
    first has the thread's tid in front."""
    if row.tid is None or row.kind == "thread":
        return row.cell
    return Cell((Part(f"[{row.tid}] ", 8),) + row.cell.parts, row.cell.style)


def lessons_said(lessons, alone=False):
    """Lessons as a row says them after its cell: in brackets (alone: a
    cell of nothing else, without)."""
    said = "; ".join(lessons)
    return said if alone else f" ({said})"


def with_lessons(c, lessons):
    """A cell with its lessons after it: a row's whole text."""
    if not lessons:
        return c
    return Cell(c.parts + (Part(lessons_said(lessons, not c.parts), 9, "text", "lesson"),),
                c.style)


def placed(c, lessons, room):
    """A cell fitted to room columns, and its lessons after it where they
    fit there whole beside what is drawn of the cell (which gives up
    nothing for them): (segments, the lessons left for lines of their own)."""
    segments = fit(c, room)
    if lessons:
        said = lessons_said(lessons, not segments)
        if length(segments) + cols(said) > room:
            return segments, lessons
        segments.append((said, "lesson"))
    return segments, ()


def lesson_units(text):
    """text split at its blanks, but for those inside quotes or brackets:
    the pieces a line of a lesson is best not broken inside."""
    units, begun, quoted, depth, escape = [], 0, False, 0, False
    for index, ch in enumerate(text):
        if escape:
            escape = False
        elif quoted:
            escape, quoted = ch == "\\", ch != '"'
        elif ch == '"':
            quoted = True
        elif ch == "(":
            depth += 1
        elif ch == ")":
            depth = max(depth - 1, 0)
        elif ch == " " and not depth:
            units.append(text[begun:index])
            begun = index + 1
    units.append(text[begun:])
    return units


def lesson_lines(text, room):
    """A lesson in lines of at most room columns (at least 1), nothing of it
    cut: broken at blanks, where it can be outside quotes and brackets; a
    word longer than a line is broken where it must be."""
    room = max(room, 1)
    lines, line = [], None
    for unit in lesson_units(text):
        pieces = [unit] if cols(unit) <= room else unit.split(" ")
        for piece in pieces:
            if cols(piece) > room:  # longer than a line: broken where it must be
                if line is not None:
                    lines.append(line)
                while cols(piece) > room:
                    head = take(piece, room) or piece[0]
                    lines.append(head)
                    piece = piece[len(head):]
                line = piece or None
            elif line is None:
                line = piece
            elif cols(line) + 1 + cols(piece) <= room:
                line = f"{line} {piece}"
            else:
                lines.append(line)
                line = piece
    if line is not None:
        lines.append(line)
    return lines

"""The timeline as a page: one self-contained HTML file that draws it as SVG.

A lane per process, titled with the programs it ran, a row per call as in
the text view (the same rows, the same lanes given out the same way); fork,
execve, exit and wait marked, an arrow from each fork to its child's lane
and from a pipe's write to each read that took its bytes, with the count; a
track of the offset of each open file description that several processes
share. Hovering a call shows it whole, as strace printed it; clicking a
folded row (start-up, N×) lists the calls in it. Nothing is fetched: the
style and the little script are in the page."""

import html
import shlex

from .lanes import Lanes, programs_of
from .text import Labels, fit, held_by, shown_cell

ROW = 22  # px per row
HEAD = 44  # px above the first row, for the lanes' titles
CHAR = 6.6  # px per character of the 11px monospace font
TRACK = 90  # px for each offset track
MARGIN = 24  # px right of the last lane, for the arrows of bytes that stay in a lane
PAGE = 1200  # px the drawing may take before it scrolls sideways (a 1280 px window)

# The text view's styles, as colours: red for what failed or was killed,
# cyan for what links processes, green for an exit, grey for the folded.
COLOURS = {"error": "#c62828", "link": "#00838f", "muted": "#8a8a8a", "exit": "#2e7d32",
           "head": "#222", "offset": "#a0700a"}

MARKS = {"fork": "▶", "forked": "▶", "siblings": "▶", "exec": "◆", "exit": "■",
         "thread": "▷"}

STYLE = """
body { font: 13px/1.4 system-ui, sans-serif; margin: 16px; color: #222; background: #fff; }
h1 { font-size: 16px; margin: 0 0 4px; } h1 code { font-size: 15px; }
p.what { margin: 0 0 10px; color: #555; }
svg { font: 11px ui-monospace, monospace; display: block; }
.lane-title { font-weight: bold; fill: #222; }
.life { stroke: #d6d6d6; stroke-width: 2; }
.cell rect { fill: #f4f6f8; stroke: #e0e4e8; }
.cell:hover rect, .cell.open rect { stroke: #555; }
.cell text { fill: #222; }
.cell.error text { fill: %(error)s; } .cell.link text { fill: %(link)s; }
.cell.exit text { fill: %(exit)s; } .cell.muted text { fill: %(muted)s; }
.cell.blocked rect { fill: none; stroke: none; }
.folded { cursor: pointer; } .folded rect { stroke-dasharray: 3 2; }
.arrow { stroke: %(link)s; fill: none; stroke-width: 1.2; }
.flow { stroke: #7b1fa2; fill: none; stroke-width: 1; stroke-dasharray: 4 2; }
.flow-count { fill: #7b1fa2; font-size: 10px; }
.wait { stroke: %(link)s; fill: none; stroke-dasharray: 2 2; }
.track { stroke: %(offset)s; fill: none; stroke-width: 1.5; }
.track-title { fill: %(offset)s; font-weight: bold; }
.track-value { fill: %(offset)s; font-size: 10px; }
#tip { position: fixed; display: none; max-width: 760px; padding: 6px 8px;
       background: #222; color: #eee; font: 12px ui-monospace, monospace;
       white-space: pre-wrap; word-break: break-all; border-radius: 4px; pointer-events: none; }
#calls { font: 12px ui-monospace, monospace; white-space: pre-wrap; background: #f7f7f2;
         border: 1px solid #ddd; padding: 8px; display: none; }
ul.legend { padding-left: 18px; color: #444; }
""" % COLOURS

SCRIPT = """
var tip = document.getElementById('tip');
var calls = document.getElementById('calls');
document.querySelectorAll('[data-call]').forEach(function (cell) {
  cell.addEventListener('mouseover', function (event) {
    tip.textContent = cell.getAttribute('data-call');
    tip.style.display = 'block';
    tip.style.left = Math.min(event.clientX + 14, window.innerWidth - 780) + 'px';
    tip.style.top = (event.clientY + 14) + 'px';
  });
  cell.addEventListener('mouseout', function () { tip.style.display = 'none'; });
});
document.querySelectorAll('.folded').forEach(function (cell) {
  cell.addEventListener('click', function () {
    var open = cell.classList.toggle('open');
    document.querySelectorAll('.folded.open').forEach(function (other) {
      if (other !== cell) { other.classList.remove('open'); }
    });
    calls.textContent = open ? cell.getAttribute('data-folded') : '';
    calls.style.display = open ? 'block' : 'none';
    if (open) { calls.scrollIntoView({block: 'nearest'}); }
  });
});
"""


def escape(text):
    return html.escape(text, quote=True)


def seen_text(seen):
    """What strace printed of a row's calls, a line each."""
    return "\n".join(entry[0] for entry in seen)


def render(drawing, command):
    """The page of a drawing of the run of command (its words)."""
    rows = drawing.rows
    lanes = Lanes(rows)
    shared = []
    for row in rows:
        for description, value in row.offsets:
            if description.has_offset and description.shared and value is not None \
                    and description not in shared:
                shared.append(description)
    labels = Labels(drawing.name_of)  # as in the text view's offset column
    for row in rows:
        for description, _ in row.offsets:
            if description.has_offset:
                labels(description)
    tracks = len(shared) * TRACK
    count = max(lanes.count, 1)
    lane_width = max(140, min(320, (PAGE - tracks - MARGIN) // count))
    width = lane_width * count + MARGIN + tracks + 8
    height = HEAD + ROW * (len(rows) + sum(len(new) for new in lanes.new)) + 24
    chars = int((lane_width - 22) / CHAR)
    programs = programs_of(rows, drawing.model.processes)
    processes = drawing.model.processes
    out = []
    add = out.append
    add(f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
        f'viewBox="0 0 {width} {height}" role="img">')
    add('<defs><marker id="head" viewBox="0 0 8 8" refX="7" refY="4" markerWidth="7" '
        'markerHeight="7" orient="auto"><path d="M0,0 L8,4 L0,8 z" fill="#00838f"/></marker>'
        '<marker id="flowhead" viewBox="0 0 8 8" refX="7" refY="4" markerWidth="6" '
        'markerHeight="6" orient="auto"><path d="M0,0 L8,4 L0,8 z" fill="#7b1fa2"/>'
        '</marker></defs>')

    def title(pid):
        process = processes.get(pid)
        names = " → ".join(programs.get(pid, [])) or "?"
        parent = f", child of {process.parent}" if process and process.parent else ""
        return f"pid {pid} {names}{parent}"

    # Where each row is, and where each lane's process lives.
    y_of, token_row, y = [], {}, HEAD
    births, deaths, titles = {}, {}, []
    named = set()
    for index, (row, seen, new) in enumerate(zip(rows, lanes.at, lanes.new)):
        for lane, pid in new:
            titles.append((lane, y + 14, pid))
            y += ROW
        for pid, lane in seen.items():
            if lane not in named:
                named.add(lane)
                titles.append((lane, 28, pid))
        y_of.append(y)
        for pid in (row.pid, *(row.child[:1] if row.child else ())):
            births.setdefault(pid, (seen[pid], y))
        if row.kind == "exit":
            deaths[row.pid] = y
        if row.token is not None:
            token_row.setdefault(row.token, (index, row.pid))  # a split write: where it began
        y += ROW
    for pid, (lane, born) in births.items():
        x = lane * lane_width + 6
        add(f'<line class="life" x1="{x}" y1="{born}" x2="{x}" '
            f'y2="{deaths.get(pid, y) + ROW - 4}"/>')
    for lane, at, pid in titles:
        text = fit_text(title(pid), chars + 2)
        add(f'<text class="lane-title" data-pid="{pid}" x="{lane * lane_width + 4}" '
            f'y="{at}"><title>{escape(title(pid))}</title>{escape(text)}</text>')

    # The offset tracks, at the right.
    for number, description in enumerate(shared):
        left = lane_width * count + MARGIN + number * TRACK + 6
        label = labels(description)
        add(f'<text class="track-title" x="{left}" y="28">{escape(fit_text(label, 12))}'
            f'<title>{escape(description.name)}: its offset</title></text>')
        points = [(y_of[i], value) for i, row in enumerate(rows)
                  for d, value in row.offsets if d is description and value is not None]
        numbers = [v for _, v in points if isinstance(v, int)]
        top = max(numbers) if numbers else 1
        path, last = [], None
        for at, value in points:
            # "end": past every offset known (O_APPEND writes go to the end).
            x = left + (TRACK - 30) * (value / max(top, 1) if isinstance(value, int) else 1)
            if last is not None:
                path.append(f"L{last:.1f},{at + 11}")
            path.append(f"{'M' if not path else 'L'}{x:.1f},{at + 11}")
            last = x
            add(f'<text class="track-value" x="{x + 3:.1f}" y="{at + 14}">{escape(str(value))}'
                f'</text>')
        if path:
            add(f'<path class="track" d="{" ".join(path)}"/>')

    # The bytes through pipes, under the rows.
    for index, (row, seen) in enumerate(zip(rows, lanes.at)):
        top = y_of[index]
        for token, taken in row.flows:  # bytes from a write to this read
            source, writer = token_row.get(token, (None, None))
            if source is None:
                continue
            from_lane, to_lane = lanes.at[source][writer], seen[row.pid]
            if from_lane == to_lane:
                # Bytes that stay in a lane (one thread's to another, a
                # process's to itself): an arc in the gap right of its cells.
                sx = tx = (from_lane + 1) * lane_width - 6
                sy, ty = y_of[source] + ROW // 2, top + ROW // 2
                bend, label, rise = sx + 22, sx + 8, 4
            else:
                sx = from_lane * lane_width + lane_width / 2
                sy = y_of[source] + ROW - 3
                tx = to_lane * lane_width + lane_width / 2
                ty = top + 3
                bend = (sx + tx) / 2 + 24
                label, rise = bend - 8, 0
            add(f'<path class="flow" marker-end="url(#flowhead)" '
                f'd="M{sx:.0f},{sy} Q{bend:.0f},{(sy + ty) / 2:.0f} {tx:.0f},{ty}">'
                f'<title>{taken} bytes</title></path>'
                f'<text class="flow-count" x="{label:.0f}" y="{(sy + ty) / 2 + rise:.0f}">{taken}'
                f'</text>')

    # The rows.
    for index, (row, seen) in enumerate(zip(rows, lanes.at)):
        top = y_of[index]
        x = seen[row.pid] * lane_width + 12
        for pid in row.blocked:
            if pid in seen:
                bx = seen[pid] * lane_width + 6
                add(f'<line class="wait" x1="{bx}" y1="{top}" x2="{bx}" y2="{top + ROW}"/>')
        peer = row.child[0] if row.child else row.reaped
        text = "".join(t for t, _ in fit(shown_cell(row), chars))
        mark = MARKS.get(row.kind) or ("◀" if row.reaped is not None else "")
        classes = ["cell", row.cell.style or ""]
        folded = row.kind in ("startup", "repeat", "siblings") or len(row.seen) > 1
        if folded:
            classes.append("folded")
        attributes = f' data-call="{escape(seen_text(row.seen) or row.cell.plain)}"'
        if folded:
            attributes += f' data-folded="{escape(seen_text(row.seen))}"'
        add(f'<g class="{" ".join(c for c in classes if c)}" data-kind="{row.kind}" '
            f'data-pid="{row.pid}"{attributes}>'
            f'<rect x="{x - 2}" y="{top + 2}" width="{lane_width - 16}" height="{ROW - 4}" '
            f'rx="3"/><text x="{x + 2}" y="{top + 15}">{escape(mark + " " if mark else "")}'
            f'{escape(text)}</text></g>')
        if row.child:
            cx = seen[row.child[0]] * lane_width + 12
            add(f'<g class="cell link" data-kind="born" data-pid="{row.child[0]}" '
                f'data-call="{escape(row.child[1].plain)}"><rect x="{cx - 2}" y="{top + 2}" '
                f'width="{lane_width - 16}" height="{ROW - 4}" rx="3"/><text x="{cx + 2}" '
                f'y="{top + 15}">{escape("".join(t for t, _ in fit(row.child[1], chars)))}'
                f'</text></g>')
        if peer is not None and peer in seen and seen[peer] != seen[row.pid]:
            px = seen[peer] * lane_width + 8
            own_edge = x - 2 + lane_width - 16 if seen[peer] > seen[row.pid] else x - 2
            if row.child:
                add(f'<path class="arrow" marker-end="url(#head)" '
                    f'd="M{own_edge},{top + 11} L{px},{top + 11}"/>')
            else:
                add(f'<path class="arrow wait" marker-end="url(#head)" '
                    f'd="M{px},{top + 11} L{own_edge},{top + 11}"/>')
    add("</svg>")
    return page(command, "\n".join(out), legend_items(drawing, shared))


def fit_text(text, chars):
    return text if len(text) <= chars else text[:max(chars - 1, 0)] + "…"


def legend_items(drawing, shared):
    items = ["A lane per process, titled with the programs it ran; a row per call, in the "
             "order the kernel made them. ▶ fork (an arrow to the child's lane), ◆ execve, "
             "■ exit, ◀ a wait that learnt how a child ended.",
             "Hover over a call to see it as strace printed it; click a dashed one "
             "(start-up, N× or a PATH search) to list the calls folded into it.",
             "Purple arrows: bytes written to a pipe and the read that took them, with the "
             "count. A dotted line in a lane: the process is inside a call that has not "
             "returned yet."]
    for description in shared:
        items.append(f"Track {drawing.name_of(description)}: the offset of one open file "
                     f"description of {description.name}, held by {held_by(description.ever)}.")
    items += drawing.notes
    return items


def page(command, svg, items):
    name = shlex.join(command)
    legend = "".join(f"<li>{escape(item)}</li>" for item in items)
    return f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:">
<title>forklanes: {escape(name)}</title>
<style>{STYLE}</style>
</head>
<body>
<h1>What <code>{escape(name)}</code> did</h1>
<p class="what">Its processes, their calls and the descriptors they share, as strace saw them.</p>
{svg}
<div id="calls"></div>
<ul class="legend">{legend}</ul>
<div id="tip"></div>
<script>{SCRIPT}</script>
</body>
</html>
"""

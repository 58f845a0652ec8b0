"""The timeline as a page: one self-contained HTML file that draws it as SVG.

A lane per process, titled with the programs it ran, a row per call as in
the text view (the same rows, the same lanes given out the same way, the
same cuts); fork, execve, exit and wait marked, an arrow from each fork to
its child's lane and from a pipe's write to each read that took its bytes,
with the count, passing between the lanes rather than over their cells; a
track of the offset of each open file description that several processes
share. Hovering a call shows it whole, as strace printed it; clicking a
folded row (start-up, N×) lists the calls in it. Nothing is fetched: the
style, the little script and the drawing's data are in the page.

The page holds what it draws once, as data (gzipped JSON in base64, a
tenth of its size as text), and its script draws only the rows in view (and
some around them) as the page scrolls: a run of ten thousand processes opens
in a few times the time of one of ten, and every row of it is still there to
scroll to and hover."""

import base64
import collections.abc
import html
import itertools
import json
import re
import shlex
import zlib

from .cells import cols, fit, part_text, shown_cell
from .lanes import heading
from .legend import holders

ROW = 22  # px per row
HEAD = 34  # px above the first row, for the lanes' titles
CHAR = 6.6  # px per character of the 11px monospace font
TRACK = 90  # px for each offset track
MARGIN = 24  # px right of the last lane, for the arrows of bytes that stay in a lane
PAGE = 1200  # px the drawing may take before it scrolls sideways (a 1280 px window)
NARROWEST = 146  # px of a lane at least where all lanes fit PAGE
ROOMY = (190, 330)  # px of a lane where they do not: what its cells' calls need, within these
PAD = 22  # px of a lane that is not its cell's text

# The text view's styles, as colours: red for what failed or was killed,
# cyan for what links processes, green for an exit, grey for the folded.
COLOURS = {"error": "#c62828", "link": "#00838f", "muted": "#8a8a8a", "exit": "#2e7d32",
           "head": "#222", "offset": "#a0700a", "flow": "#7b1fa2"}

MARKS = {"fork": "▶", "forked": "▶", "siblings": "▶", "exec": "◆", "exit": "■",
         "thread": "▷"}

STYLE = """
body { font: 13px/1.4 system-ui, sans-serif; margin: 16px; color: #222; background: #fff; }
h1 { font-size: 16px; margin: 0 0 4px; } h1 code { font-size: 15px; }
p.what { margin: 0 0 10px; color: #555; }
svg { font: 11px ui-monospace, monospace; display: block; }
svg text { white-space: pre; }
#heads { position: sticky; top: 0; z-index: 1; background: #fff;
         border-bottom: 1px solid #e0e4e8; }
.lane-title { font-weight: bold; fill: #222; }
.lane-title.again { font-weight: normal; fill: #555; }
.life { stroke: #d6d6d6; stroke-width: 2; }
.cell rect { fill: #f4f6f8; stroke: #e0e4e8; }
.cell:hover rect, .cell.open rect { stroke: #555; }
.cell text { fill: #222; }
.cell.error text { fill: %(error)s; } .cell.link text { fill: %(link)s; }
.cell.exit text { fill: %(exit)s; } .cell.muted text { fill: %(muted)s; }
.folded { cursor: pointer; } .folded rect { stroke-dasharray: 3 2; }
.arrow { stroke: %(link)s; fill: none; stroke-width: 1.4; }
.flow { stroke: %(flow)s; fill: none; stroke-width: 2; }
.flow-count { fill: %(flow)s; font-size: 10px; font-weight: bold; paint-order: stroke;
              stroke: #fff; stroke-width: 3px; }
.wait { stroke: %(link)s; fill: none; stroke-dasharray: 2 2; }
.zombie { stroke: %(muted)s; fill: none; stroke-width: 2; stroke-dasharray: 1 5; }
.zombie-mark { fill: %(muted)s; font-weight: bold; }
.track { stroke: %(offset)s; fill: none; stroke-width: 1.5; }
.track-title { fill: %(offset)s; font-weight: bold; }
.track-value { fill: %(offset)s; font-size: 10px; }
#tip { position: fixed; display: none; max-width: 760px; padding: 6px 8px; z-index: 2;
       background: #222; color: #eee; font: 12px ui-monospace, monospace;
       white-space: pre-wrap; word-break: break-all; border-radius: 4px; pointer-events: none; }
#calls { font: 12px ui-monospace, monospace; white-space: pre-wrap; background: #f7f7f2;
         border: 1px solid #ddd; padding: 8px; display: none; }
ul.legend { padding-left: 18px; color: #444; }
""" % COLOURS

# Draws the rows in view from the data (D). A line is a lane's title
# ["t", lane, pid, text, whole title] or a row ["r", lane, pid, text, style,
# kind, folded, child (or 0), peer (or 0), blocked lanes]; child: [lane,
# pid, text, its whole text]; peer: [lane, "fork" or "wait"]. D.seen[line]:
# what strace printed of a row's calls. D.zombies: [lane, first line, last
# line] of each zombie's lines, a z on each of its rows. Once the rows are
# first drawn, the page's root element has the attribute data-drawn.
SCRIPT = r"""
(function () {
var D;
var NS = 'http://www.w3.org/2000/svg';
var svg = document.getElementById('rows'), layer = document.getElementById('drawn');
var tip = document.getElementById('tip'), calls = document.getElementById('calls');
var W, R, shown = [-1, -1], opened = -1;
function el(name, attrs, text) {
  var node = document.createElementNS(NS, name);
  for (var key in attrs) { node.setAttribute(key, attrs[key]); }
  if (text !== undefined) { node.textContent = text; }
  return node;
}
function yOf(i) { return i * R; }
function cell(parent, i, lane, pid, text, style, kind, call) {
  var x = lane * W + 10;
  var g = el('g', {'class': 'cell' + (style ? ' ' + style : ''), 'data-kind': kind,
                   'data-pid': pid, 'data-line': i, 'data-call': call});
  g.appendChild(el('rect', {x: x, y: yOf(i) + 2, width: W - 16, height: R - 4, rx: 3}));
  g.appendChild(el('text', {x: x + 4, y: yOf(i) + 15}, text));
  parent.appendChild(g);
  return g;
}
function row(parent, i, line) {
  var lane = line[1], y = yOf(i) + R / 2;
  line[9].forEach(function (b) {
    parent.appendChild(el('line', {'class': 'wait', x1: b * W + 6, y1: yOf(i), x2: b * W + 6,
                                   y2: yOf(i) + R}));
  });
  var g = cell(parent, i, lane, line[2], line[3], line[4], line[5], D.seen[i]);
  if (line[6]) { g.classList.add('folded'); if (i === opened) { g.classList.add('open'); } }
  var child = line[7], peer = line[8];
  if (child) { cell(parent, i, child[0], child[1], child[2], 'link', 'born', child[3]); }
  if (peer && peer[0] !== lane) {
    var right = peer[0] > lane, own = right ? lane * W + W - 6 : lane * W + 8;
    var far = peer[0] * W + (right ? 8 : W - 6);
    var d = peer[1] === 'fork' ? 'M' + own + ',' + y + ' L' + far + ',' + y
                               : 'M' + far + ',' + y + ' L' + own + ',' + y;
    parent.appendChild(el('path', {'class': 'arrow' + (peer[1] === 'fork' ? '' : ' wait'),
                                   'marker-end': 'url(#head)', d: d}));
  }
}
function title(parent, i, line) {
  var t = el('text', {'class': 'lane-title again', 'data-pid': line[2], x: line[1] * W + 4,
                      y: yOf(i) + 15}, line[3]);
  t.appendChild(el('title', {}, line[4]));
  parent.appendChild(t);
}
function flow(parent, f) {
  // [from line, to line, from lane, to lane, bytes, path, label x, label y]
  var p = el('path', {'class': 'flow', 'marker-end': 'url(#flowhead)', d: f[5]});
  p.appendChild(el('title', {}, f[4] + ' bytes'));
  parent.appendChild(p);
  parent.appendChild(el('text', {'class': 'flow-count', x: f[6], y: f[7]}, String(f[4])));
}
function draw() {
  var box = svg.getBoundingClientRect(), high = window.innerHeight;
  var first = Math.max(0, Math.floor(-box.top / R) - D.over);
  var last = Math.min(D.lines.length, Math.ceil((high - box.top) / R) + D.over);
  if (first === shown[0] && last === shown[1]) { return; }
  shown = [first, last];
  var frag = document.createDocumentFragment(), y1 = yOf(first), y2 = yOf(last);
  D.lives.forEach(function (l) {  // [lane, from line, to line]
    if (yOf(l[2]) + R >= y1 && yOf(l[1]) <= y2) {
      var x = l[0] * W + 6;
      frag.appendChild(el('line', {'class': 'life', x1: x, y1: Math.max(yOf(l[1]), y1 - R),
                                   x2: x, y2: Math.min(yOf(l[2]) + R - 4, y2 + R)}));
    }
  });
  D.zombies.forEach(function (z) {
    var from = Math.max(z[1], first), to = Math.min(z[2], last - 1);
    if (from > to) { return; }
    var x = z[0] * W + 6;
    frag.appendChild(el('line', {'class': 'zombie', x1: x, y1: yOf(from), x2: x,
                                 y2: yOf(to) + R}));
    for (var n = from; n <= to; n++) {
      if (D.lines[n][0] === 't') { continue; }  // another lane's title
      var mark = el('text', {'class': 'zombie-mark', 'data-line': n, x: x + 6, y: yOf(n) + 15},
                    'z');
      mark.appendChild(el('title', {}, 'a zombie: it has ended; its parent has not waited ' +
                                       'for it yet'));
      frag.appendChild(mark);
    }
  });
  for (var i = first; i < last; i++) {
    var line = D.lines[i];
    if (line[0] === 't') { title(frag, i, line); } else { row(frag, i, line); }
  }
  D.flows.forEach(function (f) {
    if (yOf(Math.max(f[0], f[1])) + R >= y1 && yOf(Math.min(f[0], f[1])) <= y2) { flow(frag, f); }
  });
  D.tracks.forEach(function (t) {
    var d = [];
    t.points.forEach(function (p, n) {  // [line, value, x]
      if (yOf(p[0]) < y1 - 400 || yOf(p[0]) > y2 + 400) { return; }
      d.push((d.length ? 'L' : 'M') + p[2] + ',' + (yOf(p[0]) + 11));
      frag.appendChild(el('text', {'class': 'track-value', x: p[2] + 3, y: yOf(p[0]) + 14},
                          String(p[1])));
      var next = t.points[n + 1];
      if (next) { d.push('L' + p[2] + ',' + (yOf(next[0]) + 11)); }
    });
    if (d.length) { frag.appendChild(el('path', {'class': 'track', d: d.join(' ')})); }
  });
  layer.replaceChildren(frag);
  heads(Math.floor(-box.top / R) + 1);
}
function heads(line) {  // the heading names each lane's process at the top row in view
  D.heads.forEach(function (titles, lane) {
    var n = 0;
    while (n + 1 < titles.length && titles[n + 1][0] <= line) { n++; }
    var head = document.getElementById('head' + lane), t = titles[n];
    if (!head || head.getAttribute('data-pid') === String(t[1])) { return; }
    head.setAttribute('data-pid', t[1]);
    head.replaceChildren(el('title', {}, t[3]), document.createTextNode(t[2]));
  });
}
svg.addEventListener('mouseover', function (event) {
  var g = event.target.closest('[data-call]');
  if (!g) { return; }
  tip.textContent = g.getAttribute('data-call');
  tip.style.display = 'block';
  tip.style.left = Math.max(0, Math.min(event.clientX + 14, window.innerWidth - 780)) + 'px';
  tip.style.top = (event.clientY + 14) + 'px';
});
svg.addEventListener('mouseout', function () { tip.style.display = 'none'; });
svg.addEventListener('click', function (event) {
  var g = event.target.closest('.folded');
  if (!g) { return; }
  var i = Number(g.getAttribute('data-line'));
  opened = opened === i ? -1 : i;
  document.querySelectorAll('.folded.open').forEach(function (o) { o.classList.remove('open'); });
  if (opened === i) { g.classList.add('open'); }
  calls.textContent = opened === i ? D.seen[i] : '';
  calls.style.display = opened === i ? 'block' : 'none';
  if (opened === i) { calls.scrollIntoView({block: 'nearest'}); }
});
// The data is kept gzipped (in base64): the rows are drawn once it is unpacked.
var packed = atob(document.getElementById('data').textContent.trim());
var bytes = new Uint8Array(packed.length);
for (var n = 0; n < packed.length; n++) { bytes[n] = packed.charCodeAt(n); }
new Response(new Blob([bytes]).stream().pipeThrough(new DecompressionStream('gzip')))
  .text().then(function (text) {
    D = JSON.parse(text);
    W = D.lane;
    R = D.row;
    window.addEventListener('scroll', draw, {passive: true});
    window.addEventListener('resize', draw);
    draw();
    document.documentElement.setAttribute('data-drawn', '');
  });
})();
"""


def escape(text):
    return html.escape(text, quote=True)


def seen_text(seen):
    """What strace printed of a row's calls, a line each."""
    return "\n".join(entry[0] for entry in seen)


def drawn(c, chars):
    """A cell's text cut to chars, as the text view cuts it."""
    return "".join(text for text, _ in fit(c, chars))


def needs(c, least=7):
    """The characters a cell needs for what it keeps at least least: the
    shortest form of each such part (a path by its own name)."""
    total = 0
    for part in c.parts:
        if part.keep < least or part.how == "data":
            continue
        text = part.text[-1] if part.how == "alt" else part_text(part)
        if part.how == "path":
            text = "…/" + text.rstrip('/"').rsplit("/", 1)[-1] + '"'
        elif part.how == "cut":
            text = text[:4]
        total += cols(text)
    return total


def lane_width(count, tracks, rows):
    """A lane's width in px: all lanes in PAGE where they fit at NARROWEST;
    where they do not, the page grows wider and each lane has what nine in
    ten of its cells need to keep their call and what it acted on."""
    fitting = (PAGE - tracks - MARGIN) // max(count, 1)
    if fitting >= NARROWEST:
        return min(320, fitting)
    wanted = sorted(needs(shown_cell(row)) + 2 for row in rows)  # 2: the mark
    need = wanted[len(wanted) * 9 // 10] if wanted else 0
    return int(min(max(need * CHAR + PAD, ROOMY[0]), ROOMY[1]))


class Geometry:
    """Where everything goes: the lanes' width, a line for each row and for
    each title of a lane that another process had before."""

    def __init__(self, run):
        self.rows = run.rows
        self.processes = run.model.processes
        self.survey = run.survey
        self.lanes = self.survey.lanes
        self.programs = self.survey.programs
        self.shared = shared_offsets(row.offsets for row in self.rows)
        self.count = max(self.lanes.count, 1)
        self.lane = lane_width(self.count, len(self.shared) * TRACK, self.rows)
        self.chars = int((self.lane - PAD) / CHAR)
        self.width = self.lane * self.count + MARGIN + len(self.shared) * TRACK + 8
        self.line_of = []  # row index -> its line
        lines = 0
        for new in self.lanes.headings():
            lines += len(new)
            self.line_of.append(lines)
            lines += 1
        self.lines = lines

    def title(self, pid, chars):
        c = heading(pid, self.processes.get(pid), self.programs.get(pid, []))
        return drawn(c, chars), c.plain


def shared_offsets(offsets):
    """The descriptions that several processes share whose offsets moved
    (offsets: each row's)."""
    shared = []
    for moved in offsets:
        for description, value in moved:
            if description.has_offset and description.shared and value is not None \
                    and description not in shared:
                shared.append(description)
    return shared


def lines_of(geometry):
    """Every line of the drawing, as the page's script takes it, one by one
    (a row's lists the lanes of every process blocked at it: with
    thousands of those, the lines are written as they are made)."""
    for (row, seen), new in zip(geometry.lanes.held(geometry.rows), geometry.lanes.headings()):
        for lane, pid in new:
            text, whole = geometry.title(pid, geometry.chars + 2)
            yield ["t", lane, pid, "╴" + text, whole]
        yield row_line(row, seen, geometry.chars)


def printed_of(geometry):
    """What strace printed of each line's calls, line by line as lines_of
    gives them."""
    for row, new in zip(geometry.rows, geometry.lanes.headings()):
        yield from itertools.repeat("", len(new))
        yield seen_text(row.seen) or row.cell.plain


def row_line(row, seen, chars):
    """One row's line: its cell, its child's, its arrow, its blocked lanes."""
    mark = MARKS.get(row.kind) or ("◀" if row.reaped is not None else "")
    text = (mark + " " if mark else "") + drawn(shown_cell(row), chars - (2 if mark else 0))
    folded = row.kind in ("startup", "repeat", "siblings") or len(row.seen) > 1
    child = [seen[row.child[0]], row.child[0], drawn(row.child[1], chars),
             row.child[1].plain] if row.child else 0
    peer = row.child[0] if row.child else row.reaped
    arrow = [seen[peer], "fork" if row.child else "wait"] \
        if peer is not None and peer in seen else 0
    blocked = [seen[pid] for pid in row.blocked if pid in seen]
    return ["r", seen[row.pid], row.pid, text, row.cell.style or "", row.kind,
            1 if folded else 0, child, arrow, blocked]


def lives_of(geometry):
    """[lane, first line, last line] of each process's life line."""
    births, deaths = {}, {}
    for index, (row, seen) in enumerate(geometry.lanes.held(geometry.rows)):
        line = geometry.line_of[index]
        for pid in (row.pid, *(row.child[:1] if row.child else ())):
            births.setdefault(pid, (seen[pid], line))
        if row.kind == "exit":
            deaths[row.pid] = line
    return [[lane, born, deaths.get(pid, geometry.lines - 1)]
            for pid, (lane, born) in births.items()]


def zombies_of(geometry):
    """[lane, first line, last line] of each zombie's rows."""
    line_of = geometry.line_of
    return [[lane, line_of[first], line_of[last]] for lane, first, last in
            geometry.lanes.zombies]


def flows_of(geometry):
    """Bytes from a pipe's write to each read that took them: down the gap
    beside the reader's lane, across only the rows of the write and the
    read, where nothing else of another lane is drawn."""
    W, flows, token_row = geometry.lane, [], {}
    for index, (row, seen) in enumerate(geometry.lanes.held(geometry.rows)):
        if row.token is not None:
            # A split write: where it began, in the lane its writer had there.
            token_row.setdefault(row.token, (index, seen[row.pid]))
        for token, taken in row.flows:
            source, from_lane = token_row.get(token, (None, None))
            if source is None:
                continue
            flows.append(flow_path(geometry, W, source, from_lane, index, seen[row.pid], taken))
    return flows


def flow_path(geometry, W, source, from_lane, target, to_lane, taken):
    sy = geometry.line_of[source] * ROW + ROW // 2
    ty = geometry.line_of[target] * ROW + ROW // 2
    if from_lane == to_lane:
        # Bytes that stay in a lane (one thread's to another, a process's to
        # itself): an arc in the gap right of its cells.
        sx = (from_lane + 1) * W - 6
        d = f"M{sx},{sy} Q{sx + 22},{(sy + ty) // 2} {sx},{ty}"
        label = (sx + 8, (sy + ty) // 2 + 4)
    elif to_lane > from_lane:  # along the write's row, down the gap left of the reader
        gap = to_lane * W + 3
        d = f"M{from_lane * W + W - 6},{sy} L{gap},{sy} L{gap},{ty} L{to_lane * W + 8},{ty}"
        label = (gap - 16 if ty - sy > 14 else gap - 24, (sy + ty) // 2 + 4)
    else:  # along the write's row, down the gap right of the reader
        gap = to_lane * W + W - 3
        d = f"M{from_lane * W + 8},{sy} L{gap},{sy} L{gap},{ty} L{to_lane * W + W - 6},{ty}"
        label = (gap + 3, (sy + ty) // 2 + 4)
    return [geometry.line_of[source], geometry.line_of[target], from_lane, to_lane, taken,
            d, label[0], label[1]]


def tracks_of(geometry, labels):
    """Each shared offset's track: its title and its points [line, value, x]."""
    tracks = []
    for number, description in enumerate(geometry.shared):
        left = geometry.lane * geometry.count + MARGIN + number * TRACK + 6
        points = [(geometry.line_of[i], value)
                  for i, moved in enumerate(row.offsets for row in geometry.rows)
                  for d, value in moved if d is description and value is not None]
        numbers = [v for _, v in points if isinstance(v, int)]
        most = max(max(numbers) if numbers else 1, 1)
        # "end": past every offset known (O_APPEND writes go to the end).
        tracks.append({"left": left, "title": labels(description), "name": description.name,
                       "points": [[line, value, round(left + (TRACK - 30) * (
                           value / most if isinstance(value, int) else 1), 1)]
                                  for line, value in points]})
    return tracks


def heads_of(geometry):
    """Per lane, [line, pid, title, whole title] of each process it has, from
    the line its life begins: the heading at the top names the lane's
    process at the rows in view."""
    heads = [[] for _ in range(geometry.count)]
    for index, ((_, seen), new) in enumerate(zip(geometry.lanes.held(geometry.rows),
                                                 geometry.lanes.headings())):
        for pid, lane in seen.items():
            if not heads[lane] or (lane, pid) in new:
                heads[lane].append([geometry.line_of[index], pid,
                                    *geometry.title(pid, geometry.chars + 2)])
    return heads


def heads_svg(geometry, heads, tracks):
    """The lanes' titles and the tracks', kept in view at the top."""
    out = [f'<svg id="heads-svg" xmlns="http://www.w3.org/2000/svg" width="{geometry.width}" '
           f'height="{HEAD}">']
    for lane, titles in enumerate(heads):
        if titles:
            _, pid, text, whole = titles[0]
            out.append(f'<text class="lane-title" data-pid="{pid}" id="head{lane}" '
                       f'x="{lane * geometry.lane + 4}" y="22"><title>{escape(whole)}'
                       f'</title>{escape(text)}</text>')
    for track in tracks:
        out.append(f'<text class="track-title" x="{track["left"]}" y="22">'
                   f'{escape(fit_text(track["title"], 12))}<title>{escape(track["name"])}: '
                   f'its offset</title></text>')
    out.append("</svg>")
    return "".join(out)


def rows_svg(geometry):
    height = geometry.lines * ROW + 24
    return (f'<svg id="rows" xmlns="http://www.w3.org/2000/svg" width="{geometry.width}" '
            f'height="{height}" viewBox="0 0 {geometry.width} {height}" role="img">'
            '<defs><marker id="head" viewBox="0 0 8 8" refX="7" refY="4" markerWidth="7" '
            'markerHeight="7" orient="auto"><path d="M0,0 L8,4 L0,8 z" fill="#00838f"/>'
            '</marker><marker id="flowhead" viewBox="0 0 8 8" refX="7" refY="4" '
            'markerWidth="5" markerHeight="5" orient="auto"><path d="M0,0 L8,4 L0,8 z" '
            f'fill="{COLOURS["flow"]}"/></marker></defs><g id="drawn"></g></svg>')


def render(run, command):
    """The page of a run of command (its words)."""
    geometry = Geometry(run)
    labels = geometry.survey.offset_words(run.rows, run.name_of).labels  # the text view's own
    tracks = tracks_of(geometry, labels)
    heads = heads_of(geometry)
    data = {"lane": geometry.lane, "row": ROW, "over": 60, "lines": lines_of(geometry),
            "seen": printed_of(geometry), "lives": lives_of(geometry),
            "zombies": zombies_of(geometry),
            "flows": flows_of(geometry), "tracks": tracks, "heads": heads}
    drawing_html = (f'<div id="heads">{heads_svg(geometry, heads, tracks)}</div>'
                    f'{rows_svg(geometry)}')
    return page(command, drawing_html, data, legend_items(run, geometry.shared))


def fit_text(text, chars):
    return text if len(text) <= chars else text[:max(chars - 1, 0)] + "…"


def legend_items(run, shared):
    """The legend's notes the page draws (shared: the descriptions it draws
    a track of), with what the page's own marks mean."""
    legend = run.legend
    items = ["A lane per process, titled with the programs it ran; a row per call, in the "
             "order the kernel made them. ▶ fork (an arrow to the child's lane), ◆ execve, "
             "■ exit, ◀ a wait that learnt how a child ended.",
             "Hover over a call to see it as strace printed it; click a dashed one "
             "(start-up, N× or a PATH search) to list the calls folded into it.",
             "Purple arrows: bytes written to a pipe and the read that took them, with the "
             "count, down the gap beside the reader's lane. A dotted line in a lane: the "
             "process is inside a call that has not returned yet."]
    if run.survey.lanes.zombies:
        items.append("A grey z down a lane: its process has ended and is a zombie until its "
                     "parent waits for it (or ends, leaving it to init).")
    for description in shared:
        items.append(f"Track {run.name_of(description)}: the offset of one open file "
                     f"description of {description.name}, held by {holders(description)}.")
    return items + legend.buffers + legend.maps + legend.far_names + legend.command


def as_json(data):
    """data as JSON, a byte that is not UTF-8 in it (kept as a lone surrogate)
    as the text view writes it: a backslash, x and two hex digits."""
    text = json.dumps(data, ensure_ascii=False, separators=(",", ":"))
    return re.sub("[\udc80-\udcff]", lambda m: "\\\\x%02x" % (ord(m.group()) - 0xdc00), text)


def json_pieces(data):
    """data (a dict) as as_json writes it, in pieces: a value that is an
    iterator is written as a list, an item at a time as it gives them."""
    yield "{"
    for number, (key, value) in enumerate(data.items()):
        yield ("," if number else "") + as_json(key) + ":"
        if isinstance(value, collections.abc.Iterator):
            yield "["
            for index, item in enumerate(value):
                yield ("," if index else "") + as_json(item)
            yield "]"
        else:
            yield as_json(value)
    yield "}"


def packed(data):
    """data (see json_pieces) as gzipped JSON in base64, for the page's
    script to unpack: compressed as it is written, never whole as text."""
    gzipped = zlib.compressobj(9, zlib.DEFLATED, 31)  # 31: gzip's header, no name, time 0
    encoded, left = [], b""
    for piece in json_pieces(data):
        left += gzipped.compress(piece.encode("utf-8"))
        whole = len(left) - len(left) % 3  # base64 of whole groups of three bytes
        if whole:
            encoded.append(base64.b64encode(left[:whole]).decode())
            left = left[whole:]
    encoded.append(base64.b64encode(left + gzipped.flush()).decode())
    return "".join(encoded)


def page(command, drawing_html, data, items):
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
{drawing_html}
<div id="calls"></div>
<ul class="legend">{legend}</ul>
<div id="tip"></div>
<script type="application/octet-stream" id="data">{packed(data)}</script>
<script>{SCRIPT}</script>
</body>
</html>
"""

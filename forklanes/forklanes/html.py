"""The timeline as a page: one self-contained HTML file that draws it.

A lane per process, titled with the programs it ran, a row per call as in
the text view (the same rows, the same lanes given out the same way); fork,
execve, exit and wait marked, an arrow from each fork to its child's lane
and from a pipe's write to each read that took its bytes, with the count,
passing between the lanes rather than over their cells; a row's lessons
whole, each on lines of its own under the row, in a style of its own; a
track of the offset of each open file description that several processes
share. Hovering a call shows it as strace printed it; clicking a folded row
(start-up, N×) lists the calls in it. Nothing is fetched: the style, the
little script and the drawing's data are in the page.

The page has a rule of its own for the cells: none is cut. The lanes share
the window's width (the page grows wider only where they would be too
narrow), each cell holds its whole text, its bytes as strace gave them, and
wraps within its lane (CSS); a row is as tall as its tallest cell. A
lesson's box begins in its process's lane, or as far left of it as it
needs to be on one line, and wraps only where it is wider than all the
lanes together, as the text view breaks it: between words, not inside
quoted bytes or brackets where a line can hold them (cells.lesson_units).
Cells are HTML, under an SVG of the lines and arrows between them; lessons
are over it, so that no line crosses their words.

The page holds what it draws once, as data (gzipped JSON in base64, a
tenth of its size as text), and its script draws only the rows in view (and
some around them) as the page scrolls: a run of ten thousand processes opens
in a few times the time of one of ten, and every row of it is still there to
scroll to and hover; a bar at the top of the headings goes to any of it,
by a search of the lines' text or by an overview of the whole run, both
read from the same data. Where the rows go is worked out once for a window's
width (and again as it changes): a cell or lesson whose text is short
enough for one line by the font's measured advance is one line tall; the
others are measured together, laid out once, off screen."""

import base64
import collections.abc
import html
import itertools
import json
import re
import shlex
import zlib

from .cells import MARKS as DRAWING_MARKS, cols, lesson_units, part_text, shown_cell, whole
from .lanes import heading
from .legend import holders
from . import tablewords

ROW = 22  # px of a row of one line; each further line of its tallest cell adds LINE
LINE = 14  # px per line of a cell's text (11px monospace)
CHAR = 6.6  # px per character of the 11px monospace font
TRACK = 90  # px for each offset track
MARGIN = 24  # px right of the last lane, for the arrows of bytes that stay in a lane
PAGE = 1200  # px the drawing may take before it scrolls sideways (a 1280 px window)
NARROWEST = 146  # px of a lane at least where all lanes fit PAGE
ROOMY = (190, 330)  # px of a lane where they do not: what its cells' calls need, within these
WIDEST = 720  # px of a lane at most, however wide the window
PAD = 22  # px of a lane that is not its cell's text
BAR = 30  # px of the bar at the top of the headings: the search and the overview

# The text view's styles, as colours: red for what failed or was killed,
# cyan for what links processes, green for an exit, grey for the folded.
COLOURS = {"error": "#c62828", "link": "#00838f", "muted": "#8a8a8a", "exit": "#2e7d32",
           "head": "#222", "offset": "#a0700a", "flow": "#7b1fa2"}

MARKS = {"fork": "▶", "forked": "▶", "siblings": "▶", "exec": "◆", "exit": "■",
         "thread": "▷"}

# Characters besides ASCII that the script measures the font's advance of,
# so that a text made only of them is known to fit a line without a layout:
# the drawing's marks, a signal handler's (rows.IN_HANDLER) and the µ of µs.
NARROW = DRAWING_MARKS + "»µ"

# A cell: its box 2 px below its row's top, LINE px per line of text, a 1 px
# border and a 1 px padding above and below (ROW - 4 px tall for one line).
# Its text keeps its spaces (pre-wrap) and breaks where it must, within a
# word if a word is wider than the lane (overflow-wrap). A lesson's box is
# made as a cell's, in a colour and italics of its own, over the lines; it
# breaks between the pieces of its text (lesson_units: not inside quoted
# bytes or brackets) where it can, each piece an inline block.
STYLE = """
html { overflow-y: scroll; }
body { font: 13px/1.4 system-ui, sans-serif; margin: 16px; color: #222; background: #fff; }
h1 { font-size: 16px; margin: 0 0 4px; } h1 code { font-size: 15px; white-space: pre-wrap; }
p.what { margin: 0 0 10px; color: #555; }
svg { font: 11px ui-monospace, monospace; display: block; }
svg text { white-space: pre; }
#heads { position: sticky; top: 0; z-index: 1; background: #fff; height: 34px;
         border-bottom: 1px solid #e0e4e8; }
.lane-title, .track-title, .cell, .lesson { font: 11px/%(line)dpx ui-monospace, monospace;
         font-variant-ligatures: none; font-kerning: none;
         white-space: pre-wrap; overflow-wrap: anywhere; box-sizing: border-box; }
.lane-title, .track-title { position: absolute; font-weight: bold; color: #222; }
#heads .lane-title, .track-title { bottom: 5px; }
.track-title { color: %(offset)s; }
.lane-title.again { font-weight: normal; color: #555; padding: 4px 0; }
#rows { position: relative; z-index: 0; }
#lines { position: absolute; left: 0; top: 0; pointer-events: none; }
#lines .flow, #lines .flow-count, #lines .zombie-mark { pointer-events: visiblePainted; }
.cell { position: absolute; background: #f4f6f8; border: 1px solid #e0e4e8;
        border-radius: 3px; padding: 1px 4px; overflow: hidden; color: #222; }
.cell:hover, .cell.open { border-color: #555; }
.cell.error { color: %(error)s; } .cell.link { color: %(link)s; }
.cell.exit { color: %(exit)s; } .cell.muted { color: %(muted)s; }
.folded { cursor: pointer; border-style: dashed; }
.lesson { position: absolute; z-index: 1; background: #fff6d8; border: 1px solid #e2b33c;
          border-radius: 3px; padding: 1px 4px; overflow: hidden; color: #5b4300;
          font-style: italic; }
.lesson > span { display: inline-block; }
.life { stroke: #d6d6d6; stroke-width: 2; }
.arrow { stroke: %(link)s; fill: none; stroke-width: 1.4; }
.flow { stroke: %(flow)s; fill: none; stroke-width: 2; }
.flow-count { fill: %(flow)s; font-size: 10px; font-weight: bold; paint-order: stroke;
              stroke: #fff; stroke-width: 3px; }
.wait { stroke: %(link)s; fill: none; stroke-dasharray: 2 2; }
.zombie { stroke: %(muted)s; fill: none; stroke-width: 2; stroke-dasharray: 1 5; }
.zombie-mark { fill: %(muted)s; font-weight: bold; }
.track { stroke: %(offset)s; fill: none; stroke-width: 1.5; }
.track-value { fill: %(offset)s; font-size: 10px; }
#find { position: sticky; left: 16px; height: %(bar)dpx;  /* in view, scrolled sideways */ display: flex; gap: 6px;
        align-items: center; background: #fff; font: 12px system-ui, sans-serif; }
#find input { width: 170px; font: 12px ui-monospace, monospace; padding: 1px 4px; }
#find button { font: 11px system-ui, sans-serif; padding: 1px 6px; }
#find-said { min-width: 11em; color: #555; white-space: nowrap; }
#overview { flex: 1 1 0; min-width: 80px; height: %(strip)dpx; border: 1px solid #ccd;
            cursor: pointer; }
#overview:focus, #find input:focus { outline: 2px solid #1565c0; outline-offset: 1px; }
.cell.found { box-shadow: 0 0 0 2px #ef6c00; }
#measure { position: fixed; left: 0; top: 0; height: 0; overflow: hidden; visibility: hidden; }
#measure > * { position: static; }
#measure > span { display: inline-block; white-space: pre; }
#tip { position: fixed; display: none; max-width: 760px; padding: 6px 8px; z-index: 2;
       background: #222; color: #eee; font: 12px ui-monospace, monospace;
       white-space: pre-wrap; word-break: break-all; border-radius: 4px; pointer-events: none; }
#calls { font: 12px ui-monospace, monospace; white-space: pre-wrap; background: #f7f7f2;
         border: 1px solid #ddd; padding: 8px; display: none; }
ul.legend { padding-left: 18px; color: #444; } ul.legend li { white-space: pre-wrap; }
""" % dict(COLOURS, line=LINE, bar=BAR, strip=BAR - 8)

# Draws the rows in view from the data (D). A line is a lane's title
# ["t", lane, pid, text], a row ["r", lane, pid, text, style, kind,
# folded, child (or 0), peer (or 0)] or a lesson of the row above ["l",
# lane, pid, its pieces]; child: [lane, pid, text, what hovering it shows];
# peer: [lane, "fork" or "wait"].
# D.seen[line]: what strace printed of a row's calls. D.zombies: [lane,
# first line, last line] of each zombie's lines, a z on each of its rows.
# D.waits: [lane, first line, last line] of each stretch its process is
# inside a call that has not returned, a dotted line down its lane.
# D.flows: [from line, to line, from lane, to lane, bytes]. D.heads: per
# lane, [line, pid, title] of each process it has. The lanes' width (W)
# comes from the window's, within D.least and D.widest; Y[line] is where a
# line begins, a line as tall as its tallest cell; X[line] and WIDE[line]:
# where a lesson's box begins and how wide it is. Once the rows are first
# drawn, the page's root element has the attribute data-drawn.
SCRIPT = r"""
(function () {
var D;
var NS = 'http://www.w3.org/2000/svg';
var rows = document.getElementById('rows'), cells = document.getElementById('cells');
var lines = document.getElementById('lines'), layer = document.getElementById('drawn');
var heading = document.getElementById('heads'), measurer = document.getElementById('measure');
var finder = document.getElementById('find');
var tip = document.getElementById('tip'), calls = document.getElementById('calls');
var W, R, Y, X, WIDE, FAST, laid = -1, shown = [-1, -1], opened = -1;
function el(name, attrs, text) {
  var node = document.createElementNS(NS, name);
  for (var key in attrs) { node.setAttribute(key, attrs[key]); }
  if (text !== undefined) { node.textContent = text; }
  return node;
}
function box(node, x, y, width) {
  node.style.left = x + 'px';
  if (y !== null) { node.style.top = y + 'px'; }
  node.style.width = width + 'px';
  return node;
}
// A div of className holding text; or a lesson's, text the pieces of it best
// not broken inside (lesson_units): each a span that stays on one line where
// a line can hold it, a blank between them.
function div(className, text) {
  var node = document.createElement('div');
  node.className = className;
  if (!Array.isArray(text)) {
    node.textContent = text;
    return node;
  }
  text.forEach(function (piece, n) {
    if (n) { node.appendChild(document.createTextNode(' ')); }
    var span = document.createElement('span');
    span.textContent = piece;
    node.appendChild(span);
  });
  return node;
}
// The widest advance of the font of className, of ASCII and of each of
// D.narrow's characters: a text of only these, of n characters, is at most
// n times as wide.
function advance(className) {
  var spans = [];
  ['x'].concat(Array.from(D.narrow)).forEach(function (c) {
    [40, 80].forEach(function (n) {
      var span = document.createElement('span');
      span.className = className;
      span.textContent = c.repeat(n);
      spans.push(span);
    });
  });
  measurer.replaceChildren.apply(measurer, spans);
  var most = 0;
  for (var n = 0; n < spans.length; n += 2) {
    most = Math.max(most, (spans[n + 1].getBoundingClientRect().width -
                           spans[n].getBoundingClientRect().width) / 40);
  }
  measurer.replaceChildren();
  return most;
}
// The heights of texts, each [text (or a lesson's pieces), class, width]:
// laid out together once.
function heights(texts) {
  var nodes = texts.map(function (t) { return box(div(t[1], t[0]), 0, null, t[2]); });
  measurer.replaceChildren.apply(measurer, nodes);
  var out = nodes.map(function (node) { return node.offsetHeight; });
  measurer.replaceChildren();
  return out;
}
// The widths of boxes of className holding texts on one line: laid out
// together once.
function widths(texts, className) {
  var nodes = texts.map(function (text) {
    var span = document.createElement('span');
    span.className = className;
    span.textContent = text;
    return span;
  });
  measurer.replaceChildren.apply(measurer, nodes);
  var out = nodes.map(function (node) { return node.getBoundingClientRect().width; });
  measurer.replaceChildren();
  return out;
}
// Where each line goes at the window's width: the lanes' width, each line's
// height (one line's where its texts surely fit one line, else as
// measured), each lesson's box and the headings' height, as tall as their
// tallest title. A lesson's box is as wide as its text on one line, if the
// lanes together are as wide: from its lane's cells' left, or as far left of
// it as it must be to end where the last lane's cells end; else as wide as
// the lanes' cells, its text wrapped between its pieces.
function layout() {
  // (less the room the tables' panel takes beside the rows: its data-room)
  var state = document.getElementById('state');
  var room = document.documentElement.clientWidth -
    (state ? Number(state.getAttribute('data-room') || 0) : 0);
  if (room === laid) { return false; }
  laid = room;
  var tracks = D.tracks.length * D.track, count = D.count;
  var share = Math.floor((room - 32 - tracks - D.margin - 8) / count);  // 32: the body's margins
  W = Math.max(D.least, Math.min(D.widest, share));
  var width = W * count + D.margin + tracks + 8;
  var plain = advance('cell'), bold = advance('lane-title'), slanted = advance('lesson');
  var texts = [], index = new Map(), wanted = [];
  function sized(line, text, className, width, inner, each, pieces) {
    var fast = FAST.test(text);
    if (fast && text.length * each <= inner - 0.5) { return; }  // one line
    // Lines break by the kind of each character, not by which letter or
    // digit it is, and each of these is as wide as another: texts that
    // differ only in their letters and digits are as tall.
    function shaped(t) { return fast ? t.replace(/[A-Za-z]/g, 'a').replace(/[0-9]/g, '0') : t; }
    var shape = pieces ? pieces.map(shaped) : shaped(text);
    var key = className + ' ' + width + ' ' + (pieces ? shape.join('\n') : shape);
    var n = index.get(key);
    if (n === undefined) {
      n = texts.length;
      index.set(key, n);
      texts.push([shape, className, width]);
    }
    wanted.push(line, n);
  }
  X = new Float64Array(D.lines.length);
  WIDE = new Float64Array(D.lines.length);
  // A lesson's box at its widest: from the first lane's cells' left to the
  // last lane's cells' right.
  var widest = W * count - 16, slow = [];
  D.lines.forEach(function (line, i) {
    if (line[0] !== 'l') { return; }
    // 11: the box's padding and border, and a pixel to spare.
    var text = line[3].join(' ');
    if (FAST.test(text)) { WIDE[i] = Math.ceil(text.length * slanted) + 11; }
    else { slow.push(i); }
  });
  widths(slow.map(function (i) { return D.lines[i][3].join(' '); }), 'lesson').forEach(
    function (w, n) {
      WIDE[slow[n]] = Math.ceil(w) + 1;
    });
  D.lines.forEach(function (line, i) {
    if (line[0] === 't') { sized(i, line[3], 'lane-title again', W - 8, W - 8, plain); return; }
    if (line[0] === 'l') {
      WIDE[i] = Math.min(WIDE[i], widest);
      X[i] = Math.min(line[1] * W + 10, W * count - 6 - WIDE[i]);
      sized(i, line[3].join(' '), 'lesson', WIDE[i], WIDE[i] - 10, slanted, line[3]);
      return;
    }
    sized(i, line[3], 'cell', W - 16, W - 26, plain);
    if (line[7]) { sized(i, line[7][2], 'cell', W - 16, W - 26, plain); }
  });
  var title = D.line;  // the tallest title at the top, one line at least
  D.heads.forEach(function (titles) {
    titles.forEach(function (t) { sized(-1, t[2], 'lane-title', W - 8, W - 8, bold); });
  });
  D.tracks.forEach(function (t) {
    sized(-1, t.title, 'track-title', D.track - 6, D.track - 6, bold);
  });
  var high = heights(texts), tall = new Float64Array(D.lines.length).fill(R);
  for (var n = 0; n < wanted.length; n += 2) {
    var h = high[wanted[n + 1]];
    if (wanted[n] < 0) { title = Math.max(title, h); continue; }
    tall[wanted[n]] = Math.max(tall[wanted[n]], D.lines[wanted[n]][0] === 't' ? h : h + 4);
  }
  Y = new Float64Array(D.lines.length + 1);
  for (var i = 0; i < D.lines.length; i++) { Y[i + 1] = Y[i] + tall[i]; }
  var height = Y[D.lines.length] + 24;
  rows.setAttribute('data-lane', W);
  rows.style.width = width + 'px';
  rows.style.height = height + 'px';
  lines.setAttribute('width', width);
  lines.setAttribute('height', height);
  lines.setAttribute('viewBox', '0 0 ' + width + ' ' + height);
  heading.style.width = width + 'px';
  heading.style.height = (title + 20 + D.bar) + 'px';  // its titles 5 px above its foot
  finder.style.width = (room - 32) + 'px';  // the bar as wide as the window's room
  D.heads.forEach(function (titles, lane) {
    var head = document.getElementById('head' + lane);
    if (head) { box(head, lane * W + 4, null, W - 8); }
  });
  D.tracks.forEach(function (t, n) {
    box(document.getElementById('track' + n), trackLeft(n), null, D.track - 6);
  });
  painted = null;
  return true;
}
rows.lineTop = function (i) { return Y[i]; };  // where line i begins, for the tables' panel
function trackLeft(n) { return W * D.count + D.margin + n * D.track + 6; }
function lineAt(y) {  // the line at y px down the rows
  var lo = 0, hi = D.lines.length - 1;
  while (lo < hi) {
    var mid = (lo + hi + 1) >> 1;
    if (Y[mid] <= y) { lo = mid; } else { hi = mid - 1; }
  }
  return lo;
}
function cell(parent, i, lane, pid, text, style, kind, call) {
  var g = box(div('cell' + (style ? ' ' + style : ''), text), lane * W + 10, Y[i] + 2, W - 16);
  g.setAttribute('data-kind', kind);
  g.setAttribute('data-pid', pid);
  g.setAttribute('data-line', i);
  g.setAttribute('data-call', call);
  parent.appendChild(g);
  return g;
}
function row(parent, drawn, i, line) {
  var lane = line[1], y = Y[i] + R / 2;
  var g = cell(parent, i, lane, line[2], line[3], line[4], line[5], D.seen[i]);
  if (line[6]) { g.classList.add('folded'); if (i === opened) { g.classList.add('open'); } }
  var child = line[7], peer = line[8];
  if (child) { cell(parent, i, child[0], child[1], child[2], 'link', 'born', child[3]); }
  if (peer && peer[0] !== lane) {
    var right = peer[0] > lane, own = right ? lane * W + W - 6 : lane * W + 8;
    var far = peer[0] * W + (right ? 8 : W - 6);
    var d = peer[1] === 'fork' ? 'M' + own + ',' + y + ' L' + far + ',' + y
                               : 'M' + far + ',' + y + ' L' + own + ',' + y;
    drawn.appendChild(el('path', {'class': 'arrow' + (peer[1] === 'fork' ? '' : ' wait'),
                                  'marker-end': 'url(#head)', d: d}));
  }
}
function lesson(parent, i, line) {
  var g = box(div('lesson', line[3]), X[i], Y[i] + 2, WIDE[i]);
  g.setAttribute('data-pid', line[2]);
  g.setAttribute('data-line', i);
  parent.appendChild(g);
}
function title(parent, i, line) {
  var t = box(div('lane-title again', line[3]), line[1] * W + 4, Y[i], W - 8);
  t.setAttribute('data-pid', line[2]);
  t.setAttribute('data-line', i);
  parent.appendChild(t);
}
// Bytes from a pipe's write to a read that took them: down the gap beside
// the reader's lane, across only the rows of the write and the read.
function flow(parent, f) {
  var from = f[2], to = f[3], sy = Y[f[0]] + R / 2, ty = Y[f[1]] + R / 2;
  var middle = Math.floor((sy + ty) / 2), d, x, gap;
  if (from === to) {
    // Bytes that stay in a lane (one thread's to another, a process's to
    // itself): an arc in the gap right of its cells.
    var sx = (from + 1) * W - 6;
    d = 'M' + sx + ',' + sy + ' Q' + (sx + 22) + ',' + middle + ' ' + sx + ',' + ty;
    x = sx + 8;
  } else if (to > from) {  // along the write's row, down the gap left of the reader
    gap = to * W + 3;
    d = 'M' + (from * W + W - 6) + ',' + sy + ' L' + gap + ',' + sy + ' L' + gap + ',' + ty +
        ' L' + (to * W + 8) + ',' + ty;
    x = ty - sy > 14 ? gap - 16 : gap - 24;
  } else {  // along the write's row, down the gap right of the reader
    gap = to * W + W - 3;
    d = 'M' + (from * W + 8) + ',' + sy + ' L' + gap + ',' + sy + ' L' + gap + ',' + ty +
        ' L' + (to * W + W - 6) + ',' + ty;
    x = gap + 3;
  }
  var p = el('path', {'class': 'flow', 'marker-end': 'url(#flowhead)', d: d});
  p.appendChild(el('title', {}, f[4] + ' bytes'));
  parent.appendChild(p);
  parent.appendChild(el('text', {'class': 'flow-count', x: x, y: middle + 4}, String(f[4])));
}
function draw() {
  var top = -rows.getBoundingClientRect().top, high = window.innerHeight;
  var first = Math.max(0, lineAt(top) - D.over);
  var last = Math.min(D.lines.length, lineAt(top + high) + 1 + D.over);
  if (first === shown[0] && last === shown[1]) { return; }
  shown = [first, last];
  var frag = document.createDocumentFragment(), drawn = document.createDocumentFragment();
  var y1 = Y[first], y2 = Y[last];
  D.lives.forEach(function (l) {  // [lane, from line, to line]
    if (Y[l[2] + 1] >= y1 && Y[l[1]] <= y2) {
      var x = l[0] * W + 6;
      drawn.appendChild(el('line', {'class': 'life', x1: x, y1: Math.max(Y[l[1]], y1 - R),
                                    x2: x, y2: Math.min(Y[l[2] + 1] - 4, y2 + R)}));
    }
  });
  D.zombies.forEach(function (z) {
    var from = Math.max(z[1], first), to = Math.min(z[2], last - 1);
    if (from > to) { return; }
    var x = z[0] * W + 6;
    drawn.appendChild(el('line', {'class': 'zombie', x1: x, y1: Y[from], x2: x, y2: Y[to + 1]}));
    for (var n = from; n <= to; n++) {
      if (D.lines[n][0] !== 'r') { continue; }  // another lane's title, a lesson
      var mark = el('text', {'class': 'zombie-mark', 'data-line': n, x: x + 6, y: Y[n] + 15},
                    'z');
      mark.appendChild(el('title', {}, 'a zombie: it has ended; its parent has not waited ' +
                                       'for it yet'));
      drawn.appendChild(mark);
    }
  });
  D.waits.forEach(function (w) {  // [lane, from line, to line]
    var from = Math.max(w[1], first), to = Math.min(w[2], last - 1);
    if (from > to) { return; }
    var x = w[0] * W + 6;
    drawn.appendChild(el('line', {'class': 'wait', x1: x, y1: Y[from], x2: x, y2: Y[to + 1]}));
  });
  for (var i = first; i < last; i++) {
    var line = D.lines[i];
    if (line[0] === 't') { title(frag, i, line); }
    else if (line[0] === 'l') { lesson(frag, i, line); } else { row(frag, drawn, i, line); }
  }
  D.flows.forEach(function (f) {
    if (Y[Math.max(f[0], f[1]) + 1] >= y1 && Y[Math.min(f[0], f[1])] <= y2) { flow(drawn, f); }
  });
  D.tracks.forEach(function (t, number) {
    var d = [], left = trackLeft(number);
    t.points.forEach(function (p, n) {  // [line, value, how far across]
      if (Y[p[0]] < y1 - 400 || Y[p[0]] > y2 + 400) { return; }
      var x = Math.round((left + (D.track - 30) * p[2]) * 10) / 10;
      d.push((d.length ? 'L' : 'M') + x + ',' + (Y[p[0]] + 11));
      drawn.appendChild(el('text', {'class': 'track-value', x: x + 3, y: Y[p[0]] + 14},
                           String(p[1])));
      var next = t.points[n + 1];
      if (next) { d.push('L' + x + ',' + (Y[next[0]] + 11)); }
    });
    if (d.length) { drawn.appendChild(el('path', {'class': 'track', d: d.join(' ')})); }
  });
  cells.replaceChildren(frag);
  layer.replaceChildren(drawn);
  heads(lineAt(top) + 1);
  markFound();
}
function heads(line) {  // the heading names each lane's process at the top row in view
  D.heads.forEach(function (titles, lane) {
    var n = 0;
    while (n + 1 < titles.length && titles[n + 1][0] <= line) { n++; }
    var head = document.getElementById('head' + lane), t = titles[n];
    if (!head || head.getAttribute('data-pid') === String(t[1])) { return; }
    head.setAttribute('data-pid', t[1]);
    head.textContent = t[2];
  });
}
// Going where one wants in a long run: the search of the lines' text (a
// row's cells and what strace printed of it, a lesson's words, a lane's
// title), which goes to each line that holds what is asked, in turn; and
// the overview, the whole run from its start (left) to its end (right), a
// row per lane and in it a bar for each process's life, over which a box
// shows the lines in view: a click (or its keys) goes there. Both go to a
// line by the data; a row gone to by a search is chosen in the tables'
// panel (by the address, #row=N), where the page has one.
var asked = document.getElementById('find-text'), said = document.getElementById('find-said');
var strip = document.getElementById('overview'), texts = null, matches = [], at = -1;
var found = -1, painted = null, errors = null, BAND = 6;
function inView() {  // the first and last lines in view, under the headings
  var top = -rows.getBoundingClientRect().top + heading.offsetHeight;
  return [lineAt(Math.max(0, top)), lineAt(top + window.innerHeight - heading.offsetHeight)];
}
function goTo(i, from) {  // line i from px down the window (below the headings)
  var top = rows.getBoundingClientRect().top + window.scrollY + Y[i];
  window.scrollTo(window.scrollX, Math.max(0, top - heading.offsetHeight - from));
  draw();
  view();
}
function markFound() {
  cells.querySelectorAll('.cell.found').forEach(function (g) { g.classList.remove('found'); });
  if (found < 0) { return; }
  cells.querySelectorAll('.cell[data-line="' + found + '"]').forEach(function (g) {
    g.classList.add('found');
  });
}
function haystack() {  // each line's text, in lower case, made at the first search
  if (!texts) {
    texts = D.lines.map(function (line, i) {
      if (line[0] === 'l') { return line[3].join(' ').toLowerCase(); }
      var words = line[3];
      if (line[0] === 'r') { words += '\n' + (line[7] ? line[7][2] + '\n' : '') + D.seen[i]; }
      return words.toLowerCase();
    });
  }
  return texts;
}
function search() {
  var wanted = asked.value.toLowerCase();
  matches = [];
  at = -1;
  if (wanted) {
    haystack().forEach(function (text, i) {
      if (text.indexOf(wanted) >= 0) { matches.push(i); }
    });
  }
  said.textContent = !wanted ? '' : !matches.length ? 'not found' :
    matches.length + (matches.length === 1 ? ' line' : ' lines') + ': Enter goes to each';
  painted = null;
  view();
}
function step(by) {  // to the next line that holds it (by 1), or the one before (-1)
  if (!matches.length) { return; }
  var seen = inView();
  if (at < 0 || matches[at] !== found || found < seen[0] || found > seen[1]) {
    var n = 0;  // from the lines in view
    while (n < matches.length && matches[n] < (by > 0 ? seen[0] : seen[0] + 1)) { n++; }
    at = by > 0 ? n % matches.length : (n + matches.length - 1) % matches.length;
  } else {
    at = (at + by + matches.length) % matches.length;
  }
  found = matches[at];
  goTo(found, (window.innerHeight - heading.offsetHeight) / 4);
  markFound();
  said.textContent = (at + 1) + ' of ' + matches.length;
  var line = found;  // the row a lesson is of: the row above it
  while (line > 0 && D.lines[line][0] === 'l') { line--; }
  setTimeout(function () {  // once the tables' panel has numbered the cells drawn
    var g = cells.querySelector('.cell[data-line="' + line + '"][data-row]');
    if (g) { location.replace('#row=' + g.getAttribute('data-row')); }
  }, 0);
}
asked.addEventListener('input', search);
asked.addEventListener('keydown', function (event) {
  event.stopPropagation();  // the keys are the box's, not the rows'
  if (event.key === 'Enter') {
    event.preventDefault();
    step(event.shiftKey ? -1 : 1);
  }
});
document.getElementById('find-next').addEventListener('click', function () { step(1); });
document.getElementById('find-back').addEventListener('click', function () { step(-1); });
document.addEventListener('keydown', function (event) {
  if (event.key === '/' && !event.target.closest('input, textarea')) {
    event.preventDefault();
    asked.focus();
  }
});
// The overview's lives, the rows that failed (red) and the lines found
// (orange), drawn once for its size and each search; the box of the lines
// in view over them as the page scrolls.
function base(width, height, ratio) {
  var canvas = document.createElement('canvas'), c = canvas.getContext('2d');
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  c.scale(ratio, ratio);
  // (the lines found marked above the lanes, in a band of BAND px)
  var n = D.lines.length, lane = (height - BAND) / D.count, across = width / n;
  D.lives.forEach(function (l, k) {  // [lane, from line, to line]
    c.fillStyle = k % 2 ? '#90a4ae' : '#b0bec5';  // one process's life from the next's
    c.fillRect(l[1] * across, BAND + l[0] * lane + (lane > 4 ? 1 : 0),
               Math.max(1, (l[2] + 1 - l[1]) * across), lane > 4 ? lane - 2 : lane);
  });
  if (!errors) {
    errors = [];
    D.lines.forEach(function (line, i) {
      if (line[0] === 'r' && line[4] === 'error') { errors.push(i); }
    });
  }
  c.fillStyle = '#c62828';
  errors.forEach(function (i) {
    c.fillRect(i * across, BAND + D.lines[i][1] * lane, 1, Math.max(lane, 2));
  });
  c.fillStyle = '#ef6c00';
  matches.forEach(function (i) { c.fillRect(i * across, 1, 1, BAND - 1); });
  return canvas;
}
function view() {
  var width = strip.clientWidth, height = strip.clientHeight;
  var ratio = window.devicePixelRatio || 1;
  if (!width || !height) { return; }
  if (!painted || painted.width !== Math.round(width * ratio)) {
    painted = base(width, height, ratio);
    strip.width = painted.width;
    strip.height = painted.height;
  }
  var c = strip.getContext('2d'), seen = inView(), n = D.lines.length;
  c.setTransform(1, 0, 0, 1, 0, 0);
  c.clearRect(0, 0, strip.width, strip.height);  // the box where it was
  c.drawImage(painted, 0, 0);
  c.scale(ratio, ratio);
  var x = seen[0] / n * width, wide = Math.max(3, (seen[1] + 1 - seen[0]) / n * width);
  c.strokeStyle = '#1565c0';
  c.lineWidth = 1.5;
  c.strokeRect(Math.min(x, width - wide) + 0.75, 0.75, wide - 1.5, height - 1.5);
  var first = seen[0];
  while (first < seen[1] && D.lines[first][0] !== 'r') { first++; }
  var end = document.documentElement.scrollHeight - window.innerHeight;  // how far down
  var pct = end > 0 ? Math.round(Math.min(1, window.scrollY / end) * 100) : 0;
  strip.setAttribute('aria-valuenow', pct);
  strip.setAttribute('aria-valuetext', pct + '%, line ' + (seen[0] + 1) + ' of ' + n +
                     (D.lines[first][0] === 'r' ? ': ' + D.lines[first][3].slice(0, 80) : ''));
}
function pointed(event) {  // the line under the pointer, in the middle of the window
  var rect = strip.getBoundingClientRect();
  var i = Math.floor((event.clientX - rect.left) / rect.width * D.lines.length);
  goTo(Math.max(0, Math.min(D.lines.length - 1, i)),
       (window.innerHeight - heading.offsetHeight) / 2);
}
strip.addEventListener('pointerdown', function (event) {
  strip.setPointerCapture(event.pointerId);
  strip.focus();
  pointed(event);
});
strip.addEventListener('pointermove', function (event) {
  if (event.buttons & 1) { pointed(event); }
});
strip.addEventListener('keydown', function (event) {
  // a hundredth of the run a step, a tenth a page
  var n = D.lines.length, first = inView()[0], little = Math.max(1, Math.round(n / 100));
  var to = {ArrowRight: first + little, ArrowDown: first + little, ArrowLeft: first - little,
            ArrowUp: first - little, PageDown: first + 10 * little,
            PageUp: first - 10 * little, Home: 0, End: n - 1}[event.key];
  if (to === undefined || event.altKey || event.ctrlKey || event.metaKey) { return; }
  event.preventDefault();
  event.stopPropagation();  // the keys are the overview's, not the rows'
  goTo(Math.max(0, Math.min(n - 1, to)), 0);
});
var viewing = false;
window.addEventListener('scroll', function () {
  if (viewing) { return; }
  viewing = true;
  requestAnimationFrame(function () { viewing = false; view(); });
}, {passive: true});
rows.addEventListener('mouseover', function (event) {
  var g = event.target.closest('[data-call]');
  if (!g) { return; }
  tip.textContent = g.getAttribute('data-call');
  tip.style.display = 'block';
  tip.style.left = Math.max(0, Math.min(event.clientX + 14, window.innerWidth - 780)) + 'px';
  tip.style.top = (event.clientY + 14) + 'px';
});
rows.addEventListener('mouseout', function () { tip.style.display = 'none'; });
rows.addEventListener('click', function (event) {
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
    R = D.row;
    FAST = new RegExp('^[ -~' + D.narrow + ']*$');
    layout();
    window.addEventListener('scroll', draw, {passive: true});
    window.addEventListener('resize', function () {
      if (layout()) { shown = [-1, -1]; }
      draw();
      view();
    });
    draw();
    view();
    document.documentElement.setAttribute('data-drawn', '');
  });
})();
"""


def escape(text):
    return html.escape(text, quote=True)


def spaced(text):
    """text for where HTML would make a run of blanks one (a page's <title>):
    each blank after a blank a no-break space."""
    return re.sub(r"(?<= ) ", "\u00a0", text)


def seen_text(seen):
    """What strace printed of a row's calls, a line each."""
    return "\n".join(entry[0] for entry in seen)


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
    """The narrowest a lane may be, in px (the page's script gives the lanes
    the window's width, within this and WIDEST): NARROWEST where all lanes
    fit PAGE at that; where they do not, the page grows wider and each lane
    has what nine in ten of its cells need to keep their call and what it
    acted on on a line."""
    fitting = (PAGE - tracks - MARGIN) // max(count, 1)
    if fitting >= NARROWEST:
        return NARROWEST
    wanted = sorted(needs(shown_cell(row)) + 2 for row in rows)  # 2: the mark
    need = wanted[len(wanted) * 9 // 10] if wanted else 0
    return int(min(max(need * CHAR + PAD, ROOMY[0]), ROOMY[1]))


class Geometry:
    """What the page's script lays out: the lanes and the narrowest they
    may be, a line for each row, for each of its lessons and for each title
    of a lane that another process had before."""

    def __init__(self, run):
        self.rows = run.rows
        self.processes = run.model.processes
        self.survey = run.survey
        self.lanes = self.survey.lanes
        self.programs = self.survey.programs
        self.shared = shared_offsets(row.offsets for row in self.rows)
        self.count = max(self.lanes.count, 1)
        self.lane = lane_width(self.count, len(self.shared) * TRACK, self.rows)
        self.line_of = []  # row index -> its line
        lines, lessons = 0, self.survey.lessons
        for index, new in enumerate(self.lanes.headings()):
            lines += len(new)
            self.line_of.append(lines)
            if index in lessons:  # (a row of lessons alone is their lines)
                alone, said = lessons[index]
                lines += sum(len(them) for _, them in said) - alone
            lines += 1
        self.lines = lines

    def title(self, pid):
        """A lane's title, whole."""
        return whole(heading(pid, self.processes.get(pid), self.programs.get(pid, [])))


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
    (written as they are made)."""
    lessons = geometry.survey.lessons
    for index, ((row, seen), new) in enumerate(zip(geometry.lanes.held(geometry.rows,
                                                                       blocked=False),
                                                   geometry.lanes.headings())):
        for lane, pid in new:
            yield ["t", lane, pid, "╴" + geometry.title(pid)]
        alone, said = lessons.get(index, (False, ()))
        if not alone:  # (a row of lessons alone is their lines)
            yield row_line(row, seen)
        for pid, them in said:
            for lesson in them:
                yield ["l", seen[pid], pid, lesson_units(lesson)]


def waits_of(geometry):
    """[lane, first line, last line] of each stretch of lines through which a
    process is inside a call that has not returned (the rows it is blocked
    at, each row's lines its own and its lessons'): one line for each
    stretch, however many rows it runs through."""
    waits, inside, lane_of = [], {}, {}  # inside: pid -> its stretch, not yet ended
    lessons, line_of = geometry.survey.lessons, geometry.line_of
    blocked, ended = (), -1  # the blocked pids of the row before, and its last line
    for index, (row, seen) in enumerate(geometry.lanes.held(geometry.rows, blocked=False)):
        lane_of.update(seen)  # (a process keeps its lane while it is inside a call)
        first = line_of[index]
        if row.blocked is not blocked:  # (the same pids are the same tuple, row after row)
            now = set(row.blocked)
            for pid in [pid for pid in inside if pid not in now]:
                stretch = inside.pop(pid)
                stretch[2] = ended
                waits.append(stretch)
            for pid in row.blocked:
                if pid not in inside and pid in lane_of:
                    inside[pid] = [lane_of[pid], first, None]
            blocked = row.blocked
        alone, said = lessons.get(index, (False, ()))
        ended = first + (0 if alone else 1) + sum(len(them) for _, them in said) - 1
    for stretch in inside.values():
        stretch[2] = ended
        waits.append(stretch)
    return waits


def printed_of(geometry):
    """What strace printed of each line's calls, line by line as lines_of
    gives them (nothing of a title's line or a lesson's)."""
    lessons = geometry.survey.lessons
    for index, (row, new) in enumerate(zip(geometry.rows, geometry.lanes.headings())):
        yield from itertools.repeat("", len(new))
        alone, said = lessons.get(index, (False, ()))
        if not alone:
            yield seen_text(row.seen) or row.cell.plain
        yield from itertools.repeat("", sum(len(them) for _, them in said))


def row_text(row):
    """A row's cell as the page draws it: its mark and its whole text."""
    mark = MARKS.get(row.kind) or ("◀" if row.reaped is not None else "")
    return (mark + " " if mark else "") + whole(shown_cell(row))


def row_line(row, seen):
    """One row's line: its cell, its child's, its arrow."""
    folded = row.kind in ("startup", "repeat", "siblings") or len(row.seen) > 1
    child = [seen[row.child[0]], row.child[0], whole(row.child[1]),
             row.child[1].plain] if row.child else 0
    peer = row.child[0] if row.child else row.reaped
    arrow = [seen[peer], "fork" if row.child else "wait"] \
        if peer is not None and peer in seen else 0
    return ["r", seen[row.pid], row.pid, row_text(row), row.cell.style or "", row.kind,
            1 if folded else 0, child, arrow]


def lives_of(geometry):
    """[lane, first line, last line] of each process's life line."""
    births, deaths = {}, {}
    for index, (row, seen) in enumerate(geometry.lanes.held(geometry.rows, blocked=False)):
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
    """Bytes from a pipe's write to each read that took them: [the write's
    line, the read's, the writer's lane, the reader's, the count]."""
    flows, token_row, line_of = [], {}, geometry.line_of
    for index, (row, seen) in enumerate(geometry.lanes.held(geometry.rows, blocked=False)):
        if row.token is not None:
            # A split write: where it began, in the lane its writer had there.
            token_row.setdefault(row.token, (index, seen[row.pid]))
        for token, taken in row.flows:
            source, from_lane = token_row.get(token, (None, None))
            if source is None:
                continue
            flows.append([line_of[source], line_of[index], from_lane, seen[row.pid], taken])
    return flows


def tracks_of(geometry, labels):
    """Each shared offset's track: its title and its points [line, value,
    how far across its track, 0 to 1]."""
    tracks = []
    for description in geometry.shared:
        points = [(geometry.line_of[i], value)
                  for i, moved in enumerate(row.offsets for row in geometry.rows)
                  for d, value in moved if d is description and value is not None]
        numbers = [v for _, v in points if isinstance(v, int)]
        most = max(max(numbers) if numbers else 1, 1)
        # "end": past every offset known (O_APPEND writes go to the end).
        tracks.append({"title": labels(description), "name": description.name,
                       "points": [[line, value, value / most if isinstance(value, int) else 1]
                                  for line, value in points]})
    return tracks


def heads_of(geometry):
    """Per lane, [line, pid, title] of each process it has, from the line
    its life begins: the heading at the top names the lane's process at the
    rows in view."""
    heads = [[] for _ in range(geometry.count)]
    for index, ((_, seen), new) in enumerate(zip(geometry.lanes.held(geometry.rows,
                                                                     blocked=False),
                                                 geometry.lanes.headings())):
        for pid, lane in seen.items():
            if not heads[lane] or (lane, pid) in new:
                heads[lane].append([geometry.line_of[index], pid, geometry.title(pid)])
    return heads


# The bar at the top of the headings: the search of the lines' text and the
# overview of the whole run (the script draws it and goes where they say).
FIND_HTML = (
    '<div id="find" role="search" aria-label="Find a line">'
    '<label for="find-text">Find</label>'
    '<input id="find-text" type="search" autocomplete="off" spellcheck="false" '
    'placeholder="a call, a pid… (/)" aria-describedby="find-said">'
    '<button id="find-back" type="button" aria-label="The line before">◀</button>'
    '<button id="find-next" type="button" aria-label="The next line">▶</button>'
    '<span id="find-said" aria-live="polite"></span><span aria-hidden="true">Go to</span>'
    '<canvas id="overview" tabindex="0" role="slider" aria-valuemin="0" aria-valuemax="100" '
    'aria-label="The whole run, start to end: each process\'s life in its lane; '
    'click or use the arrow keys to go there" '
    'title="The whole run, start (left) to end (right): a row per lane, a bar for each '
    'process\'s life, the box what is in view; click to go there"></canvas></div>')


def heads_html(heads, tracks):
    """The lanes' titles and the tracks', kept in view at the top (the
    script sets where they go)."""
    out = ['<div id="heads">', FIND_HTML]
    for lane, titles in enumerate(heads):
        if titles:
            _, pid, text = titles[0]
            out.append(f'<div class="lane-title" data-pid="{pid}" id="head{lane}">'
                       f'{escape(text)}</div>')
    for number, track in enumerate(tracks):
        out.append(f'<div class="track-title" id="track{number}" title="'
                   f'{escape(track["name"])}: its offset">{escape(track["title"])}</div>')
    out.append("</div>")
    return "".join(out)


def rows_html():
    """The rows' place: their cells (HTML), under the lines and arrows (SVG)."""
    return ('<div id="rows"><div id="cells"></div>'
            '<svg id="lines" xmlns="http://www.w3.org/2000/svg">'
            '<defs><marker id="head" viewBox="0 0 8 8" refX="7" refY="4" markerWidth="7" '
            'markerHeight="7" orient="auto"><path d="M0,0 L8,4 L0,8 z" fill="#00838f"/>'
            '</marker><marker id="flowhead" viewBox="0 0 8 8" refX="7" refY="4" '
            'markerWidth="5" markerHeight="5" orient="auto"><path d="M0,0 L8,4 L0,8 z" '
            f'fill="{COLOURS["flow"]}"/></marker></defs><g id="drawn"></g></svg></div>'
            '<div id="measure" aria-hidden="true"></div>')


def render(run, command):
    """The page of a run of command (its words)."""
    geometry = Geometry(run)
    labels = geometry.survey.offset_words(run.rows, run.name_of).labels  # the text view's own
    tracks = tracks_of(geometry, labels)
    heads = heads_of(geometry)
    data = {"least": geometry.lane, "widest": WIDEST, "count": geometry.count,
            "margin": MARGIN, "track": TRACK, "row": ROW, "line": LINE, "over": 60, "bar": BAR,
            "narrow": NARROW,
            "lines": lines_of(geometry), "seen": printed_of(geometry),
            "lives": lives_of(geometry), "zombies": zombies_of(geometry),
            "waits": waits_of(geometry),
            "flows": flows_of(geometry), "tracks": tracks, "heads": heads}
    drawing_html = heads_html(heads, tracks) + rows_html()
    return page(command, drawing_html, data, legend_items(run, geometry.shared),
                tables_of(run, geometry))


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
             "process is inside a call that has not returned yet.",
             "Find (or /): the lines holding a text (their calls, what strace printed, their "
             "lessons), Enter going to each in turn (Shift+Enter back) and choosing its row. "
             "Go to: the whole run, start (left) to end (right), a row per lane with a bar for "
             "each process's life, the box what is in view; click it, or use its arrow keys, "
             "Page Up and Down, Home and End, to go there."]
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


def page(command, drawing_html, data, items, tables=None):
    name = shlex.join(command)
    tables_html = tables_section(tables)
    legend = "".join(f"<li>{escape(item)}</li>" for item in items)
    return f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:">
<title>forklanes: {escape(spaced(name))}</title>
<style>{STYLE}{TABLES_STYLE if tables is not None else ""}</style>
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
{tables_html}</body>
</html>
"""


# ----------------------------------------------------------------------
# The kernel's tables at the row chosen: a panel beside the rows (under
# them, on a narrow window), from the changes the model recorded at each
# row (tables.States), which the page only applies. Its own data (the
# element "tables"), its own style and its own script.

TABLES_STYLE = """
#state { display: none; box-sizing: border-box; background: #fff; z-index: 3; overflow: auto;
         font: 12px/1.45 system-ui, sans-serif; padding: 8px 12px; border: 0 solid #ccd; }
#state.shown { display: block; position: fixed; right: 0; top: 0; bottom: 0; width: 480px;
               border-left-width: 1px; }
body.choosing { margin-right: 496px; }
@media (max-width: 899px) {
  #state.shown { left: 0; top: auto; width: auto; height: 40vh; border-left-width: 0;
                 border-top-width: 1px; }
  body.choosing { margin-right: 16px; padding-bottom: 40vh; }
}
#state h2 { font-size: 13px; margin: 0 0 6px; white-space: pre-wrap; overflow-wrap: anywhere; }
#state h3 { font-size: 12px; margin: 8px 0 2px; color: #555; }
#state ul { margin: 0; padding-left: 14px; }
#state li, #state .line { white-space: pre-wrap; overflow-wrap: anywhere; }
#state code { font: 11px ui-monospace, monospace; }
#state .tables { position: relative; display: grid; grid-template-columns: 1fr 1fr;
                 column-gap: 34px; align-items: start; }
#state .arrows { position: absolute; left: 0; top: 0; pointer-events: none; overflow: visible; }
#state .process { margin: 4px 0; }
#state .fds { padding-left: 10px; list-style: none; }
#state .entry { border-bottom: 1px dotted #b9c3cf; }
#state .entry .what { color: #777; font-size: 11px; }
#state .line { padding-left: 10px; color: #333; }
#state .descriptions > ul { padding-left: 0; }
#state .description { list-style: none; margin: 4px 0 6px; padding: 3px 6px;
                      border: 1px solid #a0700a; border-radius: 3px; background: #fffaf0; }
#state .description.shared { border-width: 2px; }
#state .zombie { color: #8a8a8a; }
#state summary { cursor: pointer; color: #1565c0; }
.cell.chosen { outline: 2px solid #1565c0; outline-offset: 1px; }
"""

TABLES_SCRIPT = r"""
(function () {
var panel = document.getElementById('state'), rows = document.getElementById('rows');
var cells = document.getElementById('cells'), root = document.documentElement;
var T, W, rowOf = new Map(), chosen = 0, S = null, at = 0, marks = [], EVERY = 256;
// The state after row n: the changes of rows 1 to n applied, from the
// nearest state kept on the way (one each EVERY rows).
function stateAt(n) {
  if (!S || n < at) {
    var k = Math.floor(n / EVERY);
    while (k > 0 && !marks[k]) { k--; }
    S = k ? new Map(marks[k]) : new Map();
    at = k * EVERY;
  }
  while (at < n) {
    T.changes[at].forEach(function (c) {
      if (c.length > 1) { S.set(c[0], c[1]); } else { S.delete(c[0]); }
    });
    at++;
    if (at % EVERY === 0 && !marks[at / EVERY]) { marks[at / EVERY] = new Map(S); }
  }
  return S;
}
// The words are the tracer's (T.words, as the text form says them too):
// here they are only filled in and laid out.
function say(key, values) {
  return W[key].replace(/\{(\w+)\}/g, function (_, name) { return String(values[name]); });
}
function node(name, text, className) {
  var n = document.createElement(name);
  if (text !== undefined) { n.textContent = text; }
  if (className) { n.className = className; }
  return n;
}
function list(items, className) {
  var ul = node('ul', undefined, className);
  items.forEach(function (item) { ul.appendChild(item); });
  return ul;
}
function numeric(a, b) { return a[0] - b[0]; }
function pidRuns(pids) {
  var said = [], i = 0;
  while (i < pids.length) {
    var j = i;
    while (j + 1 < pids.length && pids[j + 1] === pids[j] + 1) { j++; }
    if (j - i >= 2) { said.push(pids[i] + '–' + pids[j]); } else {
      for (var k = i; k <= j; k++) { said.push(String(pids[k])); }
    }
    i = j + 1;
  }
  return said.join(', ');
}
// The state sorted as the tracer's text form sorts it (tablewords.Said).
function sorted(state) {
  var procs = [], tables = {}, rest = {}, descs = {}, offsets = {}, pipes = [], holders = {};
  state.forEach(function (v, k) {
    var kind = k[0], name = k.slice(1), space = name.indexOf(' ');
    var pid = space < 0 ? name : name.slice(0, space), what = name.slice(space + 1);
    if (kind === 'p') { procs.push([Number(name), v]); }
    else if (kind === 't') {
      (tables[pid] = tables[pid] || []).push([Number(what), v]);
      (holders[v[0]] = holders[v[0]] || []).push([Number(pid), Number(what)]);
    } else if (kind === 'b' || kind === 's' || kind === 'm') {
      (rest[pid] = rest[pid] || []).push([kind, what, v]);
    } else if (kind === 'd') { descs[name] = v; }
    else if (kind === 'o') { offsets[name] = v; }
    else if (kind === 'q') { pipes.push(v); }
  });
  procs.sort(numeric);
  var groups = new Map();
  procs.forEach(function (p) {
    var fds = (tables[p[0]] || []).sort(numeric);
    var others = (rest[p[0]] || []).sort(function (a, b) {
      var x = a[0] + ' ' + a[1], y = b[0] + ' ' + b[1];
      return x < y ? -1 : x > y ? 1 : 0;
    });
    var alike = JSON.stringify([p[1], fds, others]);
    if (!groups.has(alike)) { groups.set(alike, [[], p[1], fds, others]); }
    groups.get(alike)[0].push(p[0]);
  });
  var shown = [];
  groups.forEach(function (g) {
    if (g[0].length >= T.group_at) { shown.push(g); } else {
      g[0].forEach(function (pid) { shown.push([[pid], g[1], g[2], g[3]]); });
    }
  });
  shown.sort(function (a, b) { return a[0][0] - b[0][0]; });
  pipes.sort(function (a, b) { return a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0; });
  return {processes: shown, descriptions: descs, offsets: offsets, holders: holders,
          pipes: pipes};
}
function processLines(said, g) {
  var pids = g[0], v = g[1], head;
  head = pids.length > 1 ? say('alike', {count: pids.length, pids: pidRuns(pids), program: v[0]})
    : say('process', {pid: pids[0], program: v[0]});
  head += (v[1] !== null ? say('parent', {parent: v[1]}) : '') +
    (v[2] === 'alive' ? say('alive', {}) : say('zombie', {}));
  var entries = g[2].map(function (f) {
    var d = said.descriptions[f[1][0]];
    return [f[1][0], say('entry', {fd: f[0], number: f[1][0]}),
            (d ? say('what', {what: d[0]}) : '') + (f[1][1] ? say('cloexec', {}) : '')];
  });
  var lines = [], ignored = [], handled = [];
  g[3].forEach(function (o) {
    var v = o[2];
    if (o[0] === 'b') {
      lines.push(say('buffer', {stream: o[1], count: v[0], first: v[1]}));
    } else if (o[0] === 's') {
      if (v[0] === 'ignore') { ignored.push(o[1]); } else {
        handled.push(v[1].length ? say('flagged', {signal: o[1], flags: v[1].join(', ')}) : o[1]);
      }
    } else if (o[0] === 'm') {
      lines.push(say('mapping', {address: o[1], what: v[0], length: v[1],
                                 prot: v[2] ? say('prot', {prot: v[2]}) : ''}));
    }
  });
  if (ignored.length) { lines.push(say('ignores', {signals: ignored.join(', ')})); }
  if (handled.length) { lines.push(say('handles', {signals: handled.join(', ')})); }
  return [head, entries, lines];
}
function held(said, number) {
  var byFd = new Map(), out = [];
  (said.holders[number] || []).sort(function (a, b) { return a[0] - b[0] || a[1] - b[1]; })
    .forEach(function (h) {
      if (!byFd.has(h[1])) { byFd.set(h[1], []); }
      byFd.get(h[1]).push(h[0]);
    });
  Array.from(byFd.entries()).sort(function (a, b) { return a[1][0] - b[1][0]; })
    .forEach(function (e) {
      pidRuns(e[1]).split(', ').forEach(function (run) {
        out.push(say('holder', {pids: run, fd: e[0]}));
      });
    });
  if (!out.length) { return say('nobody', {}); }
  if (out.length > T.holders) {
    out = out.slice(0, T.holders).concat([say('others', {count: out.length - T.holders})]);
  }
  return say('held', {holders: out.join(', ')});
}
function descriptionLine(said, number) {
  var d = said.descriptions[number], o = said.offsets[number];
  var words = [say('description', {number: number, what: d[0]})];
  if (o !== undefined) { words.push(o === 'end' ? say('appending', {}) : say('offset', {offset: o})); }
  if (d[1]) { words.push(d[1]); }
  words.push(held(said, number));
  return words.join('; ');
}
function pipeLine(q) {
  function end(which, is) {
    return say(is === null ? 'unknown' : is ? 'open' : 'closed', {end: which});
  }
  var contents = !q[1] ? say('empty', {}) : q[2] ?
    say('first', {waiting: say('waiting', {count: q[1]}), first: q[2]}) :
    say('waiting', {count: q[1]});
  return say('pipe', {name: q[0], contents: contents, read: end('read', q[3]),
                      write: end('write', q[4])});
}
function processItem(said, g) {
  var words = processLines(said, g), li = node('li', '', 'process');
  if (g[1][2] === 'zombie') { li.classList.add('zombie'); }
  li.appendChild(node('div', words[0], 'head'));
  if (words[1].length) {
    li.appendChild(list(words[1].map(function (e) {
      var item = node('li', e[1], 'entry');
      item.appendChild(node('span', e[2], 'what'));  // (the box's words again, muted)
      item.setAttribute('data-to', e[0]);
      return item;
    }), 'fds'));
  }
  words[2].forEach(function (line) { li.appendChild(node('div', line, 'line')); });
  return li;
}
// Each descriptor an arrow from its entry into its description's box: a
// description two processes share is one box with two arrows into it.
function arrows(grid) {
  var svg = grid.querySelector('svg.arrows'), box = grid.getBoundingClientRect();
  var left = grid.querySelector('.processes').getBoundingClientRect().right - box.left;
  var boxes = {}, paths = [];
  grid.querySelectorAll('.description').forEach(function (d) {
    boxes[d.getAttribute('data-description')] = d;
  });
  svg.setAttribute('width', grid.scrollWidth);
  svg.setAttribute('height', grid.scrollHeight);
  grid.querySelectorAll('.entry').forEach(function (e) {
    var to = boxes[e.getAttribute('data-to')];
    if (!to || !e.offsetParent) { return; }
    var r = e.getBoundingClientRect(), t = to.getBoundingClientRect();
    var y1 = r.top - box.top + Math.min(r.height, 16) / 2, x1 = left + 2;
    var x2 = t.left - box.left - 1, y2 = t.top - box.top + Math.min(t.height / 2, 12);
    paths.push('<path d="M' + (r.right - box.left + 1) + ',' + y1 + ' L' + x1 + ',' + y1 +
               ' C' + (x1 + 16) + ',' + y1 + ' ' + (x2 - 16) + ',' + y2 + ' ' + x2 + ',' + y2 +
               '"/>');
  });
  svg.innerHTML = '<defs><marker id="into" viewBox="0 0 8 8" refX="7" refY="4" ' +
    'markerWidth="6" markerHeight="6" orient="auto"><path d="M0,0 L8,4 L0,8 z" ' +
    'fill="#a0700a"/></marker></defs><g fill="none" stroke="#a0700a" stroke-width="1" ' +
    'marker-end="url(#into)">' + paths.join('') + '</g>';
}
function show(n) {
  var said = sorted(stateAt(n));
  var title = say('title', {row: n, call: T.rows[n - 1][1]});
  panel.setAttribute('aria-label', title);
  var shown = said.processes.slice(0, T.shown), rest = said.processes.slice(T.shown);
  var procs = node('div', undefined, 'processes');
  procs.appendChild(node('h3', say('processes', {})));
  procs.appendChild(list(shown.map(function (g) { return processItem(said, g); })));
  var grid = node('div', undefined, 'tables');
  if (rest.length) {
    var more = node('details'), count = 0;
    rest.forEach(function (g) { count += g[0].length; });
    more.appendChild(node('summary', say('more', {count: count})));
    more.addEventListener('toggle', function () {  // listed only when asked for
      if (more.open && more.children.length === 1) {
        more.appendChild(list(rest.map(function (g) { return processItem(said, g); })));
      }
      arrows(grid);
    });
    procs.appendChild(more);
  }
  // The descriptions in the order their first holders are listed: the
  // arrows into them cross little.
  var order = [], placed = {};
  shown.forEach(function (g) {
    g[2].forEach(function (f) {
      var d = f[1][0];
      if (!placed[d] && said.descriptions[d]) { placed[d] = true; order.push(Number(d)); }
    });
  });
  Object.keys(said.descriptions).map(Number).sort(function (a, b) { return a - b; })
    .forEach(function (d) { if (!placed[d]) { order.push(d); } });
  var descs = node('div', undefined, 'descriptions');
  if (order.length) { descs.appendChild(node('h3', say('descriptions', {}))); }
  descs.appendChild(list(order.map(function (d) {
    var li = node('li', descriptionLine(said, d), 'description');
    var pids = new Set((said.holders[d] || []).map(function (h) { return h[0]; }));
    if (pids.size > 1) { li.classList.add('shared'); }
    li.setAttribute('data-description', d);
    return li;
  })));
  var svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  svg.setAttribute('class', 'arrows');
  svg.setAttribute('aria-hidden', 'true');
  grid.appendChild(procs);
  grid.appendChild(descs);
  grid.appendChild(svg);
  var out = [node('h2', title), grid];
  if (said.pipes.length) {
    out.push(node('h3', say('pipes', {})));
    out.push(list(said.pipes.map(function (q) { return node('li', pipeLine(q)); })));
  }
  panel.replaceChildren.apply(panel, out);
  arrows(grid);
}
function mark() {
  cells.querySelectorAll('.cell[data-line]').forEach(function (g) {
    var n = rowOf.get(Number(g.getAttribute('data-line')));
    if (n === undefined) { return; }
    g.setAttribute('data-row', n);
    g.classList.toggle('chosen', n === chosen);
  });
}
function choose(n) {
  n = Math.max(1, Math.min(T.rows.length, n));
  chosen = n;
  var wide = root.clientWidth >= 900;
  panel.classList.add('shown');
  document.body.classList.add('choosing');
  panel.setAttribute('data-room', wide ? panel.offsetWidth : 0);
  window.dispatchEvent(new Event('resize'));  // the rows laid out in the room left
  show(n);
  if (location.hash !== '#row=' + n) { history.replaceState(null, '', '#row=' + n); }
  var top = rows.getBoundingClientRect().top + window.scrollY + rows.lineTop(T.rows[n - 1][0]);
  var heads = document.getElementById('heads').offsetHeight;
  if (top < window.scrollY + heads || top > window.scrollY + window.innerHeight * 0.6 -
      (wide ? 0 : window.innerHeight * 0.4)) {
    window.scrollTo(0, Math.max(0, top - heads - 60));
    window.dispatchEvent(new Event('scroll'));  // drawn now
  }
  mark();
}
function fromAddress() {
  var m = /^#row=(\d+)$/.exec(location.hash);
  if (m && Number(m[1]) !== chosen) { choose(Number(m[1])); }
}
rows.addEventListener('click', function (event) {
  var g = event.target.closest('.cell[data-row]');
  if (g) { choose(Number(g.getAttribute('data-row'))); }
});
document.addEventListener('keydown', function (event) {
  if (!chosen || event.altKey || event.ctrlKey || event.metaKey) { return; }
  var to = {ArrowDown: chosen + 1, ArrowUp: chosen - 1, Home: 1, End: T.rows.length}[event.key];
  if (to === undefined) { return; }
  event.preventDefault();
  choose(to);
});
window.addEventListener('hashchange', fromAddress);
window.addEventListener('resize', function () {
  var grid = panel.querySelector('.tables');
  if (grid) { arrows(grid); }
});
new MutationObserver(mark).observe(cells, {childList: true});
var packed = atob(document.getElementById('tables').textContent.trim());
var bytes = new Uint8Array(packed.length);
for (var n = 0; n < packed.length; n++) { bytes[n] = packed.charCodeAt(n); }
var unpacked = new Response(new Blob([bytes]).stream().pipeThrough(
  new DecompressionStream('gzip'))).text();
function ready() {
  unpacked.then(function (text) {
    T = JSON.parse(text);
    W = T.words;
    T.rows.forEach(function (r, i) { if (!rowOf.has(r[0])) { rowOf.set(r[0], i + 1); } });
    mark();
    if (!/^#row=\d+$/.test(location.hash) && T.at) { choose(T.at); }  // the tracer's --at
    fromAddress();
    root.setAttribute('data-tables', '');
  });
}
if (root.hasAttribute('data-drawn')) { ready(); } else {
  var waiting = new MutationObserver(function () {
    if (root.hasAttribute('data-drawn')) { waiting.disconnect(); ready(); }
  });
  waiting.observe(root, {attributes: true});
}
})();
"""

def tables_of(run, geometry):
    """What the panel of the kernel's tables reads: for each row, its line
    and its call in words (the title's); the changes at each row, as
    recorded (run.states); the words it says them in (tablewords); and the
    row it opens at (run.at: --at), if any. None where they were not
    recorded."""
    if run.states is None:
        return None
    rows = [[geometry.line_of[index], tablewords.call_words(row)]
            for index, row in enumerate(run.rows)]
    return {"rows": rows, "changes": iter(run.states), "words": tablewords.WORDS,
            "group_at": tablewords.GROUP_AT, "shown": tablewords.SHOWN,
            "holders": tablewords.HOLDERS, "at": run.at}


def tables_section(tables):
    """The panel, its data and its script; nothing where no tables were recorded."""
    if tables is None:
        return ""
    return ('<section id="state" role="region" aria-live="polite" '
            'aria-label="State after a row: choose one"></section>\n'
            f'<script type="application/octet-stream" id="tables">{packed(tables)}</script>\n'
            f'<script>{TABLES_SCRIPT}</script>\n')

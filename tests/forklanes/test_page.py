"""The page of a timeline (--html) in a real browser: Debian's chromium,
headless, driven by selenium (Debian's python3-selenium, on /usr/bin/python3).
Skipped where either is missing.

PAGE_SHOTS, when set, names a directory where a screenshot of each page goes."""

import json
import os
import re
import shutil
import sys
import tempfile
import unittest
import unittest.mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import pinned  # noqa: E402
from forklanes import html, tables, tablewords, timeline  # noqa: E402
from forklanes.text import draw  # noqa: E402
from forklanes.cells import shown_cell, whole  # noqa: E402
from forklanes.lanes import heading  # noqa: E402
from forklanes.wording import UNFINISHED  # noqa: E402

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    webdriver = None

CHROMIUM = shutil.which("chromium")

ARROW_POINTS = re.compile(r"[ML](-?[\d.]+),(-?[\d.]+)")
QUOTED = re.compile(r'"(?:[^"\\]|\\.)*"')  # bytes, as a C string
MARK = re.compile("^[▶◆■▷◀] ")  # the page's mark of a fork, an exec, an end, a wait

# A program in a directory with blanks in their names, run with blanks in
# its argument and writing them.
SPACED = ['500 1000.000000 execve("/tmp/two  words/echo  this", ["echo  this", "one   two"], '
          '0x7ffe /* 4 vars */) = 0 <0.000500>',
          '500 1000.001000 write(1</dev/pts/0<char 136:0>>, "one   two\\n", 10) = 10 <0.000030>',
          '500 1000.002000 exit_group(0)   = ?',
          '500 1000.003000 +++ exited with 0 +++']


def drawn_at(drawing):
    """Where the page draws a drawing's rows and their lessons: {line: row}
    of each row's cell, and {line: (pid, lesson, row, its index)} of each
    line of a lesson, under its row in order, its process's and then its
    child's (a row of lessons alone is its lessons' lines)."""
    rows, said = {}, {}
    for index, (line, row) in enumerate(zip(html.Geometry(drawing).line_of, drawing.rows)):
        lessons = [(row.pid, lesson) for lesson in row.lessons] + (
            [(row.child[0], lesson) for lesson in row.child[2]] if row.child else [])
        alone = bool(lessons) and not row.cell.parts
        if not alone:
            rows[line] = row
        for n, (pid, lesson) in enumerate(lessons, start=line + (not alone)):
            said[n] = (pid, lesson, row, index)
    return rows, said


def children(count):
    """strace's lines of a process that forks count children one after
    another, waiting for each; child i writes i + 1 bytes, so that no two
    are alike (as bench/trace_load.c children COUNT does)."""
    lines, ts = [], 1000.0
    lines.append(f'100 {ts:.6f} execve("./load", ["./load"], 0x7ffe /* 4 vars */) = 0 <0.000500>')
    lines.append(f'100 {ts:.6f} openat(AT_FDCWD</tmp/load>, "/dev/null", O_WRONLY|O_CLOEXEC) '
                 f'= 3</dev/null<char 1:3>> <0.000038>')
    for i in range(count):
        pid = 1000 + i
        ts += 0.001
        lines += [
            f"100 {ts:.6f} clone(child_stack=NULL, flags=CLONE_CHILD_CLEARTID|"
            f"CLONE_CHILD_SETTID|SIGCHLD, child_tidptr=0x7fc7fb0cba10) = {pid} <0.000205>",
            f"100 {ts + 0.0001:.6f} wait4({pid},  <unfinished ...>",
            f'{pid} {ts + 0.0002:.6f} write(3</dev/null<char 1:3>>, "{"x" * min(i + 1, 100)}"'
            f'{"..." if i + 1 > 100 else ""}, {i + 1}) = {i + 1} <0.000055>',
            f"{pid} {ts + 0.0003:.6f} exit_group(0)   = ?",
            f"{pid} {ts + 0.0004:.6f} +++ exited with 0 +++",
            f"100 {ts + 0.0005:.6f} <... wait4 resumed>[{{WIFEXITED(s) && WEXITSTATUS(s) == 0}}]"
            f", 0, NULL) = {pid} <0.000438>",
            f"100 {ts + 0.0006:.6f} --- SIGCHLD {{si_signo=SIGCHLD, si_code=CLD_EXITED, "
            f"si_pid={pid}, si_uid=0, si_status=0, si_utime=0, si_stime=0}} ---"]
    lines += [f"100 {ts + 0.001:.6f} exit_group(0)   = ?",
              f"100 {ts + 0.002:.6f} +++ exited with 0 +++"]
    return lines


def alive(count):
    """strace's lines of a process that makes a pipe and forks count
    children, each of which closes the write end and waits in a read of
    the read end until the parent closes its write end (as
    bench/trace_load.c alive COUNT does); then it waits for each."""
    lines, ts = [], 1000.0
    lines.append(f'100 {ts:.6f} execve("./load", ["./load"], 0x7ffe /* 4 vars */) = 0 <0.000500>')
    lines.append(f"100 {ts:.6f} pipe2([3<pipe:[77]>, 4<pipe:[77]>], 0) = 0 <0.000027>")
    for i in range(count):
        pid = 1000 + i
        ts += 0.001
        lines += [
            f"100 {ts:.6f} clone(child_stack=NULL, flags=CLONE_CHILD_CLEARTID|"
            f"CLONE_CHILD_SETTID|SIGCHLD, child_tidptr=0x7fc7fb0cba10) = {pid} <0.000205>",
            f"{pid} {ts + 0.0001:.6f} close(4<pipe:[77]>) = 0 <0.000010>",
            f"{pid} {ts + 0.0002:.6f} read(3<pipe:[77]>,  <unfinished ...>"]
    ts += 0.001
    lines.append(f"100 {ts:.6f} close(4<pipe:[77]>) = 0 <0.000010>")
    for i in range(count):
        pid = 1000 + i
        ts += 0.001
        lines += [f'{pid} {ts:.6f} <... read resumed>"", 1) = 0 <0.5>',
                  f"{pid} {ts + 0.0001:.6f} exit_group(0)   = ?",
                  f"{pid} {ts + 0.0002:.6f} +++ exited with 0 +++",
                  f"100 {ts + 0.0003:.6f} wait4(-1, [{{WIFEXITED(s) && WEXITSTATUS(s) == 0}}]"
                  f", 0, NULL) = {pid} <0.000438>"]
    lines += [f"100 {ts + 0.001:.6f} exit_group(0)   = ?",
              f"100 {ts + 0.002:.6f} +++ exited with 0 +++"]
    return lines


DRIVER = shutil.which("chromedriver")


def browser(directory):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", f"--user-data-dir={directory}/profile",
                 "--window-size=1280,800"):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # chromium will not start as root without it
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    return webdriver.Chrome(service=Service(executable_path=DRIVER), options=options)


@unittest.skipUnless(webdriver and CHROMIUM and DRIVER, "no chromium, chromedriver or selenium")
class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.mkdtemp()
        cls.driver = browser(cls.directory)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.directory, ignore_errors=True)

    def load(self, fixture, command, drawing=None):
        drawing = drawing or pinned.drawing_of(fixture)
        path = os.path.join(self.directory, fixture + ".html")
        with open(path, "w", encoding="utf-8") as file:
            file.write(html.render(drawing, command))
        self.driver.get_log("performance")  # what came before
        self.driver.get("file://" + path)
        WebDriverWait(self.driver, 20).until(  # the rows in view drawn
            lambda driver: driver.execute_script(
                "return document.documentElement.hasAttribute('data-drawn')"))
        shots = os.environ.get("PAGE_SHOTS")
        if shots:
            self.driver.save_screenshot(os.path.join(shots, fixture + ".png"))
        return drawing, path

    def requests(self):
        sent = []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                sent.append(message["params"]["request"]["url"])
        return sent

    def test_a_lane_per_process_and_nothing_fetched(self):
        drawing, path = self.load("pipe_exec", ["./pipe_exec"])
        self.assertEqual([e for e in self.driver.get_log("browser") if e["level"] == "SEVERE"],
                         [])
        self.assertEqual(self.requests(), ["file://" + path])
        titles = self.driver.find_elements(By.CSS_SELECTOR, ".lane-title")
        self.assertEqual({t.get_attribute("data-pid") for t in titles},
                         {str(pid) for pid in drawing.model.processes})
        self.assertIn("./pipe_exec", self.driver.find_element(By.TAG_NAME, "h1").text)
        self.assertTrue(any("pipe_exec → ls" in t.text for t in titles))

    def test_a_dotted_line_runs_down_the_waiting_parent_s_lane(self):
        # fork_demo's parent sits in wait4 while its child works: one dotted
        # line in the parent's lane, from the child's first row after the
        # fork to its exit.
        self.load("fork_demo", ["./fork_demo"])
        waits = self.driver.find_elements(By.CSS_SELECTOR, "#drawn line.wait")
        self.assertEqual(len(waits), 1)
        line = waits[0].rect
        cells = [(c.text, c.rect)
                 for c in self.driver.find_elements(By.CSS_SELECTOR, "#rows .cell")]
        own = [r for text, r in cells if text.startswith("▶ fork")][0]
        lseek = [r for text, r in cells if text.startswith("lseek")][0]
        exited = [r for text, r in cells if text.startswith("■ exit 0")]
        self.assertLess(abs(line["x"] - own["x"]), 10, (own, line))  # at the parent lane's edge
        self.assertAlmostEqual(line["y"], lseek["y"], delta=4)
        self.assertAlmostEqual(line["y"] + line["height"], min(r["y"] + r["height"] for r in
                               exited if r["x"] > own["x"] + own["width"]), delta=6)

    def test_hovering_a_call_shows_it_as_strace_printed_it(self):
        self.load("pipe_exec", ["./pipe_exec"])
        cell = next(c for c in self.driver.find_elements(By.CSS_SELECTOR, ".cell[data-call]")
                    if "pipe2" in c.text)
        ActionChains(self.driver).move_to_element(cell).perform()
        tip = self.driver.find_element(By.ID, "tip")
        self.assertTrue(tip.is_displayed())
        self.assertRegex(tip.text, r"^pipe2\(\[3<pipe:\[\d+\]>, 4<pipe:\[\d+\]>\], 0\) = 0$")

    def test_a_click_opens_the_folded_start_up(self):
        self.load("subprocess", ["/usr/bin/python3", "-c", "import subprocess"])
        calls = self.driver.find_element(By.ID, "calls")
        self.assertFalse(calls.is_displayed())
        startup = next(c for c in self.driver.find_elements(By.CSS_SELECTOR, ".folded")
                       if "start-up" in c.text and "python" in c.text)
        startup.click()
        self.assertTrue(calls.is_displayed())
        self.assertIn("__pycache__", calls.text)
        self.assertGreater(len(calls.text.splitlines()), 20)

    def test_eight_processes_fit_a_1280_by_800_window(self):
        self.load("background", ["sh", "-c", "for i in 1 2 3 4 5 6 7; do sleep 0.2 & done; wait"])
        lanes = {t.rect["x"] for t in
                 self.driver.find_elements(By.CSS_SELECTOR, "#heads .lane-title")}
        self.assertEqual(len(lanes), 8)
        width = self.driver.execute_script("return document.documentElement.scrollWidth")
        inner = self.driver.execute_script("return window.innerWidth")
        self.assertLessEqual(width, inner)

    def test_the_find_bar_is_over_the_titles_and_in_view_sideways(self):
        self.load("background", ["sh", "-c", "for i in 1 2 3 4 5 6 7; do sleep 0.2 & done; wait"])
        self.driver.set_window_size(700, 800)  # the lanes wider than the window
        try:
            self.driver.execute_script("window.scrollTo(10000, 0);")
            bar, titles, width = self.driver.execute_script("""
                var r = document.getElementById('find').getBoundingClientRect();
                return [[r.left, r.top, r.right, r.bottom],
                        Array.from(document.querySelectorAll('#heads .lane-title')).map(
                          function (t) { return t.getBoundingClientRect().top; }),
                        document.documentElement.clientWidth];""")
            self.assertGreater(self.driver.execute_script("return window.scrollX"), 0)
            self.assertEqual(len(titles), 8)
            self.assertLessEqual(bar[3], min(titles))
            self.assertGreaterEqual(bar[0], 0)
            self.assertLessEqual(bar[2], width)
        finally:
            self.driver.set_window_size(1280, 800)

    def test_a_thread_s_call_is_drawn_whole_after_its_tid(self):
        # The bytes whole, the result before them.
        self.load("threads", ["./threads"])
        cells = [c.text for c in self.driver.find_elements(By.CSS_SELECTOR,
                                                           '.cell[data-kind="call"]')
                 if c.text.startswith("[")]
        self.assertEqual(len(cells), 2, cells)
        for text, said in zip(cells, ("first thread", "second thread")):
            self.assertRegex(text, r'^\[\d+\] write fd 1 \S+, \d+ → \d+ "' + said + r'\\n"$')

    def test_bytes_that_stay_in_a_lane_pass_beside_its_cells_from_the_write(self):
        self.load("thread_pipe", ["./thread_pipe"])
        flow = self.driver.find_element(By.CSS_SELECTOR, ".flow")
        cells = self.driver.find_elements(By.CSS_SELECTOR, "#rows .cell")
        right = max(c.rect["x"] + c.rect["width"] for c in cells)
        self.assertGreaterEqual(flow.rect["x"], right - 1)
        count = self.driver.find_element(By.CSS_SELECTOR, ".flow-count")
        self.assertEqual(count.text, "16")
        self.assertGreaterEqual(count.rect["x"], right)
        # From where the write began, before the read returned, down to that read.
        texts = {c.text: c.rect for c in self.driver.find_elements(By.CSS_SELECTOR, ".cell")}
        began = next(r for t, r in texts.items() if "write fd 4" in t and t.endswith("…"))
        read = next(r for t, r in texts.items() if t.startswith("… read → 16"))
        self.assertGreaterEqual(flow.rect["y"], began["y"])
        self.assertLessEqual(flow.rect["y"] + flow.rect["height"], read["y"] + read["height"])

    def scroll(self, y):
        """Scrolls to y and has the rows there drawn now (the scroll event of
        scrollTo comes later, and draws nothing new: the same rows are in view)."""
        self.driver.execute_script("window.scrollTo(0, arguments[0]);"
                                   "window.dispatchEvent(new Event('scroll'));", y)

    def rects(self):
        """The drawn cells: (their box in the drawing, their text, their line)."""
        return self.driver.execute_script("""
            return Array.from(document.querySelectorAll('#rows .cell')).map(function (g) {
              return [g.offsetLeft, g.offsetTop, g.offsetWidth, g.offsetHeight, g.textContent,
                      Number(g.getAttribute('data-line'))];
            });""")

    def height(self):
        return self.driver.execute_script("return document.body.scrollHeight")

    def lane(self):
        """The lanes' width on the page, in px, as its script gave them the window's."""
        return float(self.driver.find_element(By.ID, "rows").get_attribute("data-lane"))

    def test_text_is_drawn_as_written(self):
        self.load("sort_uniq", ["sh", "-c", "sort | uniq -c | sort -rn"])
        self.scroll(self.height())
        # A monospace font: as wide per character, blanks and all (none
        # made one), the blanks of the bytes and a cell's first word alike.
        widths = self.driver.execute_script("""
            var out = [];
            function width(node, from, to) {
              var range = document.createRange();
              range.setStart(node, from);
              range.setEnd(node, to);
              return range.getBoundingClientRect().width / (to - from);
            }
            document.querySelectorAll('#rows .cell').forEach(function (c) {
              var node = c.firstChild, at = node.data.indexOf('"      2 a');
              if (at >= 0) {
                out.push([c.innerText, width(node, at + 1, at + 7), width(node, 0, 5)]);
              }
            });
            return out;""")
        self.assertTrue(widths)
        for shown, blanks, word in widths:
            self.assertIn('"      2 a', shown)
            self.assertAlmostEqual(blanks, word, delta=0.2)

    def test_every_cell_names_its_call_with_many_lanes(self):
        drawing, _ = self.load("pipelines_at_once", ["sh", "-c", "…"])
        geometry = html.Geometry(drawing)
        self.assertGreaterEqual(geometry.lanes.count, 20)
        call_of = {line: row.call for line, row in zip(geometry.line_of, drawing.rows)
                   if row.call and row.kind in ("call", "end", "start")
                   and row.call not in ("clone", "clone3", "fork", "vfork")}
        checked = 0
        for step in range(0, self.height(), 600):
            self.scroll(step)
            for *_, text, line in self.rects():
                if line in call_of:
                    checked += 1
                    self.assertIn(call_of[line], text)
        self.assertGreater(checked, len(call_of) * 0.9)
        # The page grows wider; the headings keep each lane's pid and last program.
        width = self.driver.execute_script("return document.documentElement.scrollWidth")
        self.assertGreater(width, 20 * html.NARROWEST)
        heads = self.driver.execute_script("""
            return Array.from(document.querySelectorAll('#heads .lane-title')).map(
              function (t) { return [t.textContent, t.getBoundingClientRect().width]; });""")
        self.assertEqual(len(heads), geometry.lanes.count)
        lane = self.lane()
        self.assertGreaterEqual(lane, geometry.lane)
        for text, px in heads:
            with self.subTest(head=text):
                self.assertRegex(text, r"^pid \d+ (sh|sed|sleep|… → \w+|sh → \w+)")
                self.assertLessEqual(px, lane - 4)

    def test_pipe_arrows_are_seen_and_pass_between_cells(self):
        for fixture in ("sort_uniq", "pipelines_at_once"):
            self.load(fixture, ["sh"])
            crossed, count = [], 0
            height = self.driver.execute_script("return document.body.scrollHeight")
            for step in range(0, height, 500):
                self.scroll(step)
                cells = self.rects()
                for flow in self.driver.find_elements(By.CSS_SELECTOR, "#rows .flow"):
                    count += 1
                    style = self.driver.execute_script(
                        "var s = getComputedStyle(arguments[0]); "
                        "return [parseFloat(s.strokeWidth), parseFloat(s.opacity)]", flow)
                    self.assertGreaterEqual(style[0], 1.5)
                    self.assertEqual(style[1], 1)
                    points = [(float(x), float(y)) for x, y in
                              ARROW_POINTS.findall(flow.get_attribute("d"))]
                    for (x1, y1), (x2, y2) in zip(points, points[1:]):
                        for x, y, w, h, text, _ in cells:
                            ends = [(px, py) for px, py in (points[0], points[-1])
                                    if x - 3 <= px <= x + w + 3 and y - 3 <= py <= y + h + 3]
                            if ends:
                                continue  # the write's cell or the read's
                            if min(x1, x2) < x + w and max(x1, x2) > x and \
                                    min(y1, y2) < y + h and max(y1, y2) > y:
                                crossed.append((fixture, flow.get_attribute("d"), text))
            self.assertGreater(count, 2, fixture)
            self.assertEqual(crossed, [])

    def test_a_zombie_s_lane_is_marked_as_the_page_scrolls(self):
        # pipelines_at_once: 19 zombies over 614 lines, more than are drawn at once.
        for fixture in ("orphans", "pipelines_at_once"):
            with self.subTest(fixture=fixture):
                drawing, _ = self.load(fixture, ["./" + fixture])
                geometry = html.Geometry(drawing)
                celled = {index for index, row in enumerate(drawing.rows) if row.cell.parts}
                wanted = {(geometry.line_of[index], lane) for lane, first, last in
                          geometry.lanes.zombies for index in range(first, last + 1)
                          if index in celled}  # (a row of lessons alone is drawn as those)
                self.assertTrue(wanted)
                found, lane = set(), self.lane()
                for step in range(0, self.height() + 800, 500):
                    self.scroll(step)
                    extent = {}  # line -> its top and bottom, from its cells'
                    for _, top, _, high, _, line in self.rects():
                        was = extent.get(line, (top - 2, top + high + 2))
                        extent[line] = (min(was[0], top - 2), max(was[1], top + high + 2))
                    marks = self.driver.execute_script("""
                        return Array.from(document.querySelectorAll('#rows .zombie-mark')).map(
                          function (t) { var b = t.getBBox();
                                         return [Number(t.getAttribute('data-line')), b.x,
                                                 b.y]; });""")
                    for line, x, y in marks:
                        mark = (line, int(x // lane))
                        self.assertIn(mark, wanted)  # only where a zombie is, in its lane
                        self.assertAlmostEqual(y, extent[line][0] + 5, delta=6)
                        found.add(mark)
                    # Each mark on a line of the lane's dotted line.
                    spans = self.driver.execute_script("""
                        return Array.from(document.querySelectorAll('#rows line.zombie')).map(
                          function (l) { return [l.x1.baseVal.value, l.y1.baseVal.value,
                                                 l.y2.baseVal.value]; });""")
                    for line, x, y in marks:
                        top, bottom = extent[line]
                        self.assertTrue(any(abs(sx - (x - 6)) < 8 and y1 <= top and bottom <= y2
                                            for sx, y1, y2 in spans), (line, x))
                self.assertEqual(found, wanted)  # every one, scrolled to
                legend = self.driver.find_element(By.CSS_SELECTOR, "ul.legend").text
                self.assertIn("is a zombie until its parent waits", legend)
        self.load("fork_demo", ["./fork_demo"])  # waited for as it ends: no zombie
        self.assertFalse(self.driver.find_elements(By.CSS_SELECTOR, "#rows .zombie-mark"))
        self.assertNotIn("zombie", self.driver.find_element(By.CSS_SELECTOR, "ul.legend").text)

    def drawn_whole(self, drawing, steps=None):
        """Scrolls through the page of drawing (or to each of steps, px down),
        checking each cell, lesson and title drawn: a cell's text its row's
        whole text, a lesson's the lesson of its line (nothing cut, and so no
        "…" of a cut outside the bytes), all of it inside its box, its blanks
        kept, no two boxes over one another, each row and each line of a
        lesson as tall as what it holds. Returns the cells' and lessons'
        texts by (line, kind) (a lesson's kind: "lesson")."""
        processes, programs = drawing.model.processes, drawing.survey.programs
        rows, said = drawn_at(drawing)
        texts = {}
        for step in steps or [*range(0, self.height(), 500), self.height()]:
            self.scroll(step)
            drawn = self.driver.execute_script("""
                return Array.from(document.querySelectorAll(
                    '#rows .cell, #rows .lesson, #rows .lane-title, #heads .lane-title, ' +
                    '#heads .track-title'
                  )).map(function (e) {
                  return [e.closest('#heads') ? 'head' : e.classList[0],
                          Number(e.getAttribute('data-line')), e.getAttribute('data-kind'),
                          Number(e.getAttribute('data-pid')), e.textContent, e.innerText,
                          e.scrollWidth - e.clientWidth, e.scrollHeight - e.clientHeight,
                          [e.offsetLeft, e.offsetTop, e.offsetWidth, e.offsetHeight]]; });""")
            boxes, bands = [], {}  # line -> (top, bottom), from what is drawn on it
            for what, line, kind, pid, text, shown, wider, taller, box in drawn:
                with self.subTest(text=text):
                    if what == "cell":
                        row = rows[line]
                        self.assertEqual(MARK.sub("", text), whole(
                            row.child[1] if kind == "born" else shown_cell(row)))
                        texts[line, kind] = text
                    elif what == "lesson":  # on its line under its row, its process's
                        self.assertEqual((pid, text), said[line][:2])
                        texts[line, what] = text
                    elif pid:  # a lane's title, at the top or where another process takes it
                        title = whole(heading(pid, processes.get(pid), programs.get(pid, [])))
                        self.assertEqual(text, title if what == "head" else "╴" + title)
                    if QUOTED.sub('""', text).endswith("…"):  # a call not returned yet
                        self.assertEqual(what, "cell")
                        self.assertEqual(shown_cell(rows[line]).parts[-1].text, UNFINISHED[0])
                    self.assertEqual(shown, text)  # as it is drawn: its blanks, its lines
                    self.assertLessEqual(wider, 0)  # none of it past its box
                    self.assertLessEqual(taller, 0)
                    if what != "head":
                        boxes.append(box)
                        # A cell's box and a lesson's, 2 px inside its line.
                        gap = 2 if what in ("cell", "lesson") else 0
                        top, bottom = box[1] - gap, box[1] + box[3] + gap
                        was = bands.get(line, (top, bottom))
                        bands[line] = (min(was[0], top), max(was[1], bottom))
            # Each row as tall as what is drawn on it: one begins where the last ends.
            for line in sorted(bands)[:-1]:
                if line + 1 in bands:
                    self.assertEqual(bands[line][1], bands[line + 1][0], line)
            for n, (x, y, w, h) in enumerate(boxes):
                for x2, y2, w2, h2 in boxes[n + 1:]:
                    self.assertFalse(x < x2 + w2 and x2 < x + w and y < y2 + h2 and y2 < y + h,
                                     ((x, y, w, h), (x2, y2, w2, h2)))
        return texts

    def test_every_cell_is_drawn_whole_in_a_1280_by_800_window(self):
        for fixture in ("buffers", "fork_demo", "threads", "thread_pipe", "sort_uniq",
                        "subprocess", "names", "faults", "dispositions", "pipelines_at_once"):
            with self.subTest(fixture=fixture):
                drawing, _ = self.load(fixture, ["./" + fixture])
                texts = self.drawn_whole(drawing)
                rows, said = drawn_at(drawing)
                # Every row and every lesson, scrolled to.
                self.assertEqual({line for line, kind in texts if kind not in ("born", "lesson")},
                                 set(rows))
                self.assertEqual({line for line, kind in texts if kind == "lesson"}, set(said))
        # What stdout held at the fork and each write of it: its bytes, its lesson.
        drawing, _ = self.load("buffers", ["./buffers", "fork"])
        texts = self.drawn_whole(drawing)
        rows, said = drawn_at(drawing)
        lessons = [texts[line, "lesson"] for line, (_, _, row, _) in said.items()
                   if row.buffers]
        self.assertEqual(len(lessons), 3, texts)
        for text in lessons:
            self.assertIn('"held at fork"', text)
            words = QUOTED.sub('""', text)
            self.assertEqual(words.count("("), words.count(")"), text)  # none left open
        self.assertEqual(sum("the fork's copy" in text for text in lessons), 2, lessons)
        writes = [texts[line, row.kind] for line, row in rows.items() if row.buffers]
        self.assertEqual(len(writes), 2, texts)
        for text in writes:
            self.assertRegex(text, r'^write fd 1 \S+, 12 → 12 "held at fork"$')

    def test_the_lanes_share_the_window_s_width(self):
        # Two lanes and a track: they fill the window less its margins, as
        # it grows and shrinks; their cells wrap to it, still whole.
        drawing, _ = self.load("fork_demo", ["./fork_demo"])
        lanes, tracks = html.Geometry(drawing).count, html.TRACK
        try:
            widths = []
            for window in (1280, 1600, 900, 1280):
                self.driver.set_window_size(window, 800)
                inner = self.driver.execute_script("return document.documentElement.clientWidth")
                lane = self.lane()
                widths.append(lane)
                self.assertLessEqual(lane * lanes + tracks + html.MARGIN, inner - 32)
                self.assertGreater(lane * lanes + tracks + html.MARGIN, inner - 32 - 8 - lanes)
                self.drawn_whole(drawing)
                width = self.driver.execute_script("return document.documentElement.scrollWidth")
                self.assertLessEqual(width, inner)
            self.assertLess(widths[2], widths[0])
            self.assertLess(widths[0], widths[1])
        finally:
            self.driver.set_window_size(1280, 800)

    def test_blanks_are_kept_in_the_heading_the_titles_and_the_cells(self):
        drawing = pinned.drawing_of_lines(SPACED)
        self.load("spaced", ["echo  this", "one   two"], drawing)
        self.assertEqual(self.driver.title.replace("\xa0", " "),
                         "forklanes: 'echo  this' 'one   two'")
        self.assertEqual(self.driver.find_element(By.TAG_NAME, "h1").text,
                         "What 'echo  this' 'one   two' did")
        texts = self.drawn_whole(drawing)
        self.assertTrue(any("one   two" in text for text in texts.values()), texts)
        head = self.driver.find_element(By.CSS_SELECTOR, "#heads .lane-title")
        self.assertEqual(head.text, "pid 500 echo  this")

    def test_each_lesson_is_drawn_whole_in_a_style_of_its_own(self):
        # Whole, once for each row that says it, in italics and colours of
        # its own; in its process's lane, or as far left of it as it must be
        # to be one line, wrapped only where it is wider than all the lanes
        # (in a window of 480 px, the longest of the buffers' and orphans').
        try:
            for fixture, window in (("buffers", 1280), ("orphans", 1280), ("zombie", 1280),
                                    ("pipelines_at_once", 1280), ("buffers", 480),
                                    ("orphans", 480)):
                with self.subTest(fixture=fixture, window=window):
                    self.driver.set_window_size(window, 800)
                    drawing, _ = self.load(fixture, ["./" + fixture])
                    self.lessons_drawn_whole(drawing, narrow=window < 1280)
        finally:
            self.driver.set_window_size(1280, 800)

    def lessons_drawn_whole(self, drawing, narrow):
        said = [lesson for row in drawing.rows
                for lesson in row.lessons + (row.child[2] if row.child else ())]
        self.assertTrue(said)
        at = drawn_at(drawing)[1]
        drawn = {}  # line -> what is drawn there, as the page scrolls to it
        for step in [*range(0, self.height(), 500), self.height()]:
            self.scroll(step)
            drawn.update((line[0], line) for line in self.driver.execute_script("""
            function lines(g, from, to) {  // the lines characters from..to of g are drawn on
              var walker = document.createTreeWalker(g, NodeFilter.SHOW_TEXT);
              var range = document.createRange(), at = 0, node;
              while ((node = walker.nextNode())) {
                var end = at + node.data.length;
                if (at <= from && from < end) { range.setStart(node, from - at); }
                if (at < to && to <= end) { range.setEnd(node, to - at); }
                at = end;
              }
              return new Set(Array.from(range.getClientRects()).filter(function (r) {
                return r.width > 0; }).map(function (r) { return Math.round(r.top); })).size;
            }
            return Array.from(document.querySelectorAll('#rows .lesson')).map(function (g) {
              var range = document.createRange(), b = g.getBoundingClientRect();
              range.selectNodeContents(g);
              var words = Array.from(range.getClientRects());
              var quoted = Array.from(g.textContent.matchAll(/"(?:[^"\\\\]|\\\\.)*"/g)).map(
                function (m) { return [m[0], lines(g, m.index, m.index + m[0].length)]; });
              return [Number(g.getAttribute('data-line')), g.textContent,
                      g.offsetLeft, g.offsetWidth, g.offsetHeight, getComputedStyle(g).fontStyle,
                      Math.min.apply(null, words.map(function (r) { return r.left; })) - b.left,
                      b.right - Math.max.apply(null, words.map(function (r) { return r.right; })),
                      quoted];
            });"""))
        self.assertEqual(sorted(text for _, text, *_ in drawn.values()), sorted(said))
        lane, lanes, wrapped = self.lane(), html.Geometry(drawing).count, []
        held = [seen for _, seen in drawing.survey.lanes.held(drawing.rows)]  # per row, {pid: lane}
        for line, text, left, width, high, style, before, after, quoted in drawn.values():
            with self.subTest(lesson=text):
                pid, _, _, index = at[line]
                own = held[index][pid] * lane + 10  # its lane's cells'
                end = lanes * lane - 6  # where the last lane's cells end
                self.assertGreaterEqual(left, 10)  # whole in the drawing, not cut
                self.assertLessEqual(left + width, end + 0.5)
                self.assertTrue(abs(left - own) < 0.5 or abs(left + width - end) < 0.5
                                and left < own, (left, width, own, end))
                if high > html.ROW - 4:  # wrapped: only as wide as all the lanes
                    self.assertAlmostEqual(width, end - 10, delta=0.5)
                    wrapped.append(text)
                self.assertEqual(style, "italic")
                self.assertGreater(before, 0)  # its words inside its box
                self.assertGreater(after, 0)
                # Bytes that a line can hold are not broken over two.
                self.assertEqual([bytes_ for bytes_, _ in quoted], QUOTED.findall(text))
                for bytes_, drawn_on in quoted:
                    if len(bytes_) * html.CHAR < width - 10:
                        self.assertEqual(drawn_on, 1, bytes_)
        if narrow:
            self.assertTrue(wrapped)
            self.drawn_whole(drawing)  # each wrapped one as tall as its lines, over nothing
        cell = self.driver.find_element(By.CSS_SELECTOR, "#rows .cell")
        lesson = self.driver.find_element(By.CSS_SELECTOR, "#rows .lesson")
        for what in ("color", "background-color", "border-color"):
            self.assertNotEqual(lesson.value_of_css_property(what),
                                cell.value_of_css_property(what), what)

    def test_two_thousand_processes_that_differ(self):
        drawing = pinned.drawing_of_lines(children(2000))
        self.assertGreater(len(drawing.model.processes), 2000)
        self.load("children", ["./load"], drawing)
        elements = self.driver.execute_script("return document.getElementsByTagName('*').length")
        self.assertLessEqual(elements, 20000)
        # Every row can be reached and hovered: the last child's wait, at the end.
        self.scroll(self.driver.execute_script("return document.body.scrollHeight"))
        cell = next(c for c in self.driver.find_elements(By.CSS_SELECTOR, "#rows .cell")
                    if "wait4 → 2999 exited 0" in c.text)
        ActionChains(self.driver).move_to_element(cell).perform()
        self.assertIn("= 2999", self.driver.find_element(By.ID, "tip").text)
        # And one in the middle, by scrolling to it.
        self.scroll(self.driver.execute_script("return document.body.scrollHeight / 2"))
        middle = [c.text for c in self.driver.find_elements(By.CSS_SELECTOR, "#rows .cell")
                  if re.search(r"write fd 3 /dev/null, 10\d\d", c.text)]
        self.assertTrue(middle)
        # Whole there and at the end, the bytes (101 and more) as strace cut them.
        height = self.height()
        texts = self.drawn_whole(drawing, [height // 2, height])
        self.assertTrue(any(text.endswith(' "' + "x" * 100 + '…"') for text in texts.values()),
                        texts)


def state_after(drawing, number):
    """The tables after row number of a drawing, as its recorded changes
    make them: {key: value}."""
    return tablewords.state_after(drawing.states, number)


def row_number(drawing, wanted):
    """The number (from 1) of the first row of a drawing that wanted(row) holds of."""
    return next(n for n, row in enumerate(drawing.rows, start=1) if wanted(row))


class Unfolded:
    """In place of the folds: every row the orderer makes is drawn."""

    def __init__(self, sink):
        self.sink = sink

    def __call__(self, row):
        self.sink(row)

    def finish(self):
        pass

    def holding(self):
        return iter(())


def states_of(drawing):
    """The tables after each row of a drawing, one {key: value} a row."""
    state = {}
    for changes in drawing.states:
        tablewords.apply_changes(state, changes)
        yield dict(state)


class RecordedStates(unittest.TestCase):
    """The kernel's tables as the model recorded them at each row: the
    state after a row against what the run did there."""

    def test_a_folded_row_has_the_tables_after_the_last_row_it_stands_for(self):
        # Drawn with the folds, each row's tables are those after the row of
        # the same number drawn without them (a folded row: after its last);
        # and a row is handed only what changed, however many children a
        # folded row stands for. A small MERGE_AT merges the changes waiting
        # on every fixture, as a long run of children does.
        for name in ("shell_loop", "pipeline_loop", "fork_exit", "dd_bytes"):  # (all that fold)
            for merge_at in (tables.States.MERGE_AT, 2):
                with self.subTest(fixture=name, merge_at=merge_at), \
                        unittest.mock.patch.object(tables.States, "MERGE_AT", merge_at):
                    folded = pinned.drawing_of(name)
                    with unittest.mock.patch.object(timeline, "Folder", Unfolded):
                        unfolded = pinned.drawing_of(name)
                    # The state after the row of each number drawn unfolded
                    # (a row the orderer made and dropped is drawn nowhere).
                    each = {row.made: state for row, state in zip(unfolded.rows,
                                                                  states_of(unfolded))}
                    before, upto, compared = {}, 0, 0
                    for row, changes, state in zip(folded.rows, folded.states,
                                                   states_of(folded)):
                        upto = max(upto, row.made)
                        if upto in each:
                            self.assertEqual(state, each[upto], row)
                            compared += 1
                        for change in changes:
                            self.assertNotEqual(before.get(change[0]), state.get(change[0]),
                                                (row, change))
                        before = state
                    self.assertEqual(upto, max(each))
                    self.assertEqual(compared, len(folded.rows))
                    self.assertLess(len(folded.rows), len(each))

    def test_changes_merged(self):
        cases = [
            # (each row's changes), merged
            ([[["p1", 1, True]], [["p1"]]], []),  # made and gone again: nothing
            ([[["p1", 1]], [["p1"]]], [["p1"]]),  # there before: gone
            ([[["p1"]], [["p1", 2, True]]], [["p1", 2]]),  # gone and made anew: changed
            ([[["p1", 1, True]], [["p1", 2]]], [["p1", 2, True]]),  # made, still new
            ([[["p1", 1, True], ["o2", 5]], [["o2", 7]], [["p1"]]], [["o2", 7]]),
        ]
        for entries, expected in cases:
            with self.subTest(entries=entries):
                self.assertEqual(tables.merged(list(enumerate(entries))), expected)

    def test_states_at_rows(self):
        fork = pinned.drawing_of("fork_demo")
        parent, child = sorted(fork.model.processes)
        lseek = row_number(fork, lambda row: row.call == "lseek")
        file = next(k for k, v in state_after(fork, lseek).items()
                    if k[0] == "d" and v[0] == "file /tmp/rec/file.txt")[1:]
        zombie = pinned.drawing_of("zombie")
        exited = row_number(zombie, lambda row: row.kind == "exit")
        young = list(zombie.rows)[exited - 1].pid
        cases = [
            # The child's lseek moves the one description both fd 3s point at.
            ("fork_demo", fork, lseek - 1, f"o{file}", 12),
            ("fork_demo", fork, lseek, f"o{file}", 0),
            ("fork_demo", fork, lseek, f"t{parent} 3", [int(file), False]),
            ("fork_demo", fork, lseek, f"t{child} 3", [int(file), False]),
            ("fork_demo", fork, lseek + 1, f"o{file}", 12),
            # Between its exit and its parent's wait, the child is a zombie
            # holding no descriptors; once reaped, it is gone.
            ("zombie", zombie, exited - 1, f"p{young}", ["zombie", young - 1, "alive"]),
            ("zombie", zombie, exited, f"p{young}", ["zombie", young - 1, "zombie"]),
            ("zombie", zombie, exited, f"t{young} 1", None),
            ("zombie", zombie, len(zombie.rows), f"p{young}", None),
        ]
        signals = pinned.drawing_of("dispositions")
        parent, child = sorted(signals.model.processes)
        forked = row_number(signals, lambda row: row.kind == "fork")
        execed = row_number(signals, lambda row: row.kind == "exec" and row.pid == child)
        memory = pinned.drawing_of("shared_memory")
        mapped = row_number(memory, lambda row: row.call == "mmap")
        first = [row.pid for row in memory.rows][0]
        young = next(pid for pid in memory.model.processes if pid != first)
        memory_fork = row_number(memory, lambda row: row.kind == "fork")
        buffers = pinned.drawing_of("buffers")
        held = row_number(buffers, lambda row: row.kind == "fork")
        older, newer = sorted(buffers.model.processes)
        cases += [
            # What a process ignores and handles: a fork's child has its
            # parent's; its exec puts the handler back to the default and
            # leaves SIGINT ignored.
            ("dispositions", signals, forked - 1, f"s{child} SIGINT", None),
            ("dispositions", signals, forked, f"s{child} SIGINT", ["ignore", []]),
            ("dispositions", signals, forked, f"s{child} SIGUSR1", ["handler", ["SA_RESTART"]]),
            ("dispositions", signals, execed, f"s{child} SIGINT", ["ignore", []]),
            ("dispositions", signals, execed, f"s{child} SIGUSR1", None),
            ("dispositions", signals, execed, f"s{parent} SIGUSR1", ["handler", ["SA_RESTART"]]),
            # A shared mapping, in the process that made it and its child.
            ("shared_memory", memory, mapped, f"m{first} 0x7f32242ed000",
             ["anonymous memory", 4, "rw"]),
            ("shared_memory", memory, memory_fork - 1, f"m{young} 0x7f32242ed000", None),
            ("shared_memory", memory, memory_fork, f"m{young} 0x7f32242ed000",
             ["anonymous memory", 4, "rw"]),
            ("shared_memory", memory, len(memory.rows), f"m{first} 0x7f32242ed000", None),
            # stdout's buffer, held at the fork: the child's copy too.
            ("buffers", buffers, held, f"b{older} stdout", [12, '"held at fork"']),
            ("buffers", buffers, held, f"b{newer} stdout", [12, '"held at fork"']),
        ]
        for name, drawing, number, key, value in cases:
            with self.subTest(fixture=name, row=number, key=key):
                self.assertEqual(state_after(drawing, number).get(key), value)

    def test_a_call_that_waits_shows_the_tables_while_it_waits_and_once_it_returns(self):
        # The parent's poll waits on an empty pipe; the child's write fills
        # it; the poll's "… →" row and the read that empties it come after.
        drawing = pinned.drawing_of("waiting")
        rows = list(drawing.rows)
        pipe = next(k for k in state_after(drawing, 3) if k[0] == "q")
        for number, row in enumerate(rows, start=1):
            if row.kind != "start" or row.call not in ("poll", "ppoll", "pselect6", "epoll_wait"):
                continue
            after = rows[number]  # the write that ends its wait, or the child's exit
            with self.subTest(row=number, call=row.call):
                self.assertEqual(state_after(drawing, number)[pipe][1], 0)
                if after.call == "write":
                    self.assertEqual(state_after(drawing, number + 1)[pipe][1], after.value)
                ended = next(n for n in range(number + 1, len(rows) + 1)
                             if rows[n - 1].kind == "end" and rows[n - 1].pid == row.pid)
                self.assertEqual(state_after(drawing, ended), state_after(drawing, ended - 1))
        # A wait: its first row has the child alive, its "… →" row the child gone.
        fork = pinned.drawing_of("fork_demo")
        child = max(fork.model.processes)
        waits = row_number(fork, lambda row: row.kind == "start" and row.call == "wait4")
        returns = row_number(fork, lambda row: row.kind == "end" and row.call == "wait4")
        self.assertEqual(state_after(fork, waits)[f"p{child}"][2], "alive")
        self.assertEqual(state_after(fork, returns - 1)[f"p{child}"][2], "zombie")
        self.assertNotIn(f"p{child}", state_after(fork, returns))
        self.assertEqual(state_after(fork, waits)[f"o{state_after(fork, waits)[f't{child} 3'][0]}"],
                         12)

    def test_a_row_held_back_has_the_tables_of_its_own_call(self):
        # The last rt_sigaction before dispositions' exit is held back (a run
        # of signal resets might follow) and goes out only with the exit:
        # its row still shows the process alive, SIGINT back to the default.
        drawing = pinned.drawing_of("dispositions")
        rows = list(drawing.rows)
        reset = max(n for n, row in enumerate(rows, start=1) if row.call == "rt_sigaction")
        pid = rows[reset - 1].pid
        self.assertEqual(rows[reset].kind, "exit")
        state = state_after(drawing, reset)
        self.assertEqual(state.get(f"p{pid}"), ["dispositions", None, "alive"])
        self.assertNotIn(f"s{pid} SIGINT", state)
        self.assertIn(f"s{pid} SIGINT", state_after(drawing, reset - 1))
        self.assertTrue(any(key.startswith(f"t{pid} ") for key in state))
        self.assertNotIn(f"p{pid}", state_after(drawing, reset + 1))

    def test_whether_a_pipe_s_ends_are_open_is_said_only_where_known(self):
        # A pipe the run made: each end open or closed, as a fact, down to
        # the last writer's close. A FIFO, which a process outside the run
        # may open by its name: an end the run does not hold is not known.
        made = [v for state in states_of(pinned.drawing_of("pipelines_at_once"))
                for k, v in state.items() if k[0] == "q"]
        self.assertNotIn(None, [end for v in made for end in v[3:]])
        self.assertIn(False, [v[4] for v in made])
        fifo = [v for state in states_of(pinned.drawing_of("named_pipe"))
                for k, v in state.items() if k[0] == "q"]
        self.assertEqual(fifo[0], ["channel(w)", 0, None, None, True])
        self.assertNotIn(False, [end for v in fifo for end in v[3:]])

    def test_a_pipe_s_bytes_waiting_at_a_fork(self):
        drawing = pinned.drawing_of("pipelines_at_once")
        waiting = []
        for number, row in enumerate(drawing.rows, start=1):
            if row.kind == "fork":
                waiting.append([v for k, v in state_after(drawing, number).items()
                                if k[0] == "q" and v[1]])
        self.assertIn([["pipe#1(r)", 2, '"1\\n"', True, True]], waiting)

    def test_the_text_form_at_60_and_80_columns(self):
        # --at's text: the rows numbered as the page numbers them, then the
        # tables after the row named, in lines of the width, words whole.
        cases = [("fork_demo", "lseek", "#4 file /tmp/rec/file.txt; offset 0; held by 5340 (fd 3), "
                  "5341 (fd 3)"),
                 ("dispositions", "13", "ignores SIGINT"),
                 ("buffers", "fork", "stdout's buffer holds 12 bytes \"held at fork\""),
                 ("shared_memory", "fork", "shared mapping at 0x7f32242ed000: anonymous memory, "
                  "4 bytes (rw)")]
        for name, at, said in cases:
            for width in (60, 80):
                with self.subTest(fixture=name, width=width):
                    drawing = pinned.drawing_of(name)
                    drawing.at = tablewords.row_at(drawing.rows, at)
                    lines = draw(drawing, width).splitlines()
                    self.assertTrue(all(len(line) <= width for line in lines),
                                    [line for line in lines if len(line) > width])
                    title = lines.index(next(line for line in lines
                                             if line.startswith("State after row ")))
                    self.assertTrue(lines[title].startswith(f"State after row {drawing.at}: "))
                    tail = lines[title:]
                    # Each line said whole, its words as they are, across the lines it takes.
                    flat = " ".join(line.strip() for line in tail)
                    self.assertIn(said, flat)
                    self.assertEqual(tail, tablewords.state_lines(
                        state_after(drawing, drawing.at), drawing.at,
                        tablewords.call_words(list(drawing.rows)[drawing.at - 1]), width))
                    words = set(flat.split())
                    self.assertTrue(set(said.split()) <= words, said)
                    # The rows numbered in order, each once.
                    room = len(str(len(drawing.rows))) + 1
                    rule = next(n for n, line in enumerate(lines) if line.startswith("─"))
                    numbers = [int(line[:room]) for line in lines[:rule]
                               if line[:room].strip().isdigit()]
                    self.assertEqual(numbers, list(range(1, len(drawing.rows) + 1)))
        # Without --at the drawing is the pinned one.
        drawing = pinned.drawing_of("fork_demo")
        with open(pinned.expected_path("fork_demo", 60), encoding="utf-8") as file:
            self.assertEqual(draw(drawing, 60), file.read())

    def test_processes_alike_are_said_once_with_their_count(self):
        drawing = pinned.drawing_of_lines(alive(2000))
        closes = row_number(drawing, lambda row: row.pid == 100 and row.call == "close")
        lines = tablewords.state_lines(state_after(drawing, closes), closes, "close", 80)
        self.assertIn("  2000 processes alike (1000–2999): load, parent 100, alive", lines)
        self.assertLess(len(lines), 40)
        self.assertIn("  #4 pipe#1(r) read end; held by 100 (fd 3), 1000–2999 (fd 3)", lines)

    def test_one_change_per_row_of_a_state_that_does_not_change(self):
        drawing = pinned.drawing_of("dd_bytes")
        self.assertEqual(len(list(drawing.states)), len(drawing.rows))
        for changes in drawing.states:
            keys = [change[0] for change in changes]
            self.assertEqual(len(keys), len(set(keys)), changes)


@unittest.skipUnless(webdriver and CHROMIUM and DRIVER, "no chromium, chromedriver or selenium")
class Panel(unittest.TestCase):
    """The kernel's tables at the row chosen, as the page's panel reads them."""

    setUpClass = classmethod(Page.setUpClass.__func__)
    tearDownClass = classmethod(Page.tearDownClass.__func__)
    load = Page.load

    def open(self, fixture, command, row=None):
        """The page of fixture, opened at #row=row, its panel's data unpacked."""
        drawing, path = self.load(fixture, command)
        if row is not None:
            self.driver.get("file://" + path + f"#row={row}")
        WebDriverWait(self.driver, 20).until(lambda driver: driver.execute_script(
            "return document.documentElement.hasAttribute('data-tables')"))
        return drawing

    def panel(self):
        """The panel's title (its aria-label) and its text, line by line."""
        panel = self.driver.find_element(By.CSS_SELECTOR, '[role="region"][aria-live="polite"]')
        return panel.get_attribute("aria-label"), panel.text.splitlines()

    def test_the_panel_says_what_the_text_form_says(self):
        # The page's script lays the panel out from the same words and the
        # same facts as the text form (tablewords): line for line, the same
        # text, at rows of every kind (processes alike grouped among them).
        for fixture in ("fork_demo", "pipelines_at_once", "buffers", "dispositions", "zombie",
                        "shared_memory", "waiting", "pipeline_loop"):
            drawing = self.open(fixture, ["cmd"])
            count = len(drawing.rows)
            for number in sorted({1, count // 3, count // 2, count - 1, count}):
                with self.subTest(fixture=fixture, row=number):
                    self.driver.execute_script(f"location.hash = '#row={number}'")
                    WebDriverWait(self.driver, 10).until(lambda driver: self.panel()[0]
                                                         .startswith(f"State after row {number}:"))
                    text = tablewords.state_lines(
                        state_after(drawing, number), number,
                        tablewords.call_words(list(drawing.rows)[number - 1]), 10 ** 6)
                    self.assertEqual([line.strip() for line in self.panel()[1]],
                                     [line.strip() for line in text])

    def test_the_child_s_lseek_moves_the_offset_both_fd_3s_share(self):
        drawing = self.open("fork_demo", ["./fork_demo"])
        parent, child = sorted(drawing.model.processes)
        lseek = row_number(drawing, lambda row: row.call == "lseek")
        self.driver.find_element(By.CSS_SELECTOR, f'.cell[data-row="{lseek}"]').click()
        label, lines = self.panel()
        self.assertEqual(label, f"State after row {lseek}: lseek fd 3 file.txt, 0 SEEK_SET → 0")
        self.assertEqual(lines[0], label)
        boxes = [line for line in lines if "file /tmp/rec/file.txt;" in line]
        self.assertEqual(boxes, [f"#4 file /tmp/rec/file.txt; offset 0; held by {parent} (fd 3), "
                                 f"{child} (fd 3)"])
        self.assertEqual(lines.count("fd 3 → #4 file /tmp/rec/file.txt"), 2)
        chosen = self.driver.find_elements(By.CSS_SELECTOR, ".cell.chosen")
        self.assertEqual([c.get_attribute("data-row") for c in chosen], [str(lseek)])
        # The arrow keys, Home and End move the choice.
        for key, number, said in (("ARROW_DOWN", lseek + 1, "offset 12"),
                                  ("ARROW_UP", lseek, "offset 0"),
                                  ("HOME", 1, None), ("END", len(drawing.rows), None)):
            with self.subTest(key=key):
                ActionChains(self.driver).send_keys(getattr(Keys, key)).perform()
                label, lines = self.panel()
                self.assertTrue(label.startswith(f"State after row {number}: "), label)
                if said:
                    self.assertIn(said, next(line for line in lines if line.startswith("#4 file")))
        self.assertTrue(self.driver.current_url.endswith(f"#row={len(drawing.rows)}"))

    def test_the_address_opens_with_a_row_chosen_a_zombie(self):
        drawing = pinned.drawing_of("zombie")
        exited = row_number(drawing, lambda row: row.kind == "exit")
        self.open("zombie", ["./zombie"], exited)
        label, lines = self.panel()
        self.assertTrue(label.startswith(f"State after row {exited}: "), label)
        young = list(drawing.rows)[exited - 1].pid
        self.assertIn(f"{young} zombie, parent {young - 1}: a zombie (ended, not yet waited for)",
                      lines)
        self.assertEqual(self.driver.find_element(By.CSS_SELECTOR, ".cell.chosen")
                         .get_attribute("data-row"), str(exited))
        self.driver.get(self.driver.current_url.replace(f"#row={exited}", f"#row={exited + 2}"))
        WebDriverWait(self.driver, 20).until(lambda driver: driver.execute_script(
            "return document.documentElement.hasAttribute('data-tables')"))
        label, lines = self.panel()
        self.assertTrue(label.startswith(f"State after row {exited + 2}: wait4"), label)
        self.assertFalse([line for line in lines if line.startswith(f"{young} ")])

    def test_a_pipe_holds_bytes_at_a_fork(self):
        drawing = pinned.drawing_of("pipelines_at_once")
        forks = [n for n, row in enumerate(drawing.rows, start=1) if row.kind == "fork" and any(
            v[1] for k, v in state_after(drawing, n).items() if k[0] == "q")]
        self.open("pipelines_at_once", ["sh", "pipelines"], forks[0])
        label, lines = self.panel()
        self.assertIn("fork", label)
        self.assertIn('pipe#1(r): 2 bytes waiting, the first "1\\n"; read end open, '
                      'write end open', lines)

    def test_what_the_tables_hold_at_rows_of_small_lessons(self):
        cases = []
        drawing = pinned.drawing_of("buffers")
        parent, child = sorted(drawing.model.processes)
        cases.append(("buffers", drawing, row_number(drawing, lambda row: row.kind == "fork"),
                      [f"{parent} buffers, alive", f"{child} buffers, parent {parent}, alive"],
                      2, "stdout's buffer holds 12 bytes \"held at fork\""))
        drawing = pinned.drawing_of("dispositions")
        parent, child = sorted(drawing.model.processes)
        cases.append(("dispositions", drawing, row_number(
            drawing, lambda row: row.kind == "exec" and row.pid == child),
            [f"{parent} dispositions, alive", f"{child} dispositions, parent {parent}, alive"],
            2, "ignores SIGINT"))
        for name, drawing, number, heads, count, said in cases:
            with self.subTest(fixture=name):
                self.open(name, ["./" + name], number)
                label, lines = self.panel()
                self.assertTrue(label.startswith(f"State after row {number}: "), label)
                for head in heads:
                    self.assertIn(head, lines)
                self.assertEqual(lines.count(said), count, lines)
        # Across the exec the child's handler is gone; its parent's stays.
        self.assertEqual(lines.count("handles SIGUSR1 (SA_RESTART)"), 1)
        at = lines.index(f"{child} dispositions, parent {parent}, alive")
        self.assertNotIn("handles SIGUSR1 (SA_RESTART)", lines[at:])

    def test_a_description_two_processes_share_is_one_box_with_two_arrows_into_it(self):
        drawing = pinned.drawing_of("fork_demo")
        lseek = row_number(drawing, lambda row: row.call == "lseek")
        self.open("fork_demo", ["./fork_demo"], lseek)
        box, arrows = self.driver.execute_script("""
            var panel = document.getElementById('state');
            var boxes = panel.querySelectorAll('.description[data-description="4"]');
            var b = boxes[0].getBoundingClientRect(), into = 0;
            panel.querySelectorAll('svg.arrows path[d^="M"]').forEach(function (p) {
              var grid = p.closest('.tables').getBoundingClientRect();
              var end = p.getAttribute('d').split(' ').pop().split(',').map(Number);
              var x = end[0] + grid.left, y = end[1] + grid.top;
              if (Math.abs(x - b.left) < 3 && y > b.top && y < b.bottom) { into++; }
            });
            return [boxes.length, into];""")
        self.assertEqual(box, 1)
        self.assertEqual(arrows, 2)
        entries = self.driver.find_elements(By.CSS_SELECTOR, '#state .entry[data-to="4"]')
        self.assertEqual([e.text for e in entries], ["fd 3 → #4 file /tmp/rec/file.txt"] * 2)

    def test_the_page_opens_at_the_row_the_tracer_was_told(self):
        drawing = pinned.drawing_of("fork_demo")
        drawing.at = tablewords.row_at(drawing.rows, "lseek")
        path = os.path.join(self.directory, "at.html")
        with open(path, "w", encoding="utf-8") as file:
            file.write(html.render(drawing, ["./fork_demo"]))
        self.driver.get("file://" + path)
        WebDriverWait(self.driver, 20).until(lambda driver: driver.execute_script(
            "return document.documentElement.hasAttribute('data-tables')"))
        label, lines = self.panel()
        self.assertEqual(label, f"State after row {drawing.at}: lseek fd 3 file.txt, 0 SEEK_SET → 0")
        self.assertTrue(self.driver.current_url.endswith(f"#row={drawing.at}"))
        self.assertEqual(self.driver.find_element(By.CSS_SELECTOR, ".cell.chosen")
                         .get_attribute("data-row"), str(drawing.at))

    def test_two_thousand_processes_alive_are_grouped(self):
        drawing = pinned.drawing_of_lines(alive(2000))
        closes = row_number(drawing, lambda row: row.pid == 100 and row.call == "close")
        path = os.path.join(self.directory, "alive.html")
        with open(path, "w", encoding="utf-8") as file:
            file.write(html.render(drawing, ["./load", "alive", "2000"]))
        self.driver.get("file://" + path + f"#row={closes}")
        WebDriverWait(self.driver, 60).until(lambda driver: driver.execute_script(
            "return document.documentElement.hasAttribute('data-tables')"))
        label, lines = self.panel()
        self.assertTrue(label.startswith(f"State after row {closes}: "), label)
        self.assertIn("2000 processes alike (1000–2999): load, parent 100, alive", lines)
        self.assertLess(len(self.driver.find_elements(By.CSS_SELECTOR, "#state .process")), 5)
        self.assertIn("#4 pipe#1(r) read end; held by 100 (fd 3), 1000–2999 (fd 3)", lines)


@unittest.skipUnless(webdriver and CHROMIUM and DRIVER, "no chromium, chromedriver or selenium")
class Finding(unittest.TestCase):
    """Going where one wants on a long page: the search of the lines' text
    and the overview of the whole run, on 400 children one after another
    (some 90 screens), by the mouse and by the keys."""

    COUNT = 400

    @classmethod
    def setUpClass(cls):
        Page.setUpClass.__func__(cls)
        cls.drawing = pinned.drawing_of_lines(children(cls.COUNT))
        cls.path = os.path.join(cls.directory, "children.html")
        with open(cls.path, "w", encoding="utf-8") as file:
            file.write(html.render(cls.drawing, ["./load"]))
        cls.lines = html.Geometry(cls.drawing).lines

    tearDownClass = classmethod(Page.tearDownClass.__func__)

    def setUp(self):
        self.driver.get("about:blank")
        self.driver.get("file://" + self.path)
        WebDriverWait(self.driver, 20).until(lambda driver: driver.execute_script(
            "return document.documentElement.hasAttribute('data-tables')"))
        self.box = self.driver.find_element(By.ID, "find-text")
        self.strip = self.driver.find_element(By.ID, "overview")

    def in_view(self, line):
        """Whether line's cell (or title, or lesson) is drawn whole in the
        window, below the headings."""
        return self.driver.execute_script("""
            var g = document.querySelector('#rows [data-line="' + arguments[0] + '"]');
            if (!g) { return false; }
            var r = g.getBoundingClientRect();
            return r.top >= document.getElementById('heads').getBoundingClientRect().bottom &&
                   r.bottom <= window.innerHeight;""", line)

    def said(self):
        return self.driver.find_element(By.ID, "find-said").text

    def chosen(self):
        """The panel's title, once its row is chosen after a search."""
        WebDriverWait(self.driver, 10).until(lambda driver: driver.execute_script(
            "return document.getElementById('state').classList.contains('shown')"))
        return self.driver.find_element(By.ID, "state").get_attribute("aria-label")

    def found(self):
        """The lines of the cells marked found, read in one go (the rows in
        view are drawn anew as the page scrolls, the old cells gone)."""
        return set(self.driver.execute_script(
            "return Array.from(document.querySelectorAll('#rows .cell.found'), "
            "function (g) { return Number(g.getAttribute('data-line')); });"))

    def test_the_search_goes_to_the_row_and_chooses_it(self):
        last = self.COUNT + 999
        number = row_number(self.drawing, lambda row: row.reaped == last)
        line = html.Geometry(self.drawing).line_of[number - 1]
        self.box.send_keys(f"wait4 → {last} exited", Keys.ENTER)
        self.assertEqual(self.said(), "1 of 1")
        self.assertEqual(self.found(), {line})
        self.assertTrue(self.in_view(line))
        self.assertTrue(self.chosen().startswith(f"State after row {number}: "), self.chosen())
        self.assertTrue(self.driver.current_url.endswith(f"#row={number}"))
        self.assertTrue(self.in_view(line))  # still, in the room the panel leaves
        # What strace printed is searched too: the clone's own result, the
        # first line that holds it from the top.
        self.driver.execute_script("window.scrollTo(0, 0);")
        self.box.clear()
        self.box.send_keys(f") = {last}", Keys.ENTER)
        forked = row_number(self.drawing, lambda row: row.child and row.child[0] == last)
        WebDriverWait(self.driver, 10).until(lambda driver: driver.current_url.endswith(
            f"#row={forked}"))
        self.assertTrue(self.in_view(html.Geometry(self.drawing).line_of[forked - 1]))
        self.box.clear()
        self.box.send_keys("no call says this")
        self.assertEqual(self.said(), "not found")

    def test_each_line_found_in_turn_from_the_view_and_round(self):
        forks = [line for line, row in zip(html.Geometry(self.drawing).line_of,
                                           self.drawing.rows)
                 if row.kind == "fork" and 1300 <= row.child[0] <= 1399]
        self.assertEqual(len(forks), 100)
        self.box.send_keys("FORK (clone) → 13")  # in any case
        self.assertEqual(self.said(), "100 lines: Enter goes to each")
        cases = [  # (keys, the line gone to, said)
            ([Keys.ENTER], forks[0], "1 of 100"),
            ([Keys.ENTER], forks[1], "2 of 100"),
            ([Keys.SHIFT, Keys.ENTER], forks[0], "1 of 100"),
            ([Keys.SHIFT, Keys.ENTER], forks[-1], "100 of 100"),
            ([Keys.ENTER], forks[0], "1 of 100"),
        ]
        for keys, line, said in cases:
            with self.subTest(keys=keys, said=said):
                self.box.send_keys(*keys)
                self.assertEqual(self.said(), said)
                self.assertEqual(self.found(), {line})
                self.assertTrue(self.in_view(line))
        # From where one has scrolled to, once the line found is out of view.
        # None below (or above) it: round to the first (the last).
        for asked, y, button, said in (
                ("FORK (clone) → 13", 0.35, "find-next", "1 of 100"),
                ("FORK (clone) → 13", 0.05, "find-back", "100 of 100"),
                ("fork (clone) → 100", 0.5, "find-next", "1 of 10"),
                ("fork (clone) → 100", 0.5, "find-back", "10 of 10")):
            with self.subTest(asked=asked, y=y, button=button):
                self.box.clear()
                self.box.send_keys(asked)
                self.driver.execute_script(
                    "window.scrollTo(0, document.body.scrollHeight * arguments[0]);", y)
                self.driver.find_element(By.ID, button).click()
                self.assertEqual(self.said(), said)

    def test_a_click_on_the_overview_goes_there(self):
        for fraction in (0.75, 0.1, 0.5):
            with self.subTest(fraction=fraction):
                offset = round((fraction - 0.5) * self.strip.rect["width"])
                ActionChains(self.driver).move_to_element_with_offset(
                    self.strip, offset, 0).click().perform()
                line = int((self.strip.rect["width"] / 2 + offset) / self.strip.rect["width"]
                           * self.lines)
                self.assertTrue(any(self.in_view(n) for n in range(line - 2, line + 3)), line)
                self.assertAlmostEqual(int(self.strip.get_attribute("aria-valuenow")),
                                       fraction * 100, delta=3)
                # One box of what is in view, where the line is: none left where it was.
                boxed = self.driver.execute_script("""
                    var s = document.getElementById('overview'), c = s.getContext('2d');
                    var row = c.getImageData(0, 0, s.width, 1).data, out = [];  // its top
                    for (var x = 0; x < s.width; x++) {
                      if (row[4 * x + 2] > 150 && row[4 * x] < 80) { out.push(x / s.width); }
                    }
                    return out;""")
                self.assertTrue(boxed)
                self.assertLess(max(boxed) - min(boxed), 0.05, boxed)
                self.assertAlmostEqual(min(boxed), fraction, delta=0.05)

    def test_the_keys(self):
        # / goes to the search; keys there are the box's, not the panel's.
        self.driver.execute_script("location.hash = '#row=5'")
        WebDriverWait(self.driver, 10).until(lambda driver: self.chosen().startswith(
            "State after row 5: "))
        ActionChains(self.driver).send_keys("/").perform()
        self.assertEqual(self.driver.switch_to.active_element.get_attribute("id"), "find-text")
        self.assertEqual(self.box.get_attribute("value"), "")
        ActionChains(self.driver).send_keys("wait4", Keys.END, Keys.HOME).perform()
        self.assertTrue(self.chosen().startswith("State after row 5: "))
        # Tab: the buttons, then the overview, whose keys go through the run.
        ActionChains(self.driver).send_keys(Keys.TAB, Keys.TAB, Keys.TAB).perform()
        self.assertEqual(self.driver.switch_to.active_element.get_attribute("id"), "overview")
        self.assertEqual(self.strip.get_attribute("role"), "slider")
        ActionChains(self.driver).send_keys(Keys.END).perform()
        self.assertTrue(self.in_view(self.lines - 1))
        self.assertEqual(self.strip.get_attribute("aria-valuenow"), "100")
        ActionChains(self.driver).send_keys(Keys.PAGE_UP).perform()
        self.assertFalse(self.in_view(self.lines - 1))
        self.assertAlmostEqual(int(self.strip.get_attribute("aria-valuenow")), 90, delta=3)
        ActionChains(self.driver).send_keys(Keys.ARROW_LEFT).perform()
        self.assertAlmostEqual(int(self.strip.get_attribute("aria-valuenow")), 89, delta=3)
        self.assertRegex(self.strip.get_attribute("aria-valuetext"),
                         rf"^\d+%, line \d+ of {self.lines}")
        ActionChains(self.driver).send_keys(Keys.HOME).perform()
        self.assertTrue(self.in_view(0))
        self.assertEqual(self.strip.get_attribute("aria-valuenow"), "0")
        self.assertTrue(self.chosen().startswith("State after row 5: "))  # the panel's own


if __name__ == "__main__":
    unittest.main()

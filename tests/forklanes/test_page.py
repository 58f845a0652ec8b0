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

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import pinned  # noqa: E402
from forklanes import html  # noqa: E402

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    webdriver = None

CHROMIUM = shutil.which("chromium")

ARROW_POINTS = re.compile(r"[ML](-?[\d.]+),(-?[\d.]+)")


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
        lanes = {t.get_attribute("x") for t in
                 self.driver.find_elements(By.CSS_SELECTOR, ".lane-title")}
        self.assertEqual(len(lanes), 8)
        width = self.driver.execute_script("return document.documentElement.scrollWidth")
        inner = self.driver.execute_script("return window.innerWidth")
        self.assertLessEqual(width, inner)

    def test_a_thread_s_call_keeps_its_result_when_cut(self):
        # Cut as the text view cuts it: the bytes give way, the result and
        # the closing quote stay.
        self.load("threads", ["./threads"])
        cells = [c.text for c in self.driver.find_elements(By.CSS_SELECTOR,
                                                           '.cell[data-kind="call"]')
                 if c.text.startswith("[")]
        self.assertEqual(len(cells), 2, cells)
        for text in cells:
            self.assertRegex(text, r'^\[\d+\] write fd 1 \S+, \d+ → \d+ "[^"]*"$')

    def test_bytes_that_stay_in_a_lane_pass_beside_its_cells_from_the_write(self):
        self.load("thread_pipe", ["./thread_pipe"])
        flow = self.driver.find_element(By.CSS_SELECTOR, ".flow")
        cells = self.driver.find_elements(By.CSS_SELECTOR, ".cell rect")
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
              var b = g.querySelector('rect').getBBox();
              return [b.x, b.y, b.width, b.height, g.textContent,
                      Number(g.getAttribute('data-line'))];
            });""")

    def test_text_is_drawn_as_written(self):
        self.load("sort_uniq", ["sh", "-c", "sort | uniq -c | sort -rn"])
        self.scroll(self.driver.execute_script("return document.body.scrollHeight"))
        widths = self.driver.execute_script("""
            var out = {};
            document.querySelectorAll('#rows .cell text').forEach(function (t) {
              out[t.textContent] = t.getComputedTextLength() / t.textContent.length;
            });
            return out;""")
        spaced = [t for t in widths if '"      2 a' in t]
        self.assertTrue(spaced, list(widths))
        plain = next(t for t in widths if "  " not in t and t.isascii())
        for text in spaced:  # a monospace font: as wide per character, blanks and all
            self.assertAlmostEqual(widths[text], widths[plain], delta=0.2)

    def test_every_cell_names_its_call_with_many_lanes(self):
        drawing, _ = self.load("pipelines_at_once", ["sh", "-c", "…"])
        geometry = html.Geometry(drawing)
        self.assertGreaterEqual(geometry.lanes.count, 20)
        call_of = {line: row.call for line, row in zip(geometry.line_of, drawing.rows)
                   if row.call and row.kind in ("call", "end", "start")
                   and row.call not in ("clone", "clone3", "fork", "vfork")}
        checked = 0
        for step in range(0, geometry.lines * html.ROW, 600):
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
              function (t) { return [t.textContent, t.getBBox().width]; });""")
        self.assertEqual(len(heads), geometry.lanes.count)
        for text, px in heads:
            with self.subTest(head=text):
                self.assertRegex(text, r"^pid \d+ (sh|sed|sleep|… → \w+|sh → \w+)")
                self.assertLessEqual(px, geometry.lane - 4)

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
                found = set()
                for step in range(0, geometry.lines * html.ROW + 800, 500):
                    self.scroll(step)
                    marks = self.driver.execute_script("""
                        return Array.from(document.querySelectorAll('#rows .zombie-mark')).map(
                          function (t) { var b = t.getBBox();
                                         return [Number(t.getAttribute('data-line')), b.x,
                                                 b.y]; });""")
                    for line, x, y in marks:
                        mark = (line, int(x // geometry.lane))
                        self.assertIn(mark, wanted)  # only where a zombie is, in its lane
                        self.assertAlmostEqual(y, line * html.ROW + 5, delta=6)
                        found.add(mark)
                    # Each mark on a line of the lane's dotted line.
                    spans = self.driver.execute_script("""
                        return Array.from(document.querySelectorAll('#rows line.zombie')).map(
                          function (l) { return [l.x1.baseVal.value, l.y1.baseVal.value,
                                                 l.y2.baseVal.value]; });""")
                    for line, x, y in marks:
                        self.assertTrue(any(abs(sx - (x - 6)) < 8 and y1 <= line * html.ROW
                                            and (line + 1) * html.ROW <= y2
                                            for sx, y1, y2 in spans), (line, x))
                self.assertEqual(found, wanted)  # every one, scrolled to
                legend = self.driver.find_element(By.CSS_SELECTOR, "ul.legend").text
                self.assertIn("is a zombie until its parent waits", legend)
        self.load("fork_demo", ["./fork_demo"])  # waited for as it ends: no zombie
        self.assertFalse(self.driver.find_elements(By.CSS_SELECTOR, "#rows .zombie-mark"))
        self.assertNotIn("zombie", self.driver.find_element(By.CSS_SELECTOR, "ul.legend").text)

    def test_each_lesson_is_drawn_whole_in_a_style_of_its_own(self):
        for fixture in ("buffers", "orphans", "zombie", "pipelines_at_once"):
            with self.subTest(fixture=fixture):
                drawing, _ = self.load(fixture, ["./" + fixture])
                said = [lesson for row in drawing.rows
                        for lesson in row.lessons + (row.child[2] if row.child else ())]
                self.assertTrue(said)
                drawn = {}  # line -> what is drawn there, as the page scrolls to it
                height = self.driver.execute_script("return document.body.scrollHeight")
                for step in range(0, height, 500):
                    self.scroll(step)
                    drawn.update((line[0], line) for line in self.driver.execute_script("""
                    var svg = document.getElementById('rows').getBoundingClientRect();
                    return Array.from(document.querySelectorAll('#rows .lesson')).map(
                      function (g) { var b = g.getBoundingClientRect(),
                                         t = g.querySelector('text');
                                     return [Number(g.getAttribute('data-line')), t.textContent,
                                             b.left - svg.left, b.right - svg.left, svg.width,
                                             getComputedStyle(t).fontStyle,
                                             t.getComputedTextLength()]; });"""))
                drawn = [drawn[line] for line in sorted(drawn)]
                text = "".join(t for _, t, *_ in drawn).replace(" ", "")
                for lesson in set(said):
                    self.assertEqual(text.count(lesson.replace(" ", "")), said.count(lesson),
                                     lesson)
                for _, line, left, right, width, style, length in drawn:
                    self.assertGreaterEqual(left, 0, line)  # whole in the drawing, not cut
                    self.assertLessEqual(right, width, line)
                    self.assertEqual(style, "italic")
                    self.assertLessEqual(length, right - left)  # its box holds its text
                cell = self.driver.find_element(By.CSS_SELECTOR, "#rows .cell text")
                lesson = self.driver.find_element(By.CSS_SELECTOR, "#rows .lesson text")
                self.assertNotEqual(lesson.value_of_css_property("fill"),
                                    cell.value_of_css_property("fill"))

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


if __name__ == "__main__":
    unittest.main()

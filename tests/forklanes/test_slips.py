"""forklanes/trace: faults that the rest of the suite would let through.

FastPaths: each short way the tracer takes through the commonest lines
re-does a longer one; turned off, every recorded run reads, lays out and
draws exactly as with it. Drawn: small runs whose drawing shows one rule
each (how a child ended, which lane a child takes, what a wait leaves, what
a dup copies). Page: where the page puts the count of bytes on a pipe's
arrow (in headless chromium, as test_page; skipped where it is missing).

They go through the tracer's entry points (timeline.lay_out, the drawings),
not its parts' helpers."""

import collections.abc
import contextlib
import os
import re
import shutil
import sys
import tempfile
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import pinned  # noqa: E402
import test_page  # noqa: E402
from forklanes import html, strace_text  # noqa: E402
from forklanes.rows import Bytes  # noqa: E402
from forklanes.text import draw  # noqa: E402
from forklanes.timeline import lay_out  # noqa: E402

FORK = "clone(child_stack=NULL, flags=CLONE_CHILD_CLEARTID|CLONE_CHILD_SETTID|SIGCHLD, " \
       "child_tidptr=0x7f0000000a10) = {}"
BUSY = "100 close(5) = -1 EBADF (Bad file descriptor)"  # the parent, doing something else


def run(*lines):
    """strace's lines of a small run: 100 runs ./p, then lines, then it exits."""
    return ['100 execve("./p", ["./p"], 0x7ffd00000000 /* 1 var */) = 0', *lines,
            "100 exit_group(0) = ?", "100 +++ exited with 0 +++"]


def ended(pid, code=0):
    return [f"{pid} exit_group({code}) = ?", f"{pid} +++ exited with {code} +++"]


def waited(pid, status):
    return f"100 wait4(-1, [{{{status}}}], 0, NULL) = {pid}"


def facts(value, seen):
    """value as plain data, to compare what two runs made: each object by
    its type and fields, an object met again by the order it was first met
    in (seen: id -> (that order, the object)); a read's or write's bytes as
    the drawings read them."""
    if value is None or isinstance(value, (str, int, float, bytes)):
        return value
    if isinstance(value, Bytes):
        return facts(tuple(value), seen)
    if isinstance(value, tuple) and hasattr(value, "_fields"):  # a named tuple
        return type(value).__name__, tuple((name, facts(item, seen))
                                           for name, item in zip(value._fields, value))
    if isinstance(value, (tuple, list, collections.deque)):
        return type(value).__name__, tuple(facts(item, seen) for item in value)
    if isinstance(value, collections.abc.Mapping):
        return "dict", tuple((facts(k, seen), facts(v, seen)) for k, v in value.items())
    if isinstance(value, collections.abc.Set):  # in no order: what it holds is met elsewhere
        return "set", tuple(sorted(repr(facts(item, dict(seen))) for item in value))
    if id(value) in seen:
        return "again", seen[id(value)][0]
    seen[id(value)] = (len(seen), value)
    fields = [name for kind in type(value).__mro__ for name in getattr(kind, "__slots__", ())
              if name != "__weakref__"] or sorted(vars(value))
    return type(value).__name__, seen[id(value)][0], tuple(
        (name, facts(getattr(value, name, None), seen)) for name in fields)


def what_it_gives(lines):
    """All that a run's lines make, each as a list: the reader's pieces; the
    rows as the layout makes them and as they are drawn; the model they
    leave; the drawing's lines."""
    reader = strace_text.Reader()
    pieces = [reader.feed(line) for line in lines]
    made = []
    drawing = pinned.drawing_of_lines(lines, tap=made.append)
    seen = {}
    with contextlib.closing(drawing.rows):  # (spooled)
        return {"pieces": [facts(piece, seen) for piece in pieces] + [reader.not_understood],
                "rows made": [facts(row, seen) for row in made],
                "rows drawn": [facts(row, seen) for row in drawing.rows],
                "model": [facts(drawing.model.processes, seen)],
                "drawing": draw(drawing, 100, colour=False).splitlines()}


NEVER = re.compile(r"(?!)")  # matches nothing: a short way by a pattern never taken

# A parent and its child each writing again and again to the file they share
# at fd 1, then the child's writes to a pipe and its parent's reads of them:
# the hot path, which the recorded runs take seldom (the probe's runs never).
REPEATS = run(
    '100 openat(AT_FDCWD</w>, "out", O_WRONLY|O_CREAT|O_TRUNC, 0644) = 3</w/out>',
    "100 dup2(3</w/out>, 1</dev/pts/0<char 136:0>>) = 1</w/out>",
    "100 pipe2([4<pipe:[7]>, 5<pipe:[7]>], 0) = 0",
    "100 " + FORK.format(101),
    *['101 write(1</w/out>, "x", 1) = 1', '100 write(1</w/out>, "yz", 2) = 2'] * 3,
    *['101 write(5<pipe:[7]>, "ab", 2) = 2'] * 3,
    *['100 read(4<pipe:[7]>, "a", 1) = 1', '100 read(4<pipe:[7]>, "b", 1) = 1'] * 3,
    *ended(101), waited(101, "WIFEXITED(s) && WEXITSTATUS(s) == 0"))


class FastPaths(unittest.TestCase):
    def test_each_short_way_gives_what_the_long_way_gives(self):
        hot_path = type(lay_out([])[1].hot)  # what the orderer of lay_out repeats rows with
        short_ways = [  # each, and how it is turned off
            ("READ_OR_WRITE: a read or write read at once",
             lambda: mock.patch.object(strace_text, "READ_OR_WRITE", NEVER)),
            ("FAST_ARGS: the arguments of the common shapes split at once",
             lambda: mock.patch.multiple(strace_text, FAST_ARGS=[], FAST_BY_NAME={})),
            ("brief_call: start-up work folded from its text alone",
             lambda: mock.patch.multiple(strace_text, BRIEF_OPEN=NEVER, BRIEF_FD=NEVER)),
            ("loader_line: the loader's calls passed over from their text alone",
             lambda: mock.patch.object(strace_text, "LOADER_LINE", NEVER)),
            ("HotPath: a read or write like one before it, its row made from that one's",
             lambda: mock.patch.object(hot_path, "repeat", lambda self, call: False)),
        ]
        runs = [(name, pinned.fixture(name)) for name in pinned.FIXTURES] + \
            [("hand-written repeats", REPEATS)]
        with_them = {name: what_it_gives(lines) for name, lines in runs}
        for short_way, turned_off in short_ways:
            with turned_off():
                for name, lines in runs:
                    without = what_it_gives(lines)
                    for what, made in with_them[name].items():
                        with self.subTest(short_way=short_way, run=name, what=what):
                            self.assertEqual(len(without[what]), len(made))
                            at = next((i for i, (one, other) in
                                       enumerate(zip(made, without[what])) if one != other), None)
                            self.assertIsNone(at, f"{what} {at}, with it: {made[at or 0]!r:.1000}"
                                                  f"\nwithout: {without[what][at or 0]!r:.1000}")


def drawn_rows(lines, width):
    """The lines of a run's drawing between its two rules, as the command draws it."""
    drawing = pinned.drawing_of_lines(lines)
    with contextlib.closing(drawing.rows):  # (spooled)
        text = draw(drawing, width, colour=False).splitlines()
    rules = [i for i, line in enumerate(text) if line.startswith("─")]
    return [line.rstrip() for line in text[rules[0] + 1:rules[1]]]


class Drawn(unittest.TestCase):
    # A run's lines and what its drawing 150 columns wide shows: the lines
    # it has (each a pattern one whole line matches) and what no line has
    # (patterns found nowhere). With two lanes each is 75 columns wide, with
    # three 50.
    CASES = [
        ("children folded alike say the signal that killed them",
         run(*[line for pid in (101, 102, 103) for line in (
             "100 " + FORK.format(pid), f"{pid} +++ killed by SIGKILL +++",
             waited(pid, "WIFSIGNALED(s) && WTERMSIG(s) == SIGKILL"))]),
         [r"3× fork \(clone\) → a child\b.* killed by SIGKILL\b.*\(pids 101…103\)"],
         [r"^3× fork.*\bexited\b"]),
        ("two children a time, folded, each said with its own end",
         run(*[line for a in (101, 103, 105) for line in (
             "100 " + FORK.format(a), "100 " + FORK.format(a + 1),
             f"{a} +++ killed by SIGTERM +++", *ended(a + 1, 3),
             waited(a, "WIFSIGNALED(s) && WTERMSIG(s) == SIGTERM"),
             waited(a + 1, "WIFEXITED(s) && WEXITSTATUS(s) == 3"))]),
         [r"3× fork \(clone\) → 2 children: "
          r"the 1st\b.* killed by SIGTERM; the 2nd\b.* exited 3\b.*"],
         [r"the 1st\b[^;]*\bexited\b"]),
        ("of two zombies, the one in the leftmost lane gives it to a child born where every "
         "lane is held",
         run("100 " + FORK.format(101), "100 " + FORK.format(102), *ended(101), *ended(102),
             BUSY, "100 " + FORK.format(103), *ended(103),
             *[waited(pid, "WIFEXITED(s) && WEXITSTATUS(s) == 0") for pid in (101, 102, 103)]),
         [r" {50}╴pid 103 p, child of 100", r"fork \(clone\) → 103 ─{29}▶ pid 103: .*"],
         []),
        ("a wait with WNOWAIT leaves its child a zombie, for the next wait to reap",
         run("100 " + FORK.format(101), *ended(101),
             "100 waitid(P_PID, 101, {si_signo=SIGCHLD, si_code=CLD_EXITED, si_pid=101, "
             "si_uid=0, si_status=0, si_utime=0, si_stime=0}, WEXITED|WNOWAIT, NULL) = 0",
             BUSY,
             "100 waitid(P_PID, 101, {si_signo=SIGCHLD, si_code=CLD_EXITED, si_pid=101, "
             "si_uid=0, si_status=0, si_utime=0, si_stime=0}, WEXITED, NULL) = 0"),
         [r"waitid 101 → 101 exited 0, left to be waited for \(WNOWAIT\) +░",
          r"close fd 5 → EBADF Bad file descriptor +░",
          r"waitid 101 → 101 exited 0 ◀─+"],
         []),
        ("a wait says that a core was dumped where one was, and only there",
         run("100 " + FORK.format(101), "101 +++ killed by SIGSEGV (core dumped) +++",
             waited(101, "WIFSIGNALED(s) && WTERMSIG(s) == SIGSEGV && WCOREDUMP(s)"),
             "100 " + FORK.format(102), "102 +++ killed by SIGTERM +++",
             waited(102, "WIFSIGNALED(s) && WTERMSIG(s) == SIGTERM"),
             "100 " + FORK.format(103), "103 +++ killed by SIGABRT (core dumped) +++",
             "100 waitid(P_PID, 103, {si_signo=SIGCHLD, si_code=CLD_DUMPED, si_pid=103, "
             "si_uid=0, si_status=SIGABRT, si_utime=0, si_stime=0}, WEXITED, NULL) = 0"),
         [r"wait4 → 101 killed by SIGSEGV \(core dumped\) ◀─+",
          r"wait4 → 102 killed by SIGTERM ◀─+",
          r"waitid 103 → 103 killed by SIGABRT \(core dumped\) ◀─+"],
         [r"SIGTERM \(core dumped\)"]),
        ("a dup's descriptor is not close-on-exec, whatever the one it copies is, unless the "
         "dup asks (dup3 O_CLOEXEC)",
         run('100 openat(AT_FDCWD</w>, "/w/a", O_RDONLY|O_CLOEXEC) = 3</w/a>',
             "100 dup(3</w/a>) = 4</w/a>",
             "100 fcntl(3</w/a>, F_DUPFD, 10) = 10</w/a>",
             "100 close(3</w/a>) = 0",
             "100 dup3(4</w/a>, 7, O_CLOEXEC) = 7</w/a>",
             '100 execve("./q", ["./q"], 0x7ffd00000000 /* 1 var */) = 0',
             '100 read(4</w/a>, "x", 1) = 1', '100 read(10</w/a>, "y", 1) = 1'),
         [r"execve ./q → now q \(closes fd 7, close-on-exec\)",
          r'read fd 4 a, 1 → 1 "x" +a 1', r'read fd 10 a, 1 → 1 "y" +a 2'],
         [r"closes fds\b"]),
    ]

    def test_each_rule_as_drawn(self):
        for name, lines, has, has_not in self.CASES:
            with self.subTest(name):
                drawn = drawn_rows(lines, 150)
                for pattern in has:
                    self.assertTrue(any(re.fullmatch(pattern, line) for line in drawn),
                                    (pattern, drawn))
                for pattern in has_not:
                    self.assertEqual([line for line in drawn if re.search(pattern, line)], [])


NUMBERS = re.compile(r"(-?[\d.]+),(-?[\d.]+)")  # the points of an SVG path


@unittest.skipUnless(test_page.webdriver and test_page.CHROMIUM and test_page.DRIVER,
                     "no chromium, chromedriver or selenium")
class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.mkdtemp()
        cls.driver = test_page.browser(cls.directory)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.directory, ignore_errors=True)

    def flows(self, fixture):
        """Each arrow of bytes on the page of a fixture, scrolled through:
        (its path's points, the box of its count's text)."""
        path = os.path.join(self.directory, fixture + ".html")
        with open(path, "w", encoding="utf-8") as file:
            file.write(html.render(pinned.drawing_of(fixture), ["./" + fixture]))
        self.driver.get("file://" + path)
        test_page.WebDriverWait(self.driver, 20).until(lambda driver: driver.execute_script(
            "return document.documentElement.hasAttribute('data-drawn')"))
        found = {}
        height = self.driver.execute_script("return document.body.scrollHeight")
        for y in range(0, height, 500):
            self.driver.execute_script("window.scrollTo(0, arguments[0]);"
                                       "window.dispatchEvent(new Event('scroll'));", y)
            for d, box in self.driver.execute_script("""
                    return Array.from(document.querySelectorAll('#rows .flow')).map(
                      function (p) { var b = p.nextElementSibling.getBBox();
                                     return [p.getAttribute('d'), [b.x, b.y, b.width, b.height]];
                                   });"""):
                found[d] = ([(float(x), float(y)) for x, y in NUMBERS.findall(d)], box)
        return list(found.values())

    def test_the_count_stands_halfway_down_its_arrow_beside_it_away_from_the_cells(self):
        # Bytes that stay in a lane arc right of its cells; bytes to a lane
        # on the right go down the gap left of it, to one on the left down
        # the gap right of it. The count stands beside the arrow's way down,
        # on the side away from the reader's cells, halfway down.
        ways = set()
        for fixture in ("thread_pipe", "pipe_exec", "sort_uniq"):
            for points, (x, y, width, height) in self.flows(fixture):
                with self.subTest(fixture=fixture, path=points):
                    (x1, y1), (x2, y2) = points[0], points[-1]
                    if x1 == x2:  # an arc: it goes down at the lane's right
                        way, down, cells = "in its lane", x1, -1
                    else:  # down the gap next to the reader's lane, at points[1]
                        down = points[1][0]
                        way, cells = ("to the right", 1) if x2 > down else ("to the left", -1)
                    ways.add(way)
                    self.assertAlmostEqual(y + height / 2, (y1 + y2) / 2, delta=3)
                    beside = (x + width / 2 - down) * -cells  # > 0: away from the cells
                    self.assertGreaterEqual(beside, 3)
                    self.assertLessEqual(beside, 20)
        self.assertEqual(ways, {"in its lane", "to the right", "to the left"})


if __name__ == "__main__":
    unittest.main()

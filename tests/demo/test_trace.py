"""demo/trace: its reading of strace's text and its drawing, on traces recorded
from real runs of the programs (fixtures/), and live runs under strace.

The live tests take the built programs from DEMO_BUILD, and need ON_TERMINAL
and NO_PTRACE, the paths of those two tools."""

import ast
import contextlib
import fcntl
import os
import pty
import re
import struct
import subprocess
import sys
import tempfile
import termios
import unittest

import pinned

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TRACE = os.path.join(ROOT, "demo", "trace")

from forklanes import model, strace_text, text as drawing_text  # noqa: E402
from forklanes.layout import build_timeline  # noqa: E402


def fixture(name):
    with open(os.path.join(HERE, "fixtures", name), encoding="utf-8",
              errors="surrogateescape") as file:
        return file.read().splitlines()


def drawing(name, width=100):
    return drawing_text.draw(build_timeline(fixture(name)), width, colour=False)


def rows_of(text):
    """The rows of a drawing: the lines between its two rules."""
    lines = text.splitlines()
    rules = [i for i, line in enumerate(lines) if line.startswith("─")]
    return lines[rules[0] + 1:rules[1]]


def column(text, title):
    """What stands under a heading of the drawing's first line, row by row."""
    at = text.splitlines()[0].index(title)
    return [row[at:].strip() for row in rows_of(text)]


def lane_starts(text):
    return [m.start() for m in re.finditer(r"pid \d+", text.splitlines()[0])]


class Parse(unittest.TestCase):
    def test_lines(self):
        cases = [
            ('7  read(3</w/file.txt>, "hi\\n", 100) = 3',
             dict(kind="call", name="read", value=3, args=['3</w/file.txt>', '"hi\\n"', "100"])),
            ('7  openat(AT_FDCWD</w>, "nothere", O_RDONLY) = -1 ENOENT (No such file or directory)',
             dict(kind="call", name="openat", value=-1, errno="ENOENT",
                  reason="No such file or directory")),
            ('7  openat(AT_FDCWD</w>, "a, b", O_RDONLY) = 3</w/a, b>',
             dict(kind="call", value=3, result_path="/w/a, b",
                  args=["AT_FDCWD</w>", '"a, b"', "O_RDONLY"])),
            ('7  write(1<pipe:[9]>, "a) = 1", 6) = 6', dict(kind="call", value=6)),
            ("7  exit_group(0)                     = ?", dict(kind="call", value=None)),
            ("7  +++ exited with 3 +++", dict(kind="exit", code=3)),
            ("7  +++ killed by SIGKILL (core dumped) +++",
             dict(kind="exit", signal="SIGKILL", core=True)),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                pieces, not_understood = strace_text.parse([line])
                self.assertEqual(not_understood, 0)
                self.assertEqual(len(pieces), 1)
                piece = pieces[0]
                self.assertEqual(piece.kind, expected.pop("kind"))
                record = piece.exit if piece.kind == "exit" else piece.call
                for key, value in expected.items():
                    self.assertEqual(getattr(record, key), value, key)

    def test_signals_are_passed_over_and_nonsense_is_counted(self):
        pieces, not_understood = strace_text.parse([
            "7  --- SIGCHLD {si_signo=SIGCHLD, si_code=CLD_EXITED, si_pid=8} ---",
            "strace: something of its own",
            "7  <... read resumed>, 1) = 1",  # resumed, never started
        ])
        self.assertEqual(pieces, [])
        self.assertEqual(not_understood, 2)

    def test_a_split_call_is_one_call(self):
        pieces, _ = strace_text.parse(fixture("fork_demo.strace"))
        waits = [p for p in pieces if p.call and p.call.name == "wait4"]
        self.assertEqual([p.kind for p in waits], ["start", "end"])
        self.assertIs(waits[0].call, waits[1].call)
        child = next(p.pid for p in pieces if p.call and p.call.name == "lseek")
        self.assertEqual(waits[0].call.value, child)
        self.assertIn("WEXITSTATUS(s) == 0", waits[0].call.args[1])

    def test_strings_decode_to_their_bytes(self):
        pieces, _ = strace_text.parse(fixture("arg_env_print.strace"))
        write = next(p.call for p in pieces if p.call and p.call.name == "write")
        data, cut = strace_text.decode_string(write.args[1])
        self.assertFalse(cut)
        self.assertIn(b'argv[1] = a"b\tc\\d\n', data)
        self.assertIn("переменная: WORD=слово\n".encode(), data)
        self.assertEqual(len(data), write.value)
        self.assertEqual(strace_text.decode_string(r'"\177ELF\2\0\x41"...'), (b"\x7fELF\x02\x00A", True))


class Model(unittest.TestCase):
    """The model driven directly, by short sequences of events."""

    def run_events(self, *events):
        world = model.Model()
        moved = [world.apply(event) for event in events]
        return world, moved

    def test_fork_shares_the_description_and_its_offset(self):
        world, moved = self.run_events(
            model.Begin(1), model.Open(1, 3, "file.txt", regular=True),
            model.Transfer(1, 3, 12, write=False), model.Fork(1, 2),
            model.Seek(2, 3, 0), model.Transfer(2, 3, 5, write=False))
        shared = world.description(1, 3)
        self.assertIs(world.description(2, 3), shared)
        self.assertEqual(shared.offset, 5)
        self.assertEqual(moved[2:], [shared, None, shared, shared])
        self.assertEqual(shared.holders, [(1, 3), (2, 3)])
        self.assertEqual(sorted(world.process(2).fds), [0, 1, 2, 3])

    def test_dup2_close_and_exec(self):
        world, _ = self.run_events(
            model.Begin(1), model.Open(1, 3, "a", regular=True),
            model.Open(1, 4, "b", regular=True, cloexec=True), model.Dup(1, 3, 1),
            model.Close(1, 3), model.Exec(1, "cat"))
        process = world.process(1)
        self.assertEqual(process.program, "cat")
        self.assertEqual(sorted(process.fds), [0, 1, 2])  # 3 closed, 4 closed on exec
        self.assertEqual(world.description(1, 1).name, "a")

    def test_an_append_write_leaves_the_offset_unknown(self):
        world, moved = self.run_events(
            model.Begin(1), model.Open(1, 3, "log", regular=True, append=True),
            model.Transfer(1, 3, 4, write=True), model.Transfer(1, 3, 4, write=False))
        self.assertEqual(moved[2:], [None, None])
        self.assertIsNone(world.description(1, 3).offset)

    def test_a_descriptor_seen_in_use_is_known_without_an_offset(self):
        world, moved = self.run_events(
            model.Begin(1), model.Seen(1, 5, "elsewhere", regular=True),
            model.Transfer(1, 5, 3, write=False), model.Seen(1, 5, "other", regular=True))
        self.assertEqual(world.description(1, 5).name, "elsewhere")
        self.assertIsNone(moved[2])


class Layers(unittest.TestCase):
    """The package's modules import one way: strace's text and the model know
    nothing of each other or of what is above them; drawing knows the layout,
    not strace's text."""

    ALLOWED = {"strace_text": set(), "model": set(), "layout": {"strace_text", "model"},
               "text": {"layout"}}

    def test_imports_run_one_way(self):
        package = os.path.join(ROOT, "demo", "forklanes")
        for name, allowed in self.ALLOWED.items():
            with open(os.path.join(package, name + ".py"), encoding="utf-8") as file:
                tree = ast.parse(file.read())
            imported = set()
            for node in ast.walk(tree):
                if isinstance(node, ast.ImportFrom) and node.level > 0:
                    imported |= {node.module} if node.module else {a.name for a in node.names}
                elif isinstance(node, (ast.Import, ast.ImportFrom)):
                    names = [a.name for a in node.names] if isinstance(node, ast.Import) \
                        else [node.module]
                    imported |= {n.split(".")[1] for n in names if n.startswith("forklanes.")}
            with self.subTest(module=name):
                self.assertLessEqual(imported, allowed)


class Escape(unittest.TestCase):
    def test_quoted(self):
        cases = [
            (b'a"b\tc\\d\n', False, 40, r'"a\"b\tc\\d\n"'),
            ("пе".encode(), False, 40, r'"\320\277\320\265"'),
            (b"90\x00\x00", False, 40, r'"90\000\000"'),
            # Cut to the budget, never inside an escape, marked with "…".
            (b"\n\n\n\n", False, 7, '"\\n\\n…"'),
            (b"hello there", False, 8, '"hello…"'),
            # Cut already by strace: marked even when it fits.
            (b"abc", True, 40, '"abc…"'),
        ]
        for data, cut, budget, expected in cases:
            with self.subTest(data=data, budget=budget):
                self.assertEqual(drawing_text.quoted(data, cut, budget), expected)
                self.assertLessEqual(len(drawing_text.quoted(data, cut, budget)), budget)


class Draw(unittest.TestCase):
    def test_fork_demo(self):
        text = drawing("fork_demo.strace")
        rows = rows_of(text)
        header = text.splitlines()[0]
        self.assertRegex(header, r"^pid (\d+): fork_demo +pid (\d+), child of \1 +file.txt offset$")
        parent, child = lane_starts(text)
        # In order: the parent reads, forks and waits; the child rewinds and
        # reads while the parent is blocked; the wait returns.
        order = ['openat "file.txt" O_RDONLY → fd 3', "read fd 3 file.txt, 100 → 12",
                 "fork (clone) → ", "wait4 …", "lseek fd 3 file.txt, 0 SEEK_SET → 0",
                 "read fd 3 file.txt, 100 → 12", "write fd 1 pipe, 21 → 21", "exit 0",
                 "… wait4 → ", "write fd 1 pipe, 44 → 44", "exit 0"]
        at = 0
        for expected in order:
            while expected not in rows[at]:
                at += 1
                self.assertLess(at, len(rows), f"{expected!r} not in order in\n{text}")
        fork = next(row for row in rows if "fork (clone)" in row)
        self.assertRegex(fork[:child], r"fork \(clone\) → \d+ ─+▶ $")
        self.assertTrue(fork[child:].startswith("fds 0 1 2 3 shared with "))
        self.assertRegex(next(row for row in rows if "… wait4" in row),
                         r"^… wait4 → \d+ exited 0 ◀─+$")
        # Blocked in its wait while the child works.
        start = next(i for i, row in enumerate(rows) if row.startswith("wait4 …"))
        end = next(i for i, row in enumerate(rows) if row.startswith("… wait4"))
        self.assertGreater(end - start, 1)
        self.assertTrue(all(row[parent] == "┆" and row[child] != " " for row in rows[start + 1:end]),
                        text)
        # One offset for both processes: read to 12, rewound to 0, read to 12.
        self.assertEqual([v for v in column(text, "file.txt offset") if v], ["0", "12", "0", "12"])
        self.assertRegex(text, r"file.txt offset: .* held as fd 3 by \d+ and \d+")

    def test_the_loader_and_unknown_calls_are_left_out(self):
        text = drawing("bin_roundtrip.strace")  # recorded with every call traced
        self.assertNotRegex(text, r"ld\.so|\.so\.|brk|mmap|fstat|mprotect")
        heads = [re.sub(r" {2,}.*", "", row) for row in rows_of(text)]
        self.assertEqual(heads, [
            "execve bin_roundtrip → 0",
            'openat "file.bin" O_WRONLY|O_CREAT|O_TRUNC → fd 3',
            r'write fd 3 file.bin, 4 → 4 "90\000\000"',
            "close fd 3 file.bin → 0",
            'openat "file.bin" O_RDONLY → fd 3',
            r'read fd 3 file.bin, 4096 → 4 "90\000\000"',
            "close fd 3 file.bin → 0",
            'write fd 1 pipe, 5 → 5 "12345"',
            "exit 0",
        ])
        # Two opens, two descriptions, each with an offset of its own.
        self.assertEqual([v for v in column(text, "offset") if v],
                         ["file.bin #1 0", "file.bin #1 4", "file.bin #2 0", "file.bin #2 4"])

    def test_a_failed_call_and_a_fifo_that_has_no_offset(self):
        text = drawing("fifo.strace")
        self.assertIn("→ ESPIPE Illegal seek", text)
        self.assertNotIn("offset", text.splitlines()[0])
        self.assertRegex(text, r"… wait4 → \d+ exited 1")

    def test_a_child_killed_by_a_signal(self):
        text = drawing("killed.strace")
        parent, child = lane_starts(text)
        rows = rows_of(text)
        self.assertIn("killed by SIGSEGV", [row[child:].strip() for row in rows])
        self.assertTrue(any(re.match(r"… wait4 → \d+ killed by SIGSEGV ◀─", row) for row in rows))
        self.assertIn("wait4 → ECHILD No child processes", text)
        self.assertEqual(rows[-1].strip(), "exit 3")

    def test_both_processes_write_before_fork_through_a_pipe(self):
        text = drawing("duplicate_pipe.strace", width=200)
        writes = [row for row in rows_of(text) if '"before fork\\nafter fork\\nmy pid- ' in row]
        self.assertEqual(len(writes), 2, text)
        parent, child = lane_starts(text)
        self.assertEqual(sorted(len(row) - len(row.lstrip()) for row in writes), [parent, child])

    def test_once_before_the_fork_on_a_terminal(self):
        rows = rows_of(drawing("duplicate_terminal.strace"))
        befores = [i for i, row in enumerate(rows) if "before fork" in row]
        fork = next(i for i, row in enumerate(rows) if "fork (clone)" in row)
        self.assertEqual(len(befores), 1)
        self.assertLess(befores[0], fork)
        self.assertIn('write fd 1 terminal, 12 → 12 "before fork\\n"', rows[befores[0]])

    def test_fits_the_width(self):
        for name in ("fork_demo.strace", "killed.strace", "bin_roundtrip.strace"):
            for width in (60, 80, 100, 150):
                with self.subTest(name=name, width=width):
                    lines = drawing(name, width).splitlines()
                    self.assertLessEqual(max(len(line) for line in lines), width)


class Pinned(unittest.TestCase):
    """Every recorded trace drawn whole, against its expected file
    (tests/demo/repin rewrites them when a change is meant)."""

    def test_whole_drawings(self):
        for name, width in pinned.CASES:
            with self.subTest(fixture=name, width=width):
                with open(pinned.expected_path(name, width), encoding="utf-8") as file:
                    expected = file.read()
                self.assertEqual(pinned.render(name, width), expected)


HELLO = "hello there\n"  # a 12-byte file.txt


@contextlib.contextmanager
def scratch(file_txt=None):
    """A fresh directory to run in, holding a file.txt of that text when one is given."""
    with tempfile.TemporaryDirectory() as directory:
        if file_txt is not None:
            with open(os.path.join(directory, "file.txt"), "w") as file:
                file.write(file_txt)
        yield directory


def run_trace(args, cwd, prefix=(), **kwargs):
    env = dict(os.environ, **kwargs.pop("env", {}))
    return subprocess.run(list(prefix) + [sys.executable, TRACE] + args, cwd=cwd, env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, **kwargs)


def read_timeline(directory):
    with open(os.path.join(directory, "timeline"), encoding="utf-8") as file:
        return file.read()


@unittest.skipUnless(os.environ.get("DEMO_BUILD"), "DEMO_BUILD names no build")
class Live(unittest.TestCase):
    def test_fork_demo_on_a_12_byte_file(self):
        with scratch(HELLO) as directory:
            result = run_trace(["-o", "timeline", "fork_demo"], directory)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stdout, b"data from file is ok\n"
                                            b"seems like child is done with his own workd\n")
            self.assertEqual(result.stderr, b"")
            text = read_timeline(directory)
        self.assertEqual(len(lane_starts(text)), 2, text)
        self.assertEqual([v for v in column(text, "file.txt offset") if v][1:], ["12", "0", "12"])
        self.assertLessEqual(max(len(line) for line in text.splitlines()), 100)

    def test_duplicate_through_a_pipe(self):
        with scratch() as directory:
            result = run_trace(["-o", "timeline", "fork_routines", "duplicate"], directory,
                               env={"COLUMNS": "200"})
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stdout.count(b"before fork\n"), 2)
            text = read_timeline(directory)
        writes = [row for row in rows_of(text) if "write fd 1 pipe" in row and "before fork" in row]
        self.assertEqual(len(writes), 2, text)

    def test_duplicate_on_a_terminal(self):
        with scratch() as directory:
            result = run_trace(["-o", "timeline", "fork_routines", "duplicate"], directory,
                               prefix=[os.environ["ON_TERMINAL"]])
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stdout.count(b"before fork\n"), 1)
            rows = rows_of(read_timeline(directory))
        befores = [i for i, row in enumerate(rows) if "before fork" in row]
        self.assertEqual(len(befores), 1, rows)
        self.assertIn("write fd 1 terminal", rows[befores[0]])
        self.assertLess(befores[0], next(i for i, row in enumerate(rows) if "fork (clone)" in row))

    def test_exit_status(self):
        cases = [(["sh", "-c", "exit 7"], 7, b""),
                 (["sh", "-c", "kill -TERM $$"], 128 + 15, b""),
                 (["no-such-command"], 127, b"trace: no-such-command: command not found\n"),
                 ([], 64, b"usage: demo/trace [-o FILE] COMMAND [ARG...]\n"),
                 (["-o", "/nonexistent/timeline", "true"], 73,
                  b"trace: /nonexistent/timeline: No such file or directory\n")]
        for args, status, err in cases:
            with self.subTest(args=args), scratch() as directory:
                result = run_trace(args, directory)
                self.assertEqual(result.returncode, status, result.stderr)
                if err:
                    self.assertEqual(result.stderr, err)

    def test_tracing_not_permitted(self):
        with scratch(HELLO) as directory:
            result = run_trace(["-o", "timeline", "fork_demo"], directory,
                               prefix=[os.environ["NO_PTRACE"]])
            self.assertEqual(result.returncode, 0)
            self.assertEqual(result.stdout, b"data from file is ok\n"
                                            b"seems like child is done with his own workd\n")
            self.assertRegex(result.stderr.decode(), r"^trace: tracing is not permitted here "
                                                     r"\(.*Operation not permitted\); "
                                                     r"running fork_demo without a trace\n$")
            self.assertFalse(os.path.exists(os.path.join(directory, "timeline")))

    def test_strace_missing(self):
        with scratch() as directory:
            result = run_trace(["true"], directory, env={"PATH": directory})
        self.assertEqual(result.returncode, 69)
        self.assertIn(b"Debian's package strace", result.stderr)

    def test_colour_and_width_on_a_terminal(self):
        for no_color, colour in (("", True), ("1", False)):
            with self.subTest(NO_COLOR=no_color), scratch(HELLO) as directory:
                master, slave = pty.openpty()
                fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 70, 0, 0))
                env = {k: v for k, v in os.environ.items() if k not in ("COLUMNS", "NO_COLOR")}
                if no_color:
                    env["NO_COLOR"] = no_color
                process = subprocess.Popen([sys.executable, TRACE, "fork_demo"], cwd=directory,
                                           env=env, stdout=subprocess.DEVNULL, stderr=slave)
                os.close(slave)
                seen = b""
                while True:
                    try:
                        chunk = os.read(master, 65536)
                    except OSError:  # EIO: the last writer has gone
                        break
                    if not chunk:
                        break
                    seen += chunk
                os.close(master)
                self.assertEqual(process.wait(), 0)
                text = seen.decode().replace("\r\n", "\n")
                self.assertEqual("\033[" in text, colour)
                plain = re.sub(r"\033\[[0-9;]*m", "", text)
                self.assertLessEqual(max(len(line) for line in plain.splitlines()), 70)
                self.assertIn("file.txt offset", plain)


if __name__ == "__main__":
    unittest.main()

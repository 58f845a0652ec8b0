"""forklanes/trace: its reading of strace's text, its model, its orderer and its
drawing, on traces recorded from real runs (fixtures/, made by
tests/forklanes/record from the programs in lessons/ and from commands), and live
runs under strace.

The live tests take the built programs from DEMO_BUILD, and need ON_TERMINAL
and NO_PTRACE, the paths of those two tools."""

import ast
import base64
import collections
import contextlib
import functools
import gzip
import io
import itertools
import json
import fcntl
import os
import pty
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import signal
import types
import unittest
from unittest import mock

import pinned

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TRACE = os.path.join(ROOT, "forklanes", "trace")

from forklanes import calls, cells, fold, interpret, lanes, legend, model  # noqa: E402
from forklanes import rows as fold_rows, strace_text  # noqa: E402
from forklanes import html, text as drawing_text, wording  # noqa: E402
from forklanes.buffers import Held  # noqa: E402
from forklanes.chrome import ChromeTrace  # noqa: E402
from forklanes.timeline import lay_out, read as read_trace  # noqa: E402


def rows_of_fixture(name, show_all=False):
    return lay_out(pinned.fixture(name), show_all=show_all)[0]


def whole(row):
    """A row's whole text, its lessons after its cell, as a lane that holds them draws it."""
    return cells.with_lessons(row.cell, row.lessons).plain


def whole_child(row):
    """The whole text of the cell a fork's row starts its child's lane with."""
    return cells.with_lessons(row.child[1], row.child[2]).plain


def lessons_of(row):
    """A row's lessons and its child's, in order."""
    return row.lessons + (row.child[2] if row.child else ())


def texts(rows, pid=None):
    """Each row's whole text, nothing cut; the rows of one process when pid is given."""
    return [whole(row) for row in rows if pid is None or row.pid == pid]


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
    def feed(self, *lines):
        reader = strace_text.Reader()
        pieces = [reader.feed(line) for line in lines]
        return [p for p in pieces if p is not None], reader.not_understood

    def test_the_short_way_of_splitting_arguments_splits_as_the_long_way(self):
        # Opens and pipes are split by one pattern each; every such call of
        # the recorded runs splits as the general splitter splits it.
        checked = 0
        for name in pinned.FIXTURES:
            for line in pinned.fixture(name):
                whole = strace_text.WHOLE.match(strace_text.LINE.match(line).group(3)) \
                    if strace_text.LINE.match(line) else None
                if whole is None or whole.group(1) not in ("open", "openat", "pipe", "pipe2"):
                    continue
                with self.subTest(line=line):
                    short = strace_text.split_args(whole.group(2), whole.group(1))
                    with mock.patch.object(strace_text, "FAST_ARGS", []):
                        self.assertEqual(short, strace_text.split_args(whole.group(2)))
                    checked += 1
        self.assertGreater(checked, 500)

    def test_lines(self):
        cases = [
            ('7  read(3</w/file.txt>, "hi\\n", 100) = 3',
             dict(name="read", value=3, args=['3</w/file.txt>', '"hi\\n"', "100"])),
            ('7  1798005106.248421 openat(AT_FDCWD</w>, "no", O_RDONLY) = -1 ENOENT (No such file '
             'or directory) <0.000012>',
             dict(name="openat", value=-1, errno="ENOENT", reason="No such file or directory",
                  ts=1798005106.248421, dur=0.000012)),
            ('7  write(1<pipe:[9]>, "a) = 1", 6) = 6', dict(value=6)),
            ('7  dup2(3<pipe:[9]>, 0</dev/null<char 1:3>>) = 0<pipe:[9]>',
             dict(args=["3<pipe:[9]>", "0</dev/null<char 1:3>>"], value=0)),
            ("7  exit_group(0)                     = ?", dict(name="exit_group", value=None)),
            ('7  clone3({flags=CLONE_VM|CLONE_THREAD, exit_signal=0} => {parent_tid=[8]}, 88) = 8',
             dict(name="clone3", value=8)),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                pieces, not_understood = self.feed(line)
                self.assertEqual(not_understood, 0)
                self.assertEqual(len(pieces), 1)
                for key, value in expected.items():
                    self.assertEqual(getattr(pieces[0], key), value, key)

    def test_ends_signals_and_nonsense(self):
        pieces, not_understood = self.feed(
            "7  +++ exited with 3 +++", "7  +++ killed by SIGKILL (core dumped) +++",
            "7  --- SIGTERM {si_signo=SIGTERM, si_code=SI_USER, si_pid=6, si_uid=0} ---",
            "7  --- SIGSEGV {si_signo=SIGSEGV, si_code=SEGV_MAPERR, si_addr=NULL} ---",
            "7  --- SIGBUS {si_signo=SIGBUS, si_code=BUS_ADRERR, si_addr=0x7f0e767a9000} ---",
            "strace: something of its own", "7  <... read resumed>, 1) = 1")
        self.assertEqual(pieces, [strace_text.Exit(7, code=3),
                                  strace_text.Exit(7, signal="SIGKILL", core=True),
                                  strace_text.Signal(7, "SIGTERM", "SI_USER", 6),
                                  strace_text.Signal(7, "SIGSEGV", "SEGV_MAPERR", addr=0),
                                  strace_text.Signal(7, "SIGBUS", "BUS_ADRERR",
                                                     addr=0x7f0e767a9000)])
        self.assertEqual(not_understood, 2)

    def test_what_a_poll_waits_for_and_finds(self):
        socket = "5<UNIX-STREAM:[5655932->5655933]>"
        cases = [  # line, what it waits for, what it found ready, its timeout in seconds
            (f"7  poll([{{fd=3<pipe:[12]>, events=POLLIN}}, {{fd={socket}, events=POLLIN|POLLOUT}}"
             "], 2, 5000) = 1 ([{fd=5, revents=POLLOUT|POLLHUP}])",
             [("3<pipe:[12]>", ("POLLIN",)), (socket, ("POLLIN", "POLLOUT"))],
             [(5, ("POLLOUT", "POLLHUP"))], 5.0),
            (f"7  pselect6(6, [3<pipe:[12]> {socket}], [{socket}], NULL, {{tv_sec=0, "
             "tv_nsec=10000000}, NULL) = 2 (in [5], out [5], left {tv_sec=0, tv_nsec=9995291})",
             [("3<pipe:[12]>", ("in",)), (socket, ("in", "out"))], [(5, ("in",)), (5, ("out",))],
             0.01),
            ("7  select(4, [3</tmp/a b>], NULL, NULL, {tv_sec=1, tv_usec=500}) = 0 (Timeout)",
             [("3</tmp/a b>", ("in",))], [], 1.0005),
            ("7  ppoll([{fd=3<pipe:[12]>, events=POLLIN}], 1, NULL, NULL, 8) = 1 ([{fd=3, "
             "revents=POLLNVAL}])", [("3<pipe:[12]>", ("POLLIN",))], [(3, ("POLLNVAL",))], None),
            ("7  epoll_wait(4<anon_inode:[eventpoll]>, [{events=EPOLLIN|EPOLLHUP, data={u32=9, "
             "u64=9}}], 8, -1) = 1", [], [(9, ("EPOLLIN", "EPOLLHUP"))], None),
        ]
        for line, wanted, ready, timeout in cases:
            with self.subTest(line=line):
                (call,), _ = self.feed(line)
                if not call.name.startswith("epoll"):
                    self.assertEqual(strace_text.wanted_of(call), wanted)
                self.assertEqual(strace_text.ready_of(call), ready)
                self.assertEqual(strace_text.timeout_of(calls.arg(call, "timeout")), timeout)

    def test_a_split_call_is_joined(self):
        pieces, _ = self.feed("5 1.5 wait4(-1,  <unfinished ...>", "6 1.6 exit_group(0) = ?",
                              "5 1.7 <... wait4 resumed>[{WIFEXITED(s) && WEXITSTATUS(s) == 0}], "
                              "0, NULL) = 6 <0.2>")
        start, _, end = pieces
        self.assertEqual((start.part, start.args), ("start", ["-1"]))
        self.assertEqual((end.part, end.value, end.ts, end.dur), ("end", 6, 1.5, 0.2))
        self.assertEqual(end.args[1], "[{WIFEXITED(s) && WEXITSTATUS(s) == 0}]")
        self.assertEqual(end.text, "wait4(-1, [{WIFEXITED(s) && WEXITSTATUS(s) == 0}], 0, "
                                   "NULL) = 6")

    def test_an_execve_from_a_thread_ends_under_the_leader(self):
        pieces, _ = self.feed('9 execve("/bin/echo", ["echo"], 0x1 /* 4 vars */ <pid changed '
                              'to 8 ...>', "8 +++ superseded by execve in pid 9 +++",
                              "8 <... execve resumed>) = 0")
        self.assertEqual(pieces[1], strace_text.Superseded(8, 9))
        self.assertEqual((pieces[2].tid, pieces[2].exec_from, pieces[2].value), (8, 9, 0))

    def test_descriptors_and_names(self):
        cases = [
            ("3</tmp/a\\74b\\76.txt>", 3, ("file", "/tmp/a<b>.txt")),
            ("3</tmp/\\321\\204.txt>", 3, ("file", "/tmp/ф.txt")),
            ("0</dev/null<char 1:3>>", 0, ("device", "/dev/null")),
            ("1</dev/pts/4<char 136:4>>", 1, ("terminal", "/dev/pts/4")),
            ("4<pipe:[12]>", 4, ("pipe", "pipe:[12]")),
            ("5<UNIX-STREAM:[7->8]>", 5, ("socket", "UNIX-STREAM:[7->8]")),
            ("AT_FDCWD</w>", None, ("file", "/w")),
        ]
        for token, number, (kind, name) in cases:
            with self.subTest(token=token):
                self.assertEqual(strace_text.fd_of(token),
                                 (number, strace_text.Target(kind, name)))
        self.assertEqual(strace_text.fd_tokens("[3<pipe:[1]>, 4<UNIX:[2->3]>]"),
                         ["3<pipe:[1]>", "4<UNIX:[2->3]>"])

    def test_signals_are_numbered_as_strace_names_them(self):
        # strace names the real-time signals from the kernel's first (32).
        for name, number in [("SIGTERM", 15), ("SIGKILL", 9), ("SIGRTMIN", 32),
                             ("SIGRT_2", 34), ("SIGRT_32", 64), ("SIG_DFL", None),
                             ("SIGNOPE", None), ("RTMIN", None)]:
            with self.subTest(name=name):
                self.assertEqual(strace_text.signal_number(name), number)

    def test_strings_decode_to_their_bytes(self):
        self.assertEqual(strace_text.decode_string(r'"\177ELF\2\0\x41"...'),
                         (b"\x7fELF\x02\x00A", True))
        self.assertEqual(strace_text.decode_string(r'"a\"b\tc\\d\n\320\277"'),
                         ("a\"b\tc\\d\nп".encode(), False))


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
                self.assertEqual(cells.quoted(data, cut, budget), expected)
                self.assertLessEqual(len(cells.quoted(data, cut, budget)), budget)


class Words(unittest.TestCase):
    def test_what_an_exec_closed_is_never_left_with_an_open_parenthesis(self):
        # make's vfork child: "… execve → now sh (closes fds 3 4" at 80 columns,
        # its ")" given up before what it closes.
        closed = [types.SimpleNamespace(fd=3), types.SimpleNamespace(fd=4)]
        c = fold_rows.cell(("… execve", 9), (" → ", 9), ("now sh", 3),
                           *wording.closes_on_exec(closed), style="link")
        seen = set()
        for budget in range(10, 60):
            with self.subTest(budget=budget):
                text = "".join(part for part, _ in cells.fit(c, budget))
                self.assertEqual(text.count("("), text.count(")"), text)
                seen.add(text[text.find(" (") if " (" in text else len(text):])
        self.assertEqual(seen, {"", " (closes fds 3 4)", " (closes fds 3 4, close-on-exec)"})

    def test_descriptor_numbers_in_ranges(self):
        cases = [([7, 0, 1, 2, 3, 4], "0-4 7"), ([3], "3"), ([3, 4], "3 4"), ([3, 5], "3 5"),
                 ([3, 3, 4, 5], "3 3-5"), ([1, 2, 3, 3, 4, 5], "1-3 3-5"), ([4, 4], "4 4"),
                 (list(range(3, 5003)), "3-5002"),
                 (list(range(5000)) + [5000, 7000], "0-5000 7000")]
        for numbers, said in cases:
            with self.subTest(numbers=numbers[:8]):
                self.assertEqual(wording.fd_ranges(numbers), said)

        def one_by_one(numbers):  # each number looked at in turn: slow, and plainly right
            spans = []
            for number in sorted(numbers):
                if spans and spans[-1][1] + 1 == number:
                    spans[-1][1] = number
                else:
                    spans.append([number, number])
            return " ".join(str(a) if a == b else f"{a} {b}" if b == a + 1 else f"{a}-{b}"
                            for a, b in spans)

        chance = random.Random(20)
        for _ in range(500):
            numbers = [chance.randrange(40) for _ in range(chance.randrange(1, 30))]
            self.assertEqual(wording.fd_ranges(numbers), one_by_one(numbers), numbers)
            self.assertEqual(wording.fd_ranges(dict.fromkeys(numbers)), one_by_one(set(numbers)))


    def test_each_call_is_read_by_the_roles_of_its_arguments(self):
        # The table of calls says what each argument is: descriptors, paths,
        # argv and pids in orders of their own, each read where the call has it.
        cases = [
            ('sendfile(4</w/out>, 3</w/in>, NULL, 10) = 10', "sendfile fd 3 in to fd 4 out → 10"),
            ("tee(5<pipe:[7]>, 8<pipe:[8]>, 10, 0) = 0",
             "tee fd 5 pipe#1(r) to fd 8 pipe#2(w) → 0"),
            ("splice(3</w/in>, [2], 6<pipe:[7]>, NULL, 10, 0) = 4",
             "splice fd 3 in to fd 6 pipe#1(w) → 4"),
            ('mknodat(AT_FDCWD</w>, "fifo", S_IFIFO|0600, 0) = 0',
             'mknodat "fifo" S_IFIFO|0600 → 0, a FIFO'),
            ("tgkill(100, 100, SIGUSR1) = 0", "tgkill 100 SIGUSR1 → 0"),
            ("kill(-7, SIGTERM) = -1 ESRCH (No such process)",
             "kill -7 SIGTERM (process group 7) → ESRCH No such process"),
            ("waitid(P_PID, 101, NULL, WEXITED, NULL) = -1 ECHILD (No child processes)",
             "waitid 101 → ECHILD No child processes"),
            ('execveat(AT_FDCWD</w>, "/bin/nope", ["nope"], 0x7ffd0 /* 1 var */, 0) = -1 ENOENT '
             "(No such file or directory)", "execve /bin/nope → ENOENT No such file or directory"),
            ('execveat(AT_FDCWD</w>, "/bin/echo", ["echo", "hi"], 0x7ffd0 /* 1 var */, 0) = 0',
             "execve /bin/echo hi → now echo"),
        ]
        opened = ['100 openat(AT_FDCWD</w>, "in", O_RDONLY) = 3</w/in>',
                  '100 openat(AT_FDCWD</w>, "out", O_WRONLY|O_CREAT, 0644) = 4</w/out>',
                  "100 pipe2([5<pipe:[7]>, 6<pipe:[7]>], 0) = 0",
                  "100 pipe2([7<pipe:[8]>, 8<pipe:[8]>], 0) = 0"]
        rows, _, reader = lay_out(trace(*opened, *("100 " + line for line, _ in cases),
                                        *ended(100)), show_all=True)
        self.assertEqual(reader.not_understood, 0)
        said = [whole(row) for row in rows if row.kind != "signal"][1 + len(opened):-1]
        self.assertEqual(said, [words for _, words in cases])


def runs_of(pages):
    """(number, first page, last page + 1) of each run of pages one mmap made,
    from page -> that mmap's number."""
    runs = []
    for page in sorted(pages):
        if runs and runs[-1][2] == page and runs[-1][0] == pages[page]:
            runs[-1][2] = page + 1
        else:
            runs.append([pages[page], page, page + 1])
    return [tuple(run) for run in runs]


class Model(unittest.TestCase):
    """The model driven directly, by short sequences of events."""

    def world(self, *events, fds=None):
        world = model.Model()
        world.apply(model.Begin(1, "sh", fds or {
            0: ("device", "/dev/null", None, False, None, None),
            1: ("terminal", "/dev/pts/0", None, False, None, None),
            2: ("terminal", "/dev/pts/0", None, False, 1, None)}))
        done = [world.apply(event) for event in events]
        return world, done

    def test_fork_shares_each_description_and_its_offset(self):
        world, done = self.world(
            model.Open(1, 3, "file", "/w/file.txt"), model.Transfer(1, 3, 12, write=False),
            model.Fork(1, 2), model.Seek(2, 3, 0), model.Transfer(2, 3, 5, write=False))
        shared = world.description(1, 3)
        self.assertIs(world.description(2, 3), shared)
        self.assertEqual([d.offset for d in done[1::3]], [12, 5])
        self.assertEqual(shared.offset, 5)
        self.assertEqual(sorted(world.process(2).fds), [0, 1, 2, 3])
        self.assertEqual(shared.ever, {1: {3}, 2: {3}})
        # 1 and 2 began as one description (2>&1): the fork keeps them one.
        self.assertIs(world.description(2, 1), world.description(2, 2))

    def test_shared_mappings_across_fork_vfork_threads_exec_and_exit(self):
        page = model.PAGE
        world, done = self.world(
            model.Open(1, 3, "file", "/memfd:counter"), model.Map(1, 10 * page, 4, 3, 0, "rw"),
            model.Map(1, 20 * page, 3 * page, prot="rw"), model.Close(1, 3),
            model.Fork(1, 2), model.Fork(1, 3, share_memory=True), model.Fork(1, 4, thread=True),
            model.Unmap(2, 20 * page, page), model.Map(3, 30 * page, page),
            model.Unmap(4, 21 * page, page))
        # The mapping keeps what fd 3 was when it was made: closed, it still maps it.
        self.assertEqual(done[1]._replace(description=None),
                         model.Mapping(10 * page, 4, None, -1, 0, "rw"))
        self.assertEqual(done[1].description.name, "/memfd:counter")
        starts = {pid: sorted((m.start // page, m.end // page)
                              for m in world.process(pid).memory.mappings) for pid in (1, 2, 3)}
        # 2 has its copy, less the page it unmapped at 20; 3 (vfork) and 1 share one list,
        # its mapping at 30 and the hole the thread made at 21 in both.
        self.assertEqual(starts, {1: [(10, 11), (20, 21), (22, 23), (30, 31)],
                                  2: [(10, 11), (21, 23)],
                                  3: [(10, 11), (20, 21), (22, 23), (30, 31)]})
        self.assertEqual([(m.start // page, whole) for m, whole in done[7]], [(20, False)])
        world.apply(model.Exec(3, "true"))
        world.apply(model.End(2))
        self.assertEqual(world.process(3).memory.mappings, [])
        self.assertEqual(len(world.process(1).memory.mappings), 4)  # the vfork parent keeps its
        self.assertEqual(world.apply(model.Unmap(1, 0, 100 * page))[-1][1], True)
        self.assertEqual(world.process(1).memory.mappings, [])

    def test_who_held_a_description_once_its_holders_have_closed_it(self):
        # /w/a is opened by 1 as fd 3; what follows; then every descriptor of
        # it is closed. Who held it, as which fds, is kept (one holder's
        # compactly), and whether it was shared.
        channel = "UNIX-STREAM:[7]"
        cases = [
            ("one fd of one process", [model.Close(1, 3)], {1: {3}}, False),
            ("two fds of one process", [model.Dup(1, 3, 6), model.Close(1, 3), model.Close(1, 6)],
             {1: {3, 6}}, False),
            ("the same fd in parent and child", [model.Fork(1, 2), model.Close(2, 3),
                                                 model.Close(1, 3)], {1: {3}, 2: {3}}, True),
            ("passed while no descriptor refers to it, then received and closed",
             [model.Fork(1, 2), model.Close(2, 3), model.Send(1, channel, (3,)),
              model.Close(1, 3), model.Receive(2, channel, ((4, "file", "/w/a"),)),
              model.Close(2, 4)], {1: {3}, 2: {3, 4}}, True),
            ("closed by one, then by the other, then a dup of it closed again",
             [model.Fork(1, 2), model.Close(1, 3), model.Dup(2, 3, 5), model.Close(2, 3),
              model.Close(2, 5)], {1: {3}, 2: {3, 5}}, True),
        ]
        for name, events, ever, shared in cases:
            with self.subTest(name):
                world, _ = self.world(model.Open(1, 3, "file", "/w/a"))
                description = world.description(1, 3)
                for event in events:
                    world.apply(event)
                self.assertEqual(description.refs, 0)
                self.assertEqual(description.ever, ever)
                self.assertEqual(description.shared, shared)
                groups = {}
                for pid, fds in sorted(ever.items()):
                    groups.setdefault(tuple(sorted(fds)), []).append(pid)
                self.assertEqual(description.held(), groups)

    def test_munmap_meets_the_shared_mappings_its_range_has_a_page_of(self):
        # Made in this order: b at pages 20-21, a at 10-13 (of fd 3, from its
        # offset 0), c at 22. What each munmap met, in the order made, whole or
        # not; then what is left (page ranges; each piece of a keeps its offset).
        page = model.PAGE
        cases = [
            ("the middle of one", 11 * page, page, [("a", False)],
             [(10, 11), (12, 14), (20, 22), (22, 23)]),
            ("its first page", 10 * page, page, [("a", False)], [(11, 14), (20, 22), (22, 23)]),
            ("a byte of its last page", 13 * page, 1, [("a", False)],
             [(10, 13), (20, 22), (22, 23)]),
            ("one whole", 10 * page, 4 * page, [("a", True)], [(20, 22), (22, 23)]),
            ("several, in part and whole", 12 * page, 11 * page,
             [("b", True), ("a", False), ("c", True)], [(10, 12)]),
            ("none, between", 14 * page, 6 * page, [], [(10, 14), (20, 22), (22, 23)]),
            ("none, past the last", 23 * page, 10 * page, [], [(10, 14), (20, 22), (22, 23)]),
            ("all", 0, 100 * page, [("b", True), ("a", True), ("c", True)], []),
        ]
        for name, start, length, met, left in cases:
            with self.subTest(name):
                world, made = self.world(
                    model.Open(1, 3, "file", "/memfd:m"),
                    model.Map(1, 20 * page, 2 * page), model.Map(1, 10 * page, 4 * page, 3),
                    model.Map(1, 22 * page, 1))
                names = {made[1]: "b", made[2]: "a", made[3]: "c"}
                self.assertEqual(world.maps_shared(1, start, length), bool(met))
                unmapped = world.apply(model.Unmap(1, start, length))
                self.assertEqual([(names[m], whole) for m, whole in unmapped], met)
                mappings = world.process(1).memory.mappings
                self.assertEqual(sorted((m.start // page, m.end // page) for m in mappings), left)
                for piece in mappings:
                    if piece.description is not None:
                        self.assertEqual(piece.offset, piece.start - 10 * page)

    def test_shared_mappings_by_address_as_pages_say(self):
        # Random mmaps (some over others, as MAP_FIXED makes them) and munmaps of
        # 40 pages, against each page's mapping: what a munmap meets (each
        # mapping, or what is left of one, that has a page in its range; in the
        # order they were made, then by address) and what stays.
        page = model.PAGE
        for seed in range(6):
            with self.subTest(seed=seed):
                chance = random.Random(seed)
                world, _ = self.world()
                pages = {}  # page -> the number of the mmap that made what maps it
                made = 0
                for _ in range(300):
                    first = chance.randrange(40)
                    count = chance.randint(1, 8)
                    span = set(range(first, first + count))
                    pieces = runs_of(pages)
                    meeting = [(number, a, b) for number, a, b in pieces
                               if span & set(range(a, b))]
                    self.assertEqual(world.maps_shared(1, first * page, count * page - 1),
                                     bool(meeting))
                    if chance.random() < 0.5:
                        made += 1
                        world.apply(model.Map(1, first * page, count * page))
                        for number, a, b in meeting:  # ended wholly
                            for gone in range(a, b):
                                del pages[gone]
                        pages.update(dict.fromkeys(span, made))
                    else:
                        unmapped = world.apply(model.Unmap(1, first * page, count * page))
                        self.assertEqual(
                            [(m.start // page, m.end // page, whole) for m, whole in unmapped],
                            [(a, b, span >= set(range(a, b))) for _, a, b in sorted(meeting)])
                        for gone in span:
                            pages.pop(gone, None)
                    self.assertEqual(
                        sorted((m.start // page, m.end // page)
                               for m in world.process(1).memory.mappings),
                        [(a, b) for _, a, b in runs_of(pages)])

    def test_a_table_s_fd_numbers_follow_its_changes(self):
        world, _ = self.world(model.Open(1, 3, "file", "/w/a"), model.Open(1, 4, "file", "/w/b"),
                              model.Fork(1, 2), model.Fork(1, 3))
        numbers = world.process(2).fd_numbers()
        self.assertEqual(numbers, (0, 1, 2, 3, 4))
        self.assertIs(world.process(3).fd_numbers(), numbers)  # one table: worked out once
        for event in (model.Close(1, 3), model.Open(1, 7, "file", "/w/c"), model.Close(2, 0)):
            world.apply(event)
        self.assertEqual(world.process(1).fd_numbers(), (0, 1, 2, 4, 7))
        self.assertEqual(world.process(2).fd_numbers(), (1, 2, 3, 4))
        self.assertEqual(world.process(3).fd_numbers(), (0, 1, 2, 3, 4))
        # 3 alone has the first table now, and changes it in place.
        world.apply(model.Close(3, 4))
        self.assertEqual(world.process(3).fd_numbers(), (0, 1, 2, 3))
        world.apply(model.Open(3, 9, "file", "/w/d"))
        self.assertEqual(world.process(3).fd_numbers(), (0, 1, 2, 3, 9))

    def test_an_ended_process_keeps_how_it_ended_once_for_all_alike(self):
        # Thousands of children that exit 0 keep one record of it between
        # them, and nothing of the line that told it (its thread, its time).
        world, _ = self.world(model.Fork(1, 2), model.Fork(1, 3), model.Fork(1, 4))
        for pid, how in ((2, strace_text.Exit(2, code=0, ts=1.5)),
                         (3, strace_text.Exit(3, code=0, ts=2.5)),
                         (4, strace_text.Exit(4, signal="SIGKILL", core=True, ts=3.0))):
            world.apply(model.End(pid, how))
        ends = [world.processes[pid].ending for pid in (2, 3, 4)]
        self.assertIs(ends[0], ends[1])
        self.assertEqual(ends[0], model.Ending(code=0))
        self.assertEqual(ends[2], model.Ending(signal="SIGKILL", core=True))
        self.assertEqual(wording.exit_text(ends[2]), "killed by SIGKILL (core dumped)")

    def test_dup2_closes_what_it_replaces_and_exec_closes_cloexec(self):
        world, done = self.world(
            model.Open(1, 3, "file", "/w/a"), model.Open(1, 4, "file", "/w/b", cloexec=True),
            model.Dup(1, 3, 1), model.Close(1, 3), model.Exec(1, "cat"))
        self.assertEqual(done[2].description.name, "/dev/pts/0")  # what fd 1 was
        self.assertEqual([c.fd for c in done[4]], [4])
        self.assertEqual(sorted(world.process(1).fds), [0, 1, 2])
        self.assertEqual(world.description(1, 1).name, "/w/a")
        self.assertEqual(world.process(1).program, "cat")
        self.assertEqual(world.process(1).started_as, "sh")

    def test_a_pipe_read_takes_the_oldest_bytes_and_sees_the_last_writer_go(self):
        world, done = self.world(
            model.MakePipe(1, 3, 4, "pipe:[7]"), model.Fork(1, 2),
            model.Transfer(2, 4, 5, write=True, token="w1"),
            model.Transfer(2, 4, 3, write=True, token="w2"),
            model.Transfer(1, 3, 6, write=False), model.Close(2, 4), model.Close(1, 4))
        self.assertEqual(done[4].taken, (("w1", 5), ("w2", 1)))
        self.assertEqual(done[5].writers_left, 1)
        self.assertEqual(done[6].writers_left, 0)
        self.assertEqual(world.description(1, 3).end, "read")

    def test_threads_share_one_table_and_end_without_their_process(self):
        world, done = self.world(
            model.Fork(1, 5, thread=True), model.Open(5, 3, "file", "/w/x"), model.End(5),
            model.Fork(1, 6, thread=True), model.Exec(6, "echo"))
        process = world.process(1)
        self.assertIs(world.process(5), None)  # ended
        self.assertEqual(sorted(process.fds), [0, 1, 2, 3])  # opened by the thread
        self.assertIsNone(process.ending)
        self.assertEqual(process.threads, [1])
        self.assertEqual(len(world.processes), 1)

    def test_offsets_that_are_not_known_or_do_not_move(self):
        world, done = self.world(
            model.Open(1, 3, "file", "/w/log", append=True), model.Transfer(1, 3, 4, write=True),
            model.Open(1, 4, "file", "/w/data"), model.Transfer(1, 4, 1, write=True, at=9),
            model.Use(1, 7, "file", "/elsewhere"), model.Transfer(1, 7, 2, write=False))
        self.assertEqual(done[1].offset, "end")  # O_APPEND: at the end, wherever that is
        self.assertEqual(done[3].offset, 0)  # pwrite leaves it
        self.assertIsNone(done[5].offset)  # inherited from who knows where
        self.assertEqual(world.description(1, 7).origin, "unknown")

    def test_close_range_and_cloexec(self):
        world, done = self.world(
            model.Open(1, 3, "file", "/w/a"), model.Open(1, 4, "file", "/w/b"),
            model.CloseRange(1, 4, 2 ** 32, cloexec_only=True), model.SetCloexec(1, 3, True),
            model.Exec(1, "x"))
        self.assertEqual([c.fd for c in done[-1]], [3, 4])

    def test_a_child_shares_its_parents_table_until_either_changes_it(self):
        opens = [model.Open(1, fd, "file", f"/w/{fd}") for fd in range(3, 503)]
        world, done = self.world(*opens, model.Fork(1, 2), model.Fork(1, 3),
                                 model.Close(2, 3), model.Open(1, 600, "file", "/w/late"),
                                 model.End(2), model.Close(3, 4), model.End(3),
                                 model.Close(1, 4))
        first, closed = world.description(1, 3), done[len(opens) + 2]
        self.assertFalse(closed.last)  # the parent and the other child still hold it
        self.assertEqual(first.ever, {1: {3}, 2: {3}, 3: {3}})
        self.assertEqual(world.description(1, 600).ever, {1: {600}})  # opened after the forks
        self.assertEqual(sorted(world.process(1).fds), [fd for fd in range(503) if fd != 4] + [600])
        self.assertFalse(done[-3].last)  # 3 closed its copy of fd 4; the parent's is open
        self.assertTrue(done[-1].last)
        self.assertEqual(world.description(1, 5).refs, 1)

    def test_forks_share_one_set_of_descriptors_and_cost_alike(self):
        world, _ = self.world(*[model.Open(1, fd, "file", f"/w/{fd}") for fd in range(3, 5003)])
        for child in range(2, 302):
            world.apply(model.Fork(1, child))
        tables = {id(world.process(pid).table.fds) for pid in range(1, 302)}
        self.assertEqual(len(tables), 1)  # nobody changed anything: nothing was copied
        world.apply(model.Dup(7, 3, 1))
        self.assertEqual(world.description(7, 1).name, "/w/3")
        self.assertEqual(world.description(1, 1).name, "/dev/pts/0")  # the others' are theirs
        for child in range(2, 302):
            world.apply(model.End(child))
        self.assertEqual(world.description(1, 3).refs, 1)
        self.assertEqual(len(world.description(1, 3).ever), 301)

    def test_what_is_done_with_signals_at_fork_and_exec(self):
        world, done = self.world(model.Disposition(1, "SIGINT", "ignore"),
                           model.Disposition(1, "SIGUSR1", "handler", ("SA_RESTART",)),
                           model.Disposition(1, "SIGTERM", "handler"), model.Fork(1, 2),
                           model.Disposition(1, "SIGTERM", "default"), model.Exec(2, "ls"))
        self.assertEqual(world.processes[1].dispositions,
                         {"SIGINT": ("ignore", ()), "SIGUSR1": ("handler", ("SA_RESTART",)),
                          "SIGTERM": ("default", ())})
        # The child had both handlers and the ignored SIGINT; exec keeps only what is ignored.
        self.assertEqual(world.processes[2].dispositions, {"SIGINT": ("ignore", ())})
        self.assertEqual(done[4], ("handler", ()))  # what it did before
        self.assertEqual(world.apply(model.Disposition(2, "SIGINT", "default")), ("ignore", ()))

    def test_orphans_go_to_the_nearest_subreaper_alive_or_out_of_the_run(self):
        world, done = self.world(model.Subreaper(1), model.Fork(1, 2), model.Fork(2, 3),
                                 model.Fork(3, 4), model.Fork(2, 5), model.End(3),
                                 model.End(1), model.End(2))
        self.assertEqual([p.orphans for p in done[5:]], [((4, 1),), ((2, 0), (4, 0)), ((5, 0),)])
        self.assertEqual({pid: (world.processes[pid].parent, world.processes[pid].reaper)
                          for pid in (2, 4, 5)}, {2: (1, 0), 4: (3, 0), 5: (2, 0)})

    def test_a_pipe_s_write_end_closed_in_a_copy(self):
        world, done = self.world(model.MakePipe(1, 3, 4, "pipe:[9]"), model.Fork(1, 2),
                                 model.Close(1, 4), model.Close(2, 4))
        self.assertEqual((done[2].writers_left, done[3].writers_left), (1, 0))
        self.assertTrue(done[3].last)


class Interpret(unittest.TestCase):
    """The interpreter driven directly by calls: the facts of what each did."""

    def call(self, name, args, result, value=None, tid=1):
        return strace_text.Call(tid, name, args, result=result,
                                value=int(result) if value is None else value)

    def test_shared_mappings_from_the_probe_s_markers(self):
        def marker(tid, said):
            text = f"forklanes-probe {said}\\n"
            return (f'{tid} writev(-1, [{{iov_base="{text}", iov_len={len(said) + 17}}}], 1) = '
                    "-1 EBADF (Bad file descriptor)")
        lines = [
            '1 execve("./a", ["./a"], 0x7ffd0 /* 1 var */) = 0',
            marker(1, "loaded"),
            '1 memfd_create("c", MFD_CLOEXEC) = 3</memfd:c>(deleted)',
            marker(1, "mmap 0x7f0000001000 4 3 0 rw"),
            marker(1, "mmap 0x7f0000004000 8192 -1 0 r"),
            marker(1, "munmap 0x7f0000009000 4"),  # meets none of them: no row
            # strace's own mmap (traced by hand): not one the probe told of, and left out
            '1 mmap(NULL, 4096, PROT_READ, MAP_SHARED, 3</memfd:c>, 0) = 0x7f0000002000',
            "1 clone(child_stack=NULL, flags=CLONE_CHILD_CLEARTID|CLONE_CHILD_SETTID|SIGCHLD, "
            "child_tidptr=0x7f0) = 2",
            marker(2, "munmap 0x7f0000001000 4"),
            marker(2, "munmap 0x7f0000005000 4096"),
            "2 exit_group(0) = ?", "2 +++ exited with 0 +++",
            marker(1, "munmap 0x7f0000001000 4096"),
            "1 exit_group(0) = ?", "1 +++ exited with 0 +++"]
        rows, _, reader = lay_out(lines)
        self.assertEqual(reader.not_understood, 0)
        said = [(row.pid, whole(row)) for row in rows if row.call in ("mmap", "munmap")]
        self.assertEqual(said, [
            (1, "mmap MAP_SHARED memfd:c (fd 3), 4 bytes → 0x7f0000001000"),
            (1, "mmap MAP_SHARED anonymous, 8192 bytes → 0x7f0000004000"),
            (2, "munmap 0x7f0000001000, 4 bytes → 0 (shared: memfd:c)"),
            (2, "munmap 0x7f0000005000, 4096 bytes → 0 (shared: part of anonymous memory)"),
            (1, "munmap 0x7f0000001000, 4096 bytes → 0 (shared: memfd:c)")])
        fork = next(row for row in rows if row.child)
        self.assertEqual(whole_child(fork), "pid 2: fds 0-3 inherited (shares 2 mappings)")
        self.assertEqual(fork.sig[0], ("shares", 2))  # a fact the folds compare children by
        mapped = [row for row in rows if row.call == "mmap"]
        self.assertEqual([row.value for row in mapped], [0x7f0000001000, 0x7f0000004000])
        self.assertNotIn(0x7f0000001000, mapped[0].sig)  # an address is no fact of two runs
        self.assertEqual([d.name for d in mapped[0].touched], ["/memfd:c"])

    def test_a_program_runs_with_the_probe_though_start_up_came_before_its_word(self):
        # ls's libselinux reads /proc/filesystems as it is loaded, before the
        # probe says "loaded": ls has the probe all the same. ./p, whose own
        # write comes first, has not. (Each runs in place of sh, to keep it short.)
        def loaded(tid):
            return (f'{tid} writev(-1, [{{iov_base="forklanes-probe loaded\\n", iov_len=23}}], 1)'
                    " = -1 EBADF (Bad file descriptor)")
        lines = ['1 execve("/bin/sh", ["sh", "-c", "ls; ./p"], 0x7ffd0 /* 1 var */) = 0', loaded(1),
                 '1 execve("/usr/bin/ls", ["ls"], 0x7ffd0 /* 1 var */) = 0',
                 '1 openat(AT_FDCWD</tmp>, "/proc/filesystems", O_RDONLY|O_CLOEXEC) = '
                 '3</proc/filesystems>',
                 '1 read(3</proc/filesystems>, "nodev\\tsysfs\\n", 1024) = 12',
                 '1 read(3</proc/filesystems>, "", 1024) = 0', "1 close(3</proc/filesystems>) = 0",
                 loaded(1), '1 write(1</dev/null>, "a\\n", 2) = 2',
                 '1 execve("./p", ["./p"], 0x7ffd0 /* 1 var */) = 0',
                 '1 write(1</dev/null>, "b\\n", 2) = 2',
                 "1 exit_group(0) = ?", "1 +++ exited with 0 +++"]
        run, reader = read_trace(lines)
        self.assertEqual(reader.not_understood, 0)
        self.assertEqual([program for program, _ in run.orderer.buffers.unseen], ["p"])

    def test_nothing_of_an_ended_process_is_kept_for_its_buffers(self):
        # A child that starts with a copy of stdout's buffer, and one that
        # execs and does something of its own without the probe's word: each
        # ends, by a signal or by _exit, and nothing of either stays.
        loaded = ('writev(-1, [{iov_base="forklanes-probe loaded\\n", iov_len=23}], 1) = -1 '
                  'EBADF (Bad file descriptor)')
        held = ('writev(-1, [{iov_base="forklanes-probe fork stdout 2\\n", iov_len=30}, '
                '{iov_base="hi", iov_len=2}], 2) = -1 EBADF (Bad file descriptor)')
        for end in ("101 +++ killed by SIGKILL +++",
                    "101 exit_group(0) = ?\n101 +++ exited with 0 +++"):
            for execs in (False, True):
                with self.subTest(end=end, execs=execs):
                    child = ['101 execve("/bin/q", ["q"], 0x1 /* 1 var */) = 0',
                             '101 write(2</dev/null>, "x", 1) = 1'] if execs else []
                    lines = trace(f"100 {loaded}", f"100 {held}", "100 " + FORK.format(101),
                                  *child, *end.split("\n"),
                                  "100 wait4(-1, " + EXITED.format(101), *ended(100))
                    run, reader = read_trace(lines)
                    self.assertEqual(reader.not_understood, 0)
                    buffers = run.orderer.buffers
                    self.assertEqual((buffers.copied, buffers.carrying, buffers.started),
                                     ({}, set(), {}))

    def test_a_pipe_its_fork_and_its_last_write_end(self):
        interpreter = interpret.Interpreter()
        interpreter.begin(1, {0: ("terminal", "/dev/pts/0", None, False, None, None)})
        made = interpreter.effect(self.call("pipe2", ["[3<pipe:[7]>, 4<pipe:[7]>]", "0"], "0"))
        pipe, read_end, write_end = made.pipe
        self.assertEqual((pipe.number, read_end, write_end), (1, 3, 4))
        interpreter.forked(self.call("clone", ["child_stack=NULL"], "2"), False, False)
        first = interpreter.effect(self.call("close", ["4<pipe:[7]>"], "0"))
        last = interpreter.effect(self.call("close", ["4<pipe:[7]>"], "0", tid=2))
        self.assertEqual((first.closed.writers_left, last.closed.writers_left), (1, 0))
        self.assertTrue(last.closed.last)
        status = "[{WIFEXITED(s) && WEXITSTATUS(s) == 3}]"
        interpreter.end(strace_text.Exit(2, code=3))
        waited = interpreter.effect(self.call("wait4", ["-1", status, "0", "NULL"], "2"))
        self.assertEqual(waited.reaped, 2)
        self.assertEqual(waited.wait[1], ("exited", "3", False))
        none = interpreter.effect(self.call("wait4", ["-1", "NULL", "WNOHANG", "NULL"], "0"))
        self.assertEqual((none.reaped, none.wait[0]), (None, 0))

    def test_reads_and_writes_move_what_they_touch(self):
        interpreter = interpret.Interpreter()
        interpreter.begin(1)
        opened = interpreter.effect(self.call("openat", ["AT_FDCWD</w>", '"f"', "O_RDWR"],
                                              "3</w/f>", 3))
        self.assertEqual(opened.opened[0], 3)
        wrote = interpreter.effect(self.call("write", ["3</w/f>", '"abc"', "3"], "3"), token=1)
        read = interpreter.effect(self.call("read", ["3</w/f>", '""', "10"], "0"), token=2)
        self.assertEqual([wrote.offsets[0][1], read.offsets[0][1]], [3, 3])
        self.assertTrue(read.end_of_file)
        self.assertEqual(interpreter.touched, [opened.opened[1]])


class Layers(unittest.TestCase):
    """The package's modules import one way: strace's text and the model know
    nothing of each other or of what is above them; drawing knows the orderer,
    not strace's text."""

    ALLOWED = {"strace_text": set(), "model": set(), "calls": set(),
               "startup": {"calls", "strace_text"}, "rows": {"strace_text"},
               "interpret": {"calls", "model", "strace_text"},
               "wording": {"calls", "rows", "strace_text"},
               "buffers": set(),
               "order": {"buffers", "calls", "interpret", "rows", "startup", "strace_text",
                         "wording"},
               "fold": {"rows", "wording"}, "lanes": {"rows"}, "legend": {"rows", "wording"},
               "tables": {"calls", "order", "rows", "wording"},
               "timeline": {"fold", "lanes", "legend", "model", "order", "rows", "strace_text",
                            "tables"},
               "libc": set(), "watch": {"libc"},
               "cells": {"rows"}, "tablewords": {"cells"},
               "text": {"cells", "lanes", "rows", "tablewords"},
               "html": {"cells", "lanes", "legend", "tablewords"},
               "chrome": {"rows"}, "notes": {"calls", "strace_text"},
               "outputs": {"chrome", "html", "rows", "strace_text", "tablewords", "text"}}

    def test_imports_run_one_way(self):
        package = os.path.join(ROOT, "forklanes", "forklanes")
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


class Pinned(unittest.TestCase):
    """Every recorded trace drawn whole, against its expected file
    (tests/forklanes/repin rewrites them when a change is meant)."""

    def test_whole_drawings(self):
        for case in pinned.CASES:
            with self.subTest(case=case):
                with open(pinned.expected_path(*case), encoding="utf-8") as file:
                    expected = file.read()
                self.assertEqual(pinned.render(*case), expected)

    def test_each_lesson_is_a_fact_of_its_rows(self):
        for name, lesson, times in pinned.LESSONS:
            with self.subTest(fixture=name, lesson=lesson):
                said = [said for row in rows_of_fixture(name) for said in lessons_of(row)]
                self.assertEqual(said.count(lesson), times)

    def test_every_lesson_is_drawn_whole(self):
        # Each pinned drawing (each lesson's fixture at 60 and 80 columns among
        # them): every lesson of every row, as many times as rows say it,
        # whole, on its row or on lines of its own; every line in the width.
        for name, width, show_all in pinned.CASES:
            with self.subTest(fixture=name, width=width, all=show_all):
                run = pinned.drawing_of(name, show_all)
                said = collections.Counter(lesson for row in run.rows
                                           for lesson in lessons_of(row))
                text = drawing_text.draw(run, width)
                self.assertLessEqual(max(map(cells.cols, text.splitlines())), width)
                drawn = pinned.flat(text)
                for lesson, times in said.items():
                    self.assertGreaterEqual(drawn.count(lesson.replace(" ", "")), times, lesson)
        self.assertTrue(any(lessons_of(row) for row in rows_of_fixture("buffers_long")))

    def test_the_rows_surveyed_as_they_come_draw_as_when_surveyed_after(self):
        # The command surveys the rows as the folds hand them on; a drawing
        # given no survey makes it itself. Both must draw the same at any
        # width, in colour or not, page too.
        for name in pinned.FIXTURES:
            after = pinned.drawing_of(name, surveyed=False)
            made = pinned.drawing_of(name)
            self.assertIsNotNone(made.survey)
            for colour, width in itertools.product((False, True), (40, 60, 100, 150)):
                with self.subTest(fixture=name, colour=colour, width=width):
                    self.assertEqual(drawing_text.draw(made, width, colour),
                                     drawing_text.draw(after, width, colour))
            self.assertEqual(html.render(made, [name]), html.render(after, [name]))
        # A process first seen at a call of its own takes the first lane, a
        # zombie's: its row follows its lane's new heading.
        lines = ['100 execve("./p", ["./p"], 0x7ffd00000000 /* 1 var */) = 0', *ended(100),
                 '200 write(1</dev/pts/0>, "x", 1) = 1', *ended(200)]
        made = [drawing_text.draw(pinned.drawing_of_lines(lines, surveyed=surveyed), 80)
                for surveyed in (True, False)]
        self.assertIn("╴pid 200 ?\nwrite fd 1 terminal", made[0])
        self.assertEqual(made[0], made[1])

    def test_offsets_are_named_from_where_the_run_ends_as_when_surveyed_after(self):
        # The offset column's words are made as the rows come. A file is named
        # from the first process's working directory as the run ends: here it
        # moves into sub/ after the reads of a.txt (rows enough that the
        # first are made before it moves), so "sub/a.txt" reads "a.txt".
        sizes = range(1, 9)  # each read another count: no run to fold
        lines = ['100  execve("/bin/prog", ["prog"], 0x7ffc /* 1 var */) = 0',
                 '100  openat(AT_FDCWD</w>, "sub/a.txt", O_RDONLY) = 3</w/sub/a.txt>'] + [
            f'100  read(3</w/sub/a.txt>, "{"x" * size}", {size}) = {size}' for size in sizes] + [
            '100  openat(AT_FDCWD</w/sub>, "b.txt", O_RDONLY) = 4</w/sub/b.txt>',
            '100  read(4</w/sub/b.txt>, "xy", 2) = 2',
            '100  exit_group(0)                     = ?',
            '100  +++ exited with 0 +++']
        drawings = [drawing_text.draw(pinned.drawing_of_lines(lines, surveyed=surveyed, cwd="/w"),
                                      100) for surveyed in (True, False)]
        self.assertEqual(drawings[0], drawings[1])
        offsets = [line.rsplit("  ", 1)[-1] for line in drawings[0].splitlines()
                   if line.startswith("read ")]
        ends = itertools.accumulate(sizes)
        self.assertEqual(offsets, [f"a.txt {end}" for end in ends] + ["b.txt 2"])

    def test_every_line_fits_any_width(self):
        for name in pinned.FIXTURES:
            drawing = pinned.drawing_of(name)
            for width in (40, 52, 70, 100, 150):
                with self.subTest(fixture=name, width=width):
                    lines = drawing_text.draw(drawing, width).splitlines()
                    self.assertLessEqual(max(map(len, lines)), width)
        self.assertLessEqual(max(map(len, drawing_text.draw(drawing, 10).splitlines())), 40)


class Truth(unittest.TestCase):
    """What the timeline says of programs nobody here wrote, as strace -f -yy
    of the same run says it."""

    def test_fork_demo_one_offset_for_both_processes(self):
        rows = rows_of_fixture("fork_demo")
        self.assertEqual([v for row in rows for d, v in row.offsets], [0, 12, 0, 12])
        fork = next(row for row in rows if row.kind == "fork")
        self.assertEqual(whole_child(fork), f"pid {fork.child[0]}: fds 0-3 inherited")
        wait = next(row for row in rows if row.reaped)
        self.assertEqual(whole(wait), f"… wait4 → {fork.child[0]} exited 0")
        # The parent is blocked in its wait while the child works.
        between = rows[rows.index(fork) + 2:rows.index(wait)]
        self.assertTrue(between and all(row.blocked == (fork.pid,) for row in between))

    def test_a_pipe_made_by_hand(self):
        rows = rows_of_fixture("pipe_exec")
        said = texts(rows)
        root = rows[0].pid
        self.assertIn("pipe2 → pipe#1: fd 3 (r), fd 4 (w)", said)
        forks = [row for row in rows if row.kind == "fork" and row.child]
        self.assertEqual([whole_child(row).split(": ")[1] for row in forks],
                         ["fds 0-4 inherited"] * 2)
        writer, reader = (row.child[0] for row in forks)
        # The writer's dup2 closes the fd 1 it had (the output file) to put the pipe there.
        self.assertIn("dup2 fd 4 pipe#1(w) onto fd 1 …", texts(rows, writer))
        self.assertIn("… dup2 → fd 1 (closes fd 1 .out)", texts(rows, writer))
        # One row for each PATH search, naming the program found.
        execs = [t for t in said if t.startswith("execve")]
        self.assertEqual(len(execs), 3, execs)
        self.assertRegex(execs[1] + execs[2], r"\(PATH: \d+ not found, then /usr/bin/(ls|wc)\)")
        self.assertTrue(any(t.endswith("→ 0, end of file") for t in texts(rows, reader)))
        self.assertIn(root, {row.pid for row in rows if row.reaped})

    def test_threads_are_not_children(self):
        rows = rows_of_fixture("threads")
        self.assertEqual({row.pid for row in rows}, {rows[0].pid})
        self.assertFalse([row for row in rows if row.child])
        first, second = (int(t.split()[-1]) for t in texts(rows) if " → thread " in t)
        self.assertEqual([whole(row) for row in rows if row.kind == "thread"],
                         [f"thread (clone3) → thread {first}", f"thread {first} ends",
                          f"thread (clone3) → thread {second}", f"thread {second} ends"])
        writes = [row for row in rows if "write" in whole(row)]
        self.assertEqual([row.tid is not None for row in writes], [True, True, False])
        self.assertEqual([row.kind for row in rows].count("exit"), 1)

    def test_an_exec_from_a_thread(self):
        said = texts(rows_of_fixture("thread_exec"))
        self.assertTrue(any(re.fullmatch(r'execve /bin/echo "the thread ran echo" by thread '
                                         r'\d+ → now echo', t) for t in said), said)
        self.assertEqual(said[-1], "exit 0")

    def test_signals_name_their_sender(self):
        rows = rows_of_fixture("signals")
        root = rows[0].pid
        said = texts(rows)
        # Both end as their parent does other things: zombies until it waits.
        zombie = rf" \(a zombie until {root} waits for it\)"
        self.assertTrue(any(re.fullmatch(rf"killed by SIGTERM from {root}{zombie}", t)
                            for t in said))
        self.assertTrue(any(re.fullmatch(rf"killed by SIGSEGV from itself{zombie}", t)
                            for t in said))
        self.assertTrue(any(re.fullmatch(rf"signal SIGUSR1 arrives from {root}", t)
                            for t in said))
        kills = [t for t in texts(rows, root) if t.startswith("kill ")]
        self.assertEqual(len(kills), 2)
        self.assertTrue(any(t.endswith("killed by SIGTERM") for t in texts(rows, root)))

    def test_a_fault_says_its_cause(self):
        # As strace has it: si_code=SEGV_MAPERR, si_addr=NULL; FPE_INTDIV...
        rows = rows_of_fixture("faults")
        ends = [whole(row) for row in rows if row.kind == "exit" and row.pid != rows[0].pid]
        self.assertEqual(len(ends), 5, ends)
        for said, expected in zip(ends, [
                r"killed by SIGSEGV \(address 0: not mapped\)",
                r"killed by SIGFPE \(integer divide by zero\)",
                r"killed by SIGBUS \(address 0x7f[0-9a-f]+: past the end of the file mapped\)",
                r"killed by SIGILL \(illegal operand\)",
                r"killed by SIGSEGV \(address 0x5[0-9a-f]+: access not permitted\)"]):
            self.assertRegex(said, "^" + expected + "$")
        # The parent's waits say how each ended, and no more.
        self.assertEqual([whole(row).split(" ", 4)[-1] for row in rows if row.reaped],
                         ["killed by SIGSEGV", "killed by SIGFPE", "killed by SIGBUS",
                          "killed by SIGILL", "killed by SIGSEGV"])

    def test_waiting_on_a_pipe_in_every_way(self):
        # strace: pselect6(4, [3<pipe:[..]>], ..., {tv_sec=0, tv_nsec=1000000}, NULL) = 0
        # (Timeout); poll(...) = 1 ([{fd=3, revents=POLLIN}]); epoll_wait(...) = 1 with
        # data={u32=3, u64=3}, as epoll_ctl gave it for fd 3; ppoll(...) revents=POLLHUP.
        rows = rows_of_fixture("waiting")
        parent, child = rows[0].pid, next(row.child[0] for row in rows if row.child)
        said = texts(rows, parent)
        for head, result in [
                ("pselect6 fd 3 pipe#1(r) to read, up to 1 ms", "0, timed out"),
                ("poll fd 3 pipe#1(r) to read, up to 5 s", "1: fd 3 readable"),
                ("epoll_ctl fd 4 [eventpoll]: add fd 3 pipe#1(r) to read", "0"),
                ("epoll_wait fd 4 [eventpoll] (fd 3)", "1: fd 3 pipe#1(r) readable"),
                ("pselect6 fd 3 pipe#1(r) to read, up to 5 s", "1: fd 3 readable"),
                ("ppoll fd 3 pipe#1(r) to read, up to 5 s",
                 "1: fd 3 hung up (no write end is open)")]:
            # Whole, or in two pieces where the child did something in between.
            name = head.split()[0]
            self.assertTrue(f"{head} → {result}" in said or
                            f"{head} …" in said and f"… {name} → {result}" in said,
                            (head, result, said))
        # While the child writes, the parent is inside its wait, not in a read.
        for row in rows:
            if row.pid == child and row.call == "write":
                self.assertEqual(row.blocked, (parent,))
                before = [r for r in rows[:rows.index(row)] if r.pid == parent][-1]
                self.assertIn(before.call, ("poll", "ppoll", "pselect6", "epoll_wait"))
                self.assertEqual(before.kind, "start")
        # The pipe each wait names is the one the reads take the child's bytes from.
        polls = [row for row in rows if row.call in ("poll", "ppoll", "pselect6")]
        reads = [row for row in rows if row.call == "read"]
        self.assertEqual({d for row in polls + reads for d in row.touched}, {reads[0].touched[0]})

    def test_what_a_process_does_with_a_signal(self):
        # strace: rt_sigaction(SIGINT, {sa_handler=SIG_IGN, ..., sa_flags=SA_RESTORER|
        # SA_RESTART...}, {sa_handler=SIG_DFL...}) = 0; --- SIGINT {si_code=SI_TKILL...} ---
        # and the program goes on; the child's execve, then its SIGINT from the parent.
        rows = rows_of_fixture("dispositions")
        parent = rows[0].pid
        fork = next(row for row in rows if row.child)
        child = fork.child[0]
        mine = texts(rows, parent)
        for expected in ["rt_sigaction SIGINT: ignored → 0 (was the default)",
                         "rt_sigaction SIGUSR1: a handler (SA_RESTART) → 0",
                         "signal SIGINT arrives from itself, ignored",
                         "signal SIGUSR1 arrives from itself (its handler runs)",
                         "rt_sigaction SIGINT: the default → 0 (was ignored)"]:
            self.assertIn(expected, mine)
        self.assertEqual(whole_child(fork),
                         f"pid {child}: fds 0-4 inherited; SIGINT ignored, SIGUSR1 handled")
        theirs = texts(rows, child)
        self.assertIn("execve ./dispositions child → now dispositions (SIGUSR1: default again; "
                      "SIGINT: still ignored)", theirs)
        self.assertIn(f"signal SIGINT arrives from {parent}, ignored", theirs)
        self.assertEqual(theirs[-1], f"killed by SIGUSR1 from {parent}")

    def test_an_ignored_signal_leaves_the_call_it_stopped_to_go_on(self):
        # strace: poll(NULL, 0, 400) = ? ERESTART_RESTARTBLOCK; --- SIGINT {si_pid=child} ---;
        # restart_syscall(<... resuming interrupted poll ...>) = ? ERESTART_RESTARTBLOCK
        # (SIGCHLD came too); restart_syscall(<... resuming interrupted restart_syscall ...>) = 0.
        rows = rows_of_fixture("interrupted")
        parent, child = rows[0].pid, next(row.child[0] for row in rows if row.child)
        self.assertEqual(texts(rows, parent)[3:7], [
            "poll of no fd, up to 400 ms …", f"signal SIGINT arrives from {child}, ignored",
            f"signal SIGCHLD arrives: its child {child} ended or stopped",
            "… poll → 0, timed out"])
        poll = next(row for row in rows if whole(row).startswith("… poll"))
        self.assertEqual((poll.call, poll.value, poll.errno), ("poll", 0, None))
        self.assertEqual(strace_text.Reader().feed(
            "7  poll(NULL, 0, 400) = ? ERESTART_RESTARTBLOCK (Interrupted by signal)").errno,
            "ERESTART_RESTARTBLOCK")

    def test_an_interpreter_s_own_dispositions_fold_with_its_start_up(self):
        # python3 sets SIGPIPE and SIGXFSZ ignored and a handler for SIGINT as it starts,
        # asking of every other signal first (rt_sigaction(SIGRT_1, NULL, {...}...)).
        rows = rows_of_fixture("python_sigint")
        said = texts(rows)
        kill = next(i for i, t in enumerate(said) if t.startswith("kill "))
        self.assertFalse([t for t in said[:kill] if t.startswith("rt_sigaction")])
        self.assertIn("signals", next(row for row in rows if row.kind == "startup").sig[2])
        self.assertEqual(said[kill + 1], "signal SIGINT arrives from itself (its handler runs)")
        # On KeyboardInterrupt it puts the default back and ends by the signal itself.
        self.assertIn("rt_sigaction SIGINT: the default → 0 (was a handler)", said)
        self.assertEqual(said[-1], "killed by SIGINT from itself")
        every = texts(rows_of_fixture("python_sigint", True))
        self.assertIn("rt_sigaction SIGPIPE: ignored → 0 (was the default)", every)

    def test_a_handler_s_calls_are_told_from_the_program_s(self):
        # strace: --- SIGCHLD {si_code=CLD_EXITED, si_pid=...} ---, wait4(-1, NULL, WNOHANG,
        # NULL) = pid, wait4(...) = 0, rt_sigreturn({mask=[CHLD]}) = -1 EINTR.
        rows = rows_of_fixture("handler")
        root = rows[0].pid
        mine = [row for row in rows if row.pid == root]
        inside, handlers = None, []
        for row in mine:
            if row.kind == "signal" and row.signal[1] == "SIGCHLD":
                self.assertIsNone(inside)
                self.assertEqual(row.lessons, ("its handler runs",))
                inside = []
            elif row.call == "rt_sigreturn":
                self.assertEqual(whole(row), "rt_sigreturn (back from the SIGCHLD handler)")
                handlers.append(inside)
                inside = None
            elif inside is not None:
                self.assertEqual(row.handler, "SIGCHLD")
                self.assertTrue(whole(row).startswith("» "), whole(row))
                inside.append(whole(row)[2:])
            else:
                self.assertIsNone(row.handler)
                self.assertFalse(whole(row).startswith("»"), whole(row))
        children = [row.child[0] for row in rows if row.child]
        self.assertEqual(handlers, [[f"wait4 → {children[0]} exited 0", "wait4 → 0, none has ended"],
                                    [f"wait4 → {children[1]} exited 1",
                                     "wait4 → ECHILD No child processes"]])
        self.assertEqual([row.reaped for row in mine if row.reaped], children)
        # The program's own writes are not the handler's.
        self.assertEqual(len([row for row in mine if row.call == "write" and not row.handler]), 3)
        text = pinned.render("handler", 100)
        self.assertIn("» a call made by a signal's handler", text)

    def test_orphans_and_zombies(self):
        # strace: the grandchild's getppid() = 1 after its parent's +++ exited +++; with
        # prctl(PR_SET_CHILD_SUBREAPER, 1) first, getppid() = the program's own pid, and its
        # wait4(-1, ...) reaps the grandchild. The program waits 0.1 s before each wait4.
        rows = rows_of_fixture("orphans")
        root = rows[0].pid
        forks = [row.child[0] for row in rows if row.child]
        middle1, grand1, middle2, grand2 = forks
        self.assertEqual([whole(row) for row in rows if row.pid == grand1 and
                          (row.kind in ("orphan", "exit") or row.call == "getppid")],
                         [f"re-parented to init or an outer subreaper: its parent {middle1} "
                          "has ended", f"getppid → 1 (re-parented to init (pid 1): {middle1} has "
                          "ended)",
                          "exit 0"])
        theirs = texts(rows, grand2)
        self.assertIn(f"re-parented to {root}, a subreaper: its parent {middle2} has ended",
                      theirs)
        self.assertIn(f"getppid → {root} (re-parented to {root}, a subreaper: {middle2} has "
                      "ended)", theirs)
        self.assertEqual(theirs[-1], f"exit 0 (a zombie until {root} waits for it)")
        # Each re-parenting comes right after the parent's end.
        for middle, grand in ((middle1, grand1), (middle2, grand2)):
            end = next(i for i, row in enumerate(rows) if row.pid == middle and row.kind == "exit")
            self.assertEqual((rows[end + 1].pid, rows[end + 1].kind), (grand, "orphan"))
            self.assertEqual(whole(rows[end]), f"exit 0 (a zombie until {root} waits for it)")
        waits = [row for row in rows if row.reaped]
        self.assertEqual([row.reaped for row in waits], [middle1, middle2, grand2])
        for row in waits:
            self.assertRegex(whole(row), r"exited 0 \(a zombie for 0\.1\d s\)$")
        # A child its parent waits for as it ends is no zombie to speak of.
        self.assertFalse([t for t in texts(rows_of_fixture("fork_demo")) if "zombie" in t])

    def test_shared_memory_by_its_descriptors(self):
        # strace: memfd_create("counter", MFD_CLOEXEC) = 3</memfd:counter (deleted)>;
        # openat(AT_FDCWD, "/dev/shm/lesson", O_RDWR|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, 0600)
        # = 4</dev/shm/lesson>. Their mmaps are not traced (what that costs: the README):
        # the probe tells of them (recorded with it).
        rows = rows_of_fixture("shared_memory")
        said = texts(rows)
        self.assertIn('memfd_create "counter" MFD_CLOEXEC → fd 3 (memory of its own, by no '
                      "file's name)", said)
        self.assertIn('openat "/dev/shm/lesson" O_RDWR|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC → '
                      "fd 4 (POSIX shared memory)", said)
        fork = next(row for row in rows if row.child)
        self.assertEqual(whole_child(fork),
                         f"pid {fork.child[0]}: fds 0-3 inherited (shares 3 mappings)")
        maps = [whole(row) for row in rows if row.call == "mmap"]
        self.assertEqual([re.sub("0x[0-9a-f]+", "ADDR", t) for t in maps],
                         ["mmap MAP_SHARED anonymous, 4 bytes → ADDR",
                          "mmap MAP_SHARED memfd:counter (fd 3), 4 bytes → ADDR",
                          "mmap MAP_SHARED /dev/shm/lesson (fd 4), 4 bytes → ADDR"])
        unmap = next(row for row in rows if row.call == "munmap")
        anonymous = maps[0].split(" → ")[1]  # its address: the one munmap names
        self.assertEqual(whole(unmap),
                         f"munmap {anonymous}, 4 bytes → 0 (shared: anonymous memory)")
        memfd = next(d for row in rows for d in row.touched if d.name.startswith("/memfd:"))
        self.assertEqual(memfd.ever, {rows[0].pid: {3}, fork.child[0]: {3}})
        self.assertEqual(strace_text.target_of("/dev/shm/lesson"),
                         strace_text.Target("file", "/dev/shm/lesson"))

    def test_every_way_of_making_and_closing_descriptors(self):
        rows = rows_of_fixture("descriptors")
        said = texts(rows)
        for expected in ["socketpair AF_UNIX SOCK_STREAM → fds 3 4: socket#1 and socket#2, a pair",
                         "fcntl fd 5 log.txt F_DUPFD, 10 → fd 10",
                         "fcntl fd 6 data.txt F_DUPFD_CLOEXEC, 20 → fd 20",
                         "dup3 fd 6 data.txt onto fd 30 O_CLOEXEC → fd 30",
                         "close_range fds 3-4 → 0 (closes fds 3 4)",
                         "pwrite64 fd 6 data.txt, 1 at 0 → 1"]:
            self.assertTrue(any(t.startswith(expected) for t in said), (expected, said))
        fork = next(row for row in rows if row.child)
        self.assertEqual(whole_child(fork).split(": ")[1], "fds 0-2 5 6 10 20 30 inherited")
        self.assertTrue(any(t.endswith("now ls (closes fds 20 30, close-on-exec)")
                            for t in said), said)
        moved = {d.name.rsplit("/", 1)[1]: [] for row in rows for d, _ in row.offsets}
        for row in rows:
            for d, v in row.offsets:
                moved[d.name.rsplit("/", 1)[1]].append(v)
        self.assertEqual(moved["log.txt"], [0, "end", "end"])
        self.assertEqual(moved["data.txt"], [0, 7, 0, 4])  # pwrite and pread leave it

    def test_start_up_is_folded_and_all_shows_it(self):
        folded, every = rows_of_fixture("subprocess"), rows_of_fixture("subprocess", True)
        self.assertFalse([t for t in texts(folded) if "python3.11/" in t or ".pyc" in t])
        self.assertTrue([t for t in texts(every) if "python3.11/" in t])
        self.assertLess(len(folded), len(every) / 4)
        startup = [row for row in folded if row.kind == "startup"]
        self.assertGreater(sum(len(row.seen) for row in startup), 200)  # each call kept

    def test_bytes_copied_by_the_kernel_move_both_offsets(self):
        rows = rows_of_fixture("cat_to_file")
        copies = [row for row in rows if whole(row).startswith("copy_file_range")]
        self.assertEqual([[v for _, v in row.offsets] for row in copies],
                         [[6, 6], [6, 6], [6, 12], [6, 12]])

    def test_names_as_the_user_wrote_them(self):
        said = "\n".join(texts(rows_of_fixture("names")))
        self.assertIn('openat "файл.txt" O_RDONLY → fd 3', said)
        self.assertIn('openat "a<b>.txt" O_RDONLY → fd 3', said)
        self.assertNotIn("\\3", said)
        self.assertNotIn("None", said)

    def test_a_lane_is_titled_with_every_program_it_ran(self):
        drawing = pinned.drawing_of("shell_pipeline")
        text = drawing_text.draw(drawing, 150)
        self.assertRegex(text.splitlines()[0],
                         r"^pid \d+ sh +pid \d+ sh → ls, child of \d+ +pid \d+ sh → wc, child of")
        self.assertRegex(text, r"execve /usr/bin/ls / → now ls")
        # Cut, the parent goes first, then the programs before the last.
        pid = next(p for p, process in drawing.model.processes.items()
                   if process.parent is not None)
        title = lanes.heading(pid, drawing.model.processes[pid], ["sh", "env", "ls"])
        for width, expected in ((40, f"pid {pid} sh → env → ls, child of "),
                                (25, f"pid {pid} sh → env → ls"), (21, f"pid {pid} sh → … → ls"),
                                (19, f"pid {pid} … → ls"), (14, f"pid {pid} ls")):
            with self.subTest(width=width):
                self.assertTrue("".join(t for t, _ in cells.fit(title, width))
                                .startswith(expected))

    def test_a_fifo_is_a_pipe_with_a_name(self):
        rows = rows_of_fixture("named_pipe")
        said = texts(rows)
        self.assertIn('mknodat "channel" S_IFIFO|0600 → 0, a FIFO', said)
        self.assertTrue(any(t.startswith("write fd 3 channel(w), 17") for t in said))
        self.assertTrue(any(t.startswith("read fd 3 channel(r), 64 → 0, end of file")
                            for t in said))
        self.assertFalse([d for row in rows for d, _ in row.offsets if "channel" in d.name])

    def test_a_descriptor_passed_over_a_socket(self):
        rows = rows_of_fixture("pass_fd")
        self.assertTrue(any("sends fd 4" in t for t in texts(rows)))
        self.assertTrue(any("receives fd 3 (the sender's open file descriptions)" in t
                            for t in texts(rows)))
        # The child writes through the parent's description: its offset goes on from 10.
        self.assertEqual([v for row in rows for d, v in row.offsets], [0, 10, 25])

    def test_stopped_and_continued(self):
        said = texts(rows_of_fixture("stop_continue"))
        for expected in ("stopped by SIGSTOP", "… waitid → {child} stopped by SIGSTOP",
                         "waitid {child} → {child} continued", "… waitid → {child} exited 8"):
            child = next(t.split()[-1] for t in said if t.startswith("fork"))
            self.assertIn(expected.format(child=child), said)

    def test_a_write_with_no_reader(self):
        said = texts(rows_of_fixture("sigpipe"))
        self.assertTrue(any(t.endswith("→ EPIPE Broken pipe") for t in said))
        self.assertIn("killed by SIGPIPE (it wrote to a pipe with no read end open)", said)


class CutOrder(unittest.TestCase):
    """What a cell keeps when it is cut: what teaches (an execve's
    arguments, the last write end, a pipe's name, a fold's verb, a far file's
    own name), at the widths people use."""

    def lines(self, fixture, width, pid=None):
        return pinned.render(fixture, width).splitlines()

    def test_an_execve_keeps_its_arguments_before_the_path_count(self):
        cases = [("xargs_echo", 80, ["execve echo one", "execve echo two", "execve echo three",
                                     "execve …/xargs -n 1 echo"]),
                 ("xargs_echo", 120, ["execve echo one", "execve /usr/bin/xargs -n 1 echo"]),
                 ("sort_uniq", 120, ["execve /usr/bin/sort -rn", "execve /usr/bin/uniq -c"]),
                 ("sort_uniq", 80, ["execve /usr/bin/sort -rn", "execve /usr/bin/uniq -c"]),
                 ("sort_uniq", 40, ["execve /usr/bin/sort -rn", "execve /usr/bin/uniq -c"])]
        for fixture, width, wanted in cases:
            text = pinned.render(fixture, width)
            for line in wanted:
                with self.subTest(fixture=fixture, width=width, line=line):
                    self.assertIn(line, text)

    def test_a_lesson_quotes_its_bytes_whole_up_to_32(self):
        # The bytes a lesson is about, past 32 of them (or where the probe
        # told only the first of them): the first 32, and "…" to say so.
        cases = [(b"before fork", False, '"before fork"'), (b"x" * 32, False, '"' + "x" * 32 + '"'),
                 (b"x" * 33, False, '"' + "x" * 32 + '…"'), (b"ab", True, '"ab…"'),
                 (b"\n\x01\"", False, '"\\n\\001\\""')]
        for data, cut, wanted in cases:
            with self.subTest(data=data, cut=cut):
                self.assertEqual(wording.quoted_bytes(data, cut), wanted)
        held = Held("stdout", 40, b"y" * 40, False)
        self.assertEqual(wording.dropped_at_exit([held]),
                         ('stdout\'s 40 bytes "' + "y" * 32 + '…" dropped',))

    def test_a_read_or_write_keeps_the_pipe_s_name_and_end(self):
        for width in (40, 80):
            for line in pinned.render("shell_pipeline", width).splitlines():
                if re.search(r"(read|write) (fd \d|pipe)", line) and ".out" not in line:
                    with self.subTest(width=width, line=line):
                        self.assertRegex(line, r"(read|write)( fd \d)? pipe#1\([rw]\)")

    def test_a_fold_keeps_its_verb(self):
        for width in (40, 60, 100):
            with self.subTest(width=width):
                self.assertRegex(pinned.render("shell_loop", width), r"\n5× vfork ")

    def test_a_file_given_from_far_away_is_named_by_its_own_name(self):
        text = pinned.render("xargs_echo", 80)
        self.assertIn("write fd 1 out.txt, 4 → 4", text)
        self.assertEqual(text.count("/tmp/lesson-output/of/xargs/out.txt"), 1)
        self.assertIn("out.txt: /tmp/lesson-output/of/xargs/out.txt, open before the run began",
                      text)
        # A file the run made itself outside its directory keeps its path.
        self.assertIn('openat "/dev/null"', text)

    def test_a_start_up_row_stands_where_its_first_call_was(self):
        for name in pinned.FIXTURES:
            rows = list(rows_of_fixture(name))
            for index, row in enumerate(rows):
                if row.kind != "startup":
                    continue
                first = row.seen[0][1]
                for before in rows[:index]:
                    began = [entry[1] for entry in before.seen if entry[1] is not None]
                    with self.subTest(fixture=name, before=whole(before)):
                        self.assertLessEqual(min(began, default=first), first)
        text = pinned.render("timeout_sleep", 100)
        self.assertLess(text.index("start-up: 45 calls", text.index("→ now sleep")),
                        text.index("signal SIGALRM"))


class Folds(unittest.TestCase):
    """What repeats is shown once, with its count; --all shows each."""

    def test_a_run_of_the_same_calls(self):
        folded, every = rows_of_fixture("dd_bytes"), rows_of_fixture("dd_bytes", True)
        runs = [row for row in folded if row.kind == "repeat"]
        self.assertEqual([whole(row) for row in runs],
                         ["20× read fd 0 /dev/zero, 1 → 1", "  then write fd 1 /dev/null, 1 → 1"])
        self.assertEqual(len([t for t in texts(every) if t.startswith("read fd 0")]), 20)

    def test_siblings_one_after_another(self):
        folded = rows_of_fixture("shell_loop")
        # The shell sets up its SIGCHLD and SIGINT handlers first: its start-up.
        self.assertEqual(texts(folded)[1], "start-up: 7 calls (signals)")
        self.assertRegex(texts(folded)[2], r"^5× vfork → a child that ran true and exited 0, "
                                           r"reaped by a wait \(pids (\d+)…(\d+)\)$")
        self.assertEqual(texts(folded)[3], "  then wait4 → ECHILD No child processes")
        self.assertEqual(len({row.pid for row in folded}), 1)  # no child lanes at all
        every = rows_of_fixture("shell_loop", True)
        self.assertEqual(len({row.pid for row in every}), 6)

    def test_children_alive_together_do_not_fold(self):
        rows = rows_of_fixture("background")
        self.assertEqual(len([row for row in rows if row.kind == "fork"]), 7)
        text = pinned.render("background", 100)
        self.assertIn("every row is tagged with its process", text)
        # tagged with what it runs now
        self.assertRegex(text, r"\n\d+ sleep +exit 0 \(a zombie until \d+ waits for it\)\n")

    # Rows as the orderer makes them, without strace's text: a parent (pid 1)
    # forking children that exit and are reaped, where the scheduler chose
    # whether the wait was split, a SIGCHLD came first, and who was reaped first.
    def lifetimes(self, statuses_per_time, split=(), sigchld=(), swapped=()):
        cell, rows, pid = fold_rows.cell, [], 10
        wait = (None, "wait4", (None, "[{WIFEXITED(s) && WEXITSTATUS(s) == 0}]", "0", "NULL"),
                None, None)
        for moment, statuses in enumerate(statuses_per_time):
            children = list(range(pid, pid + len(statuses)))
            pid += len(statuses)
            for child in children:
                rows.append(fold_rows.Row(1, cell(("fork (clone)", 8), f" → {child}"), kind="fork",
                                          child=(child, cell(f"pid {child}")),
                                          sig=(None, "clone", (), None, None)))
            for child, status in zip(children, statuses):
                rows.append(fold_rows.Row(child, cell(f"exit {status}"), kind="exit",
                                          sig=("Exit", None, status, None, False)))
            if moment in sigchld:
                rows.append(fold_rows.Row(1, cell("signal SIGCHLD arrives"), kind="signal",
                                          sig=("Signal", None, "SIGCHLD", "CLD_EXITED", True)))
            for child in reversed(children) if moment in swapped else children:
                if moment in split:
                    rows.append(fold_rows.Row(1, cell("wait4 …"), kind="start",
                                              sig=(None, "wait4", (None,), None, None)))
                rows.append(fold_rows.Row(1, cell(f"wait4 → {child} exited"), reaped=child,
                                          kind="end" if moment in split else "call", sig=wait))
        rows.append(fold_rows.Row(1, cell("exit 0"), kind="exit", sig=("Exit", None, 0, None, False)))
        out = []
        folder = fold.Folder(out.append)
        for row in rows:
            folder(row)
        folder.finish()
        return [whole(row) for row in out]

    def test_children_fold_whatever_the_scheduler_chose(self):
        drawn = self.lifetimes([[0]] * 6, split={1, 4}, sigchld={2, 3})
        self.assertEqual(drawn, ["6× fork (clone) → a child that exited 0, reaped by a wait "
                                 "(pids 10…15)", "exit 0"])
        drawn = self.lifetimes([[0, 0]] * 4, swapped={1, 2}, split={3})
        self.assertEqual(len(drawn), 2)
        self.assertRegex(drawn[0], r"^4× fork \(clone\) → 2 children: the 1st exited 0; the 2nd "
                                   r"exited 0, each reaped by a wait \(pids 10…17\)$")

    def test_children_folded_end_as_their_own_rows_say(self):
        # One wording of an end for all: a child's exit row, its parent's
        # wait and the fold of alike children say "(core dumped)" alike,
        # and only where a core was written.
        for core in (True, False):
            dumped = " (core dumped)" if core else ""
            lines = []
            for child in (101, 102, 103):
                lines += ["100 " + FORK.format(child), f"{child} +++ killed by SIGSEGV{dumped} +++",
                          "100 wait4(-1, [{WIFSIGNALED(s) && WTERMSIG(s) == SIGSEGV"
                          f"{' && WCOREDUMP(s)' if core else ''}}}], 0, NULL) = {child}"]
            with self.subTest(core=core):
                every = texts(lay_out(trace(*lines, *ended(100)), show_all=True)[0])
                self.assertIn(f"killed by SIGSEGV{dumped} (a zombie until 100 waits for it)",
                              every)
                self.assertIn(f"wait4 → 101 killed by SIGSEGV{dumped}", every)
                folded = texts(lay_out(trace(*lines, *ended(100)))[0])
                self.assertEqual(folded[1], f"3× fork (clone) → a child that killed by SIGSEGV"
                                            f"{dumped}, reaped by a wait (pids 101…103)")

    def test_a_different_status_stops_the_fold(self):
        drawn = self.lifetimes([[0], [0], [0], [3], [3]])
        self.assertEqual(drawn[:2], ["3× fork (clone) → a child that exited 0, reaped by a wait "
                                     "(pids 10…12)", "2× fork (clone) → a child that exited 3, "
                                     "reaped by a wait (pids 13…14)"])
        once = self.lifetimes([[0], [3], [0]])
        self.assertEqual(len(once), 3 * 3 + 1)  # nothing alike: each drawn as it was

    def test_a_long_life_is_drawn_as_it_comes_and_its_own_children_fold(self):
        # A shell's child that makes more rows than a fold holds (a build
        # step, a test run): its rows go on before it ends, not all at its
        # end, and the alike children it forks fold among themselves.
        cell, out = fold_rows.cell, []
        wait = (None, "wait4", (None, "[{WIFEXITED(s) && WEXITSTATUS(s) == 0}]", "0", "NULL"),
                None, None)

        def fork(parent, child):
            return fold_rows.Row(parent, cell(("fork (clone)", 8), f" → {child}"), kind="fork",
                                 child=(child, cell(f"pid {child}")),
                                 sig=(None, "clone", (), None, None))

        def life(pid, parent):
            return [fold_rows.Row(pid, cell("exit 0"), kind="exit",
                                  sig=("Exit", None, 0, None, False)),
                    fold_rows.Row(parent, cell(f"wait4 → {pid} exited"), reaped=pid,
                                  kind="call", sig=wait)]

        siblings = fold.Siblings(out.append)
        with mock.patch.object(fold.Episode, "LIMIT", 20):
            siblings(fork(1, 10))
            for number in range(25):  # each call unlike the one before
                siblings(fold_rows.Row(10, cell(f"lseek fd 3, {number}"), kind="call",
                                       sig=(None, "lseek", (str(number),), None, None)))
            self.assertGreater(len(out), 20)  # on its way, with child 10 still alive
            for child in (100, 101, 102):
                siblings(fork(10, child))
                for row in life(child, 10):
                    siblings(row)
            for row in life(10, 1):
                siblings(row)
            siblings.finish()
        drawn = [whole(row) for row in out]
        self.assertEqual(len(drawn), 1 + 25 + 1 + 2)
        self.assertIn("3× fork (clone) → a child that exited 0, reaped by a wait (pids 100…102)",
                      drawn)
        self.assertEqual(drawn[-2:], ["exit 0", "wait4 → 10 exited"])

    def test_the_legend_counts_many_holders(self):
        ever = {pid: {3} for pid in range(100, 400)} | {99: {3, 4}, 400: {5}}
        said = legend.held_by(ever)
        self.assertEqual(said, "99 (fds 3 4), 100 (fd 3), 299 others (pids 101…399, fd 3) and "
                               "400 (fd 5)")
        self.assertEqual(legend.held_by({1: {3}, 2: {3}}), "1 (fd 3) and 2 (fd 3)")

    def test_recorded_loops_fold_to_a_few_rows(self):
        for name, lines in (("pipeline_loop", 7), ("fork_exit", 4), ("shell_loop", 4)):
            with self.subTest(fixture=name):
                self.assertLessEqual(len([row for row in rows_of_fixture(name)
                                          if row.kind != "startup"]), lines)


FORK = "clone(child_stack=NULL, flags=CLONE_CHILD_CLEARTID|CLONE_CHILD_SETTID|SIGCHLD, " \
       "child_tidptr=0x7f0000000a10) = {}"
EXITED = "[{{WIFEXITED(s) && WEXITSTATUS(s) == 0}}], 0, NULL) = {}"


def trace(*lines):
    """strace's lines of a small run: 100 runs ./p and makes its children."""
    return ['100 execve("./p", ["./p"], 0x7ffd00000000 /* 1 var */) = 0', *lines]


def ended(pid):
    return [f"{pid} exit_group(0) = ?", f"{pid} +++ exited with 0 +++"]


class LegendOfMany(unittest.TestCase):
    """Many descriptions held alike (by the same processes, each as one fd)
    are said in one note; one held otherwise stands alone and parts them.
    Each pipe is named whole."""

    def legend(self, files, pipes, dup=None):
        lines = ["100 openat(AT_FDCWD</tmp>, \"/tmp/f\", O_RDONLY) = "
                 f"{fd}</tmp/f>" for fd in range(3, 3 + files)]
        first = 3 + files
        lines += [f"100 pipe2([{fd}<pipe:[{900 + fd}]>, {fd + 1}<pipe:[{900 + fd}]>], 0) = 0"
                  for fd in range(first, first + 2 * pipes, 2)]
        if dup is not None:  # one description held as two fds: not alike the rest
            lines.append(f"100 dup2({dup}</tmp/f>, 99) = 99</tmp/f>")
        for child in (101, 102, 103):
            lines += ["100 " + FORK.format(child), *ended(child),
                      "100 wait4(-1, " + EXITED.format(child)]
        text = drawing_text.draw(pinned.drawing_of_lines(trace(*lines, *ended(100))), 200)
        return text.split("\n─")[-1]

    def test_a_fifo_is_named_by_its_path_whatever_it_holds(self):
        # Its name as the first process reads it, nothing cut away: "(" in
        # it too, whether it was opened at an end or as both.
        for flags, said in (("O_RDWR", "an end of it held by 100 (fd 3)"),
                            ("O_RDONLY", "its read end held by 100 (fd 3)")):
            lines = trace('100 mknodat(AT_FDCWD</w>, "ch(1)", S_IFIFO|0600) = 0',
                          f'100 openat(AT_FDCWD</w>, "ch(1)", {flags}) = 3</w/ch(1)>',
                          '100 read(3</w/ch(1)>, "x", 1) = 1', *ended(100))
            with self.subTest(flags=flags):
                text = drawing_text.draw(pinned.drawing_of_lines(lines, cwd="/w"), 100)
                self.assertIn(f"\nch(1) (a FIFO: a pipe with a name): {said}.\n", text)

    def test_many_alike_in_one_note(self):
        said = self.legend(files=8, pipes=7)
        self.assertIn("f … f#8 (/tmp/f): 8 open file descriptions of the same file, each held "
                      "by 100, 101, 102 and 103, each process holding it as the same fd (fds "
                      "3…10)", said)
        self.assertIn("pipe#1 … pipe#7 (7 pipes): each one's read end and write end held by "
                      "100, 101, 102 and 103, each process holding an end as the same fd (fds "
                      "11…24).", said)
        self.assertNotIn("one open file description", said)

    def test_the_legend_writes_descriptors_as_the_rows_do(self):
        # One way to write descriptors, in the rows and the legend alike: a
        # run of three or more as a range.
        lines = ['100 openat(AT_FDCWD</tmp>, "/tmp/f", O_RDONLY) = 3</tmp/f>'] + [
            f"100 dup2(3</tmp/f>, {fd}) = {fd}</tmp/f>" for fd in (20, 21, 22)] + [
            "100 " + FORK.format(101), '101 read(3</tmp/f>, "ab", 2) = 2', *ended(101),
            "100 wait4(-1, " + EXITED.format(101), *ended(100)]
        text = drawing_text.draw(pinned.drawing_of_lines(trace(*lines)), 200)
        self.assertIn("pid 101: fds 0-3 20-22 inherited", text)
        self.assertIn("held by 100 (fds 3 20-22) and 101 (fds 3 20-22)", text.split("\n─")[-1])

    def test_few_or_unalike_each_in_a_note_of_its_own(self):
        said = self.legend(files=6, pipes=6)
        self.assertEqual(said.count("one open file description, held by 100 (fd"), 6)
        self.assertEqual(said.count("its read end held by 100 (fd"), 6)
        said = self.legend(files=12, pipes=0, dup=6)  # f#4 is held as fds 6 and 99
        self.assertIn("f#4 (/tmp/f): one open file description, held by 100 (fds 6 99)", said)
        self.assertEqual(said.count("one open file description"), 4)  # f … f#3, f#4
        self.assertIn("f#5 … f#12 (/tmp/f): 8 open file descriptions", said)


THREAD = ("clone(child_stack=0x7f0000001000, flags=CLONE_VM|CLONE_FS|CLONE_FILES|CLONE_SIGHAND|"
          "CLONE_THREAD|CLONE_SYSVSEM|CLONE_SETTLS|CLONE_PARENT_SETTID|CLONE_CHILD_CLEARTID, "
          "parent_tid=[{0}], tls=0x7f0000002000, child_tidptr=0x7f0000003000) = {0}")


class Blocked(unittest.TestCase):
    """The processes inside a call that has not returned, at each row, and
    where the drawing marks them, as they come and go."""

    def test_each_row_shows_the_others_inside_a_call_until_it_returns(self):
        # 101 and 102 begin a read, and so do both threads of 103; they
        # return in another order, 103's second thread before its first.
        reading = 'read(0</dev/null>,  <unfinished ...>'
        returned = '<... read resumed>"", 1) = 0'
        busy = "100 close({}) = -1 EBADF (Bad file descriptor)"
        lines = trace("100 " + FORK.format(101), "100 " + FORK.format(102),
                      "100 " + FORK.format(103), "101 " + reading, "102 " + reading,
                      "103 " + THREAD.format(104), "103 " + reading, "104 " + reading,
                      busy.format(7), "102 " + returned, "104 " + returned, busy.format(8),
                      "103 " + returned, "101 " + returned, busy.format(9),
                      *ended(101), *ended(102), *ended(103), *ended(100))
        rows = lay_out(lines, show_all=True)[0]
        # (pid, tid) of each row, and the others inside a call at it: 103
        # stays inside while one of its threads is.
        self.assertEqual([((row.pid, row.tid), row.blocked) for row in rows[4:16]], [
            ((101, None), ()), ((102, None), (101,)), ((103, None), (101, 102)),
            ((103, None), (101, 102)), ((103, 104), (101, 102)),
            ((100, None), (101, 102, 103)), ((102, None), (101, 103)), ((103, 104), (101,)),
            ((100, None), (101, 103)), ((103, None), (101,)), ((101, None), ()),
            ((100, None), ())])
        self.assertFalse(any(row.blocked for row in rows[16:]))
        lane_of = {pid: lane for row, seen in lanes.Lanes(rows).held(rows)
                   for pid, lane in seen.items()}
        self.assertEqual(lane_of, {100: 0, 101: 1, 102: 2, 103: 3})
        drawn = [line for line in rows_of(drawing_text.draw(
            pinned.drawing_of_lines(lines, show_all=True), 200)) if not line.startswith(" ╴")]
        self.assertEqual(len(drawn), len(rows))
        for line, row in zip(drawn, rows):
            marks = {i // 50 for i, ch in enumerate(line) if ch == "┆"}
            self.assertEqual(marks, {lane_of[pid] for pid in row.blocked}, line)


class Zombies(unittest.TestCase):
    """A child that has ended is a zombie until its parent waits for it: its
    lane is kept and marked from its exit's row until the wait's (or until
    its parent ends and leaves it to init, or the run ends)."""

    BUSY = "100 close(5) = -1 EBADF (Bad file descriptor)"  # the parent, doing something
    BUSY_ROW = "close fd 5 → EBADF Bad file descriptor"
    UNTIL = " (a zombie until 100 waits for it)"
    CASES = [
        # name, the trace, {each zombie: the rows its lane is marked at}, {pid: its lane}
        ("reaped at once: its parent was waiting already",
         trace("100 " + FORK.format(101), "100 wait4(-1,  <unfinished ...>", *ended(101),
               "100 <... wait4 resumed>" + EXITED.format(101), *ended(100)),
         {}, {100: 0, 101: 1}),
        ("ended before its parent's wait: a zombie until the wait",
         trace("100 " + FORK.format(101), *ended(101), BUSY, BUSY,
               "100 wait4(-1, " + EXITED.format(101), *ended(100)),
         {101: [BUSY_ROW, BUSY_ROW]}, {100: 0, 101: 1}),
        ("waited for on the next row: no zombie rows",
         trace("100 " + FORK.format(101), *ended(101), "100 wait4(-1, " + EXITED.format(101),
               *ended(100)),
         {101: []}, {100: 0, 101: 1}),
        ("its parent ends without waiting: a zombie until that end",
         trace("100 " + FORK.format(101), *ended(101), BUSY, *ended(100)),
         {101: [BUSY_ROW, "exit 0"]}, {100: 0, 101: 1}),
        ("its parent ends without waiting, the run goes on: init reaps it",
         trace("100 " + FORK.format(101), "101 " + FORK.format(102), *ended(102),
               "101 close(5) = -1 EBADF (Bad file descriptor)", *ended(101), BUSY,
               "100 wait4(-1, " + EXITED.format(101), *ended(100)),
         {101: [BUSY_ROW], 102: [BUSY_ROW, "exit 0" + UNTIL]}, {100: 0, 101: 1, 102: 2}),
        ("the run ends first: a zombie to the end",
         trace("100 " + FORK.format(101), *ended(101), BUSY),
         {101: [BUSY_ROW]}, {100: 0, 101: 1}),
        ("a child born where every lane is held takes a zombie's: no more lanes than "
         "processes alive at once",
         trace("100 " + FORK.format(101), *ended(101), "100 " + FORK.format(102), BUSY,
               "100 wait4(101, " + EXITED.format(101), "100 " + FORK.format(103),
               "100 wait4(-1, " + EXITED.format(102), "100 wait4(-1, " + EXITED.format(103),
               *ended(100)),
         {101: []}, {100: 0, 101: 1, 102: 1, 103: 2}),
        ("a child born where a lane is free leaves the zombie its lane until it is reaped",
         trace("100 " + FORK.format(101), "100 " + FORK.format(102), *ended(102), *ended(101),
               "100 wait4(101, " + EXITED.format(101), "100 " + FORK.format(103), BUSY,
               "100 wait4(102, " + EXITED.format(102), "100 wait4(103, " + EXITED.format(103),
               *ended(100)),
         {101: [], 102: ["exit 0" + UNTIL, "wait4 101 → 101 exited 0", "fork (clone) → 103",
                         BUSY_ROW]},
         {100: 0, 101: 1, 102: 2, 103: 1}),
        ("a pending wait for any child returns the zombie there first: the next to end "
         "is one until the wait after",
         trace("100 " + FORK.format(101), "100 " + FORK.format(102), *ended(101),
               "100 wait4(-1,  <unfinished ...>", *ended(102),
               "100 <... wait4 resumed>" + EXITED.format(101),
               "100 wait4(-1, " + EXITED.format(102), *ended(100)),
         {101: ["wait4 …", "exit 0" + UNTIL], 102: ["… wait4 → 101 exited 0"]},
         {100: 0, 101: 1, 102: 2}),
        ("its parent's end hands it to the subreaper above, to wait for",
         trace("100 prctl(PR_SET_CHILD_SUBREAPER, 1) = 0", "100 " + FORK.format(101),
               "101 " + FORK.format(102), *ended(102), *ended(101),
               "100 wait4(-1, " + EXITED.format(101), "100 wait4(-1, " + EXITED.format(102),
               *ended(100)),
         {101: [], 102: ["exit 0" + UNTIL, "wait4 → 101 exited 0"]},
         {100: 0, 101: 1, 102: 2}),
    ]

    def test_a_zombie_s_rows_and_lane(self):
        for name, lines, marked, lane_of in self.CASES:
            with self.subTest(name):
                rows = lay_out(lines, show_all=True)[0]
                given = lanes.Lanes(rows)
                held = [seen for _, seen in given.held(rows)]
                seen = {}
                for at in held:
                    for pid, lane in at.items():
                        seen.setdefault(pid, set()).add(lane)
                self.assertEqual(seen, {pid: {lane} for pid, lane in lane_of.items()})
                found, per_row = {}, [set() for _ in rows]
                for lane, first, last in given.zombies:
                    pid = rows[first - 1].pid  # its exit's row comes just before
                    self.assertEqual((rows[first - 1].kind, lane), ("exit", lane_of[pid]))
                    found[pid] = [whole(row) for row in rows[first:last + 1]]
                    for index in range(first, last + 1):
                        per_row[index].add(lane)
                        # No other process has the lane while its zombie holds it.
                        self.assertNotIn(lane, held[index].values())
                self.assertEqual(found, {pid: texts for pid, texts in marked.items() if texts})
                self.assertEqual([set(lanes_at) for lanes_at in given.zombie_lanes()], per_row)
                for row in rows:
                    if row.kind == "exit" and row.pid != 100:
                        self.assertEqual(row.zombie, row.pid in marked)
                        self.assertEqual(whole(row).endswith("waits for it)"),
                                         row.pid in marked, whole(row))
                text = drawing_text.draw(pinned.drawing_of_lines(lines, show_all=True), 100)
                said = {lesson for row in rows for lesson in row.lessons}

                def lesson(line):  # a line of a lesson under its row
                    bare = line.replace(drawing_text.ZOMBIE, "").replace("┆", "").strip()
                    return bare in said or re.match(r"\d+: ", bare)

                drawn = [line for line in rows_of(text) if not line.lstrip().startswith("╴")
                         and not lesson(line)]
                celled = [index for index, row in enumerate(rows) if row.cell.parts]
                self.assertEqual(len(drawn), len(celled))  # (a row of lessons alone is those)
                width = 100 // len(set(lane_of.values()))
                for line, lanes_at in zip(drawn, [per_row[index] for index in celled]):
                    marks = {i // width for i, ch in enumerate(line) if ch == drawing_text.ZOMBIE}
                    if "─" in line:  # an arrow goes over what it crosses
                        self.assertLessEqual(marks, lanes_at, line)
                    else:
                        self.assertEqual(marks, lanes_at, line)
                self.assertEqual(f"\n{drawing_text.ZOMBIE} the process has ended" in text,
                                 any(marked.values()))

    def test_the_wait_still_says_how_long(self):
        lines = trace("100 1.000000 " + FORK.format(101), "101 1.010000 exit_group(0) = ?",
                      "101 1.010100 +++ exited with 0 +++",
                      "100 1.250000 wait4(-1, " + EXITED.format(101) + " <0.000100>",
                      *ended(100))
        rows = lay_out(lines, show_all=True)[0]
        self.assertEqual([whole(row) for row in rows if row.reaped],
                         ["wait4 → 101 exited 0 (a zombie for 0.24 s)"])

    def test_recorded_zombies_end_where_the_wait_reaps_them(self):
        # Every mark in a recorded run stands between the child's exit row and the row
        # of the wait that reaps it (or its parent's end), in that child's lane.
        for name in ("orphans", "signals", "handler", "xargs_echo", "waiting"):
            with self.subTest(fixture=name):
                rows = rows_of_fixture(name)
                given = lanes.Lanes(rows)
                self.assertTrue(given.zombies)
                for lane, first, last in given.zombies:
                    exit_row = rows[first - 1]
                    self.assertEqual((exit_row.kind, exit_row.zombie), ("exit", True))
                    self.assertEqual(list(given.held(rows))[first - 1][1][exit_row.pid], lane)
                    after = rows[last + 1] if last + 1 < len(rows) else None
                    self.assertTrue(after is not None and after.reaped == exit_row.pid or
                                    exit_row.pid in rows[last].released, (name, first, last))
                    self.assertFalse([row for row in rows[first:last + 1]
                                      if row.reaped == exit_row.pid])


SIGINT_HANDLER = "{sa_handler=0x5600, sa_mask=[], sa_flags=SA_RESTORER, sa_restorer=0x7f00}"
SIGINT_DEFAULT = "{sa_handler=SIG_DFL, sa_mask=[], sa_flags=SA_RESTORER, sa_restorer=0x7f00}"


class EveryCall(unittest.TestCase):
    """Calls traced for what they do are left out of the drawing; --all shows
    every one of them."""

    LEFT_OUT = [  # (the line, its row with --all)
        ("100 rt_sigaction(SIGINT, NULL, {sa_handler=SIG_DFL, sa_mask=[], sa_flags=0}, 8) = 0",
         "rt_sigaction SIGINT → 0 (only asks: the default)"),
        (f"100 rt_sigaction(SIGINT, {SIGINT_DEFAULT}, NULL, 8) = 0",  # the default already
         "rt_sigaction SIGINT: the default → 0"),
        ("100 fcntl(1</w/out>, F_GETFL) = 0x8001 (flags O_WRONLY|O_LARGEFILE)",
         "fcntl fd 1 out F_GETFL → 0x8001 (flags O_WRONLY|O_LARGEFILE)"),
        ("100 prctl(PR_SET_NAME, \"p\") = 0", 'prctl PR_SET_NAME "p" → 0'),
        ("100 getppid() = 99", "getppid → 99"),
    ]

    def test_what_is_left_out_by_default_all_shows(self):
        lines = trace(*(line for line, _ in self.LEFT_OUT), *ended(100))
        self.assertEqual(texts(lay_out(lines)[0]), ["execve ./p → now p", "exit 0"])
        self.assertEqual(texts(lay_out(lines, show_all=True)[0]),
                         ["execve ./p → now p", *(row for _, row in self.LEFT_OUT), "exit 0"])

    def test_a_call_whose_start_is_shown_shows_its_end(self):
        # The run cannot tell from its first piece that the call sets the handler
        # there already (the second says so): shown, its end is too, and the process
        # is inside it only until then.
        lines = trace("100 " + FORK.format(101),
                      f"101 rt_sigaction(SIGQUIT, {SIGINT_HANDLER},  <unfinished ...>",
                      Zombies.BUSY, f"101 <... rt_sigaction resumed>{SIGINT_HANDLER}, 8) = 0",
                      Zombies.BUSY, *ended(101), *ended(100))
        rows = lay_out(lines)[0]
        self.assertEqual([(row.pid, row.cell.plain, row.blocked) for row in rows[2:6]], [
            (101, "rt_sigaction SIGQUIT: a handler …", ()),
            (100, Zombies.BUSY_ROW, (101,)),
            (101, "… rt_sigaction → 0", ()),
            (100, Zombies.BUSY_ROW, ())])
        # Where the run knows it is that handler already, neither piece is shown.
        known = [lines[0], lines[1], f"101 rt_sigaction(SIGQUIT, {SIGINT_HANDLER}, NULL, 8) = 0",
                 *lines[2:]]
        rows = lay_out(known)[0]
        self.assertEqual([(row.pid, row.cell.plain, row.blocked) for row in rows[2:5]], [
            (101, "rt_sigaction SIGQUIT: a handler → 0", ()),
            (100, Zombies.BUSY_ROW, ()), (100, Zombies.BUSY_ROW, ())])


def sigaction(signal, to, was=None):
    """strace's line of an rt_sigaction by 101: to and was "SIG_DFL", "SIG_IGN", a
    handler's address or None (NULL: it only asks, or is not told what was)."""
    def struct(handler):
        return f"{{sa_handler={handler}, sa_mask=[], sa_flags=SA_RESTORER, " \
               "sa_restorer=0x7f00}" if handler else "NULL"
    return f"101 rt_sigaction({signal}, {struct(to)}, {struct(was)}, 8) = 0"


class Resets(unittest.TestCase):
    """A run of rt_sigactions putting signals back to the default, as a
    child makes before its exec (a shell's, make's, posix_spawn's), is one
    row; --all shows each call."""

    # posix_spawn's child: of each signal, what it does, then the default where it had a
    # handler (and where it had the default, as make's do); the C library's own ignored.
    SPAWNED = [sigaction("SIGHUP", None, "0x5600"), sigaction("SIGHUP", "SIG_DFL"),
               sigaction("SIGINT", None, "0x5600"), sigaction("SIGINT", "SIG_DFL"),
               sigaction("SIGQUIT", None, "SIG_DFL"), sigaction("SIGQUIT", "SIG_DFL"),
               sigaction("SIGRTMIN", "SIG_IGN"),
               sigaction("SIGTERM", None, "0x5600"), sigaction("SIGTERM", "SIG_DFL")]

    def child(self, *lines, show_all=False):
        rows = lay_out(trace("100 " + FORK.format(101), *lines,
                             '101 execve("/bin/true", ["true"], 0x7ffd00000000 /* 1 var */) = 0',
                             *ended(101), *ended(100)), show_all=show_all)[0]
        return [row for row in rows if row.pid == 101]

    def test_a_run_is_one_row_that_names_what_it_did(self):
        rows = self.child(*self.SPAWNED)
        self.assertEqual(texts(rows)[:2], [
            "rt_sigaction × 9: SIGHUP SIGINT SIGTERM back to the default (1 more already the "
            "default); SIGRTMIN ignored", "execve /bin/true → now true (SIGRTMIN: still ignored)"])
        self.assertEqual(len(rows[0].seen), 9)  # each call, for the page and the trace file
        every = texts(self.child(*self.SPAWNED, show_all=True))
        self.assertEqual(every[:10], [
            "rt_sigaction SIGHUP → 0 (only asks: a handler)",
            "rt_sigaction SIGHUP: the default → 0 (was a handler)",
            "rt_sigaction SIGINT → 0 (only asks: a handler)",
            "rt_sigaction SIGINT: the default → 0 (was a handler)",
            "rt_sigaction SIGQUIT → 0 (only asks: the default)",
            "rt_sigaction SIGQUIT: the default → 0",
            "rt_sigaction SIGRTMIN: ignored → 0",
            "rt_sigaction SIGTERM → 0 (only asks: a handler)",
            "rt_sigaction SIGTERM: the default → 0 (was a handler)",
            "execve /bin/true → now true (SIGRTMIN: still ignored)"])

    def test_only_a_run_that_would_draw_two_rows_or_more_folds(self):
        cases = [  # the child's calls, its rows before its execve
            ("one reset, asked first: its row as it was",
             self.SPAWNED[:2], ["rt_sigaction SIGHUP: the default → 0 (was a handler)"]),
            ("resets that change nothing: no row", self.SPAWNED[4:6], []),
            ("ignored alone, as a shell's background child: no run",
             [sigaction("SIGINT", "SIG_IGN", "0x5600"), sigaction("SIGQUIT", "SIG_IGN", "SIG_DFL")],
             ["rt_sigaction SIGINT: ignored → 0 (was a handler)",
              "rt_sigaction SIGQUIT: ignored → 0 (was the default)"]),
            ("a handler set ends the run",
             [*self.SPAWNED[:4], sigaction("SIGUSR1", "0x5700"), *self.SPAWNED[7:9]],
             ["rt_sigaction × 4: SIGHUP SIGINT back to the default",
              "rt_sigaction SIGUSR1: a handler → 0",
              "rt_sigaction SIGTERM: the default → 0 (was a handler)"]),
            ("a call that fails ends the run, shown as it is",
             [*self.SPAWNED[:4], "101 rt_sigaction(SIGKILL, {sa_handler=SIG_DFL, sa_mask=[], "
              "sa_flags=SA_RESTORER, sa_restorer=0x7f00}, NULL, 8) = -1 EINVAL (Invalid "
              "argument)", *self.SPAWNED[7:9]],
             ["rt_sigaction × 4: SIGHUP SIGINT back to the default",
              "rt_sigaction SIGKILL: the default → EINVAL Invalid argument",
              "rt_sigaction SIGTERM: the default → 0 (was a handler)"]),
            ("not known before: set to the default",
             [sigaction("SIGUSR1", "SIG_DFL"), sigaction("SIGUSR2", "SIG_DFL")],
             ["rt_sigaction × 2: SIGUSR1 SIGUSR2 set to the default"]),
        ]
        for name, lines, expected in cases:
            with self.subTest(name):
                self.assertEqual(texts(self.child(*lines))[:-2], expected)

    def test_the_row_stands_where_the_run_began(self):
        # The child's resets, split by its parent's calls (a vfork's parent is inside
        # its fork meanwhile): one row where they began, before the parent's rows of
        # meanwhile, and the child not left inside a call.
        lines = trace("100 " + FORK.format(101), self.SPAWNED[0],
                      self.SPAWNED[1][:-len(", NULL, 8) = 0")] + ",  <unfinished ...>",
                      Zombies.BUSY, "101 <... rt_sigaction resumed>NULL, 8) = 0",
                      *self.SPAWNED[2:4], Zombies.BUSY, *ended(101), *ended(100))
        rows = lay_out(lines)[0]
        self.assertEqual([(row.pid, row.cell.plain, row.blocked) for row in rows[2:6]], [
            (101, "rt_sigaction × 4: SIGHUP SIGINT back to the default", ()),
            (100, Zombies.BUSY_ROW, ()), (100, Zombies.BUSY_ROW, ()), (101, "exit 0", ())])
        self.assertEqual(rows[5].lessons, ("a zombie until 100 waits for it",))
        text = drawing_text.draw(pinned.drawing_of_lines(lines), 100, colour=False)
        self.assertIn("rt_sigaction × N: a run of calls that put signals back to the default",
                      text)
        narrow = drawing_text.draw(pinned.drawing_of_lines(lines), 60, colour=False)
        self.assertIn("rt_sigaction × 4: SIGHUP …", narrow)


def opened(pid, fd, name="lockfile", flags="O_RDWR"):
    return f'{pid} openat(AT_FDCWD</w>, "{name}", {flags}) = {fd}</w/{name}>'


def flocked(pid, fd, operation, end=") = 0"):
    return f"{pid} flock({fd}</w/lockfile>, {operation}{end}"


def region(pid, fd, command, kind, start=0, length=10, whence="SEEK_SET", end=") = 0"):
    return f"{pid} fcntl({fd}</w/lockfile>, {command}, {{l_type={kind}, l_whence={whence}, " \
           f"l_start={start}, l_len={length}}}{end}"


class Locks(unittest.TestCase):
    """flock's locks (an open file description's) and fcntl's record locks
    (a process's and a file's) and open file description locks: who takes
    which on which file, who waits for whom, and what lets each go."""

    def test_the_recorded_lesson(self):
        # strace -f -yy of lessons/locks.c: flock(4</tmp/lesson/lockfile>, LOCK_EX|LOCK_NB)
        # = -1 EAGAIN, then flock(4, LOCK_EX <unfinished ...> until the parent's LOCK_UN;
        # fcntl(4, F_GETLK, {l_type=F_WRLCK, ..., l_pid=PARENT}), fcntl(4, F_SETLKW,
        # {l_type=F_RDLCK...} <unfinished ...> until the parent closes another descriptor.
        rows = rows_of_fixture("locks")
        parent, child = rows[0].pid, next(row.child[0] for row in rows if row.child)
        self.assertEqual(texts(rows, parent)[2:4], [
            "flock fd 3 lockfile LOCK_EX → 0", "fcntl fd 3 lockfile F_SETLK F_WRLCK bytes 0-9 → 0"])
        said = [(row.pid, whole(row), row.blocked) for row in rows[6:]]
        self.assertEqual(said[:12], [
            (child, "flock fd 4 lockfile LOCK_EX|LOCK_NB → EAGAIN Resource temporarily "
                    f"unavailable ({parent} holds LOCK_EX)", ()),
            (child, f"flock fd 4 lockfile LOCK_EX … (waits: {parent} holds LOCK_EX)", ()),
            (parent, "flock fd 3 lockfile LOCK_UN → 0 (lets go of LOCK_EX)", (child,)),
            (child, "… flock → 0", ()),
            (child, "close fd 4 lockfile → 0 (lets go of LOCK_EX: its open file description "
                    "has no descriptor left)", ()),
            (child, 'openat "lockfile" O_RDWR → fd 4', ()),
            (child, f"fcntl fd 4 lockfile F_GETLK → 0 ({parent} holds F_WRLCK on bytes 0-9)",
             ()),
            (child, "fcntl fd 4 lockfile F_SETLKW F_RDLCK bytes 0-9 … (waits: "
                    f"{parent} holds F_WRLCK on bytes 0-9)", ()),
            (parent, 'openat "lockfile" O_RDONLY → fd 4', (child,)),
            (parent, "close fd 4 lockfile → 0 (lets go of F_WRLCK on bytes 0-9, taken through "
                     "fd 3: a process's record locks on a file go at any close of it)", (child,)),
            (child, "… fcntl → 0", ()),
            (parent, f"wait4 {child} …", ())])
        self.assertEqual(texts(rows, child)[-1],
                         "exit 0 (lets go of F_RDLCK on bytes 0-9 of lockfile)")
        self.assertEqual(texts(rows_of_fixture("locks", True)), texts(rows))  # none left out

    CASES = [  # name, strace's lines of a run (100, and its child 101), the rows they draw
        ("a child's inherited descriptor shares its parent's flock lock: nothing in its way, "
         "and its end lets go of nothing its parent still holds",
         [opened(100, 3), flocked(100, 3, "LOCK_EX"), "100 " + FORK.format(101),
          flocked(101, 3, "LOCK_EX", " <unfinished ...>"), Zombies.BUSY,
          "101 <... flock resumed>) = 0", *ended(101), "100 close(3</w/lockfile>) = 0"],
         ["flock fd 3 lockfile LOCK_EX → 0", "flock fd 3 lockfile LOCK_EX …", Zombies.BUSY_ROW,
          "… flock → 0",
          "exit 0" + Zombies.UNTIL, "close fd 3 lockfile → 0 (lets go of LOCK_EX: its open file "
          "description has no descriptor left)"]),
        ("a process's record locks go at a close of the file, not of another",
         [opened(100, 3), region(100, 3, "F_SETLK", "F_WRLCK", 0, 100), opened(100, 4, "other"),
          "100 close(4</w/other>) = 0", opened(100, 4), "100 close(4</w/lockfile>) = 0",
          region(100, 3, "F_SETLK", "F_UNLCK")],
         ["fcntl fd 3 lockfile F_SETLK F_WRLCK bytes 0-99 → 0", 'openat "other" O_RDWR → fd 4',
          "close fd 4 other → 0", 'openat "lockfile" O_RDWR → fd 4',
          "close fd 4 lockfile → 0 (lets go of F_WRLCK on bytes 0-99, taken through fd 3: a "
          "process's record locks on a file go at any close of it)",
          "fcntl fd 3 lockfile F_SETLK F_UNLCK bytes 0-9 → 0"]),
        ("an unlock of the middle leaves the ends held",
         [opened(100, 3), region(100, 3, "F_SETLK", "F_WRLCK", 0, 100),
          region(100, 3, "F_SETLK", "F_UNLCK", 10, 10), "100 close(3</w/lockfile>) = 0"],
         ["fcntl fd 3 lockfile F_SETLK F_WRLCK bytes 0-99 → 0",
          "fcntl fd 3 lockfile F_SETLK F_UNLCK bytes 10-19 → 0 (lets go of F_WRLCK on bytes "
          "10-19)",
          "close fd 3 lockfile → 0 (lets go of F_WRLCK on bytes 0-9; F_WRLCK on bytes 20-99: a "
          "process's record locks on a file go at any close of it)"]),
        ("read locks share a file; a write lock waits for them",
         [opened(100, 3), region(100, 3, "F_SETLK", "F_RDLCK", 0, 0), "100 " + FORK.format(101),
          region(101, 3, "F_SETLKW", "F_RDLCK", 0, 0, end=" <unfinished ...>"), Zombies.BUSY,
          "101 <... fcntl resumed>) = 0",
          region(101, 3, "F_SETLKW", "F_WRLCK", 0, 0, end=" <unfinished ...>"), Zombies.BUSY],
         ["fcntl fd 3 lockfile F_SETLK F_RDLCK the whole file → 0",
          "fcntl fd 3 lockfile F_SETLKW F_RDLCK the whole file …", Zombies.BUSY_ROW,
          "… fcntl → 0", "fcntl fd 3 lockfile F_SETLKW F_WRLCK the whole file … (waits: 100 "
          "holds F_RDLCK on the whole file)", Zombies.BUSY_ROW]),
        ("a lock call that does not wait is not said to, and fails for what is in its way",
         [opened(100, 3), region(100, 3, "F_SETLK", "F_WRLCK"), "100 " + FORK.format(101),
          opened(101, 4), region(101, 4, "F_SETLK", "F_RDLCK", end=" <unfinished ...>"),
          Zombies.BUSY, "101 <... fcntl resumed>) = -1 EAGAIN (Resource temporarily unavailable)",
          flocked(100, 3, "LOCK_EX"), flocked(101, 4, "LOCK_SH|LOCK_NB", " <unfinished ...>"),
          Zombies.BUSY, "101 <... flock resumed>) = -1 EWOULDBLOCK (Resource temporarily "
          "unavailable)"],
         ["fcntl fd 3 lockfile F_SETLK F_WRLCK bytes 0-9 → 0", 'openat "lockfile" O_RDWR → fd 4',
          "fcntl fd 4 lockfile F_SETLK F_RDLCK bytes 0-9 …", Zombies.BUSY_ROW,
          "… fcntl → EAGAIN Resource temporarily unavailable (100 holds F_WRLCK on bytes 0-9)",
          "flock fd 3 lockfile LOCK_EX → 0", "flock fd 4 lockfile LOCK_SH|LOCK_NB …",
          Zombies.BUSY_ROW, "… flock → EWOULDBLOCK Resource temporarily unavailable (100 holds "
          "LOCK_EX)"]),
        ("an open file description lock is the description's: another close of the file "
         "leaves it, and it is in the way of its own process's record lock",
         [opened(100, 3), region(100, 3, "F_OFD_SETLK", "F_WRLCK"), opened(100, 4),
          "100 close(4</w/lockfile>) = 0",
          region(100, 3, "F_SETLK", "F_WRLCK", end=") = -1 EAGAIN (Resource temporarily "
                                                   "unavailable)")],
         ["fcntl fd 3 lockfile F_OFD_SETLK F_WRLCK bytes 0-9 → 0",
          'openat "lockfile" O_RDWR → fd 4', "close fd 4 lockfile → 0",
          "fcntl fd 3 lockfile F_SETLK F_WRLCK bytes 0-9 → EAGAIN Resource temporarily "
          "unavailable (100 holds F_WRLCK on bytes 0-9)"]),
        ("a flock lock of another kind replaces its description's own",
         [opened(100, 3), flocked(100, 3, "LOCK_SH"), flocked(100, 3, "LOCK_EX"),
          flocked(100, 3, "LOCK_EX")],
         ["flock fd 3 lockfile LOCK_SH → 0", "flock fd 3 lockfile LOCK_EX → 0 (was LOCK_SH)",
          "flock fd 3 lockfile LOCK_EX → 0"]),
        ("a dup over a description's last descriptor lets its lock go",
         [opened(100, 3), flocked(100, 3, "LOCK_EX"), opened(100, 4, "other"),
          "100 dup2(4</w/other>, 3</w/lockfile>) = 3</w/other>"],
         ["flock fd 3 lockfile LOCK_EX → 0", 'openat "other" O_RDWR → fd 4',
          "dup2 fd 4 other onto fd 3 → fd 3 (closes fd 3 lockfile) (lets go of LOCK_EX: its "
          "open file description has no descriptor left)"]),
        ("bytes counted from the end of the file: drawn, but held nowhere the run can say",
         [opened(100, 3), region(100, 3, "F_SETLK", "F_WRLCK", -10, 10, "SEEK_END"),
          "100 close(3</w/lockfile>) = 0"],
         ["fcntl fd 3 lockfile F_SETLK F_WRLCK 10 bytes from SEEK_END-10 → 0",
          "close fd 3 lockfile → 0"]),
        ("an exec's close-on-exec lets a description's lock go",
         [opened(100, 3, flags="O_RDWR|O_CLOEXEC"), flocked(100, 3, "LOCK_EX"),
          '100 execve("/bin/true", ["true"], 0x7ffd00000000 /* 1 var */) = 0'],
         ["flock fd 3 lockfile LOCK_EX → 0", "execve /bin/true → now true (closes fd 3, "
          "close-on-exec) (lets go of LOCK_EX on lockfile: its open file description has no "
          "descriptor left)"]),
    ]

    def test_who_holds_waits_and_lets_go(self):
        for name, lines, expected in self.CASES:
            with self.subTest(name):
                rows = lay_out(trace(*lines))[0]
                self.assertEqual(texts([row for row in rows if not row.cell.plain.startswith(
                    ("execve ./p", "fork (clone)", "openat \"lockfile\" O_RDWR → fd 3",
                     'openat "lockfile" O_RDWR|O_CLOEXEC'))]), expected)

    def test_an_end_lets_go_of_what_it_alone_held(self):
        lines = trace(opened(100, 3), region(100, 3, "F_SETLK", "F_WRLCK"),
                      "100 " + FORK.format(101), "101 close(3</w/lockfile>) = 0",
                      opened(101, 4), flocked(101, 4, "LOCK_SH"),
                      region(101, 4, "F_SETLK", "F_RDLCK", 20, 0), "101 +++ killed by SIGKILL +++",
                      *ended(100))
        rows = lay_out(lines)[0]
        # The child's close is of its own copy of the descriptor: its parent's record
        # lock is not its own to let go.
        self.assertEqual(texts(rows, 101)[0], "close fd 3 lockfile → 0")
        self.assertEqual(texts(rows, 101)[-1], "killed by SIGKILL (lets go of LOCK_SH on "
                         "lockfile; F_RDLCK on bytes 20 to the end of lockfile; "
                         + Zombies.UNTIL[len(" ("):])
        self.assertEqual(texts(rows, 100)[-1], "exit 0 (lets go of F_WRLCK on bytes 0-9 of "
                         "lockfile)")

    def test_strace_is_asked_for_them(self):
        from forklanes.command import STRACE_OPTIONS
        asked = STRACE_OPTIONS[STRACE_OPTIONS.index("-e") + 1]
        self.assertIn("flock", asked.split("=")[1].split(","))
        self.assertIn("fcntl", asked.split("=")[1].split(","))


def chrome_trace(name):
    """The Chrome Trace Event Format of a recorded run, as trace writes it."""
    return chrome_trace_of(pinned.fixture(name))


def chrome_trace_of(lines):
    """The same of strace's lines: each row written as the orderer makes it,
    the model as it is then."""
    out = io.StringIO()
    writer = ChromeTrace(out)
    timeline, _ = read_trace(lines, tap=writer)
    writer.finish(timeline.orderer.model)
    return json.loads(out.getvalue())


class PageData(unittest.TestCase):
    """The page's data, gzipped JSON in base64, written as it is made."""

    def test_lists_given_item_by_item_read_back_as_given_whole(self):
        # Lists given as iterators (long ones, their items of every kind, a
        # byte that is not UTF-8 among them, and an empty one) unpack to the
        # JSON of the same data given whole, as the page's script reads it.
        chance = random.Random(7)
        lines = [["r", chance.randrange(3000), "✓ a\udcff b", [chance.randrange(99)] * count, 0]
                 for count in (chance.randrange(400) for _ in range(3000))]
        seen = [chance.choice(("", "write(1, \"x\", 1) = 1", "«?»")) for _ in range(3000)]
        whole = {"lane": 190, "lines": lines, "seen": seen, "flows": [], "heads": [[1, "t"]]}
        given = dict(whole, lines=iter(lines), seen=iter(seen), flows=iter([]))
        unpacked = gzip.decompress(base64.b64decode(html.packed(given))).decode("utf-8")
        self.assertEqual(unpacked, html.as_json(whole))
        self.assertEqual(json.loads(unpacked)["lines"][5], json.loads(html.as_json(lines[5])))


    def test_a_dotted_line_down_each_lane_inside_a_call_as_the_rows_have_it(self):
        # Each line of the page (a row's and its lessons') lies in a stretch
        # of the lanes of exactly the processes blocked at its row (as the
        # text marks them ┆), and the stretches are few: one for each time a
        # process is inside a call, however many rows it lasts.
        total = 0
        for name in ("fork_demo", "waiting", "pipelines_at_once", "shell_pipeline", "zombie",
                     "threads", "interrupted"):
            with self.subTest(fixture=name):
                run = pinned.drawing_of(name)
                geometry = html.Geometry(run)
                waits = html.waits_of(geometry)
                covered = collections.defaultdict(set)
                for lane, first, last in waits:
                    for line in range(first, last + 1):
                        self.assertNotIn(lane, covered[line])  # (no two stretches meet)
                        covered[line].add(lane)
                lessons, runs, before = geometry.survey.lessons, 0, set()
                for index, (row, seen) in enumerate(run.survey.lanes.held(run.rows)):
                    alone, said = lessons.get(index, (False, ()))
                    lines = (0 if alone else 1) + sum(len(them) for _, them in said)
                    expected = {seen[pid] for pid in row.blocked if pid in seen}
                    for line in range(geometry.line_of[index], geometry.line_of[index] + lines):
                        self.assertEqual(covered[line], expected, (row, line))
                    now = {pid for pid in row.blocked if pid in seen}
                    runs += len(now - before)  # a process's time inside a call begins
                    before = now
                self.assertEqual(len(waits), runs)
                total += runs
        self.assertGreater(total, 10)


class Spool(unittest.TestCase):
    """The rows kept on disk as they come, given back as they went in."""

    def test_the_rows_come_back_in_order_as_often_as_asked(self):
        # Batches of 4 rows: none, part of one, one whole, and some past
        # what is on disk. What is kept by reference comes back as itself,
        # as it is when read, not as it was when spooled.
        for count in (0, 3, 4, 9):
            with self.subTest(count=count):
                spool = fold_rows.Spool((Changing,))
                spool.BATCH = 4
                kept = Changing()
                for index in range(count):
                    spool.append(fold_rows.Row(index, fold_rows.cell(f"row {index}"),
                                               touched=(kept,)))
                kept.state = "changed"
                for _ in range(2):
                    rows = list(spool)
                    self.assertEqual([(row.pid, whole(row)) for row in rows],
                                     [(index, f"row {index}") for index in range(count)])
                    self.assertTrue(all(row.touched == (kept,) and row.touched[0] is kept
                                        for row in rows))
                self.assertEqual(len(spool), count)
                spool.close()


class Changing:
    """An object that goes on changing once spooled, as a description does."""
    state = "as spooled"


# The watcher, run in a process of its own, with a stand-in for strace
# (argv[1]): a shell with a child, that says so, then says when its child
# ends (as strace says what it saw of a traced process's end). Once the
# stand-in has its child, the tracer's end of the pipe is closed (the tracer
# has gone): the watcher's status follows.
WATCHED = f"""
import os, sys
sys.path.insert(0, {os.path.join(ROOT, "forklanes")!r})
from forklanes import watch
notice, told = os.pipe()
unstarted = os.pipe()[1]
pid = os.fork()
if pid == 0:
    os.close(told)
    os._exit(watch.watch(notice, [], [], ["/bin/sh", "-c", sys.argv[1]], unstarted))
os.close(notice)
sys.stdin.readline()
os.close(told)
print(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
"""


class Watcher(unittest.TestCase):
    def test_what_strace_would_say_of_the_ends_it_sees_is_not_said(self):
        # The stand-in's child is ended first, then the stand-in: stopped
        # before that, it cannot say anything of its child's end.
        stand_in = "sleep 60 & echo started; wait; echo its child has ended >&2; sleep 60"
        for _ in range(3):
            with subprocess.Popen([sys.executable, "-S", "-c", WATCHED, stand_in],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, start_new_session=True) as run:
                # (its own session: its sleeps, not those of tests run beside it)
                sleeping = functools.partial(processes_running, ["sleep", "60"], run.pid)
                started = run.stdout.readline()
                self.assertTrue(waited_for(sleeping, seconds=10))  # seen while it runs
                out, err = run.communicate(b"\n", timeout=30)
            self.assertEqual((started, out, err), (b"started\n", b"137\n", b""))
            self.assertTrue(waited_for(lambda: not sleeping(), seconds=10), sleeping())


class Chrome(unittest.TestCase):
    """--json: what trace viewers open, by the format's rules."""

    def test_the_format_s_rules(self):
        for name in ("pipe_exec", "pass_fd", "fork_demo", "threads", "signals", "thread_pipe",
                     "dispositions", "faults"):
            with self.subTest(fixture=name):
                events = chrome_trace(name)["traceEvents"]
                slices = [e for e in events if e["ph"] == "X"]
                instants = [e for e in events if e["ph"] == "i"]
                self.assertTrue(slices)
                self.assertTrue(all(e["s"] == "t" for e in instants))
                for e in slices:
                    self.assertGreaterEqual(e["dur"], 0)
                    self.assertIsInstance(e["ts"], (int, float))
                    self.assertIn("call", e["args"])
                named = {e["pid"] for e in events if e["ph"] == "M" and e["name"] == "process_name"}
                self.assertLessEqual({e["pid"] for e in events if e["ph"] in "XCi"}, named)
                threads = [(e["pid"], e["tid"]) for e in events if e["name"] == "thread_name"]
                self.assertEqual(len(threads), len(set(threads)))  # each named once
                self.assertLessEqual({(e["pid"], e["tid"]) for e in events if e["ph"] in "Xi"},
                                     set(threads))
                flows = {}
                for e in events:
                    if e["ph"] in ("s", "f"):
                        flows.setdefault(e["id"], {})[e["ph"]] = e
                self.assertEqual(bool(flows), name != "threads")
                for ends in flows.values():
                    self.assertEqual(set(ends), {"s", "f"})
                    for end in ends.values():  # each end inside a slice or at an instant
                        self.assertTrue(any(e["pid"] == end["pid"] and e["tid"] == end["tid"]
                                            and e["ts"] <= end["ts"] <= e["ts"] + e.get("dur", 0)
                                            for e in slices + instants), end)
                for e in events:
                    if e["ph"] == "C":
                        self.assertTrue(all(isinstance(v, (int, float)) for v in e["args"].values()))

    def test_what_it_holds(self):
        events = chrome_trace("pipe_exec")["traceEvents"]
        names = [e["args"]["name"] for e in events if e["ph"] == "M"]
        self.assertTrue(any(n.endswith(" ls") for n in names), names)
        pipes = [e for e in events if e["ph"] == "s" and e["cat"] == "pipe"]
        self.assertEqual([e["name"] for e in pipes], ["pipe: 157 bytes"])
        self.assertEqual(len([e for e in events if e["ph"] == "s" and e["cat"] == "fork"]), 2)
        never = [e for e in events if e["ph"] == "X" and e["name"] == "exit_group"]
        self.assertTrue(never and all(e["dur"] == 0 for e in never))
        counters = [e for e in chrome_trace("fork_demo")["traceEvents"] if e["ph"] == "C"]
        self.assertEqual([e["args"]["offset"] for e in counters], [0, 12, 0, 12])

    def test_a_write_of_the_fork_s_copy_is_said_where_the_write_starts(self):
        # buffers: 12 bytes waiting at the fork, written by the child, then
        # by the parent after its wait; the probe's mark came before the fork.
        events = chrome_trace("buffers")["traceEvents"]
        stdio = [e for e in events if e.get("cat") == "stdio"]
        fork = next(e for e in events if e["ph"] == "X" and e["name"] == "clone")
        copied = [e for e in stdio if e["name"] == "stdout buffer copied at fork"]
        self.assertEqual(len(copied), 1)
        self.assertLess(copied[0]["ts"], fork["ts"])  # the mark before the fork
        carried = [e for e in stdio if e["name"] == "stdout buffer carried"]
        writes = [e for e in events if e["ph"] == "X" and e["name"] == "write"]
        self.assertEqual(len(writes), 2)
        self.assertEqual(sorted((e["pid"], e["tid"], e["ts"]) for e in carried),
                         sorted((e["pid"], e["tid"], e["ts"]) for e in writes))
        self.assertEqual(len({e["pid"] for e in carried}), 2)  # the parent's and the child's
        for event in carried:  # each in the process's own time, after the fork
            self.assertGreater(event["ts"], fork["ts"])

    def test_the_offsets_before_a_file_is_shared_come_whole_and_in_order(self):
        # Two files written in turns, out and own, `before` writes each;
        # own is closed, and a child forked, sharing out, which it writes
        # to after its fork where it writes at all. Every offset of the
        # shared file is there, in order, however many waited (they wait in
        # batches on disk); none of the file never shared.
        def writes(fd, name, count, start=0):
            return [f'100 write({fd}</w/{name}>, "ab", 2) = 2' for _ in range(start, count)]

        for before, child_writes in ((0, True), (1, True), (63, True), (64, False), (65, True),
                                     (200, True), (200, False)):
            with self.subTest(before=before, child_writes=child_writes):
                lines = trace(
                    '100 openat(AT_FDCWD</w>, "out", O_WRONLY|O_CREAT|O_TRUNC, 0644) = 3</w/out>',
                    '100 openat(AT_FDCWD</w>, "own", O_WRONLY|O_CREAT|O_TRUNC, 0644) = 4</w/own>',
                    *[line for pair in zip(writes(3, "out", before), writes(4, "own", before))
                      for line in pair],
                    "100 close(4</w/own>) = 0", "100 " + FORK.format(101),
                    *(['101 write(3</w/out>, "ab", 2) = 2'] if child_writes else []),
                    *ended(101), "100 wait4(-1, " + EXITED.format(101), *ended(100))
                events = chrome_trace_of(lines)["traceEvents"]
                names = {e["pid"]: e["args"]["name"] for e in events
                         if e["ph"] == "M" and e["name"] == "process_name"}
                tracks = {}
                for e in events:
                    if e["ph"] == "C":
                        tracks.setdefault(names[e["pid"]], []).append(e["args"]["offset"])
                shared = list(range(0, 2 * before + 1, 2)) + ([2 * before + 2] if child_writes
                                                                else [])
                self.assertEqual(tracks, {"offset of /w/out": shared})


    def test_signals_ends_and_the_waits_that_reap_them(self):
        events = chrome_trace("dispositions")["traceEvents"]
        rows = rows_of_fixture("dispositions")
        parent, child = rows[0].pid, next(row.child[0] for row in rows if row.child)
        signals = [(e["pid"], e["name"]) for e in events if e["ph"] == "i" and e["cat"] == "signal"]
        self.assertEqual(signals, [(parent, "SIGINT"), (parent, "SIGUSR1"), (child, "SIGINT")])
        ends = [(e["pid"], e["name"]) for e in events if e["ph"] == "i" and e["cat"] != "signal"]
        self.assertEqual(ends, [(child, "killed by SIGUSR1"), (parent, "exited with 0")])
        flows = {}
        for e in events:
            if e["ph"] in "sf":
                flows.setdefault(e["id"], {})[e["ph"]] = e
        by_kind = {}
        for ends_of in flows.values():
            s, f = ends_of["s"], ends_of["f"]
            by_kind.setdefault(s["cat"], []).append((s["name"], s["pid"], f["pid"], f["ts"] - s["ts"]))
        # From each kill (its own and the parent's) to the signal's arrival, or the end it caused.
        self.assertEqual([k[:3] for k in by_kind["signal"]],
                         [("SIGINT", parent, parent), ("SIGUSR1", parent, parent),
                          ("SIGINT", parent, child), ("SIGUSR1", parent, child)])
        # From the child's end to the wait that reaped it, forward in time.
        (reaped,) = by_kind["wait"]
        self.assertEqual(reaped[1:3], (child, parent))
        self.assertGreaterEqual(reaped[3], 0)
        # Each of five children killed by a fault: five ends, each reaped, no signal flows.
        events = chrome_trace("faults")["traceEvents"]
        waits = [e for e in events if e["ph"] == "s" and e["cat"] == "wait"]
        self.assertEqual(len(waits), 5)
        self.assertFalse([e for e in events if e["ph"] == "s" and e["cat"] == "signal"])

    def test_bytes_through_a_socket_flow_as_a_pipe_s(self):
        events = chrome_trace("pass_fd")["traceEvents"]
        flows = [e for e in events if e["ph"] in "sf" and e["cat"] == "socket"]
        self.assertEqual([(e["ph"], e["name"]) for e in flows],
                         [("s", "socket: 1 bytes"), ("f", "socket: 1 bytes")])
        sender, receiver = (e["pid"] for e in flows)
        self.assertNotEqual(sender, receiver)


    def test_a_socket_s_bytes_are_read_in_order_each_way(self):
        a, b = "3<UNIX-STREAM:[11->12]>", "4<UNIX-STREAM:[12->11]>"
        rows = lay_out([
            f"7  socketpair(AF_UNIX, SOCK_STREAM, 0, [{a}, {b}]) = 0",
            f'7  write({a}, "one", 3) = 3', f'7  write({b}, "back", 4) = 4',
            f'7  write({a}, "two", 3) = 3', f'7  read({b}, "onet", 4) = 4',
            f'7  read({a}, "back", 10) = 4', f'7  read({b}, "wo", 10) = 2',
            "7  exit_group(0) = ?", "7  +++ exited with 0 +++"], show_all=True)[0]
        token = {row.seen[0][0].split('"')[1]: row.token for row in rows if row.call == "write"}
        self.assertEqual([row.flows for row in rows if row.call == "read"],
                         [((token["one"], 3), (token["two"], 1)), ((token["back"], 4),),
                          ((token["two"], 2),)])


class Draw(unittest.TestCase):
    """The drawing of the project's own runs."""

    def test_fork_demo(self):
        text = pinned.render("fork_demo", 100)
        parent, child = lane_starts(text)
        rows = rows_of(text)
        fork = next(row for row in rows if "fork (clone)" in row)
        self.assertRegex(fork[:child], r"^fork \(clone\) → \d+ ─+▶ $")
        self.assertRegex(next(row for row in rows if "… wait4" in row),
                         r"^… wait4 → \d+ exited 0 ◀─+$")
        start = next(i for i, row in enumerate(rows) if row.startswith("wait4 …"))
        end = next(i for i, row in enumerate(rows) if row.startswith("… wait4"))
        self.assertGreater(end - start, 1)
        self.assertTrue(all(row[parent] == "┆" and row[child] != " "
                            for row in rows[start + 1:end]), text)
        self.assertEqual([v for v in column(text, "offset") if v],
                         ["file.txt 0", "file.txt 12", "file.txt 0", "file.txt 12"])
        self.assertRegex(text, r"file.txt \(/tmp/rec/file.txt\): one open file description, "
                               r"held by \d+ \(fd 3\) and \d+ \(fd 3\)")

    def test_the_loader_and_unknown_calls_are_left_out(self):
        text = pinned.render("bin_roundtrip", 100)  # recorded with every call traced
        self.assertNotRegex(text, r"ld\.so|\.so\.|brk|mmap|fstat|mprotect")
        self.assertEqual([v for v in column(text, "offset") if v],
                         ["file.bin 0", "file.bin 4", "file.bin#2 0", "file.bin#2 4"])

    def test_a_fifo_has_no_offset(self):
        text = pinned.render("fifo", 100)
        self.assertIn("→ ESPIPE Illegal seek", text)
        self.assertNotIn("offset", text.splitlines()[0])

    def test_both_processes_write_before_fork_through_a_pipe(self):
        text = pinned.render("duplicate_pipe", 200)
        writes = [row for row in rows_of(text) if '"before fork\\nafter fork\\nmy pid- ' in row]
        self.assertEqual(len(writes), 2, text)
        self.assertEqual(sorted(len(row) - len(row.lstrip()) for row in writes),
                         lane_starts(text))

    def test_once_before_the_fork_on_a_terminal(self):
        rows = rows_of(pinned.render("duplicate_terminal", 100))
        befores = [i for i, row in enumerate(rows) if "before fork" in row]
        fork = next(i for i, row in enumerate(rows) if "fork (clone)" in row)
        self.assertEqual(len(befores), 1)
        self.assertLess(befores[0], fork)
        self.assertIn('write fd 1 terminal, 12 → 12 "before fork\\n"', rows[befores[0]])

    def test_colour_marks_what_it_means(self):
        text = drawing_text.draw(pinned.drawing_of("killed"), 100, colour=True)
        self.assertIn("\033[31mkilled by SIGSEGV", text)
        self.assertIn("\033[32mexit 3\033[0m", text)
        plain = re.sub(r"\033\[[0-9;]*m", "", text)
        self.assertEqual(plain, pinned.render("killed", 100))


HELLO = "hello there\n"  # a 12-byte file.txt
USAGE = (b"usage: trace [-o FILE] [--html FILE] [--json FILE] [--all] [--no-probe] [--at ROW] "
         b"COMMAND [ARG...]\n")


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


def wait_for_file(path, seconds=30):
    """Until path is there (made by the traced command, empty or not)."""
    for _ in range(int(seconds / 0.01)):
        if os.path.exists(path):
            return
        time.sleep(0.01)
    raise AssertionError(f"{path} did not come")


def processes_with(word, seconds=0, among=None):
    """The pids of the processes (of among, else of all) whose command line
    holds word, once none is left or seconds have passed (SIGKILL takes a
    moment). A zombie has no command line: it is gone."""
    deadline = time.monotonic() + seconds
    while True:
        pids = among if among is not None else filter(str.isdigit, os.listdir("/proc"))
        found = [int(pid) for pid in pids if os.fsencode(word) in command_line(pid)]
        if not found or time.monotonic() >= deadline:
            return found
        time.sleep(0.05)


def processes_running(argv, session):
    """The pids of the processes of session whose argv is argv (/proc's
    command line holds each argument ended by a NUL)."""
    argv, found = [os.fsencode(arg) for arg in argv], []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if command_line(pid).split(b"\0")[:-1] == argv and os.getsid(int(pid)) == session:
                found.append(int(pid))
        except OSError:
            pass  # it has gone
    return found


def waited_for(condition, seconds):
    """condition(), once it holds or seconds have passed."""
    deadline = time.monotonic() + seconds
    while not (held := condition()) and time.monotonic() < deadline:
        time.sleep(0.05)
    return held


def read_timeline(directory):
    with open(os.path.join(directory, "timeline"), encoding="utf-8") as file:
        return file.read()


def command_line(pid):
    """What /proc says of pid's command line (b"" once it has gone)."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as file:
            return file.read()
    except OSError:
        return b""


def name_of(pid):
    """What /proc says pid is called (its comm: "" once it has gone)."""
    try:
        with open(f"/proc/{pid}/comm") as file:
            return file.read().strip()
    except OSError:
        return ""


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
        # (A sanitizer's runtime reads files of its own at start-up: only file.txt counts.)
        self.assertEqual([v for v in column(text, "offset") if v.startswith("file.txt")],
                         ["file.txt 0", "file.txt 12", "file.txt 0", "file.txt 12"])
        self.assertLessEqual(max(len(line) for line in text.splitlines()), 100)

    @unittest.skipUnless(shutil.which("cc"), "needs cc")
    def test_locks_are_traced(self):
        # The lesson's flock and fcntl calls, as strace is asked for them: each lock
        # taken, refused and let go is a row (that the child waits in between rests
        # with the scheduler, and is not asked of this run).
        with scratch() as directory:
            subprocess.run(["cc", "-o", os.path.join(directory, "locks"),
                            os.path.join(HERE, "lessons", "locks.c")], check=True)
            result = run_trace(["-o", "timeline", "./locks"], directory,
                               env={"COLUMNS": "250"})
            self.assertEqual(result.returncode, 0, result.stderr)
            text = read_timeline(directory)
        said = [cell for line in rows_of(text) for cell in re.split(r" {2,}", line.strip())]
        for expected in ["flock fd 3 lockfile LOCK_EX → 0",
                         "fcntl fd 3 lockfile F_SETLK F_WRLCK bytes 0-9 → 0",
                         "flock fd 3 lockfile LOCK_UN → 0 (lets go of LOCK_EX)"]:
            self.assertIn(expected, said)
        self.assertTrue([line for line in said if line.startswith(
            "flock fd 4 lockfile LOCK_EX|LOCK_NB → EAGAIN")], text)

    def test_the_three_outputs_of_one_run_agree(self):
        with scratch(HELLO) as directory:
            result = run_trace(["-o", "timeline", "--html", "page.html", "--json", "run.json",
                                "fork_demo"], directory)
            self.assertEqual(result.returncode, 0, result.stderr)
            text = read_timeline(directory)
            with open(os.path.join(directory, "page.html"), encoding="utf-8") as file:
                page = file.read()
            with open(os.path.join(directory, "run.json"), encoding="utf-8") as file:
                events = json.load(file)["traceEvents"]
        pids = {int(pid) for pid in re.findall(r"pid (\d+)", text.splitlines()[0])}
        self.assertEqual(len(pids), 2, text)
        self.assertEqual({int(pid) for pid in re.findall(r'class="lane-title" data-pid="(\d+)"',
                                                         page)}, pids)
        names = {e["pid"]: e["args"]["name"] for e in events if e["ph"] == "M"}
        self.assertLessEqual(pids, set(names))
        track = next(pid for pid, name in names.items() if name.endswith("/file.txt"))
        self.assertEqual([e["args"]["offset"] for e in events
                          if e["ph"] == "C" and e["pid"] == track], [0, 12, 0, 12])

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
                               prefix=[os.environ["ON_TERMINAL"]], env={"COLUMNS": "200"})
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stdout.count(b"before fork\n"), 1)
            rows = rows_of(read_timeline(directory))
        befores = [i for i, row in enumerate(rows) if "before fork" in row]
        self.assertEqual(len(befores), 1, rows)
        self.assertIn("write fd 1 terminal", rows[befores[0]])
        self.assertLess(befores[0], next(i for i, row in enumerate(rows) if "fork (clone)" in row))

    def test_exit_status(self):
        # Each case runs in a directory holding these scripts. err: what
        # trace says, whole (bytes), or a line it says once (a pattern).
        scripts = {"no_hashbang": "echo ran\n", "empty": "", "hashbang": "#!/bin/sh\nexit 9\n"}
        no_format = ("trace: ./{0}: Exec format error: not a program, and no #! line names its "
                     "interpreter; a shell would run it with sh: trace sh ./{0}\n")
        cannot_trace = re.compile(r"^trace: \S*(strace|python\S*) \(pid \d+\) could not trace "
                                  r"\(PTRACE_\w+ failed: Operation not permitted\): under trace "
                                  r"each process of the run is traced already", re.M)
        cases = [(["sh", "-c", "exit 7"], 7, b""),
                 (["sh", "-c", "kill -TERM $$"], 128 + 15, b""),
                 (["no-such-command"], 127, b"trace: no-such-command: command not found\n"),
                 (["/"], 126, b"trace: /: Is a directory\n"),
                 ([], 64, b"trace: no COMMAND to trace\n" + USAGE),
                 (["--frobnicate", "true"], 64, b"trace: unknown option: --frobnicate\n" + USAGE),
                 (["--at"], 64, b"trace: --at needs a ROW\n" + USAGE),
                 (["--at", "0", "true"], 64, b"trace: --at 0: not a row's number (1, 2...) "
                  b"nor a call's name\n" + USAGE),
                 (["--at=l seek", "true"], 64, b"trace: --at l seek: not a row's number (1, 2...) "
                  b"nor a call's name\n" + USAGE),
                 (["-o", "/nonexistent/timeline", "true"], 73,
                  b"trace: /nonexistent/timeline: No such file or directory\n"),
                 (["./no_hashbang"], 126, no_format.format("no_hashbang").encode()),
                 (["./empty"], 126, no_format.format("empty").encode()),
                 (["./hashbang"], 9, b""),
                 # A tracer under trace, known by its failed ptrace, not by its name.
                 (["strace", "-o", os.devnull, "true"], 1, cannot_trace),
                 ([sys.executable, "-S", "-c",
                   "import ctypes, sys; sys.exit(ctypes.CDLL(None).ptrace(0, 0, 0, 0) != 0)"],
                  1, cannot_trace)]
        for args, status, err in cases:
            with self.subTest(args=args), scratch() as directory:
                for name, text in scripts.items():
                    path = os.path.join(directory, name)
                    with open(path, "w") as file:
                        file.write(text)
                    os.chmod(path, 0o755)
                result = run_trace(args, directory)
                self.assertEqual(result.returncode, status, result.stderr)
                if isinstance(err, bytes):
                    if err:
                        self.assertEqual(result.stderr, err)
                else:
                    said = result.stderr.decode()
                    self.assertEqual(len(err.findall(said)), 1, said)
                self.assertNotIn(b"ran", result.stdout)  # a script without #! is not run

    def test_help_goes_to_standard_output(self):
        with scratch() as directory:
            result = run_trace(["--help"], directory)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr, b"")
        self.assertIn(b"usage: trace [-o FILE]", result.stdout)
        self.assertIn(b"Start-up work is folded", result.stdout)

    def test_help_that_cannot_be_written_fails(self):
        # /dev/full takes no byte: --help has failed, and says why.
        with scratch() as directory, open("/dev/full", "wb") as full:
            result = subprocess.run([sys.executable, TRACE, "--help"], cwd=directory,
                                    stdout=full, stderr=subprocess.PIPE)
        self.assertEqual(result.returncode, 74)
        self.assertEqual(result.stderr, b"trace: standard output: No space left on device\n")

    def test_what_the_command_inherits_is_known(self):
        # Its standard output a file (at offset 0), standard error the same
        # description (2>&1): both are named, and the offset of the one
        # description they share moves with every write through either.
        with scratch() as directory:
            with open(os.path.join(directory, "a.txt"), "w") as file:
                file.write("hello\n")
            with open(os.path.join(directory, "out"), "w") as out:
                result = subprocess.run([sys.executable, TRACE, "-o", "timeline", "sh", "-c",
                                         "cat a.txt a.txt; ls no-such-file"], cwd=directory,
                                        env=dict(os.environ, COLUMNS="200"),
                                        stdin=subprocess.DEVNULL, stdout=out, stderr=out)
            self.assertEqual(result.returncode, 2)
            text = read_timeline(directory)
        self.assertNotIn("None", text)
        self.assertIn("copy_file_range fd 3 a.txt to fd 1 out", text)
        offsets = [m.group(0) for v in column(text, "offset")
                   for m in re.finditer(r"\bout \d+", v)]
        moves = [v for i, v in enumerate(offsets) if i == 0 or v != offsets[i - 1]]
        self.assertEqual(moves[:2], ["out 6", "out 12"])
        self.assertGreater(int(offsets[-1].split()[1]), 12)  # ls wrote to it as fd 2
        self.assertRegex(text, r"out \(.*/out\): one open file description, held by \d+ \(fds 1 2\)")

    def test_the_command_gets_what_it_would_untraced(self):
        # The same signals ignored and blocked, and the same descriptors (0,
        # 1 and 2, and any other its shell gave it), whatever the tracer and
        # its helper set aside for themselves: started as it is, and as a
        # shell's job in the background, which ignores SIGINT and SIGQUIT.
        script = 'grep -E "^Sig(Ign|Blk)" /proc/self/status; ls /proc/$$/fd; cat <&5'
        for job in (";", " &"):
            with self.subTest(job=job), scratch() as directory:
                with open(os.path.join(directory, "given"), "w") as file:
                    file.write("read from fd 5\n")
                untraced, traced = (subprocess.run(
                    ["sh", "-c", f'"$@" 5<given 7>/dev/null{job} wait', "sh", *prefix, "sh",
                     "-c", script],
                    cwd=directory, stdin=subprocess.DEVNULL, capture_output=True)
                    for prefix in ([], [sys.executable, TRACE, "-o", "timeline"]))
                self.assertEqual(traced.returncode, 0, traced.stderr)
                self.assertEqual(traced.stdout, untraced.stdout)
                self.assertIn(b"SigIgn:\t0000000000000006\n" if job == " &" else
                              b"SigIgn:\t0000000000000000\n", traced.stdout)
                self.assertIn(b"\n5\n", traced.stdout)
                self.assertTrue(traced.stdout.endswith(b"read from fd 5\n"))
                timeline = read_timeline(directory)
                self.assertIn("dup2 fd 5 given onto fd 0 → fd 0", timeline)
                self.assertRegex(timeline, r"read fd 0 given, \d+ → 15 ")
                self.assertRegex(timeline, r"given \(.*/given\): one open file description, "
                                           r"held by \d+ \(fds 0 5\)")

    def test_timeline_to_any_kind_of_file(self):
        with scratch() as directory:
            fifo = os.path.join(directory, "fifo")
            os.mkfifo(fifo)
            got = {}

            def read_fifo():
                with open(fifo, encoding="utf-8") as file:
                    got["fifo"] = file.read()

            reader = threading.Thread(target=read_fifo)
            reader.start()
            master, slave = pty.openpty()
            targets = {"file": os.path.join(directory, "timeline"), "/dev/null": os.devnull,
                       "fifo": fifo, "terminal": os.ttyname(slave)}
            for name, target in targets.items():
                with self.subTest(target=name):
                    result = run_trace(["-o", target, "sh", "-c", "exit 3"], directory)
                    self.assertEqual(result.returncode, 3, result.stderr)
                    self.assertEqual(result.stderr, b"")
            reader.join(timeout=30)
            os.close(slave)
            seen = os.read(master, 65536).decode()
            os.close(master)
            self.assertIn("exit 3", got["fifo"])
            self.assertIn("exit 3", seen)
            self.assertIn("exit 3", read_timeline(directory))
            # A pipe: trace's own standard output, with the command's output gone.
            result = subprocess.run([sys.executable, TRACE, "-o", "/dev/stdout", "sh", "-c",
                                     "exit 4"], cwd=directory, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.assertEqual(result.returncode, 4)
            self.assertIn(b"exit 4", result.stdout)

    def test_nothing_is_left_behind_when_there_is_nothing_to_draw(self):
        with scratch() as directory:
            result = run_trace(["-o", "new", "no-such-command"], directory)
            self.assertEqual(result.returncode, 127)
            self.assertFalse(os.path.exists(os.path.join(directory, "new")))

    def test_standard_error_closed(self):
        with scratch() as directory:
            result = subprocess.run(f"{sys.executable} {TRACE} sh -c 'exit 5' 2>&-", shell=True,
                                    cwd=directory, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE)
        self.assertEqual(result.returncode, 5)

    def test_too_narrow_is_said_once(self):
        with scratch() as directory:
            result = run_trace(["sh", "-c", "true | true"], directory, env={"COLUMNS": "20"})
        err = result.stderr.decode()
        self.assertEqual(result.returncode, 0)
        self.assertEqual(err.count("too narrow"), 1)
        self.assertTrue(err.startswith("trace: 20 columns are too narrow; drawing at 40\n"))
        self.assertLessEqual(max(len(line) for line in err.splitlines()[1:]), 40)

    def test_a_command_at_the_argument_limit_cannot_be_started(self):
        # The most arguments that /bin/true takes untraced, less the few that trace's
        # own command line needs: trace starts, strace (whose command line is longer)
        # cannot, and trace says why in its own words.
        def argv(count):
            return ["/bin/true"] + ["x" * 99] * count

        def runs(command):
            try:
                return subprocess.run(command, stdout=subprocess.DEVNULL).returncode == 0
            except OSError:
                return False
        low, high = 1, 1 << 20
        while low < high:  # the most that run untraced
            middle = (low + high + 1) // 2
            low, high = (middle, high) if runs(argv(middle)) else (low, middle - 1)
        with scratch() as directory:
            for count in range(low, 0, -1):
                try:
                    result = run_trace(["-o", "timeline"] + argv(count), directory)
                    break
                except OSError:
                    continue  # too many for trace itself to start
            made = os.listdir(directory)
        self.assertEqual((result.returncode, result.stderr),
                         (126, b"trace: /bin/true: cannot be started: Argument list too long\n"))
        self.assertEqual(made, [])

    def test_no_file_of_the_tracer_s_ever_has_a_name(self):
        # Python's tempfile finds its directory by making a file there with a
        # name and removing it: a stop between the two left it behind. A run
        # with every output (the spool, the page's tables, the JSON's events
        # and waiting offsets) never asks it (tempfile.tempdir stays unset),
        # and leaves TMPDIR as it was.
        script = ("import sys, tempfile; sys.path.insert(0, sys.argv[1]); "
                  "from forklanes import command; "
                  "status = command.main(['trace', '-o', 'timeline', '--html', 'page.html', "
                  "'--json', 'run.json', 'sh', '-c', 'echo x | cat >f; exec 3>>f; "
                  "echo y >&3; sh -c : '], checkout=False); "
                  "print(status, tempfile.tempdir)")
        with scratch() as directory:
            temporary = os.path.join(directory, "tmp")
            os.mkdir(temporary)
            done = subprocess.run([sys.executable, "-c", script, os.path.join(ROOT, "forklanes")],
                                  cwd=directory, env=dict(os.environ, TMPDIR=temporary),
                                  capture_output=True, text=True, timeout=60)
            self.assertEqual(done.stdout, "0 None\n", done.stderr)
            self.assertEqual(os.listdir(temporary), [])
            with open(os.path.join(directory, "run.json"), encoding="utf-8") as file:
                self.assertTrue(json.load(file)["traceEvents"])

    def test_sigterm_ends_the_command_and_strace_and_leaves_nothing(self):
        with scratch() as directory:
            temporary = os.path.join(directory, "tmp")
            os.mkdir(temporary)
            process = subprocess.Popen(
                [sys.executable, TRACE, "-o", "never", "sh", "-c",
                 "echo $$ > pid; exec sleep 60"], cwd=directory,
                env=dict(os.environ, TMPDIR=temporary), stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            pid_file = os.path.join(directory, "pid")
            for _ in range(300):
                if os.path.exists(pid_file) and os.path.getsize(pid_file):
                    break
                time.sleep(0.05)
            with open(pid_file) as file:
                traced = int(file.read())
            process.send_signal(signal.SIGTERM)
            self.assertEqual(process.wait(timeout=30), -signal.SIGTERM)
            # Once trace has ended, so has the command (a zombie that its new
            # parent has yet to reap counts as ended).
            self.assertEqual(processes_with("sleep", among=[traced]), [])
            self.assertEqual(os.listdir(temporary), [])
            self.assertFalse(os.path.exists(os.path.join(directory, "never")))

    def test_sigkill_ends_strace_and_the_run_and_leaves_nothing(self):
        # SIGKILL (the out-of-memory killer's) to trace itself: while the
        # command forks again and again, and once the run has ended (no
        # process of it is left, only trace), while trace draws a big run
        # (every call, --all: 10,000 of one process's, drawn for longer
        # than strace takes to trace them).
        loop = 'echo $$ > pid; i=0; while [ $i -lt {} ]; do /bin/true; i=$((i+1)); done; : > done'
        calls = 'echo $$ > pid; dd if=/dev/zero of=/dev/null bs=1 count=5000 2>/dev/null; : > done'
        cases = [("running", loop.format(10 ** 9), "pid"), ("drawing", calls, "done")]
        for when, script, mark in cases:
            with self.subTest(when=when), scratch() as directory:
                temporary = os.path.join(directory, "tmp")
                os.mkdir(temporary)
                process = subprocess.Popen(
                    [sys.executable, TRACE, "--all", "-o", "timeline", "--html", "page.html",
                     "--json", "run.json", "sh", "-c", script, directory], cwd=directory,
                    env=dict(os.environ, TMPDIR=temporary), stdin=subprocess.DEVNULL,
                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                wait_for_file(os.path.join(directory, mark))
                if when == "drawing":
                    # Once strace and the watcher (a fork of trace's) have
                    # gone, trace is left alone, drawing: it is killed then.
                    for _ in range(3000):
                        if processes_with(directory) == [process.pid]:
                            break
                        time.sleep(0.01)
                    else:
                        self.fail("trace was never seen drawing")
                else:
                    time.sleep(0.3)
                process.kill()
                with process.stderr:
                    err = process.stderr.read()
                self.assertEqual(process.wait(timeout=30), -signal.SIGKILL)
                self.assertEqual(processes_with(directory, seconds=10), [])
                self.assertEqual(err, b"")  # no flood of strace's on a pipe with no reader
                self.assertEqual(sorted(os.listdir(directory)),
                                 ["done", "pid", "tmp"] if mark == "done" else ["pid", "tmp"])
                self.assertEqual(os.listdir(temporary), [])

    def test_ctrl_c_while_starting_up_ends_it_quietly(self):
        # ^C (SIGINT to trace, in the foreground) at moments spread over a
        # whole run: before the command runs it ends trace by SIGINT, with
        # nothing said and nothing left; while the command runs it is the
        # command's; while trace draws it stops trace, leaving no timeline
        # or a whole one. trace is run as a user runs it, by its #! line.
        command = [TRACE, "-o", "timeline", "sh", "-c", ": > ran; exit 3"]
        with scratch() as directory:
            started = time.monotonic()
            result = subprocess.run(command + [directory], cwd=directory,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE)
            self.assertEqual(result.returncode, 3, result.stderr)
            whole = time.monotonic() - started
            lines = len(read_timeline(directory).splitlines())
        in_start_up = 0
        # Its first quarter twice as densely: start-up is a small part of a run.
        moments = [whole * step / 32 for step in range(8)] + \
            [whole * step / 16 for step in range(4, 16)]
        for moment in moments:
            with scratch() as directory:
                temporary = os.path.join(directory, "tmp")
                os.mkdir(temporary)
                process = subprocess.Popen(
                    command + [directory], cwd=directory, env=dict(os.environ, TMPDIR=temporary),
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                time.sleep(moment)
                process.send_signal(signal.SIGINT)
                with process.stderr:
                    err = process.stderr.read()
                status = process.wait(timeout=30)
                left = sorted(os.listdir(directory))
                with self.subTest(after=f"{moment:.3f}s", status=status, left=left):
                    self.assertIn(status, (-signal.SIGINT, 3), err)
                    self.assertEqual(processes_with(directory, seconds=10), [])
                    self.assertEqual(os.listdir(temporary), [])
                    if status == -signal.SIGINT:
                        self.assertEqual(err, b"")
                    if "ran" not in left:
                        in_start_up += 1
                        self.assertEqual(status, -signal.SIGINT)
                        self.assertEqual(left, ["tmp"])
                    elif "timeline" in left:  # whole: as many lines as the first run's
                        self.assertEqual(len(read_timeline(directory).splitlines()), lines)
        self.assertGreaterEqual(in_start_up, 4)  # (several came before the command ran)

    def test_first_runs_at_once_share_one_build(self):
        # Three first runs at once in a checkout with nothing built: one
        # builds, the others say they wait for it, and all run the program.
        sys.path.insert(0, os.path.join(ROOT, "tests", "demo"))
        from test_demo_run import copy_sources, without_demo_build
        with tempfile.TemporaryDirectory() as tree, scratch() as directory:
            copy_sources(tree)
            runs = [subprocess.Popen([os.path.join(tree, "forklanes", "trace"), "-o", os.devnull,
                                      "fork_routines", "quadratic", "1 -3 2"], cwd=directory,
                                     env=without_demo_build(), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    for _ in range(3)]
            results = [(run.wait(timeout=280), run.stdout.read(), run.stderr.read().decode())
                       for run in runs]
            for run in runs:
                run.stdout.close()
                run.stderr.close()
        for status, out, err in results:
            self.assertEqual(status, 2, err)  # two roots
            self.assertEqual(out.count(b"\n"), 2, err)
        said = [err for _, _, err in results]
        self.assertEqual(sum(err == "building the programs (build/programs): done\n"
                             for err in said), 1, said)
        self.assertEqual(sum(err == "demo/build: waiting for another build of the programs "
                                    "(build/programs) to end\n" for err in said), 2, said)

    def test_pages_are_utf8_whatever_bytes_the_run_holds(self):
        # Arguments and a file's name that are not UTF-8: the page is, with
        # each such byte escaped as the text view escapes it.
        with scratch() as directory:
            with open(os.path.join(os.fsencode(directory), b"\xff.txt"), "w") as file:
                file.write("x")
            result = subprocess.run([sys.executable, TRACE, "--html", "page.html", "-o",
                                     "timeline", "sh", "-c", "cat \"$1\"", "sh", b"\xff.txt",
                                     b"caf\xc3\xa9 \xfe"], cwd=directory,
                                    stdin=subprocess.DEVNULL, capture_output=True)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(os.path.join(directory, "page.html"), "rb") as file:
                page = file.read().decode("utf-8")  # strictly
            text = read_timeline(directory)
        self.assertIn("\\xff.txt", text)
        self.assertIn("\\xff.txt", page)
        shown = ("sh -c &#x27;cat &quot;$1&quot;&#x27; sh &#x27;\\xff.txt&#x27; "
                 "&#x27;café \\xfe&#x27;")
        self.assertIn(f"<title>forklanes: {shown}</title>", page)
        self.assertIn(f"<h1>What <code>{shown}</code> did</h1>", page)

    @unittest.skipUnless(os.geteuid() == 0 and os.path.exists("/usr/bin/setpriv"),
                         "needs root, to make set-user-ID files and run as nobody (setpriv)")
    def test_set_id_programs_are_said_to_run_without_their_privileges(self):
        # Copies of id(1), set-user-ID and set-group-ID root, run twice by
        # a user (nobody) under trace, and one set-user-ID nobody run by
        # root: each run loses what the bits give (the run has
        # no_new_privs, root's too), and trace says so once, on standard
        # error and in both legends; root's run of its own set-user-ID
        # program loses nothing.
        nobody = ["/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
        with tempfile.TemporaryDirectory() as tree:
            os.chmod(tree, 0o755)
            for name, mode, owner in (("uid", 0o4755, 0), ("gid", 0o2755, 0),
                                      ("nobody", 0o4755, 65534)):
                path = os.path.join(tree, name)
                shutil.copy("/usr/bin/id", path)
                os.chown(path, owner, 0)
                os.chmod(path, mode)
            untraced = subprocess.run(nobody + [os.path.join(tree, "uid"), "-u"],
                                      capture_output=True)
            if untraced.stdout != b"0\n":
                self.skipTest(f"set-user-ID has no effect in {tree} (nosuid?)")
            out = os.path.join(tree, "out")
            os.mkdir(out)
            os.chown(out, 65534, 65534)
            cases = [(nobody, "uid", "-u", b"65534\n65534\n", "set-user-ID (root)"),
                     (nobody, "gid", "-g", b"65534\n65534\n", "set-group-ID (root)"),
                     ([], "nobody", "-u", b"0\n0\n", "set-user-ID (nobody)"),
                     ([], "uid", "-u", b"0\n0\n", None)]
            for prefix, name, flag, printed, lost in cases:
                with self.subTest(user="nobody" if prefix else "root", program=name):
                    program = os.path.join(tree, name)
                    result = subprocess.run(
                        prefix + ["/usr/bin/python3", "-S", TRACE, "-o", "timeline", "--html",
                                  "page.html", "sh", "-c", f'"$0" {flag}; "$0" {flag}', program],
                        cwd=out, stdin=subprocess.DEVNULL, capture_output=True)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stdout, printed)
                    with open(os.path.join(out, "page.html"), encoding="utf-8") as file:
                        page = file.read()
                    legend = " ".join(read_timeline(out).split())
                    if lost is None:
                        self.assertEqual(result.stderr, b"")
                        self.assertNotIn("privileges", legend + page)
                        continue
                    note = (f"{program} is {lost} but runs without those privileges: strace "
                            f"(--seccomp-bpf) runs the command with no_new_privs, under which the "
                            f"kernel grants none")
                    said = result.stderr.decode()
                    self.assertEqual(said.count(note), 1, said)
                    self.assertTrue(said.startswith(f"trace: {note}"), said)
                    self.assertIn(note, legend)
                    self.assertIn(note, page)

    @unittest.skipUnless(os.geteuid() == 0, "needs root, to give files to other users")
    def test_what_a_set_id_program_would_give(self):
        # The decision, on real files, for root (whose uid and gid are 0).
        from forklanes.notes import keeps_privileges, privileges_of
        cases = [("plain", 0o755, 0, 0, None),
                 ("setuid_nobody", 0o4755, 65534, 0, "set-user-ID (nobody)"),
                 ("setuid_own", 0o4755, 0, 0, None),
                 ("setgid_nogroup", 0o2755, 0, 65534, "set-group-ID (nogroup)"),
                 ("setgid_no_group_x", 0o2745, 0, 65534, None),  # mandatory locking, not set-gid
                 ("both", 0o6755, 65534, 65534, "set-user-ID (nobody) and set-group-ID (nogroup)")]
        with tempfile.TemporaryDirectory() as tree:
            os.chmod(tree, 0o755)  # the other users below look at these files too
            for name, mode, uid, gid, lost in cases:
                path = os.path.join(tree, name)
                shutil.copy("/usr/bin/true", path)
                os.chown(path, uid, gid)
                os.chmod(path, mode)
                with self.subTest(program=name):
                    self.assertEqual(privileges_of(path), lost)
            with self.subTest(program="a directory"):
                os.mkdir(os.path.join(tree, "dir"), 0o4755)
                os.chown(os.path.join(tree, "dir"), 65534, 0)
                self.assertIsNone(privileges_of(os.path.join(tree, "dir")))
            # With no_new_privs nothing is gained untraced either; and only
            # a tracer with CAP_SYS_PTRACE lets a program keep what it gains.
            ask = ("import sys; sys.path.insert(0, sys.argv[1]); "
                   "from forklanes.notes import keeps_privileges, privileges_of; "
                   "print(privileges_of(sys.argv[2]), keeps_privileges())")
            package = os.path.join(ROOT, "forklanes")
            both = os.path.join(tree, "both")
            for prefix, said in ((["--no-new-privs"], b"None True\n"),
                                 (["--reuid=nobody", "--regid=nogroup", "--clear-groups"],
                                  b"None False\n"),
                                 (["--reuid=daemon", "--regid=daemon", "--clear-groups"],
                                  b"set-user-ID (nobody) and set-group-ID (nogroup) False\n")):
                with self.subTest(setpriv=prefix):
                    result = subprocess.run(["/usr/bin/setpriv", *prefix, "/usr/bin/python3",
                                             "-S", "-B", "-c", ask, package, both],
                                            capture_output=True)
                    self.assertEqual(result.stdout, said, result.stderr)
        self.assertTrue(keeps_privileges())

    def test_ctrl_c_reaches_the_command_and_the_run_is_drawn(self):
        with scratch() as directory:
            pid, master = pty.fork()
            if pid == 0:  # trace, in the foreground of a terminal of its own
                os.chdir(directory)
                os.execv(sys.executable, [sys.executable, TRACE, "-o", "timeline", "sh", "-c",
                                          "echo ready; sleep 60; echo not reached"])
            seen = b""
            while b"ready" not in seen:
                seen += os.read(master, 1024)
            time.sleep(0.3)
            os.write(master, b"\x03")  # ^C
            try:
                while os.read(master, 1024):
                    pass
            except OSError:  # EIO: all is closed
                pass
            _, status = os.waitpid(pid, 0)
            os.close(master)
            self.assertEqual(os.waitstatus_to_exitcode(status), 128 + signal.SIGINT)
            text = read_timeline(directory)
        self.assertIn("killed by SIGINT from the terminal", text)

    def test_the_status_is_the_commands_own(self):
        # A real-time signal too, which Python's signal module has no name for.
        for command in (["sh", "-c", "exit 3"], ["sh", "-c", "kill -TERM $$"],
                        ["sh", "-c", "kill -s RTMIN+2 $$"],
                        ["python3", "-c", "import os; os.kill(os.getpid(), 32)"]):
            with self.subTest(command=command), scratch() as directory:
                untraced = subprocess.run(command, cwd=directory).returncode
                result = run_trace(["-o", "timeline"] + command, directory)
                self.assertEqual(result.returncode, 128 - untraced if untraced < 0 else untraced,
                                 result.stderr)
                self.assertEqual(result.stderr, b"")

    def test_a_kill_of_its_own_group_leaves_trace_to_draw(self):
        with scratch() as directory:
            result = run_trace(["-o", "timeline", "sh", "-c", "kill -TERM 0"], directory)
            self.assertEqual(result.returncode, 128 + signal.SIGTERM)
            self.assertIn("kill 0 SIGTERM (its own process group)", read_timeline(directory))

    def test_an_orphan_sees_the_parent_it_would_untraced(self):
        orphan = ["sh", "-c", "sh -c 'sleep 0.3; cut -d\" \" -f4 /proc/$$/stat > ppid' &"]
        with scratch() as directory:
            subprocess.run(orphan, cwd=directory, check=True)
            wait_for_file(os.path.join(directory, "ppid"))
            time.sleep(0.2)
            with open(os.path.join(directory, "ppid")) as file:
                untraced = file.read()
            os.unlink(os.path.join(directory, "ppid"))
            result = run_trace(["-o", "timeline"] + orphan, directory)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(os.path.join(directory, "ppid")) as file:
                self.assertEqual(file.read(), untraced)

    def test_tracing_not_permitted(self):
        with scratch(HELLO) as directory:
            result = run_trace(["-o", "timeline", "fork_demo"], directory,
                               prefix=[os.environ["NO_PTRACE"]])
            self.assertEqual(result.returncode, 0)
            self.assertEqual(result.stdout, b"data from file is ok\n"
                                            b"seems like child is done with his own workd\n")
            self.assertRegex(result.stderr.decode(), r"^trace: tracing is not permitted here "
                                                     r"\(ptrace: Operation not permitted\); "
                                                     r"running fork_demo without a trace\n$")
            self.assertFalse(os.path.exists(os.path.join(directory, "timeline")))
            # Run untraced, the command still gets every descriptor it was given.
            with open(os.path.join(directory, "given"), "w") as file:
                file.write("read from fd 5\n")
            result = run_trace(["sh", "-c", "cat <&5"], directory,
                               prefix=[os.environ["NO_PTRACE"], "sh", "-c", '"$@" 5<given', "sh"])
            self.assertEqual((result.returncode, result.stdout), (0, b"read from fd 5\n"))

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
                self.assertIn("file.txt 12", plain)


if __name__ == "__main__":
    unittest.main()

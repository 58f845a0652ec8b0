"""forklanes/trace's probe (forklanes/probe/): the library it preloads into the traced
programs, which marks what stdout's and stderr's buffers hold at fork, exec
and _exit; and the reading of its markers.

ProbeParse reads marker lines as strace writes them. Probe runs real
programs under strace with the probe of DEMO_BUILD: the C lesson
lessons/buffers.c (built here with cc), the project's fork_routines and
arg_env_print, env and sh."""

import collections
import contextlib
import json
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import pinned  # noqa: F401 (puts the package on the path)

from forklanes.command import PROBE, STRACE_OPTIONS  # noqa: E402
from forklanes.timeline import lay_out  # noqa: E402
from forklanes.strace_text import Buffered, Call, Reader  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TRACE = os.path.join(os.path.dirname(os.path.dirname(HERE)), "forklanes", "trace")
BUILD = os.environ.get("DEMO_BUILD")


class ProbeParse(unittest.TestCase):
    FORK = ('writev(-1, [{iov_base="forklanes-probe fork stdout 12\\n", iov_len=31}, '
            '{iov_base="before fork\\n", iov_len=12}], 2) = -1 EBADF (Bad file descriptor)')

    def feed(self, *lines):
        reader = Reader()
        pieces = [reader.feed(line) for line in lines]
        return [p for p in pieces if p is not None], reader.not_understood

    def test_markers_are_pieces_of_their_own(self):
        cases = [
            ("7 " + self.FORK, Buffered(7, "fork", "stdout", 12, b"before fork\n", False)),
            ('8 1700000000.000100 writev(-1, [{iov_base="forklanes-probe loaded\\n", '
             'iov_len=23}], 1) = -1 EBADF (Bad file descriptor) <0.000004>',
             Buffered(8, "loaded", ts=1700000000.0001)),
            ('9 writev(-1, [{iov_base="forklanes-probe exit stderr 200\\n", iov_len=32}, '
             '{iov_base="a\\"b\\\\c\\321\\201"..., iov_len=200}], 2) = -1 EBADF '
             '(Bad file descriptor)',
             Buffered(9, "exit", "stderr", 200, b'a"b\\c\xd1\x81', True)),
            ('9 writev(-1, [{iov_base="forklanes-probe exec stdout 3\\n", iov_len=30}, '
             '{iov_base="abc", iov_len=3}], 2) = -1 EBADF (Bad file descriptor)',
             Buffered(9, "exec", "stdout", 3, b"abc", False)),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(self.feed(line), ([expected], 0))

    def test_a_split_marker_is_one_piece(self):
        pieces, bad = self.feed(
            '5 writev(-1, [{iov_base="forklanes-probe fork stdout 2\\n", iov_len=30}, '
            '{iov_base="hi", iov_len=2}], 2 <unfinished ...>',
            '6 write(1, "x", 1) = 1',
            '5 <... writev resumed>) = -1 EBADF (Bad file descriptor)',
            '5 writev(3, [{iov_base="y", iov_len=1}], 1 <unfinished ...>',
            '5 <... writev resumed>) = 1')
        self.assertEqual(bad, 0)
        self.assertEqual(pieces[0], Buffered(5, "fork", "stdout", 2, b"hi", False))
        self.assertEqual([(p.tid, p.name, p.part) for p in pieces[1:]],
                         [(6, "write", "whole"), (5, "writev", "start"), (5, "writev", "end")])

    def test_the_probe_s_look_at_a_program_is_passed_over(self):
        peek = ('5 writev(-1, [{iov_base="forklanes-probe peek\\n", iov_len=21}], 1) = -1 EBADF '
                '(Bad file descriptor)')
        pieces, bad = self.feed(
            peek,
            '5 openat(AT_FDCWD</tmp>, "/bin/true", O_RDONLY|O_NOCTTY|O_CLOEXEC) = 3</usr/bin/true>',
            '6 close(3</x>) = 0',
            '5 close(3</usr/bin/true> <unfinished ...>', '5 <... close resumed>) = 0',
            '5 execve("/bin/true", ["true"], 0x1 /* 2 vars */) = 0',
            peek, '5 openat(AT_FDCWD</tmp>, "/nowhere", O_RDONLY|O_NOCTTY|O_CLOEXEC) = -1 ENOENT '
                  '(No such file or directory)',
            '5 close(4</y>) = 0')
        self.assertEqual(bad, 0)
        self.assertEqual([(p.tid, p.name) for p in pieces],
                         [(6, "close"), (5, "execve"), (5, "close")])

    def test_other_writevs_stay_calls(self):
        pieces, _ = self.feed(
            '5 writev(-1, [{iov_base="hello", iov_len=5}], 1) = -1 EBADF (Bad file descriptor)',
            '5 writev(1, [{iov_base="forklanes-probe fork stdout 2\\n", iov_len=30}], 1) = 30')
        self.assertEqual([type(p) for p in pieces], [Call, Call])

    def test_markers_are_facts_and_never_calls(self):
        lines = pinned.fixture("duplicate_pipe")
        at = next(i for i, line in enumerate(lines) if "clone(" in line or "fork(" in line)
        pid = lines[at].split()[0]
        marked = lines[:at] + [f"{pid} {self.FORK}", f'{pid} writev(-1, [{{iov_base="forklanes-'
                                                     f'probe loaded\\n", iov_len=23}}], 1) = -1 '
                                                     f'EBADF (Bad file descriptor)'] + lines[at:]
        plain = [row.cell.plain for row in lay_out(lines)[0]]
        rows, _, reader = lay_out(marked)
        self.assertEqual(reader.not_understood, 0)
        self.assertFalse(any(row.call == "writev" for row in rows))
        drawn = [row.cell.plain for row in rows if row.kind != "buffer"]
        held = [row.lessons for row in rows if row.kind == "buffer"]
        self.assertEqual(held, [('stdout holds 12 bytes "before fork\\n": the child starts with '
                                 'a copy',)])
        # the writes are as they were without the probe, each saying it writes the fork's copy
        self.assertEqual(drawn, plain)
        copies = [row.lessons for row in rows if row.kind != "buffer" and row.buffers]
        self.assertEqual(copies, [("the fork's copy of stdout's buffer: 12 bytes "
                                   '"before fork\\n"',)] * 2)  # parent and child


def cc(source, target, *flags):
    subprocess.run(["cc", "-O2", "-o", target, source, *flags], check=True)


@unittest.skipUnless(BUILD, "DEMO_BUILD names no build")
@unittest.skipUnless(shutil.which("strace") and shutil.which("cc"), "needs strace and cc")
class Probe(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.probe = os.path.join(BUILD, "forklanes", "probe", PROBE)
        if not os.path.isfile(cls.probe):
            raise unittest.SkipTest(f"{cls.probe} is not built")
        if subprocess.run(["strace", "-o", os.devnull, "/bin/true"]).returncode != 0:
            raise unittest.SkipTest("tracing is not permitted here")
        cls.place = tempfile.mkdtemp(prefix="probe-test-")
        cls.buffers = os.path.join(cls.place, "buffers")
        cc(os.path.join(HERE, "lessons", "buffers.c"), cls.buffers)
        cls.static = os.path.join(cls.place, "buffers-static")
        cc(os.path.join(HERE, "lessons", "buffers.c"), cls.static, "-static")
        cls.mappings = os.path.join(cls.place, "mappings")
        cc(os.path.join(HERE, "lessons", "mappings.c"), cls.mappings)
        cls.handler_exec = os.path.join(cls.place, "handler_exec")
        cc(os.path.join(HERE, "lessons", "handler_exec.c"), cls.handler_exec)
        cls.thread_stack_exec = os.path.join(cls.place, "thread_stack_exec")
        cc(os.path.join(HERE, "lessons", "thread_stack_exec.c"), cls.thread_stack_exec,
           "-pthread")
        cls.arg_env_print = os.path.join(BUILD, "arg_env_print", "arg_env_print")
        cls.fork_routines = os.path.join(BUILD, "demo", "fork_routines")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.place, ignore_errors=True)

    def traced(self, argv, env=None, stdout=subprocess.PIPE, preload=True):
        """argv run under strace as forklanes/trace runs it, with the probe:
        (the pieces of the trace, what argv wrote on stdout, its status)."""
        log = os.path.join(self.place, "trace")
        options = ["-E", "LD_PRELOAD=" + self.probe] if preload else []
        run = subprocess.run(["strace", *STRACE_OPTIONS, *options, "-o", log, "--", *argv],
                             cwd=self.place, env=env, stdin=subprocess.DEVNULL, stdout=stdout,
                             stderr=subprocess.PIPE)
        reader = Reader()
        with open(log, encoding="utf-8", errors="surrogateescape") as file:
            pieces = [piece for piece in map(reader.feed, file.read().splitlines()) if piece]
        self.assertEqual(reader.not_understood, 0)
        return pieces, run.stdout, run.returncode

    def marked(self, pieces):
        return [(p.event, p.stream, p.count, p.data, p.cut) for p in pieces
                if isinstance(p, Buffered) and p.event != "loaded"]

    def test_what_waits_at_fork_exec_and_exit(self):
        def held(event, data, stream="stdout"):
            return (event, stream, len(data), data, False)

        cases = [  # case, its markers, what reaches the pipe
            ("fork", [held("fork", b"held at fork")], b"held at forkheld at fork"),
            ("_Fork", [held("fork", b"held at _Fork"), held("exit", b"held at _Fork")],
             b"held at _Fork"),
            ("flushed", [], b"flushed\n"),
            ("exec", [held("exec", b"lost at exec")], b""),
            ("exit", [held("exit", b"dropped at _exit"), held("exit", b"stderr too", "stderr")],
             b""),
            ("Exit", [held("exit", b"dropped at _Exit")], b""),
            ("long", [("exit", "stdout", 200, "".join(f"{i:04d}" for i in range(32)).encode(),
                       True)], b""),
            # The vfork child's exec and _exit take nothing of its parent's.
            ("vfork", [], b"the parent's"),
            # A fork's child is itself, and its vfork child is not.
            ("fork-vfork", [held("exit", b"the child's")], b""),
            ("thread", [held("fork", b"held in a thread"), held("exit", b"held in a thread")],
             b"held in a thread"),
        ]
        for case, markers, out in cases:
            with self.subTest(case=case):
                pieces, stdout, status = self.traced([self.buffers, case])
                self.assertEqual(status, 0)
                self.assertEqual(self.marked(pieces), markers)
                self.assertEqual(stdout, out)
                if case == "exec":  # the marker comes before the exec it speaks of
                    kinds = [p.event if isinstance(p, Buffered) else p.name for p in pieces
                             if isinstance(p, Buffered) or getattr(p, "name", "") == "execve"]
                    self.assertEqual(kinds, ["execve", "loaded", "exec", "execve", "loaded"])

    def test_an_exec_takes_no_more_stack_than_untraced(self):
        # An exec from a handler on an alternate stack: 1 KiB more than the smallest
        # stack it needs untraced (in steps of 256 bytes) is enough traced, and the next
        # program still carries the probe. So is the thread's stack of 16 KiB with a
        # large environment.
        def runs(size):
            return subprocess.run([self.handler_exec, str(size)], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL).returncode == 0
        smallest = next(size for size in range(2048, 65536, 256) if runs(size))
        cases = [([self.handler_exec, str(smallest + 1024)], b"the handler ran echo\n"),
                 ([self.handler_exec], b"the handler ran echo\n")] + [
                ([self.thread_stack_exec, "16384", str(entries)], b"the thread ran echo\n")
                for entries in (0, 3000, 20000)]
        for argv, said in cases:
            with self.subTest(argv=argv[1:], untraced=smallest):
                pieces, stdout, status = self.traced(argv)
                self.assertEqual((status, stdout), (0, said))
                # the lesson, and echo after it, each carry the probe
                self.assertEqual([p.event for p in pieces if isinstance(p, Buffered)],
                                 ["loaded", "loaded"])

    def test_execs_leave_nothing_mapped_behind(self):
        # vfork children whose exec works (their environment made in memory they
        # share with the parent), or fails, and the program's own exec that fails:
        # the program ends as big after thirty of each as after one.
        sizes = [self.traced([self.buffers, "maps", str(times)])[1] for times in (1, 30)]
        self.assertTrue(sizes[0].startswith(b"VmSize:"), sizes)
        self.assertEqual(sizes[0], sizes[1])

    def test_a_pipe_holds_the_bytes_a_terminal_has_flushed(self):
        pieces, stdout, _ = self.traced([self.fork_routines, "duplicate"])
        self.assertEqual(self.marked(pieces), [("fork", "stdout", 12, b"before fork\n", False)])
        self.assertEqual(stdout.count(b"before fork\n"), 2)
        leader, follower = pty.openpty()
        try:
            pieces, _, _ = self.traced([self.fork_routines, "duplicate"], stdout=follower)
        finally:
            os.close(follower)
            with contextlib.suppress(OSError):
                while os.read(leader, 4096):
                    pass
            os.close(leader)
        self.assertEqual(self.marked(pieces), [])

    def mapped(self, pieces):
        """The shared mappings the probe told of: (pid, name, args) of each."""
        return [(p.tid, p.name, p.args) for p in pieces
                if isinstance(p, Call) and p.name in ("mmap", "munmap")]

    def test_shared_mappings_and_their_munmap_are_told(self):
        pieces, stdout, status = self.traced([self.mappings, "kinds"])
        self.assertEqual(status, 0)
        # What the calls returned, errno after a mapping that worked too, as untraced.
        untraced = subprocess.run([self.mappings, "kinds"], stdout=subprocess.PIPE).stdout
        self.assertEqual(stdout.split(b"\n")[0], untraced.split(b"\n")[0])
        self.assertEqual(untraced.split(b"\n")[0], b"errno kept 1; unmapped 0 0")
        validated, none = stdout.split(b"\n")[1].decode().split()
        told = self.mapped(pieces)
        root = pieces[0].tid
        # The file's two pages from offset 4096, read only; the private mapping is not
        # told, nor its munmap; the shared one's is (one page of the two).
        self.assertEqual(told, [(root, "mmap", ["8192", "3", "4096", "r"]),
                                (root, "mmap", ["4096", "3", "0", "rw"]),
                                (root, "mmap", ["4096", "-1", "0", "rw"]),
                                (root, "munmap", [told[3][2][0], "4096"])])
        addresses = [p.result for p in pieces if isinstance(p, Call) and p.name == "mmap"]
        self.assertEqual(addresses[1:], [validated, none])
        self.assertEqual(told[3][2][0], addresses[0])

    def test_what_fails_is_the_real_call_s_and_not_told(self):
        said = subprocess.run([self.mappings, "failing"], stdout=subprocess.PIPE).stdout
        self.assertEqual(said, b"1 Bad file descriptor; -1 Invalid argument\n")
        pieces, stdout, _ = self.traced([self.mappings, "failing"])
        self.assertEqual(stdout, said)
        # Only the anonymous mapping that worked; not the munmap that failed.
        self.assertEqual([(name, args[1]) for _, name, args in self.mapped(pieces)],
                         [("mmap", "-1")])

    def test_mmap64_fork_and_vfork(self):
        cases = [  # case, (which process, call) of what is told
            ("mmap64", [("parent", "mmap")]),
            # The child has the table: its munmap of its parent's mapping is told,
            # and the parent's of the same range too (its own mapping).
            ("fork", [("parent", "mmap"), ("child", "munmap"), ("parent", "munmap")]),
            # A vfork child maps in its parent's memory: the parent's munmap is told.
            ("vfork", [("child", "mmap"), ("parent", "munmap")]),
        ]
        for case, expected in cases:
            with self.subTest(case=case):
                pieces, stdout, status = self.traced([self.mappings, case])
                self.assertEqual((status, stdout), (0, b"1\n" if case == "mmap64" else b"0\n"))
                root = pieces[0].tid
                self.assertEqual([("parent" if pid == root else "child", name)
                                  for pid, name, _ in self.mapped(pieces)], expected)

    def test_the_timeline_shows_a_vfork_child_s_mapping_as_its_parent_s(self):
        pieces, _, _ = self.traced([self.mappings, "vfork"])
        log = os.path.join(self.place, "trace")
        with open(log, encoding="utf-8") as file:
            rows = lay_out(file.read().splitlines())[0]
        said = [row.cell.plain for row in rows if row.call in ("mmap", "munmap")]
        self.assertEqual(len(said), 2, said)
        self.assertTrue(said[0].startswith("mmap MAP_SHARED anonymous, 4096 bytes → 0x"), said)
        self.assertTrue(said[1].endswith("→ 0 (shared: anonymous memory)"), said)

    def test_errno_is_the_c_library_s(self):
        said = b"fork kept errno: 1; execve: ENOENT 1; execvp: ENOENT 1\n"
        self.assertEqual(subprocess.run([self.buffers, "errno"], stdout=subprocess.PIPE).stdout,
                         said)
        self.assertEqual(self.traced([self.buffers, "errno"])[1], said)

    def test_it_follows_exec_and_posix_spawn(self):
        # sh runs buffers, which spawns env, and then is buffers, which spawns buffers,
        # by posix_spawnp; each program carries the probe: one "loaded" after each
        # execve that succeeds.
        pieces, _, _ = self.traced(["sh", "-c", f"{self.buffers} spawn env >/dev/null; "
                                                f"exec {self.buffers} spawn {self.buffers} exit"])
        started, loaded = [], []
        for piece in pieces:
            if isinstance(piece, Call) and piece.name == "execve" and piece.value == 0:
                started.append((piece.tid, piece.args[0]))
            elif isinstance(piece, Buffered) and piece.event == "loaded":
                loaded.append(piece.tid)
        self.assertEqual(len(started), 5, started)  # sh, buffers, env, buffers, buffers
        self.assertEqual(loaded, [tid for tid, _ in started])
        for case in ("execle", "execlp", "exec-env"):  # and exec by each kind of function
            with self.subTest(case=case):
                pieces, stdout, _ = self.traced([self.buffers, case, "/usr/bin/env"])
                self.assertEqual([p.event for p in pieces if isinstance(p, Buffered)],
                                 ["loaded", "loaded"])
                self.assertNotIn(PROBE.encode(), stdout)

    def test_a_static_program_goes_without_it(self):
        pieces, stdout, status = self.traced([self.static, "fork"])
        self.assertEqual((status, stdout), (0, b"held at forkheld at fork"))
        self.assertEqual([p for p in pieces if isinstance(p, Buffered)], [])
        # and forklanes/trace does not offer it one, where it could only be seen
        env = dict(os.environ, LD_PRELOAD="")
        del env["LD_PRELOAD"]
        self.assertEqual(self.through_trace([self.static, "exec-env", "/usr/bin/env"], env),
                         self.untraced([self.static, "exec-env", "/usr/bin/env"], env))

    def untraced(self, argv, env):
        return subprocess.run(argv, cwd=self.place, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, check=True).stdout

    def through_trace(self, argv, env, *options):
        run = subprocess.run([sys.executable, TRACE, "-o", os.devnull, *options, *argv],
                             cwd=self.place, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run.stdout

    def test_what_a_program_prints_is_what_it_prints_untraced(self):
        base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DEMO_BUILD": BUILD,
                "HOME": "/nonexistent", "A": "1 2", "LC_ALL": "C.UTF-8"}  # Python adds none
        if "ASAN_OPTIONS" in os.environ:  # a sanitizer build's programs, and the probe first
            base["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"]
        libc = subprocess.run(["sh", "-c", "ldd /bin/true | sed -n 's/.*=> \\(.*\\) (.*/\\1/p' | "
                                           "grep libc.so"], stdout=subprocess.PIPE,
                              text=True).stdout.strip()
        commands = [[self.arg_env_print, "x"], ["/usr/bin/env"], ["sh", "-c", "env"],
                    ["sh", "-c", "exec env"], ["sh", "-c", "env -i B=2 env"],
                    [self.buffers, "spawn", "env"], [self.buffers, "exec-env", "/usr/bin/env"],
                    [self.buffers, "execle"], [self.buffers, "execlp"],
                    # a static program is not given the probe, which it would see
                    ["sh", "-c", f"{self.static} env"], [self.static, "env"],
                    [self.buffers, "exec-env", self.static, "env"],
                    [self.buffers, "spawn", self.static, "env"],
                    [self.buffers, "exec-env", self.static, "execle"],
                    ["sh", "-c", f"{self.arg_env_print} y; {self.fork_routines} duplicate"]]
        for own in ({}, {"LD_PRELOAD": libc}):  # a user's own preload stays as it was
            env = dict(base, **own)
            for argv in commands:
                with self.subTest(argv=argv, own=own):
                    untraced = self.untraced(argv, env)
                    self.assertEqual(pid_free(self.through_trace(argv, env)), pid_free(untraced))
                    if own and "env -i" not in argv[-1]:
                        self.assertIn(b"LD_PRELOAD=" + libc.encode() + b"\n", untraced)
                    self.assertNotIn(PROBE.encode(), untraced)

    def test_the_trace_is_the_one_without_it(self):
        # Each process makes the calls it makes without the probe: the probe's own (its
        # markers, its look at the program an exec runs) are not read as calls, and
        # what is left is the loader's loading of it.
        command = ["sh", "-c", f"{self.buffers} exec; {self.static} exec-env /bin/true; "
                               f"{self.buffers} spawn {self.static} flushed; "
                               f"{self.buffers} fork; {self.buffers} vfork"]
        runs = [self.traced(command, preload=preload)[0] for preload in (True, False)]
        with_probe, without = (calls_by_process(pieces) for pieces in runs)
        self.assertEqual(with_probe, without)
        self.assertGreater(sum(len(calls) for calls in without.elements()), 40)

    def test_only_proc_shows_it_and_no_probe_leaves_it_out(self):
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
        show = ["sh", "-c", 'echo "${LD_PRELOAD-unset}"; tr "\\0" "\\n" </proc/$$/environ | '
                            'grep ^LD_PRELOAD= || true']
        self.assertEqual(self.through_trace(show, env),
                         f"unset\nLD_PRELOAD={os.path.abspath(self.probe)}\n".encode())
        self.assertEqual(self.through_trace(show, env, "--no-probe"), b"unset\n")

    def test_the_timeline_says_what_the_buffers_held(self):
        # cases of the lesson -> what its timeline must say, and must not
        cases = {"fork": ('stdout holds 12 bytes "held at fork": the child starts with a copy',
                          "the fork's copy of stdout's buffer: 12 bytes \"held at fork\""),
                 "exec": ("(stdout's 12 bytes \"lost at exec\" are lost: exec replaces the "
                          "program's memory)", None),
                 "exit": ("(stdout's 16 bytes \"dropped at _exit\" dropped; stderr's 10 bytes "
                          "\"stderr too\" dropped)", None),
                 "flushed": (None, "holds"),
                 "vfork": (None, "holds")}
        for case, (said, more) in cases.items():
            with self.subTest(case=case), tempfile.TemporaryDirectory() as place:
                timeline = os.path.join(place, "timeline")
                run = subprocess.run([sys.executable, TRACE, "-o", timeline, self.buffers, case],
                                     cwd=place, env=dict(os.environ, COLUMNS="250"),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
                self.assertEqual(run.returncode, 0, run.stderr)
                with open(timeline, encoding="utf-8") as file:
                    text = file.read()
                if said is not None:
                    self.assertIn(said, text)
                if case == "fork":
                    self.assertEqual(text.count(more), 2, text)  # both processes write them
                elif more is not None:
                    self.assertNotIn(more, text)
                self.assertNotIn("out of sight", text)

    def test_the_json_says_what_the_buffers_held(self):
        with tempfile.TemporaryDirectory() as place:
            out = os.path.join(place, "trace.json")
            for case in ("fork", "exec", "exit"):
                run = subprocess.run([sys.executable, TRACE, "-o", os.devnull, "--json", out,
                                      self.buffers, case], cwd=place, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertEqual(run.returncode, 0, run.stderr)
                with open(out, encoding="utf-8") as file:
                    events = [e for e in json.load(file)["traceEvents"] if e.get("cat") == "stdio"]
                with self.subTest(case=case):
                    said = {"fork": ["stdout buffer copied at fork", "stdout buffer carried",
                                     "stdout buffer carried"],
                            "exec": ["stdout buffer lost at exec"],
                            "exit": ["stdout buffer dropped", "stderr buffer dropped"]}[case]
                    self.assertEqual(sorted(e["name"] for e in events), sorted(said))
                    self.assertTrue(all(e["ph"] == "i" and e["args"]["bytes waiting"] > 0
                                        for e in events))

    def test_a_program_without_the_probe_is_said_once(self):
        with tempfile.TemporaryDirectory() as place:
            timeline = os.path.join(place, "timeline")
            command = ["sh", "-c", f"{self.static} flushed; {self.static} flushed; "
                                   f"{self.buffers} flushed"]
            run = subprocess.run([sys.executable, TRACE, "-o", timeline, *command], cwd=place,
                                 env=dict(os.environ, COLUMNS="120"), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(timeline, encoding="utf-8") as file:
                text = " ".join(file.read().split())
        self.assertEqual(text.count("buffers are out of sight"), 1, text)
        self.assertIn("buffers-static", text.split("buffers are out of sight")[0][-200:])

    def test_why_a_program_runs_without_the_probe(self):
        # Each reason from the run's facts: a static program; the sh that popen and
        # system start (their exec goes around the probe); the cat that sh runs.
        popen = os.path.join(self.place, "popen")
        cc(os.path.join(HERE, "lessons", "popen.c"), popen)
        with tempfile.TemporaryDirectory() as place:
            timeline = os.path.join(place, "timeline")
            command = ["sh", "-c", f"{self.static} flushed; {popen}"]
            run = subprocess.run([sys.executable, TRACE, "-o", timeline, *command], cwd=place,
                                 env=dict(os.environ, COLUMNS="100"), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.assertEqual((run.returncode, run.stdout),
                             (0, b"flushed\nthrough popen\nthrough system\n"), run.stderr)
            with open(timeline, encoding="utf-8") as file:
                legend = " ".join(file.read().split("\n─")[-1].split())
        said = "its stdio buffers are out of sight: it runs without the probe that tells what " \
               "they hold"
        self.assertEqual(legend.count(said), 3, legend)  # sh once, though it ran twice
        for program, why in (("buffers-static", "it is statically linked"),
                             ("sh", "its exec went around the probe, as the C library's popen "
                                    "and system start their sh"),
                             ("cat", "the program that started it ran without the probe too")):
            with self.subTest(program=program):
                self.assertIn(f"{program}: {said} ({why}).", legend)
        self.assertNotIn("set-user-ID", legend)

    def test_the_trace_goes_on_without_a_probe(self):
        with tempfile.TemporaryDirectory() as empty:
            run = subprocess.run([sys.executable, TRACE, "/bin/sh", "-c", "echo hi; exit 3"],
                                 cwd=empty, env=dict(os.environ, DEMO_BUILD=empty, COLUMNS="100"),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        self.assertEqual((run.returncode, run.stdout), (3, b"hi\n"))
        self.assertIn("exit 3", run.stderr.decode())


def calls_by_process(pieces):
    """Each process's finished calls, numbers made N, as a multiset of
    sequences (the order between processes is the scheduler's). The
    loader's opening of the probe, and the calls on that descriptor until
    it is closed, are left out."""
    calls, loading = {}, {}
    for piece in pieces:
        if not isinstance(piece, Call) or piece.part == "start":
            continue
        if PROBE in piece.text and piece.name == "openat" and piece.value is not None:
            loading[piece.tid] = piece.value
            continue
        fd = loading.get(piece.tid)
        if fd is not None and piece.args and piece.args[0].split("<")[0] == str(fd):
            if piece.name == "close":
                del loading[piece.tid]
            continue
        text = re.sub(r"0x[0-9a-f]+|\d+", "N", piece.text)
        calls.setdefault(piece.tid, []).append(re.sub(r" +", " ", text))  # strace's padding
    return collections.Counter(tuple(each) for each in calls.values())


def pid_free(output):
    """arg_env_print's and fork_routines' own process IDs, which differ from run to run."""
    return re.sub(rb"(Am I is - |my pid- )\d+", rb"\1PID", output)


if __name__ == "__main__":
    unittest.main()

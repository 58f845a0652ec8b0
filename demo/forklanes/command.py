"""usage: PROG [-o FILE] [--html FILE] [--json FILE] [--all] COMMAND [ARG...]

Runs COMMAND in the current directory under strace and draws what its
processes did as a timeline: a lane per process, a row per call in the order
the kernel made them. Shown are the calls that make, copy, use and close
descriptors (open, pipe, socket, dup, fcntl, read, write, lseek, close...),
and those that make, change, signal, wait for and end processes (fork,
clone, execve, kill, wait4, exit). For each open file description of a
regular file the timeline keeps its offset, once for every process that
shares it; each pipe is numbered in the order the run made or first used it.

Start-up work is folded into one row where it happens: the dynamic
loader's calls are always left out, and by default so are the calls on the
C library's locale, gconv, message-catalogue and time-zone files, on
libselinux's /proc/filesystems, and on an interpreter's own modules (paths
under lib/python*, site-packages, __pycache__, perl, ruby, tcl). --all
shows each of those calls, each process's every call, and each of a row of
siblings that did the same thing.

COMMAND keeps PROG's standard input, output and error, so
`PROG fork_routines duplicate | cat` traces the pipe case. The timeline goes
to standard error, or to FILE with -o (a file, a terminal, a pipe, a FIFO or
/dev/null, opened once there is a timeline). It fits the width of the
terminal it is drawn on (COLUMNS, if set, wins; 100 columns when not on a
terminal; 40 at least), in colour only on a terminal and never when
NO_COLOR is set.

Exit status: COMMAND's own (128 + N when signal N ended it); 126 when
COMMAND is a directory or may not be run, or is a script without a #! line
(PROG says to run it with sh), 127 when it is not found; 64 for a usage
error; 69 when strace is not installed; 73 when FILE cannot be written.
Where tracing is not permitted (some containers forbid ptrace), PROG says
so and runs COMMAND without it. Under tracing a set-user-ID or set-group-ID
program runs without the privileges it would give (unless PROG has
CAP_SYS_PTRACE, as root has), and a program that traces (strace, gdb)
cannot: PROG says so, once, on standard error and in the legend.

Ctrl-C while PROG starts up ends it, quietly; once COMMAND runs, Ctrl-C
reaches COMMAND as it would without PROG, and the timeline of what happened
is drawn; Ctrl-C while it is drawn stops PROG. SIGTERM or SIGHUP to PROG
ends COMMAND, strace and PROG. However PROG ends, SIGKILL included, strace
and every process of the run end with it, and it leaves no file behind (a
FILE is named only once it is whole).
"""

import contextlib
import ctypes
import errno
import fcntl
import os
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

from . import html
from .chrome import ChromeTrace
from .calls import TRACED
from .strace_text import Call, Reader, as_text, decode_string, target_of
from .text import MIN_WIDTH, Drawing, draw_lines
from .timeline import Timeline

# The checkout this package sits in, when it is run from there (demo/trace):
# there the project's own programs are found by name, built first if need be.
CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROGRAMS = {"bin_roundtrip": "bin_roundtrip", "fork_demo": "fork_demo",
            "arg_env_print": "arg_env_print", "fork_routines": "demo", "no_fork": "tools",
            "no_ptrace": "tools", "on_terminal": "tools"}

# What strace is asked for: every process, descriptors with what they refer
# to (-yy), times (-ttt, -T), strings up to 128 bytes; the traced program
# stops only at the calls traced (--seccomp-bpf); ptrace too, for Notes, which
# the layout leaves out.
STRACE_OPTIONS = ["-f", "-yy", "-ttt", "-T", "-s", "128", "--seccomp-bpf",
                  "--quiet=attach,personality", "-e", "trace=" + ",".join(TRACED + ("ptrace",))]

EX_USAGE, EX_UNAVAILABLE, EX_CANTCREAT = 64, 69, 73

# The signals that end a process which strace blocks in itself, and watch.py
# ignores; of SIGINT and SIGQUIT, those that were ignored when trace started.
FATAL = (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM)
IGNORED = []

# What runs strace and outlives neither trace nor the run (watch.py says how).
WATCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "watch.py")


class Stop(Exception):
    """Ends the command with a status, having said why."""

    def __init__(self, status):
        super().__init__(status)
        self.status = status


class Trace:
    def __init__(self, prog, checkout=True):
        self.prog = prog
        self.checkout = checkout
        self.made = []  # files and directories made, removed when stopped
        self.strace = None  # watch.py's Popen while it and strace run
        self.told = None  # the write end of watch.py's pipe: its end ends the run
        self.terminal = None  # the terminal whose foreground COMMAND has, while it has it
        self.said_narrow = False

    def say(self, text):
        try:
            sys.stderr.write(f"{self.prog}: {text}\n")
            sys.stderr.flush()
        except (OSError, ValueError, AttributeError):
            pass  # standard error is closed: nothing to say it on

    def usage(self, status, problem=None):
        if problem:
            self.say(problem)
        stream = sys.stdout if status == 0 else sys.stderr
        try:
            stream.write(__doc__.replace("PROG", self.prog) if status == 0 else
                         f"usage: {self.prog} [-o FILE] [--html FILE] [--json FILE] [--all] "
                         f"COMMAND [ARG...]\n")
        except (OSError, ValueError, AttributeError):
            pass
        return status

    # ------------------------------------------------------------------

    def main(self, argv):
        options, args = {"-o": None, "--html": None, "--json": None, "--all": False}, list(argv)
        while args and args[0].startswith("-") and args[0] != "-":
            arg = args.pop(0)
            if arg == "--":
                break
            if arg in ("-h", "--help"):
                return self.usage(0)
            name, given = (arg.split("=", 1) + [None])[:2] if arg.startswith("--") else (arg, None)
            if name == "--all" and given is None:
                options["--all"] = True
            elif name in ("-o", "--output", "--html", "--json"):
                if given is None:
                    if not args:
                        return self.usage(EX_USAGE, f"{name} needs a FILE")
                    given = args.pop(0)
                options["-o" if name == "--output" else name] = given
            elif arg.startswith("-o") and not arg.startswith("--"):
                options["-o"] = arg[2:]
            else:
                return self.usage(EX_USAGE, f"unknown option: {arg}")
        if not args:
            return self.usage(EX_USAGE, "no COMMAND to trace")
        try:
            return self.run(args, options)
        except Stop as stop:
            return stop.status
        finally:
            self.remove_made()

    def run(self, args, options):
        strace = shutil.which("strace")
        if strace is None:
            self.say("strace is not installed; it is Debian's package strace "
                     "(apt-get install strace)")
            return EX_UNAVAILABLE
        command = [self.find(args[0])] + args[1:]
        outputs = [(options[kind], kind) for kind in ("-o", "--html", "--json") if options[kind]]
        paths = [os.path.realpath(path) for path, _ in outputs if path != os.devnull]
        if len(set(paths)) < len(paths):
            return self.usage(EX_USAGE, "-o, --html and --json need a FILE each")
        for path, _ in outputs:
            self.check_writable(path)
        if not self.may_trace(strace):
            self.say(f"tracing is not permitted here ({self.refusal}); "
                     f"running {args[0]} without a trace")
            return exit_status(subprocess.call(command))
        begin = initial_descriptors()
        chrome = None
        if options["--json"]:  # every call, from the same rows as the drawings, before the folds
            # An unnamed file: nothing of it is left when trace is killed.
            events = tempfile.TemporaryFile("w+", encoding="utf-8", errors="surrogateescape")
            chrome = ChromeTrace(events)
        timeline = Timeline(options["--all"], tap=chrome, spool=True, begin_fds=begin,
                            cwd=os.getcwd(), probe=probe)
        layout = timeline.layout
        feeds = [timeline]  # what takes each piece of the trace
        notes = Notes(self.say, layout.model)
        feeds.append(notes)
        reader = Reader(skip=layout.skip)
        self.trace_run(strace, command, reader, feeds)
        for each in feeds:
            each.finish()
        root = layout.model.processes.get(layout.root)
        if root is None or root.started_as is None:  # its execve failed
            failed = layout.root_failure
            self.say(f"{args[0]}: cannot be started" +
                     (f": {failed.reason}" if failed is not None else ""))
            return 127 if failed is None or failed.errno == "ENOENT" else 126
        if chrome is not None:
            chrome.finish(layout.model)
            events.flush()
        drawing = Drawing(timeline.rows, layout.model, layout.name_of, reader.not_understood,
                          layout.far_path)
        drawing.notes = notes.notes
        status = 128 + signal.Signals[root.ended.signal].value if root.ended and \
            root.ended.signal else root.ended.code if root.ended else self.strace_status
        if not options["-o"]:
            self.write_stream(sys.stderr, drawing)
        for path, kind in outputs:
            if kind == "-o":
                written = self.write_file(path, lambda fd: (
                    line + "\n" for line in draw_lines(drawing, self.width_of(fd),
                                                         self.colour(fd))))
            elif kind == "--html":
                written = self.write_file(path, lambda fd: page_text(drawing, args))
            else:
                written = self.write_file(path, None, copy=events)
            if not written:
                return EX_CANTCREAT
        return status

    # ------------------------------------------------------------------
    # Before the run

    def find(self, name):
        """The path to run for COMMAND, as a shell would find it, and one
        the kernel can run."""
        path = self.found(name)
        if no_format(path):
            self.say(f"{name}: {os.strerror(errno.ENOEXEC)}: not a program, and no #! line names "
                     f"its interpreter; a shell would run it with sh: {self.prog} sh "
                     f"{shlex.quote(name)}")
            raise Stop(126)
        return path

    def found(self, name):
        if "/" not in name:
            found = None
            if name in PROGRAMS and self.checkout:
                build = self.built()
                if build is not None:
                    candidate = os.path.join(build, PROGRAMS[name], name)
                    found = candidate if os.access(candidate, os.X_OK) else None
            found = found or shutil.which(name)
            if found is None:
                self.say(f"{name}: command not found")
                raise Stop(127)
            return found
        if os.path.isdir(name):
            self.say(f"{name}: {os.strerror(errno.EISDIR)}")
            raise Stop(126)
        if not os.path.exists(name):
            self.say(f"{name}: {os.strerror(errno.ENOENT)}")
            raise Stop(127)
        if not os.access(name, os.X_OK):
            self.say(f"{name}: {os.strerror(errno.EACCES)}")
            raise Stop(126)
        return name

    def built(self):
        """The build directory of the project's programs (demo/build)."""
        result = subprocess.run([os.path.join(CHECKOUT, "demo", "build"), "--if-missing"],
                                stdout=subprocess.PIPE)
        if result.returncode != 0:
            raise Stop(1)
        return result.stdout.decode().strip()

    def check_writable(self, path):
        """FILE can be written, without making or changing it yet."""
        problem = None
        if os.path.isdir(path):
            problem = errno.EISDIR
        elif os.path.exists(path):
            if not os.access(path, os.W_OK):
                problem = errno.EACCES
        else:
            parent = os.path.dirname(os.path.abspath(path))
            if not os.path.isdir(parent):
                problem = errno.ENOENT
            elif not os.access(parent, os.W_OK):
                problem = errno.EACCES
        if problem:
            self.say(f"{path}: {os.strerror(problem)}")
            raise Stop(EX_CANTCREAT)

    def may_trace(self, strace):
        probe = subprocess.run([strace, "-o", os.devnull, "/bin/true"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        said = probe.stderr.decode("utf-8", "replace").strip().splitlines()
        self.refusal = said[0] if said else f"strace exited {probe.returncode}"
        return probe.returncode == 0

    # ------------------------------------------------------------------
    # The run

    def trace_run(self, strace, command, reader, feeds):
        """Runs command under strace, reading strace's lines as they come.

        strace and COMMAND run in a process group of their own, made the
        terminal's foreground group when trace's was: ^C and a kill of
        COMMAND's own group reach COMMAND as they would without trace, and
        not trace, which stays to draw what happened.

        strace runs below watch.py, which ends strace and every process of
        the run when trace ends, however it ends (SIGKILL too): it holds the
        read end of a pipe whose write end only trace holds. strace writes
        into a pipe it opens by /proc/PID/fd/N (watch.py's copy of trace's
        end): no file is made for it, and nothing is left whatever kills trace."""
        reading, keeping = os.pipe2(os.O_CLOEXEC)  # keeping: no end of file before strace's
        try:
            fcntl.fcntl(reading, 1031, 1 << 20)  # F_SETPIPE_SZ: room while we catch up
        except OSError:
            pass
        notice, self.told = os.pipe2(os.O_CLOEXEC)
        terminal = foreground_terminal()
        self.terminal = terminal

        def own_group():  # in the child, before watch.py and strace start
            os.setpgid(0, 0)
            if terminal is not None:
                with sigttou_blocked():
                    os.tcsetpgrp(terminal, os.getpgrp())
            for number in FATAL:  # the command's, not watch.py's (as strace blocks them)
                signal.signal(number, signal.SIG_IGN)

        output = f"/proc/{os.getpid()}/fd/{keeping}"
        python = sys.executable or "/usr/bin/python3"
        ignored = ",".join(str(int(number)) for number in IGNORED)
        process = subprocess.Popen([python, "-S", WATCH, str(notice), ignored, strace,
                                    *STRACE_OPTIONS, "-o", output, "--", *command],
                                   pass_fds=(notice, reading, keeping), preexec_fn=own_group)
        os.close(notice)
        self.strace = process
        # From here ^C is the command's (trace is no longer in the
        # foreground); until here it ended trace, and watch.py the rest.
        if signal.SIGINT not in IGNORED:
            signal.signal(signal.SIGINT, lambda *_: None)

        def wait_for_strace():
            self.strace_status = exit_status(process.wait())
            os.close(keeping)

        waiter = threading.Thread(target=wait_for_strace, daemon=True)
        waiter.start()
        rest = b""
        feed = reader.feed
        puts = [each.feed for each in feeds]
        with os.fdopen(reading, "rb", buffering=0) as stream:
            while True:
                chunk = stream.read(1 << 16)
                text = rest + chunk
                end = text.rfind(b"\n") + 1 if chunk else len(text)
                rest = text[end:]
                for line in text[:end].decode("utf-8", "surrogateescape").split("\n"):
                    if not line:
                        continue
                    piece = feed(line)
                    if piece is not None:
                        for put in puts:
                            put(piece)
                if not chunk:
                    break
                if len(chunk) < 1 << 15:
                    # Let strace's lines gather in the pipe: woken for each
                    # few lines, trace would cost strace a switch each time.
                    time.sleep(0.002)
        waiter.join()
        self.strace = None
        os.close(self.told)
        self.take_terminal_back()
        if signal.SIGINT not in IGNORED:
            signal.signal(signal.SIGINT, signal.default_int_handler)

    def take_terminal_back(self):
        if self.terminal is not None:
            with sigttou_blocked():
                try:
                    os.tcsetpgrp(self.terminal, os.getpgrp())
                except OSError:
                    pass
            self.terminal = None

    # ------------------------------------------------------------------
    # After it

    def colour(self, fd):
        return fd is not None and os.isatty(fd) and not os.environ.get("NO_COLOR")

    def write_stream(self, stream, drawing):
        """The timeline on a stream that is already open (standard error)."""
        if stream is None:
            return
        try:
            fd = stream.fileno()
            lines = draw_lines(drawing, self.width_of(fd), self.colour(fd))
            stream.flush()
            with open(fd, "w", encoding="utf-8", errors="surrogateescape", closefd=False) as out:
                out.writelines(line + "\n" for line in lines)
        except (OSError, ValueError):
            pass  # standard error is closed or gone: the timeline is lost, the status is not

    def write_file(self, path, make, copy=None):
        """make(fd)'s text, or what the open file copy holds, into path:
        opened only now, so that it may be a FIFO, a terminal or a pipe. A
        regular file's text is made first (make(None)), and a new one is
        written with no name and named once whole, so that trace killed
        while drawing leaves no file behind."""
        try:
            mode = os.stat(path).st_mode
        except OSError:
            mode = None
        try:
            if mode is not None and not stat.S_ISREG(mode):
                with open(path, "w", encoding="utf-8", errors="surrogateescape") as out:
                    put(out, make(out.fileno()) if copy is None else None, copy)
                return True
            text = make(None) if copy is None else None
            if text is not None and not isinstance(text, str):
                text = "".join(text)
            if mode is None and write_unnamed(path, text, copy):
                return True
            with open(path, "w", encoding="utf-8", errors="surrogateescape") as out:
                if mode is None:
                    self.made.append(path)
                put(out, text, copy)
            if mode is None:
                self.made.remove(path)
            return True
        except BrokenPipeError:
            return True  # its reader has gone: the timeline is lost, as on a closed stderr
        except OSError as error:
            self.say(f"{path}: {error.strerror}")
            return False

    def width_of(self, fd):
        columns = os.environ.get("COLUMNS", "")
        if columns.isdigit() and int(columns) > 0:
            width = int(columns)
        else:
            width = os.get_terminal_size(fd).columns if fd is not None and os.isatty(fd) else 0
            width = width or 100  # not a terminal, or one that does not say
        if width < MIN_WIDTH and not self.said_narrow:
            self.said_narrow = True
            self.say(f"{width} columns are too narrow; drawing at {MIN_WIDTH}")
        return max(width, MIN_WIDTH)

    # ------------------------------------------------------------------
    # Stopping

    def remove_made(self):
        for path in reversed(self.made):
            if os.path.isdir(path):
                shutil.rmtree(path, ignore_errors=True)
            else:
                try:
                    os.unlink(path)
                except OSError:
                    pass
        self.made = []

    def stopped(self, number, _frame):
        """SIGTERM or SIGHUP: strace will not pass it on, so the traced
        processes and strace are ended here (by watch.py, told so by the end
        of its pipe); what trace made goes; and trace ends by the same
        signal."""
        if self.strace is not None:
            os.close(self.told)
            try:
                os.waitpid(self.strace.pid, 0)
            except ChildProcessError:
                pass  # reaped already, once it had ended the run
        self.take_terminal_back()
        self.remove_made()
        signal.signal(number, signal.SIG_DFL)
        os.kill(os.getpid(), number)


class Notes:
    """What the run's timeline would not say of itself: a set-user-ID or
    set-group-ID program that runs without its privileges because it is
    traced, and a program that could not trace because it is traced. Each
    is said on standard error as it is seen, once, and kept for the legend
    (notes). It takes the pieces of the trace after the layout has, so the
    model knows the run's processes."""

    def __init__(self, say, model):
        self.say = say
        self.model = model
        self.notes = []
        self.seen = set()
        self.unprivileged = not keeps_privileges()
        self.looked = {}  # path -> privileges_of(path), each program looked at once
        self.untraced = []  # (tid, request, reason) of ptrace calls refused, not yet said
        self.cwd = os.getcwd()

    def note(self, key, text):
        if key not in self.seen:
            self.seen.add(key)
            self.notes.append(text)
            self.say(text)

    def feed(self, piece):
        if self.untraced:
            self.cannot_trace()
        if piece.__class__ is not Call or piece.part == "start" or piece.name not in \
                ("execve", "execveat", "ptrace"):
            return
        if piece.name == "ptrace":
            self.ptrace(piece)
        elif self.unprivileged and piece.value == 0 and piece.args:
            self.exec(piece)

    def exec(self, call):
        path = decode_string(call.args[0 if call.name == "execve" else 1])[0]
        if not path or call.name == "execveat" and not path.startswith(b"/") and \
                not call.args[0].startswith("AT_FDCWD"):
            return  # (a path from a directory's descriptor: not followed)
        full = path
        if not path.startswith(b"/"):
            try:
                cwd = os.readlink(f"/proc/{call.tid}/cwd")
            except OSError:
                cwd = self.cwd
            full = os.path.join(os.fsencode(cwd), path)
        lost = self.looked.get(full, False)
        if lost is False:
            lost = self.looked[full] = privileges_of(full)
        if lost:
            self.note(("exec", full), f"{as_text(path)} is {lost} but runs without those "
                      f"privileges: under a tracer without CAP_SYS_PTRACE the kernel grants "
                      f"none, so it may act otherwise than untraced.")

    def ptrace(self, call):
        request = call.args[0] if call.args else ""
        target = call.args[1] if len(call.args) > 1 else ""
        ours = target.isdigit() and int(target) in self.model.processes
        if call.errno != "EPERM" or not (request == "PTRACE_TRACEME" or
                                         request in ("PTRACE_ATTACH", "PTRACE_SEIZE") and ours):
            return
        self.untraced.append((call.tid, request, call.reason))
        self.cannot_trace()

    def cannot_trace(self, last=False):
        """The note of the first process that could not trace, once the
        model knows its program (a child whose fork has not returned yet is
        not known), or at the end."""
        for tid, request, reason in self.untraced:
            process = self.model.process(tid)
            program = process.program if process is not None else None
            if program or last:
                self.note(("ptrace",), f"{program or 'a program'} (pid {tid}) could not trace "
                          f"({request} failed: {reason}): under trace each process of the run is "
                          f"traced already, and a process has one tracer at most, so a tracer "
                          f"(strace, gdb) cannot work under trace.")
                self.untraced = []
                return

    def finish(self):
        self.cannot_trace(last=True)


def keeps_privileges():
    """Whether a set-user-ID program run under this trace keeps its
    privileges: when strace (with trace's own credentials) has
    CAP_SYS_PTRACE, as root has."""
    try:
        return bool(int(status_field("CapEff"), 16) >> 19 & 1)  # CAP_SYS_PTRACE
    except (TypeError, ValueError):
        return os.geteuid() == 0


def status_field(name):
    """A field of /proc/self/status ("CapEff"), or None."""
    try:
        with open("/proc/self/status") as file:
            for line in file:
                key, _, value = line.partition(":")
                if key == name:
                    return value.strip()
    except OSError:
        pass
    return None


def privileges_of(path):
    """What privileges program path would give a process of this user that
    runs it untraced ("set-user-ID (root)"), or None: none that it has not
    got, it has neither bit, its file system is mounted nosuid, or this
    process may gain no privileges anyway (no_new_privs)."""
    try:
        info = os.stat(path)
        if not stat.S_ISREG(info.st_mode) or os.statvfs(path).f_flag & os.ST_NOSUID:
            return None
    except OSError:
        return None
    if status_field("NoNewPrivs") == "1":
        return None
    lost = []
    if info.st_mode & stat.S_ISUID and info.st_uid != os.getuid():
        lost.append(f"set-user-ID ({user_name(info.st_uid)})")
    setgid = stat.S_ISGID | stat.S_IXGRP  # set-group-ID without group execute is no such thing
    if info.st_mode & setgid == setgid and info.st_gid != os.getgid() and \
            info.st_gid not in os.getgroups():
        lost.append(f"set-group-ID ({group_name(info.st_gid)})")
    return " and ".join(lost) or None


def user_name(uid):
    return name_in("/etc/passwd", uid)


def group_name(gid):
    return name_in("/etc/group", gid)


def name_in(table, number):
    """The name of a user or group by its number, from /etc/passwd or
    /etc/group (pwd and grp need not be there without site), or the number."""
    try:
        with open(table, encoding="utf-8", errors="replace") as file:
            for line in file:
                fields = line.split(":")
                if len(fields) > 2 and fields[2] == str(number):
                    return fields[0]
    except OSError:
        pass
    return str(number)


def no_format(path):
    """Whether the kernel will refuse to run path for being of no format it
    knows (ENOEXEC): neither ELF nor a script with #!, where binfmt_misc has
    no formats of its own; a file trace cannot read is left to the kernel."""
    try:
        with open(path, "rb") as file:
            head = file.read(4)
    except OSError:
        return False
    if head.startswith(b"#!") or head == b"\x7fELF":
        return False
    try:
        with open("/proc/sys/fs/binfmt_misc/status") as file:
            if file.read().strip() == "enabled" and \
                    set(os.listdir("/proc/sys/fs/binfmt_misc")) - {"status", "register"}:
                return False
    except OSError:
        pass
    return True


def put(out, text, copy):
    if copy is not None:
        copy.seek(0)
        shutil.copyfileobj(copy, out, 1 << 20)
    elif isinstance(text, str):
        out.write(text)
    else:
        out.writelines(text)  # lines as they are drawn


def write_unnamed(path, text, copy):
    """text, or what copy holds, into a new file of path's directory that
    has no name until it is whole (O_TMPFILE, then linked in as path); False,
    with nothing made, where the file system cannot make one or path has
    come to be meanwhile."""
    directory = os.path.dirname(os.path.abspath(path))
    try:
        fd = os.open(directory, os.O_TMPFILE | os.O_WRONLY | os.O_CLOEXEC, 0o666)
    except OSError as error:
        if error.errno in (errno.EOPNOTSUPP, errno.EISDIR, errno.EINVAL):
            return False
        raise
    with open(fd, "w", encoding="utf-8", errors="surrogateescape") as out:
        put(out, text, copy)
        out.flush()
        fds = os.open("/proc/self/fd", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        try:  # linkat(AT_SYMLINK_FOLLOW), which os.link makes only with a directory's fd
            os.link(str(fd), path, src_dir_fd=fds, follow_symlinks=True)
        except FileExistsError:
            return False
        finally:
            os.close(fds)
    return True


def page_text(drawing, args):
    """The page of the run of args, valid UTF-8 whatever bytes the run holds:
    args as the text view writes names, and any byte that is still not
    UTF-8 as the same escape (a backslash, x and its two hex digits)."""
    page = html.render(drawing, [as_text(os.fsencode(arg)) for arg in args])
    return page.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")


def exit_status(code):
    return 128 - code if code < 0 else code


def foreground_terminal():
    """The terminal trace runs in the foreground of, if it does: one of its
    0, 1 and 2 (the one COMMAND is to be given the foreground of)."""
    for fd in (0, 1, 2):
        try:
            if os.isatty(fd) and os.tcgetpgrp(fd) == os.getpgrp():
                return fd
        except OSError:
            continue
    return None


@contextlib.contextmanager
def sigttou_blocked():
    """tcsetpgrp from a process group in the background stops it with
    SIGTTOU unless that is blocked."""
    old = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTTOU})
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, old)


def probe(path):
    """What a path the run opens is, as the system says now: "fifo", "dir" or None."""
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return None
    return "fifo" if stat.S_ISFIFO(mode) else "dir" if stat.S_ISDIR(mode) else None


def initial_descriptors():
    """What trace's own 0, 1 and 2 are, which COMMAND gets: {fd: (kind, name,
    offset, append, same, end)}; a closed one is left out. A closed one is also filled
    with /dev/null, close-on-exec, so that nothing of trace's lands on it and
    COMMAND still finds it closed."""
    fds = {}
    for fd in (0, 1, 2):
        try:
            info = os.fstat(fd)
        except OSError:
            placeholder = os.open(os.devnull, os.O_RDWR | os.O_CLOEXEC)
            if placeholder != fd:
                os.dup2(placeholder, fd, inheritable=False)
                os.close(placeholder)
            continue
        try:
            name = os.readlink(f"/proc/self/fd/{fd}")
        except OSError:
            name = "?"
        target = target_of(name.replace("\\", "\\\\").replace("<", "\\74").replace(">", "\\76"))
        offset = None
        if stat.S_ISREG(info.st_mode):
            try:
                offset = os.lseek(fd, 0, os.SEEK_CUR)
            except OSError:
                pass
        flags = fcntl.fcntl(fd, fcntl.F_GETFL)
        same = next((other for other in fds if same_description(other, fd)), None)
        end = None
        if target.kind == "pipe":
            end = {os.O_RDONLY: "read", os.O_WRONLY: "write"}.get(flags & os.O_ACCMODE)
        fds[fd] = (target.kind, target.name, offset, bool(flags & os.O_APPEND), same, end)
    return fds


def same_description(fd, other):
    """Whether two of trace's descriptors share one open file description
    (kcmp KCMP_FILE), as 1 and 2 do after 2>&1."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        pid = os.getpid()
        return libc.syscall(312, pid, pid, 0, fd, other) == 0  # SYS_kcmp, KCMP_FILE
    except (OSError, AttributeError):
        return False


def main(argv, prog=None, checkout=True):
    """Runs the command line argv; prog names the tool in what it says; in
    a checkout (demo/trace) the project's programs are found by name in its
    build, built if need be, and nowhere else (forklanes) is anything built."""
    # What trace's starter had ignored (a shell's job in the background
    # ignores ^C and SIGQUIT) is ignored in COMMAND too, as it would be untraced.
    IGNORED[:] = [number for number in (signal.SIGINT, signal.SIGQUIT)
                  if signal.getsignal(number) == signal.SIG_IGN]
    if signal.SIGINT not in IGNORED:
        signal.signal(signal.SIGINT, signal.SIG_DFL)  # ^C while starting up: the end, quietly
    trace = Trace(prog or os.path.basename(argv[0]), checkout)
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, trace.stopped)
    try:
        return trace.main(argv[1:])
    except KeyboardInterrupt:  # ^C while drawing: stop at once, by SIGINT
        trace.remove_made()
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGINT)
        return 130

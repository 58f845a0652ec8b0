"""usage: PROG [-o FILE] [--html FILE] [--json FILE] [--all] [--no-probe] [--at ROW]
             COMMAND [ARG...]

Runs COMMAND in the current directory under strace and draws what its
processes did as a timeline: a lane per process, a row per call in the order
the kernel made them. Shown are the calls that make, copy, use and close
descriptors (open, pipe, socket, dup, fcntl, read, write, lseek, close...),
those that lock files (flock, fcntl's record locks), and those that make,
change, signal, wait for and end processes (fork, clone, execve, kill,
wait4, exit). For each open file description of a
regular file the timeline keeps its offset, once for every process that
shares it; each pipe is numbered in the order the run made or first used it.

Start-up work is folded into one row where it happens: the dynamic
loader's calls are always left out, and by default so are the calls on the
C library's locale, gconv, message-catalogue and time-zone files, on
libselinux's /proc/filesystems, and on an interpreter's own modules (paths
under lib/python*, site-packages, __pycache__, perl, ruby, tcl), and what a
shell or an interpreter does with signals before anything else. A run of
rt_sigaction calls that put signals back to the default (as a child of a
shell, of make or of posix_spawn does before its exec) is one row. --all
shows each of those calls, each process's every call, and each of a row of
siblings that did the same thing.

What stdout's and stderr's buffers hold is told by a probe, a library
that PROG preloads into COMMAND's dynamically linked programs (and takes out
of their environment again): at each fork, exec and _exit it marks the bytes
waiting there. Statically linked and set-user-ID programs go without it, and
so may the children that popen and system start. --no-probe leaves it out.

COMMAND keeps PROG's standard input, output and error, and any other
descriptor PROG was given open (`PROG sh -c 'cat <&3' 3<file`), so
`PROG fork_routines duplicate | cat` traces the pipe case. The timeline goes
to standard error, or to FILE with -o (a file, a terminal, a pipe, a FIFO or
/dev/null, opened once there is a timeline). It fits the width of the
terminal it is drawn on (COLUMNS, if set, wins; 100 columns when not on a
terminal; 40 at least), in colour only on a terminal and never when
NO_COLOR is set.

--at ROW names a row, to see the kernel's tables after it: its processes,
their descriptors, the open file descriptions these point at (with their
offsets), the pipes and what they hold, what stdout's and stderr's buffers
hold, the signals each process ignores or handles and its shared mappings.
ROW is a row's number or the name of a call (lseek, wait4) or of a kind of
row (fork, exec, exit, signal): the first row of it. The page (--html) opens
with that row chosen; the timeline numbers its rows, and after its legend
come the tables after ROW, in the page's words. Without --at the page still
shows them for any row chosen there; the timeline is drawn as ever.

Exit status: COMMAND's own (128 + N when signal N ended it); 126 when
COMMAND is a directory or may not be run, or is a script without a #! line
(PROG says to run it with sh), 127 when it is not found; 64 for a usage
error; 69 when strace is not installed; 73 when FILE cannot be written;
74 when --help cannot write this text.
Where tracing is not permitted (some containers forbid ptrace), PROG says
so and runs COMMAND without it. Under tracing a set-user-ID or set-group-ID
program runs without the privileges it would give, for root too (strace
runs the command with no_new_privs), and a program that traces (strace,
gdb) cannot: PROG says so, once, on standard error and in the legend.

Ctrl-C while PROG starts up ends it, quietly; once COMMAND runs, Ctrl-C
reaches COMMAND as it would without PROG, and the timeline of what happened
is drawn; Ctrl-C while it is drawn stops PROG. SIGTERM or SIGHUP to PROG
ends COMMAND, strace and PROG. However PROG ends, SIGKILL included, strace
and every process of the run end with it, and it leaves no file behind (a
FILE is named only once it is whole).
"""

import _signal as signal  # (signal itself imports enum, which COMMAND would wait for)
import errno
import fcntl
import gc
import importlib
import os
import select
import stat
import sys
import time

from . import libc
from .calls import TRACED
from .outputs import Outputs, valid_at
from .watch import watch

# The parts that read and draw the trace (strace_text, timeline, notes, text,
# wording and what they import) are imported once strace is starting
# (Trace.read_trace, Outputs): making their patterns and classes would
# otherwise keep COMMAND from starting. Here only what comes before that,
# and what only some runs need (shlex, shutil, subprocess) is
# imported where it is needed.

# The checkout this package sits in, when it is run from there (forklanes/trace):
# there the project's own programs are found by name, built first if need be.
CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROGRAMS = {"bin_roundtrip": "bin_roundtrip", "fork_demo": "fork_demo",
            "arg_env_print": "arg_env_print", "fork_routines": "demo", "no_fork": "tools",
            "no_ptrace": "tools", "on_terminal": "tools"}

# What strace is asked for: every process, descriptors with what they refer
# to (-yy), times (-ttt, -T), strings up to 128 bytes; the traced program
# stops only at the calls traced (--seccomp-bpf); ptrace too, for Notes, which
# the orderer leaves out.
STRACE_OPTIONS = ["-f", "-yy", "-ttt", "-T", "-s", "128", "--seccomp-bpf",
                  "--quiet=attach,personality", "-e", "trace=" + ",".join(TRACED + ("ptrace",))]

EX_USAGE, EX_UNAVAILABLE, EX_CANTCREAT, EX_IOERR = 64, 69, 73, 74

# The signals that end a process which strace blocks in itself, and the
# watcher ignores; of SIGINT and SIGQUIT, those that were ignored when trace
# started.
FATAL = (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM)
IGNORED = []
PTRACE_TRACEME = 0


class Stop(Exception):
    """Ends the command with a status, having said why."""

    def __init__(self, status):
        super().__init__(status)
        self.status = status


class Trace:
    def __init__(self, prog, checkout=True, preload=None):
        self.prog = prog
        self.checkout = checkout
        self.preload = preload  # the installed probe (forklanes), None in a checkout
        self.probe_options = []  # strace's options that preload it
        self.unprobed = None  # COMMAND, where it is not known to be dynamically linked: without it
        self.made = []  # files and directories made, removed when stopped
        self.watcher = None  # the pid of the process that runs strace, while it runs
        self.told = None  # the write end of the watcher's pipe: its end ends the run
        self.unstarted = None  # the read end of a pipe that says why strace could not start
        self.strace_unstarted = None  # (those words, once strace has ended)
        self.terminal = None  # the terminal whose foreground COMMAND has, while it has it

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
                         f"[--no-probe] [--at ROW] COMMAND [ARG...]\n")
            stream.flush()
        except OSError as error:
            if status == 0:  # --help asked for, and not given
                self.say(f"standard output: {error.strerror}")
                return EX_IOERR
        except (ValueError, AttributeError):
            pass  # closed: nowhere to say it
        return status

    # ------------------------------------------------------------------

    def main(self, argv):
        options, args = {"-o": None, "--html": None, "--json": None, "--all": False,
                         "--no-probe": False, "--at": None}, list(argv)
        while args and args[0].startswith("-") and args[0] != "-":
            arg = args.pop(0)
            if arg == "--":
                break
            if arg in ("-h", "--help"):
                return self.usage(0)
            name, given = (arg.split("=", 1) + [None])[:2] if arg.startswith("--") else (arg, None)
            if name in ("--all", "--no-probe") and given is None:
                options[name] = True
            elif name in ("-o", "--output", "--html", "--json"):
                if given is None:
                    if not args:
                        return self.usage(EX_USAGE, f"{name} needs a FILE")
                    given = args.pop(0)
                options["-o" if name == "--output" else name] = given
            elif name == "--at":
                if given is None:
                    if not args:
                        return self.usage(EX_USAGE, "--at needs a ROW")
                    given = args.pop(0)
                if not valid_at(given):
                    return self.usage(EX_USAGE, f"--at {given}: not a row's number (1, 2...) "
                                      f"nor a call's name")
                options["--at"] = given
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
        strace = which("strace")
        if strace is None:
            self.say("strace is not installed; it is Debian's package strace "
                     "(apt-get install strace)")
            return EX_UNAVAILABLE
        command = [self.find(args[0])] + args[1:]
        outputs = Outputs(options, self.say, self.made)
        if outputs.shared():
            return self.usage(EX_USAGE, "-o, --html and --json need a FILE each")
        if outputs.unwritable():
            return EX_CANTCREAT
        if not self.may_trace():
            self.say(f"tracing is not permitted here ({self.refusal}); "
                     f"running {args[0]} without a trace")
            import subprocess
            # (with every descriptor trace was given: trace's own close on exec)
            return exit_status(subprocess.call(command, close_fds=False))
        passed = passed_descriptors()
        given = standard_descriptors(passed)  # (before any of trace's own lands on a closed one)
        self.probe_options = [] if options["--no-probe"] else self.with_probe(command[0])
        reading = self.start_run(strace, command, passed)
        # strace is starting: now the parts that read and draw (see the imports above).
        timeline, reader, notes = self.read_trace(reading, options["--all"], given,
                                                  outputs.tap(), outputs.tables())
        orderer = timeline.orderer
        root = orderer.model.processes.get(orderer.root)
        if root is None or root.started_as is None:  # its execve failed, or strace's
            failed = orderer.root_failure
            if failed is not None:
                reason, status = failed.reason, 127 if failed.errno == "ENOENT" else 126
            else:  # strace could not run it (or not itself be run), or it said why
                reason = self.strace_unstarted
                status = 127 if reason is None else 126
            self.say(f"{args[0]}: cannot be started" + (f": {reason}" if reason else ""))
            return status
        if not outputs.write(timeline.run(reader.not_understood, notes), args):
            return EX_CANTCREAT
        return status_of(root.ending, self.strace_status)

    def read_trace(self, reading, show_all, given, tap, tables=False):
        """strace's lines, as they come from reading, read into a Timeline
        (show_all: --all; given: the descriptors COMMAND was given; tap: what
        takes each row before the folds, or None), and into the Notes that
        the command has on them (tables: the kernel's tables recorded at each
        row, for the page): (the Timeline, the Reader, the notes for
        the legend)."""
        from .notes import Notes
        from .strace_text import Reader
        from .timeline import Timeline
        from .wording import out_of_sight
        # The text drawing's parts too, drawn once the run is over: imported
        # now, while strace runs, not then.
        importlib.import_module(".text", __package__)
        timeline = Timeline(show_all, tap=tap, spool=True, tables=tables,
                            begin_fds=initial_descriptors(given),
                            cwd=os.getcwd(), probe=probe)
        orderer = timeline.orderer
        notes = Notes(self.say, orderer.model)
        reader = Reader(skip=orderer.skip)
        # What the run makes lives on, most of it, until it is drawn: the
        # cycle collector need not look at it every 700 new objects, as it
        # would by default (over and over, on a run of thousands of
        # children), nor ever at what the imports made (frozen).
        gc.freeze()
        gc.set_threshold(50_000, 10, 10)
        self.read_run(reading, reader, [timeline, notes])
        timeline.finish()
        notes.finish()
        unseen = ([(self.unprobed, "static")] if self.unprobed else []) + orderer.buffers.unseen
        return timeline, reader, notes.notes + [out_of_sight(*each) for each in unseen]

    # ------------------------------------------------------------------
    # Before the run

    def find(self, name):
        """The path to run for COMMAND, as a shell would find it, and one
        the kernel can run."""
        path = self.found(name)
        if no_format(path):
            import shlex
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
            found = found or which(name)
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
        import subprocess
        result = subprocess.run([os.path.join(CHECKOUT, "demo", "build"), "--if-missing"],
                                stdout=subprocess.PIPE)
        if result.returncode != 0:
            raise Stop(1)
        return result.stdout.decode().strip()

    def with_probe(self, program):
        """strace's -E that preloads the probe into program, a user's own
        LD_PRELOAD after it; nothing where the probe is not built or
        installed, or where program, statically linked, could only see it."""
        if self.preload is not None:
            found = self.preload
        else:
            build = os.environ.get("DEMO_BUILD") or os.path.join(CHECKOUT, "build", "programs")
            found = os.path.join(build, "forklanes", "probe", PROBE) if self.checkout else None
        if found is None or not os.path.isfile(found):
            return []
        from .buffers import dynamically_linked
        if not dynamically_linked(program):
            self.unprobed = os.path.basename(program)  # the probe would be there for nothing
            return []
        found = os.path.abspath(found)
        if ":" in found or " " in found:  # LD_PRELOAD's separators: no way to name it there
            return []
        own = os.environ.get("LD_PRELOAD")
        return ["-E", "LD_PRELOAD=" + found + (":" + own if own else "")]

    def may_trace(self):
        """Whether trace may trace its children, as strace must COMMAND's
        processes: a child asks to be traced (PTRACE_TRACEME) and ends with
        the errno it got (0: it is traced). Where not, self.refusal says
        why."""
        pid = os.fork()
        if pid == 0:
            code = 255
            try:
                code = 0 if libc.ptrace(PTRACE_TRACEME, 0, None, None) == 0 else libc.errno()
            finally:
                os._exit(code)
        _, status = os.waitpid(pid, 0)
        if os.WIFSTOPPED(status):  # by a signal meanwhile, as only a traced process stops
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            return True
        code = os.waitstatus_to_exitcode(status)
        if code:
            self.refusal = "ptrace: " + (os.strerror(code) if 0 < code < 255 else "not tried")
        return code == 0

    # ------------------------------------------------------------------
    # The run

    def start_run(self, strace, command, passed):
        """Starts command under strace, with the descriptors passed (those
        above 2 that trace was given); the read end of the pipe its lines
        come in, for read_run.

        strace and COMMAND run in a process group of their own, made the
        terminal's foreground group when trace's was: ^C and a kill of
        COMMAND's own group reach COMMAND as they would without trace, and
        not trace, which stays to draw what happened.

        strace runs below the watcher, a child of trace's (watch.watch), which
        ends strace and every process of the run when trace ends, however it
        ends (SIGKILL too): it holds the read end of a pipe whose write end
        only trace holds. strace writes into a pipe it opens by
        /proc/PID/fd/N (the watcher's end, that it holds until it ends): no
        file is made for it, nothing is left whatever kills trace, and the
        end of file comes once strace and the watcher have ended."""
        reading, keeping = os.pipe2(os.O_CLOEXEC)  # keeping: the watcher holds it until it ends
        try:
            fcntl.fcntl(reading, 1031, 1 << 20)  # F_SETPIPE_SZ: room while we catch up
        except OSError:
            pass
        notice, self.told = os.pipe2(os.O_CLOEXEC)
        # What keeps strace from starting, if anything does: its execve's errno.
        self.unstarted, unstarted = os.pipe2(os.O_CLOEXEC)
        self.terminal = foreground_terminal()
        # A fork, not a new program: what the watcher needs is here already
        # (a Python of its own would start afresh, and strace after it).
        pid = os.fork()
        if pid == 0:
            status = 127
            try:
                os.close(self.told)  # (its end is trace's alone)
                os.close(self.unstarted)
                own_group(self.terminal)
                status = watch(notice, IGNORED, passed, [
                    strace, *STRACE_OPTIONS, *self.probe_options,
                    "-o", f"/proc/{os.getpid()}/fd/{keeping}", "--", *command], unstarted)
            finally:
                os._exit(status)  # nothing of trace's own to run on the way out
        os.close(notice)
        os.close(keeping)
        os.close(unstarted)
        self.watcher = pid
        # From here ^C is the command's (trace is no longer in the
        # foreground); until here it ended trace, and the watcher the rest.
        if signal.SIGINT not in IGNORED:
            signal.signal(signal.SIGINT, lambda *_: None)
        return reading

    def read_run(self, reading, reader, feeds):
        """Reads strace's lines as they come, into the feeds, until strace has
        ended."""
        rest = b""
        feed = reader.feed
        puts = [each.feed for each in feeds]
        # Polled for no event: poll still says when the pipe has hung up (its
        # writers, strace and the watcher, have ended), and only then.
        ended = select.poll()
        ended.register(reading, 0)
        with os.fdopen(reading, "rb", buffering=0) as stream:
            while True:
                chunk = stream.read(1 << 16)
                came = time.monotonic()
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
                    # Let strace's lines gather in the pipe for 2 ms from the
                    # read (the time these lines took counts): woken for each
                    # few lines, trace would cost strace a switch each time.
                    # Lines that took longer (the end of a process that held
                    # thousands of descriptors) are not followed by a wait,
                    # nor is the end of the run: the wait ends once the pipe
                    # has hung up.
                    left = came + 0.002 - time.monotonic()
                    if left > 0:
                        ended.poll(left * 1000)
        self.strace_status = exit_status(os.waitstatus_to_exitcode(os.waitpid(self.watcher, 0)[1]))
        self.watcher = None
        # Why strace could not be started (the words of its execve's errno),
        # or None where it was.
        said = os.read(self.unstarted, 16)
        os.close(self.unstarted)
        self.strace_unstarted = os.strerror(int(said)) if said.isdigit() else None
        os.close(self.told)
        self.take_terminal_back()
        if signal.SIGINT not in IGNORED:
            signal.signal(signal.SIGINT, signal.default_int_handler)

    def take_terminal_back(self):
        if self.terminal is not None:
            with Blocked(signal.SIGTTOU):
                try:
                    os.tcsetpgrp(self.terminal, os.getpgrp())
                except OSError:
                    pass
            self.terminal = None

    # ------------------------------------------------------------------
    # Stopping

    def remove_made(self):
        for path in reversed(self.made):
            if os.path.isdir(path):
                import shutil
                shutil.rmtree(path, ignore_errors=True)
            else:
                try:
                    os.unlink(path)
                except OSError:
                    pass
        self.made.clear()  # (the list Outputs adds to as well)

    def stopped(self, number, _frame):
        """SIGTERM or SIGHUP: strace will not pass it on, so the traced
        processes and strace are ended here (by the watcher, told so by the end
        of its pipe); what trace made goes; and trace ends by the same
        signal."""
        if self.watcher is not None:
            os.close(self.told)
            try:
                os.waitpid(self.watcher, 0)
            except ChildProcessError:
                pass  # reaped already, once it had ended the run
        self.take_terminal_back()
        self.remove_made()
        signal.signal(number, signal.SIG_DFL)
        os.kill(os.getpid(), number)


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


def exit_status(code):
    return 128 - code if code < 0 else code


def status_of(end, strace_status):
    """trace's exit status, from how COMMAND's first process ended (end:
    the model's, None where the trace did not see it end): its own, or
    128 + N where signal N ended it; strace's (strace_status) where neither
    is known (a signal with no number known: strace ended by it as well)."""
    from .strace_text import signal_number
    killed = signal_number(end.signal) if end and end.signal else None
    if killed:
        return 128 + killed
    return end.code if end and not end.signal else strace_status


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


class Blocked:
    """Signals blocked while in a with block: tcsetpgrp from a process group
    in the background stops it with SIGTTOU unless that is blocked."""

    def __init__(self, *numbers):
        self.numbers = numbers

    def __enter__(self):
        self.old = signal.pthread_sigmask(signal.SIG_BLOCK, self.numbers)

    def __exit__(self, *_):
        signal.pthread_sigmask(signal.SIG_SETMASK, self.old)


def own_group(terminal):
    """In the watcher, before strace starts: a process group of its own,
    the terminal's foreground where trace had that, and the signals that
    end a process ignored (the command's, as strace blocks them)."""
    os.setpgid(0, 0)
    if terminal is not None:
        with Blocked(signal.SIGTTOU):
            os.tcsetpgrp(terminal, os.getpgrp())
    for number in FATAL:
        signal.signal(number, signal.SIG_IGN)


def which(name):
    """The path of the program name in PATH, as a shell would find it; None
    where there is none."""
    for directory in os.environ.get("PATH", os.defpath).split(os.pathsep):
        path = os.path.join(directory, name)
        if os.access(path, os.X_OK) and not os.path.isdir(path):
            return path
    return None


PROBE = "libforklanes-probe.so"


def probe(path):
    """What a path the run opens is, as the system says now: "fifo", "dir" or None."""
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return None
    return "fifo" if stat.S_ISFIFO(mode) else "dir" if stat.S_ISDIR(mode) else None


def passed_descriptors():
    """The descriptors above 2 that trace was given open (not close-on-exec,
    as every one trace opens is), in order: COMMAND gets them too, as it
    would without trace (`trace sh -c 'cat <&3' 3<file`)."""
    passed = []
    for name in os.listdir("/proc/self/fd"):
        fd = int(name)
        try:
            if fd > 2 and not fcntl.fcntl(fd, fcntl.F_GETFD) & fcntl.FD_CLOEXEC:
                passed.append(fd)
        except OSError:
            pass  # the listing's own, closed by now
    return sorted(passed)


def standard_descriptors(passed=()):
    """What trace's own 0, 1 and 2 are, and the descriptors passed, which
    COMMAND gets, as the system says before COMMAND can change them: {fd:
    (name, offset, append, same, access)}; a closed one is left out. A
    closed one of 0, 1 and 2 is also filled with /dev/null, close-on-exec,
    so that nothing of trace's lands on it and COMMAND still finds it
    closed."""
    fds = {}
    for fd in (0, 1, 2, *passed):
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
        offset = None
        if stat.S_ISREG(info.st_mode):
            try:
                offset = os.lseek(fd, 0, os.SEEK_CUR)
            except OSError:
                pass
        flags = fcntl.fcntl(fd, fcntl.F_GETFL)
        same = next((other for other in fds if same_description(other, fd)), None)
        fds[fd] = (name, offset, bool(flags & os.O_APPEND), same, flags & os.O_ACCMODE)
    return fds


def initial_descriptors(given):
    """The descriptors given (standard_descriptors) as the model's first
    process starts with them: {fd: (kind, name, offset, append, same, end)},
    each name told apart as strace's would be."""
    from .strace_text import target_of
    fds = {}
    for fd, (name, offset, append, same, access) in given.items():
        target = target_of(name.replace("\\", "\\\\").replace("<", "\\74").replace(">", "\\76"))
        end = None
        if target.kind == "pipe":
            end = {os.O_RDONLY: "read", os.O_WRONLY: "write"}.get(access)
        fds[fd] = (target.kind, target.name, offset, append, same, end)
    return fds


def same_description(fd, other):
    """Whether two of trace's descriptors share one open file description
    (kcmp KCMP_FILE), as 1 and 2 do after 2>&1."""
    pid = os.getpid()
    return libc.syscall(312, pid, pid, 0, fd, other) == 0  # SYS_kcmp, KCMP_FILE


def leave(status):
    """Ends trace with status at once, what it wrote to standard output and
    error flushed. By then every file trace made is named or removed and
    every process it started has been reaped; Python's own end would only
    free, one by one, each object the run left, the more the larger the
    run."""
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.flush()
        except (OSError, ValueError, AttributeError):
            pass  # what was said there is lost, as it would be at Python's own end
    os._exit(status)


def main(argv, prog=None, checkout=True, preload=None):
    """Runs the command line argv; prog names the tool in what it says; in
    a checkout (forklanes/trace) the project's programs are found by name in its
    build, built if need be, and nowhere else (forklanes) is anything built;
    preload is the probe installed beside forklanes."""
    # What trace's starter had ignored (a shell's job in the background
    # ignores ^C and SIGQUIT) is ignored in COMMAND too, as it would be untraced.
    IGNORED[:] = [number for number in (signal.SIGINT, signal.SIGQUIT)
                  if signal.getsignal(number) == signal.SIG_IGN]
    if signal.SIGINT not in IGNORED:
        signal.signal(signal.SIGINT, signal.SIG_DFL)  # ^C while starting up: the end, quietly
    trace = Trace(prog or os.path.basename(argv[0]), checkout, preload)
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, trace.stopped)
    try:
        return trace.main(argv[1:])
    except KeyboardInterrupt:  # ^C while drawing: stop at once, by SIGINT
        trace.remove_made()
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGINT)
        return 130

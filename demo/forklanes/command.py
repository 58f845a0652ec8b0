"""usage: demo/trace [-o FILE] COMMAND [ARG...]

Runs COMMAND in the current directory under strace -f and, when it has ended,
draws what its processes did as a timeline: one lane per process, left to
right in order of birth, and one row per call in the order the kernel saw
them. Shown are the calls that open, read, write, move, duplicate and close
descriptors, fork, wait and exit; the dynamic loader's own work is left out.
For each regular file's open file description the timeline keeps its offset,
once for every process that shares it.

COMMAND keeps trace's standard input, output and error, so
`demo/trace fork_routines duplicate | cat` traces the pipe case. The project's
built programs are found by name first (built first when they are not);
DEMO_BUILD names another build directory to take them from.

The timeline goes to standard error, or to FILE with -o. It fits the width of
the terminal it is drawn on (COLUMNS, if set, wins; 100 columns when not on a
terminal), in colour only on a terminal and never when NO_COLOR is set.

Exit status: COMMAND's own (128 + N when signal N ended it); 127 when COMMAND
cannot be started; 64 for a usage error; 69 when strace is not installed;
73 when FILE cannot be written; 1 when the programs could not be built.
Where tracing is not permitted (some containers forbid ptrace), trace says so
and runs COMMAND without it.
"""

import errno
import os
import shutil
import signal
import subprocess
import sys
import tempfile

from .layout import TRACED, build_timeline
from .text import draw

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Where each built program lives in a build directory.
PROGRAM_DIRS = ("bin_roundtrip", "fork_demo", "arg_env_print", "demo", "tools")


def complain(text):
    sys.stderr.write(f"trace: {text}\n")


def usage(status):
    (sys.stdout if status == 0 else sys.stderr).write(
        "usage: demo/trace [-o FILE] COMMAND [ARG...]\n")
    return status


def width_of(stream):
    columns = os.environ.get("COLUMNS", "")
    if columns.isdigit() and int(columns) > 0:
        return int(columns)
    if stream.isatty():
        return os.get_terminal_size(stream.fileno()).columns
    return 100


def program_path():
    """The PATH that finds the project's built programs first."""
    built = subprocess.run([os.path.join(ROOT, "demo", "build"), "--if-missing"],
                           stdout=subprocess.PIPE)
    if built.returncode != 0:
        return None
    build = built.stdout.decode().strip()
    return os.pathsep.join([os.path.join(build, d) for d in PROGRAM_DIRS] +
                           [os.environ.get("PATH", os.defpath)])


def run_plain(command):
    return exit_status(subprocess.call(command))


def exit_status(code):
    return 128 - code if code < 0 else code


def main(argv):
    output = None
    args = argv[1:]
    while args and args[0].startswith("-"):
        if args[0] == "--":
            args = args[1:]
            break
        if args[0] in ("-h", "--help"):
            sys.stdout.write(__doc__)
            return 0
        if args[0] == "-o" and len(args) > 1:
            output, args = args[1], args[2:]
        elif args[0].startswith("-o") and len(args[0]) > 2:
            output, args = args[0][2:], args[1:]
        else:
            return usage(64)
    if not args:
        return usage(64)

    strace = shutil.which("strace")
    if strace is None:
        complain("strace is not installed; it is Debian's package strace "
                 "(apt-get install strace)")
        return 69
    search = program_path()
    if search is None:
        return 1
    command = args[0]
    if "/" not in command:
        found = shutil.which(command, path=search)
        why = "command not found"
    elif os.path.isfile(command) and os.access(command, os.X_OK):
        found = command
    else:
        found = None
        why = os.strerror(errno.EACCES if os.path.exists(command) else errno.ENOENT)
    if found is None:
        complain(f"{command}: {why}")
        return 127
    command = [found] + args[1:]

    # FILE is opened now, so that a FILE that cannot be written fails before
    # the run, but it is emptied only when there is a timeline to put in it.
    target, made = None, False
    if output is not None:
        made = not os.path.exists(output)
        try:
            target = open(output, "a", encoding="utf-8")
        except OSError as error:
            complain(f"{output}: {error.strerror}")
            return 73

    probe = subprocess.run([strace, "-o", os.devnull, "/bin/true"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if probe.returncode != 0:
        said = probe.stderr.decode("utf-8", "replace").strip().splitlines()
        complain("tracing is not permitted here" + (f" ({said[0]})" if said else "") +
                 f"; running {args[0]} without a trace")
        if target:
            target.close()
            if made:
                os.unlink(output)
        return run_plain(command)

    # ^C reaches COMMAND and strace; trace itself stays to draw what happened.
    signal.signal(signal.SIGINT, lambda *_: None)
    with tempfile.NamedTemporaryFile("r", prefix="trace-", suffix=".strace",
                                     encoding="utf-8", errors="surrogateescape") as log:
        code = subprocess.call([strace, "-f", "--quiet=attach,personality", "-y", "-s", "256",
                                "-o", log.name, "-e", "trace=" + ",".join(TRACED), "--"]
                               + command)
        lines = log.read().splitlines()
    timeline = build_timeline(lines)
    if not timeline.lanes or timeline.lanes[0].program is None:  # its execve failed
        complain(f"{args[0]}: cannot be started")
        return 127
    stream = target or sys.stderr
    colour = stream.isatty() and not os.environ.get("NO_COLOR")
    drawing = draw(timeline, width_of(stream), colour)
    if target:
        target.truncate(0)
        target.write(drawing)
        target.close()
    else:
        sys.stderr.buffer.write(drawing.encode("utf-8"))
        sys.stderr.flush()
    root = timeline.lanes[0].ended if timeline.lanes else None
    if root is not None:
        return 128 + signal.Signals[root.signal].value if root.signal else root.code
    return exit_status(code)


"""A long drawing drawn in pieces at once, each by a process of its own:
its rows split into stretches, each drawn by a forked child into an unnamed
file while this process makes the legend under them, and the lines handed
on in order, the same as drawn in one. A piece whose child could not be
forked, or did not end well, is drawn here instead.

The children share the tracer's memory as fork left it (nothing is copied
but the pages a child writes), so each knows everything the drawing needs.
Each ends as soon as the tracer does (PR_SET_PDEATHSIG, SIGKILL included),
and what it wrote has no name: nothing is left behind, however it ends."""

import os
import signal
import tempfile

from .watch import PR_SET_PDEATHSIG, prctl

LEAST = 512  # rows in a stretch at least: fewer are drawn sooner than a child is forked
MOST = 8  # stretches of rows at most (processes drawing them at once)


def processors():
    """How many processors this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except OSError:
        return 1


def stretches(count):
    """(start, stop) of each stretch of count rows: one a processor, each of
    LEAST rows at least."""
    shares = min(processors(), MOST, count // LEAST)
    if shares < 2:
        return [(0, count)]
    size = -(-count // shares)
    return [(start, min(start + size, count)) for start in range(0, count, size)]


def drawn(pieces):
    """The lines of each of pieces (functions that take nothing and yield
    lines), in order: each but the last drawn by a process of its own, the
    last drawn here meanwhile and held until its turn (a legend: a few
    lines, where the others are stretches of rows)."""
    *rest, last = pieces
    children = []  # [pid (None: reaped, or none forked), the file it draws into, its piece]
    try:
        for piece in rest:
            children.append([*forked(piece), piece])
        held = list(last()) if rest else last()
        for child in children:
            pid, file, piece = child
            whole = pid is not None and os.waitpid(pid, 0)[1] == 0
            child[0] = None  # reaped
            if whole:
                file.seek(0)
                for line in file:
                    yield line[:-1]
            else:
                yield from piece()
        yield from held
    finally:  # whoever is still drawing goes (the lines are not wanted after all)
        for pid, file, _ in children:
            if pid is not None:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            file.close()


def forked(piece):
    """(pid, file): a child drawing the lines of piece into file, an
    unnamed file; pid None where there could be no child."""
    # Lines end at "\n" alone: a line drawn may hold any other character.
    file = tempfile.TemporaryFile("w+", encoding="utf-8", errors="surrogateescape", newline="\n")
    parent = os.getpid()
    try:
        pid = os.fork()
    except OSError:
        return None, file
    if pid == 0:
        status = 1
        try:
            # The tracer's own handlers (that end the run, remove what it
            # made) are not the child's: a signal ends it.
            for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
                if signal.getsignal(number) != signal.SIG_IGN:
                    signal.signal(number, signal.SIG_DFL)
            prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
            if os.getppid() == parent:  # (else the tracer ended before the prctl)
                file.writelines(line + "\n" for line in piece())
                file.flush()
                status = 0
        finally:
            os._exit(status)  # nothing of the tracer's own to run on the way out
    return pid, file

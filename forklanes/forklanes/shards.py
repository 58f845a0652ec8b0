"""A long drawing drawn in pieces at once, each by a process of its own:
its rows split into stretches and its legend into parts, each but the first
drawn by a forked child into an unnamed file while this process draws the
first, and the lines handed on in order, the same as drawn in one. A piece
whose child could not be forked, or did not end well, is drawn here
instead.

The children share the tracer's memory as fork left it (nothing is copied
but the pages a child writes), so each knows everything the drawing needs.
Each ends as soon as the tracer does (PR_SET_PDEATHSIG, SIGKILL included),
and what it wrote has no name: nothing is left behind, however it ends."""

import os
import signal
import tempfile

from .watch import PR_SET_PDEATHSIG, prctl

LEAST = 512  # rows in a stretch at least: fewer are drawn sooner than a child is forked
MOST = 12  # stretches of rows at most (processes drawing them at once)


def processors():
    """How many processors this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except OSError:
        return 1


def stretches(count, cost=None):
    """(start, stop) of each stretch of count rows: one a processor, each of
    LEAST rows at least, or where drawing them costs less than drawing each
    whole (cost: as many rows drawn whole), LEAST rows' cost."""
    shares = min(processors(), MOST, (count if cost is None else cost) // LEAST)
    if shares < 2:
        return [(0, count)]
    size = -(-count // shares)
    return [(start, min(start + size, count)) for start in range(0, count, size)]


def ended(lines):
    """Each of lines with its "\n"."""
    return (line + "\n" for line in lines)


def drawn(pieces):
    """The text of each of pieces (functions that take nothing and yield
    lines), in order, as text of whole lines, each with its "\n" (what a
    child drew comes in one): each but the first piece drawn by a process of
    its own, the first drawn here meanwhile, its lines handed on as they
    come: its memory warm, this process draws a stretch of rows sooner than
    a child would (537 rows of 5,000 descriptions' opens in some 9 ms, where
    a child takes 13 to 16). The children are forked last piece first,
    so that the legend's parts, the slowest pieces of a drawing with
    thousands of descriptions, start soonest."""
    first, *rest = pieces
    children = []  # [pid (None: reaped, or none forked), the file it draws into, its piece]
    try:
        # Every file first: each fork makes the pages this process writes
        # next cost a copy, so between forks it does as little as it can.
        for piece in rest:
            children.append([None, unnamed_file(), piece])
        for child in reversed(children):
            child[0] = forked(child[2], child[1])
        yield from ended(first())
        for child in children:
            pid, file, piece = child
            whole = pid is not None and os.waitpid(pid, 0)[1] == 0
            child[0] = None  # reaped
            if whole:
                file.seek(0)
                yield file.read()
            else:
                yield from ended(piece())
    finally:  # whoever is still drawing goes (the lines are not wanted after all)
        for pid, file, _ in children:
            if pid is not None:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            file.close()


def unnamed_file():
    """A file with no name, for a child's lines."""
    # Lines end at "\n" alone: a line drawn may hold any other character.
    return tempfile.TemporaryFile("w+", encoding="utf-8", errors="surrogateescape", newline="\n")


def forked(piece, file):
    """The pid of a child drawing the lines of piece into file; None where
    there could be no child."""
    parent = os.getpid()
    try:
        pid = os.fork()
    except OSError:
        return None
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
                file.writelines(ended(piece()))
                file.flush()
                status = 0
        finally:
            os._exit(status)  # nothing of the tracer's own to run on the way out
    return pid

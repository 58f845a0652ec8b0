"""The whole drawing of each recorded trace, as it is pinned in expected/.

`tests/forklanes/repin` rewrites the expected files from the current tool; the
test Pinned (test_trace.py) compares every drawing with its file, entire."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "forklanes"))

from forklanes.lanes import Survey  # noqa: E402
from forklanes.text import draw  # noqa: E402
from forklanes.timeline import read  # noqa: E402

FIXTURES = sorted(name[:-len(".strace")] for name in os.listdir(os.path.join(HERE, "fixtures"))
                  if name.endswith(".strace"))
# (fixture, width, --all): each at the default width; some narrower, where
# cells are cut or the lanes give way to one column; and some with --all.
CASES = [(name, 100, False) for name in FIXTURES] + [
    ("fork_demo", 60, False), ("killed", 60, False), ("pipe_exec", 60, False),
    ("signals", 80, False), ("descriptors", 60, False), ("shell_pipeline", 40, False),
    ("names", 100, True), ("thread_exec", 100, True), ("dd_bytes", 100, True),
    ("shell_loop", 100, True), ("background", 150, False), ("pipeline_loop", 80, False),
    ("pipeline_loop", 120, False), ("faults", 80, False),
    ("dispositions", 150, False), ("orphans", 150, False), ("sort_uniq", 80, False),
    ("sort_uniq", 120, False), ("xargs_echo", 80, False), ("xargs_echo", 120, False),
    ("buffers", 80, False), ("locks", 80, False)]


def fixture(name):
    with open(os.path.join(HERE, "fixtures", name + ".strace"), encoding="utf-8",
              errors="surrogateescape") as file:
        return file.read().splitlines()


def drawing_of(name, show_all=False, surveyed=True):
    """The Run of a fixture, as the command makes it for the drawings: its
    rows spooled and surveyed as they come (or, not surveyed, surveyed
    anew once they are all made)."""
    return drawing_of_lines(fixture(name), show_all, surveyed)


def drawing_of_lines(lines, show_all=False, surveyed=True, **options):
    """The same of strace's lines (options: the Timeline's, cwd...)."""
    timeline, reader = read(lines, show_all, spool=True, **options)
    run = timeline.run(reader.not_understood)
    if not surveyed:
        run.survey = Survey(run.rows, run.model.processes)
    return run


def render(name, width, show_all=False):
    return draw(drawing_of(name, show_all), width, colour=False)


def expected_path(name, width, show_all=False):
    return os.path.join(HERE, "expected", f"{name}.{width}{'.all' if show_all else ''}.txt")

"""The whole drawing of each recorded trace, as it is pinned in expected/.

`tests/forklanes/repin` rewrites the expected files from the current tool; the
test Pinned (test_trace.py) compares every drawing with its file, entire."""

import os
import re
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

# What the rows teach, by the fixture that shows it: (fixture, a lesson as the
# rows say it, how many rows say it). Each fixture is pinned at 60 and 80
# columns too (LESSON_WIDTHS), where its lessons must be drawn whole: with one
# lane (buffers_exec, buffers_long), two, three (orphans, pipe_exec), four and
# more in one column (sort_uniq), and with the offset column (faults).
LESSONS = [
    ("buffers", 'stdout holds 12 bytes "held at fork": the child starts with a copy', 1),
    ("buffers", 'the fork\'s copy of stdout\'s buffer: 12 bytes "held at fork"', 2),
    ("buffers_exec", 'stdout\'s 12 bytes "lost at exec" are lost: exec replaces the program\'s '
     "memory", 1),
    ("buffers_long", 'stdout\'s 200 bytes "00000001000200030004000500060007…" dropped', 1),
    ("zombie", 'stdout\'s 10 bytes "never seen" dropped', 1),
    ("zombie", "a zombie until 28820 waits for it", 1),
    ("zombie", "a zombie for 0.30 s", 1),
    ("orphans", "re-parented to init or an outer subreaper: its parent 20745 has ended", 1),
    ("orphans", "re-parented to init (pid 1): 20745 has ended", 1),
    ("orphans", "re-parented to 20742, a subreaper: its parent 20820 has ended", 1),
    ("orphans", "re-parented to 20742, a subreaper: 20820 has ended", 1),
    ("orphans", "a zombie for 0.10 s", 3),
    ("dispositions", "SIGUSR1: default again", 1),
    ("dispositions", "SIGINT: still ignored", 1),
    ("handler", "its handler runs", 2),
    ("handler", "back from the SIGCHLD handler", 2),
    ("faults", "address 0: not mapped", 1),
    ("faults", "address 0x7f439133c000: past the end of the file mapped", 1),
    ("faults", "integer divide by zero", 1),
    ("shared_memory", "shares 3 mappings", 1),
    ("pipe_exec", "the last write end: reads now see end of file", 1),
    ("sort_uniq", "the last write end: reads see end of file once the 12 bytes still in the "
     "pipe are read", 1),
]
LESSON_WIDTHS = (60, 80)
CASES += [(name, width, False) for name in dict.fromkeys(name for name, _, _ in LESSONS)
          for width in LESSON_WIDTHS if (name, width, False) not in CASES]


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
    timeline, reader = read(lines, show_all, spool=True, tables=True, **options)
    run = timeline.run(reader.not_understood)
    if not surveyed:
        run.survey = Survey(run.rows, run.model.processes)
    return run


def render(name, width, show_all=False):
    return draw(drawing_of(name, show_all), width, colour=False)


def expected_path(name, width, show_all=False):
    return os.path.join(HERE, "expected", f"{name}.{width}{'.all' if show_all else ''}.txt")


def flat(text):
    """The rows of a drawing as one text without blanks, the start of each
    line of a lesson under its row taken away (its pid and a colon, or in
    one column its row's tag): a lesson drawn whole, on as many lines as it
    takes, is in it as its words are, without their blanks."""
    lines = text.splitlines()
    rule = max(i for i, line in enumerate(lines) if line and set(line) == {"─"})
    lead = re.compile(r"\d+ \S*\s+" if text.startswith("process ") else r"\d+: ")
    begun = (lead.match(line) for line in lines[:rule])
    return "".join(line[match.end():] if match else line
                   for line, match in zip(lines[:rule], begun)).replace(" ", "")

"""The whole drawing of each recorded trace, as it is pinned in expected/.

`tests/demo/repin` rewrites the expected files from the current tool; the
test Pinned (test_trace.py) compares every drawing with its file, entire."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "demo"))

from forklanes.layout import build_timeline  # noqa: E402
from forklanes.text import draw  # noqa: E402

# (fixture, width): each fixture at the default width, and the narrow ones
# where the cutting of cells shows.
CASES = [(name[:-len(".strace")], 100) for name in sorted(os.listdir(os.path.join(HERE, "fixtures")))
         if name.endswith(".strace")] + [("fork_demo", 60), ("killed", 60)]


def fixture(name):
    with open(os.path.join(HERE, "fixtures", name + ".strace"), encoding="utf-8",
              errors="surrogateescape") as file:
        return file.read().splitlines()


def render(name, width):
    return draw(build_timeline(fixture(name)), width, colour=False)


def expected_path(name, width):
    return os.path.join(HERE, "expected", f"{name}.{width}.txt")

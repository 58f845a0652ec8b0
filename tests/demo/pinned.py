"""The whole drawing of each recorded trace, as it is pinned in expected/.

`tests/demo/repin` rewrites the expected files from the current tool; the
test Pinned (test_trace.py) compares every drawing with its file, entire."""

import importlib.machinery
import importlib.util
import os

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TRACE = os.path.join(ROOT, "demo", "trace")

_loader = importlib.machinery.SourceFileLoader("trace_tool", TRACE)
trace = importlib.util.module_from_spec(importlib.util.spec_from_loader("trace_tool", _loader))
_loader.exec_module(trace)

# (fixture, width): each fixture at the default width, and the narrow ones
# where the cutting of cells shows.
CASES = [(name[:-len(".strace")], 100) for name in sorted(os.listdir(os.path.join(HERE, "fixtures")))
         if name.endswith(".strace")] + [("fork_demo", 60), ("killed", 60)]


def fixture(name):
    with open(os.path.join(HERE, "fixtures", name + ".strace"), encoding="utf-8",
              errors="surrogateescape") as file:
        return file.read().splitlines()


def render(name, width):
    return trace.draw(trace.build_timeline(fixture(name)), width, colour=False)


def expected_path(name, width):
    return os.path.join(HERE, "expected", f"{name}.{width}.txt")

"""The words of the timeline: how a call, a descriptor, a wait's status or a
process's end reads in a cell."""

import re

from .rows import Part
from .strace_text import clone_flags, fd_of, wait_status


def errno_parts(call):
    """A failed call's errno, kept, and the system's text for it, which may go."""
    return [(call.errno, 9), (f" {call.reason}", 5)]


def fd_ranges(numbers):
    """'0-4 7' for [0, 1, 2, 3, 4, 7]."""
    numbers, out, i = sorted(numbers), [], 0
    while i < len(numbers):
        j = i
        while j + 1 < len(numbers) and numbers[j + 1] == numbers[j] + 1:
            j += 1
        out.append(str(numbers[i]) if j == i else
                   f"{numbers[i]} {numbers[j]}" if j == i + 1 else f"{numbers[i]}-{numbers[j]}")
        i = j + 1
    return " ".join(out)


def fds_text(numbers):
    return ("fd " if len(numbers) == 1 else "fds ") + fd_ranges(numbers)


def exit_text(how):
    """How a process ended, in words."""
    if how is None:
        return "ended"
    if how.signal:
        return f"killed by {how.signal}" + (" (core dumped)" if how.core else "")
    return f"exited {how.code}"


def status_text(text):
    """A wait status as strace printed it, in words."""
    status = wait_status(text)
    if status is None:
        return None
    how, what, core = status
    if how in ("exited", "killed"):
        return f"{how} {'by ' if how == 'killed' else ''}{what}" + (" (core dumped)" if core else "")
    if how == "stopped":
        return f"stopped by {what}"
    return how



def kill_target(text):
    """Whom a kill's pid argument names: (the pid, what it means when it is not one process)."""
    if text.startswith("-") and text[1:].isdigit():
        return text, "every process it may signal" if text == "-1" else \
            f"process group {text[1:]}"
    if text == "0":
        return text, "its own process group"
    number, target = fd_of(text)
    if target is not None and target.name.startswith("pid:"):  # a pidfd
        return target.name[4:], f"by pidfd {number}"
    return text, None


def shell_word(arg):
    """An argument as one would type it."""
    return arg if re.fullmatch(r"[\w./=:,+@%-]+", arg) else quote_name(arg)


def quote_name(name):
    """A name in double quotes, as the user would write it in C (as_text has
    escaped its backslashes and control characters already)."""
    return '"' + name.replace('"', '\\"') + '"'


def fork_kind(call):
    """What a call that makes a process makes: glibc's fork is a clone."""
    if not call.name.startswith("clone"):
        return call.name
    flags = clone_flags(call)
    if "CLONE_THREAD" in flags:
        return f"thread ({call.name})"
    if "CLONE_VFORK" in flags:
        return f"vfork ({call.name})"
    return f"fork ({call.name})"


def fork_head(call, resumed=False):
    """The name of a call that makes a process, with a shorter form for a narrow lane."""
    kind = fork_kind(call)
    short = kind.split(" ")[0]
    if resumed:
        return Part(("… " + kind, "… " + short), 9, "alt")
    return Part((kind, short), 8, "alt")

"""Rows of the timeline, from strace's calls and what each did to the model.

Each row is made once, complete, and never touched again: a call that strace
split is held back until the next row is due, so that a split with nothing
between its two pieces becomes one row after all."""

import os
import re
from dataclasses import dataclass

from . import model as m
from .strace_text import fd_of, flags_arg, path_arg, string_arg, parse

# Everything a timeline can show, and execve for where a process becomes a program.
TRACED = ("openat", "open", "creat", "read", "write", "lseek", "close", "dup", "dup2",
          "dup3", "fork", "vfork", "clone", "clone3", "wait4", "waitid", "exit_group",
          "execve")
FORKS = {"fork", "vfork", "clone", "clone3"}
OPENS = {"openat", "open", "creat"}
DUPS = {"dup", "dup2", "dup3"}
WAITS = {"wait4", "waitid"}


@dataclass(frozen=True)
class Cell:
    text: str  # what was asked: cut first where the lane is too narrow
    result: str = None  # what came back, drawn after " → " and kept whole if it can be
    data: tuple = None  # (bytes, cut by strace): drawn quoted last, cut to fit
    suffix: str = ""  # drawn after the data
    style: str = None  # "error", "link", "exit"


@dataclass(frozen=True)
class Row:
    cells: dict  # pid -> Cell
    arrow: tuple = None  # (from pid, to pid, "fork" or "wait")
    offset: tuple = None  # (Description, offset after the call)
    blocked: tuple = ()  # pids shown as blocked in this row


@dataclass
class Timeline:
    lanes: list  # Processes, in order of birth
    rows: list
    descriptions: list  # those whose offset is shown, in order
    not_understood: int = 0


def is_loader_path(path):
    """The dynamic loader's files: its cache and the shared libraries."""
    return bool(path) and (path.startswith("/etc/ld.so.")
                           or re.search(r"\.so(\.\d+)*$", path) is not None)


def what_is(path, cwd):
    """A short name for what a descriptor refers to."""
    if path is None:
        return None
    if path.startswith("pipe:"):
        return "pipe"
    if path.startswith("socket:"):
        return "socket"
    if re.match(r"^/dev/(pts/\d+|tty\w*|console|ptmx)$", path):
        return "terminal"
    if cwd and path.startswith(cwd.rstrip("/") + "/"):
        return path[len(cwd.rstrip("/")) + 1:]
    if len(path) > 24 and "/" in path[1:]:
        return "…/" + os.path.basename(path)
    return path


def is_regular(path):
    """Whether a path names a regular file, as far as its name tells."""
    return (path is not None and path.startswith("/")
            and not re.match(r"^/(dev|proc|sys)/", path))


def how_ended(exit_):
    if exit_ is None:
        return "ended"
    if exit_.signal:
        return f"killed by {exit_.signal}" + (" (core dumped)" if exit_.core else "")
    return f"exited {exit_.code}"


def fork_kind(call):
    """What a call that makes a process makes: clone does it for fork too."""
    if call.name not in ("clone", "clone3"):
        return call.name
    flags = " ".join(call.args)
    if "CLONE_THREAD" in flags:
        return "thread (clone)"
    if "CLONE_VFORK" in flags:
        return "vfork (clone)"
    return "fork (clone)"


def forked(call):
    """The pid a fork-like call returned in its parent, or None."""
    return call.value if call.name in FORKS and not call.errno and (call.value or 0) > 0 \
        else None


def reaped_pid(call):
    if call.name == "wait4":
        return call.value
    match = re.search(r"si_pid=(\d+)", " ".join(call.args))
    return int(match.group(1)) if match else None


def fd_list(numbers):
    return ("fd " if len(numbers) == 1 else "fds ") + " ".join(map(str, numbers))


class Layout:
    """Walks the pieces in order, drives the model, and makes the rows."""

    def __init__(self, pieces):
        self.pieces = pieces
        self.model = m.Model()
        self.lanes = []
        self.rows = []
        self.shown = []  # Descriptions whose offset has been shown
        self.cwd = {}  # pid -> the working directory, as far as the trace told
        self.blocked = set()  # pids inside a call that strace split
        self.pending = None  # (pid, Row): a split call's first piece, not yet out
        self.fork_rows = {}  # pid -> index of the row of its split fork
        # Known before drawing: who was born of whom, and how each process ended.
        self.parents = {}
        self.exits = {}
        for piece in pieces:
            if piece.kind in ("call", "end") and forked(piece.call):
                self.parents[forked(piece.call)] = piece.pid
            if piece.kind == "exit":
                self.exits[piece.pid] = piece.exit

    def process(self, pid):
        """The process, met for the first time when it is born or first seen."""
        process = self.model.process(pid)
        if process is None:
            parent = self.parents.get(pid)
            if self.model.process(parent) is not None:
                self.model.apply(m.Fork(parent, pid))
                self.cwd[pid] = self.cwd.get(parent)
            else:  # the first process: it starts with 0, 1 and 2 open
                self.model.apply(m.Begin(pid))
            process = self.model.process(pid)
            self.lanes.append(process)
        return process

    def row(self, pid, cell, others=None, **fields):
        """A row of pid's cell (and others: pid -> Cell, for other lanes), with
        every other process that is inside a split call marked as blocked."""
        blocked = tuple(p.pid for p in self.lanes if p.pid in self.blocked and p.pid != pid)
        return Row({pid: cell, **(others or {})}, blocked=blocked, **fields)

    def emit(self, row):
        self.emit_pending()
        self.rows.append(row)

    def emit_pending(self):
        if self.pending is not None:
            self.rows.append(self.pending[1])
            self.pending = None

    def build(self, not_understood):
        for piece in self.pieces:
            process = self.process(piece.pid)
            if piece.kind == "exit":
                self.blocked.discard(piece.pid)
                self.model.apply(m.End(piece.pid, piece.exit))
                if piece.exit.signal:
                    self.emit(self.row(piece.pid, Cell(how_ended(piece.exit), style="error")))
                else:
                    self.emit(self.row(piece.pid, Cell(f"exit {piece.exit.code}", style="exit")))
                continue
            call = piece.call
            # exit_group shows as the exit that follows it.
            if call.name not in TRACED or call.name == "exit_group" or self.is_loader(call):
                continue
            if call.args and call.args[0].startswith("AT_FDCWD<"):
                self.cwd[piece.pid] = fd_of(call.args[0])[1]
            if piece.kind == "start":
                self.start(process, call)
            else:
                self.finish(process, call, split=piece.kind == "end")
        self.emit_pending()
        descriptions = [d for d in self.shown if d.regular]
        return Timeline(self.lanes, self.rows, descriptions, not_understood)

    def is_loader(self, call):
        if call.name in OPENS:
            return is_loader_path(path_arg(call)) or is_loader_path(call.result_path)
        if call.name in ("read", "write", "lseek", "close") and call.args:
            return is_loader_path(fd_of(call.args[0])[1])
        return False

    def describe_fd(self, process, token):
        number, path = fd_of(token)
        name = what_is(path, self.cwd.get(process.pid))
        description = self.model.description(process.pid, number) if number is not None else None
        if name is None and description is not None:
            name = description.name
        return f"fd {number} {name}" if name else f"fd {token}"

    def head(self, process, call):
        """What a call is asked to do: (text, data or None)."""
        name, args = call.name, call.args
        if name in ("read", "write"):
            text = f"{name} {self.describe_fd(process, args[0])}, " \
                   f"{args[2] if len(args) > 2 else '?'}"
            return text, string_arg(call, 1) if name == "write" else None
        if name == "lseek":
            return f"lseek {self.describe_fd(process, args[0])}, {args[1]} {args[2]}", None
        if name == "close":
            return f"close {self.describe_fd(process, args[0])}", None
        if name in DUPS:
            to = f" to fd {args[1]}" if name != "dup" else ""
            return f"{name} {self.describe_fd(process, args[0])}{to}", None
        if name in OPENS:
            flags = flags_arg(call)
            return f"{name} {args[1 if name == 'openat' else 0]}" + (f" {flags}" if flags else ""), \
                None
        if name in FORKS:
            return fork_kind(call), None
        if name == "execve":
            return f"execve {os.path.basename(path_arg(call) or '?')}", None
        return name, None

    def start(self, process, call):
        """The first piece of a split call: what it was asked to do, and "…"."""
        if forked(call):
            self.fork_row(process, call)
            self.fork_rows[process.pid] = len(self.rows) - 1
        else:
            text, data = self.head(process, call)
            cell = Cell(text + " …") if data is None else Cell(text, data=data, suffix=" …")
            row = self.row(process.pid, cell)
            self.emit_pending()
            self.pending = (process.pid, row)
        self.blocked.add(process.pid)

    def finish(self, process, call, split):
        """A call that has returned: the whole of it, or the end of a split one."""
        self.blocked.discard(process.pid)
        if split and self.pending is not None and self.pending[0] == process.pid:
            self.pending = None  # nothing came between: one row after all
            split = False
        elif split and forked(call):
            if self.fork_rows.pop(process.pid, None) == len(self.rows) - 1 \
                    and self.pending is None:
                return  # the fork row already says it all
        if forked(call) and not split:
            self.fork_row(process, call)
            return
        text, data = self.head(process, call)
        if split:
            text, data = f"… {call.name}", None
        result, style, arrow = self.result(process, call)
        if call.name == "read" and not call.errno:
            data = string_arg(call, 1)
        moved = self.apply(process, call)
        offset = (moved, moved.offset) if moved is not None else None
        self.emit(self.row(process.pid, Cell(text, result, data, style=style), arrow=arrow,
                           offset=offset))

    def result(self, process, call):
        """What a call returned, in words: (text, style, arrow)."""
        if call.errno:
            return f"{call.errno} {call.reason}", "error", None
        if call.name in OPENS or call.name in DUPS:
            return f"fd {call.value}", None, None
        if call.name in WAITS:
            child = reaped_pid(call)
            if not child:
                return "0, none has ended", None, None
            ended = how_ended(self.exits.get(child))
            arrow = (process.pid, child, "wait") if self.model.process(child) else None
            return f"{child} {ended}", "link", arrow
        return call.result.split("<")[0], None, None

    def fork_row(self, process, call):
        """The parent's fork, and the new lane starting with the descriptors it shares."""
        child = self.process(forked(call))
        shared = Cell(f"{fd_list(sorted(child.fds))} shared with {process.pid}", style="link")
        self.emit(self.row(process.pid, Cell(self.head(process, call)[0], str(child.pid),
                                             style="link"),
                           others={child.pid: shared}, arrow=(process.pid, child.pid, "fork")))

    def known(self, process, token):
        """The number of a descriptor argument, its description made known to
        the model from strace's path where the model had none."""
        number, path = fd_of(token)
        if number is not None and path is not None:
            self.model.apply(m.Seen(process.pid, number, what_is(path, self.cwd.get(process.pid)),
                                    is_regular(path)))
        return number

    def apply(self, process, call):
        """What a call did to the model. Returns the description whose offset
        it moved, where that offset is shown."""
        pid, name, args = process.pid, call.name, call.args
        if name == "lseek" and call.errno == "ESPIPE":
            # A FIFO by a file's name: it has no offset after all.
            self.model.apply(m.Unseekable(pid, self.known(process, args[0])))
        if call.errno or call.value is None:
            return None
        moved = None
        if name in OPENS:
            path, flags = call.result_path, flags_arg(call)
            moved = self.model.apply(m.Open(pid, call.value, what_is(path, self.cwd.get(pid)) or "?",
                                            is_regular(path), append="O_APPEND" in flags,
                                            cloexec="O_CLOEXEC" in flags))
        elif name in DUPS:
            self.model.apply(m.Dup(pid, self.known(process, args[0]), call.value,
                                   cloexec=name == "dup3" and "O_CLOEXEC" in args[-1]))
        elif name == "close":
            self.model.apply(m.Close(pid, fd_of(args[0])[0]))
        elif name in ("read", "write"):
            moved = self.model.apply(m.Transfer(pid, self.known(process, args[0]), call.value,
                                                write=name == "write"))
        elif name == "lseek":
            moved = self.model.apply(m.Seek(pid, self.known(process, args[0]), call.value))
        elif name == "execve":
            self.model.apply(m.Exec(pid, os.path.basename(path_arg(call) or "?")))
        if moved is None or not moved.regular:
            return None
        if moved not in self.shown:
            self.shown.append(moved)
        return moved


def build_timeline(lines):
    pieces, not_understood = parse(lines)
    return Layout(pieces).build(not_understood)

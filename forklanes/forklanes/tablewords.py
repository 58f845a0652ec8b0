"""How the kernel's tables after a row are said (tables.States records
them), for the page's panel and the text alike: WORDS, the words of every
line, which the page's script is handed to lay its panel out with; and the
text form, the same lines from the same facts.

A state is {key: value} as tables.States keys them. It is said in order:
its processes, by pid, each with its descriptors (each pointing at an open
file description by its number), its stdio buffers, the signals it ignores
or handles and its shared mappings; then the open file descriptions, each
once, with who holds it; then the pipes. Processes whose tables are alike
(the same program, parent and state, the same descriptors pointing at the
same descriptions, the rest the same) are said once, with their count
(GROUP_AT of them at least); past SHOWN processes or groups, the rest are
counted (the page lists them on demand)."""

import itertools
import json

from .cells import lesson_lines, shown_cell, whole

WORDS = {
    "title": "State after row {row}: {call}",
    "processes": "Processes",
    "process": "{pid} {program}",
    "alike": "{count} processes alike ({pids}): {program}",
    "parent": ", parent {parent}",
    "alive": ", alive",
    "zombie": ": a zombie (ended, not yet waited for)",
    "entry": "fd {fd} → #{number}",
    "what": " {what}",
    "cloexec": " (close-on-exec)",
    "buffer": "{stream}'s buffer holds {count} bytes {first}",
    "ignores": "ignores {signals}",
    "handles": "handles {signals}",
    "flagged": "{signal} ({flags})",
    "mapping": "shared mapping at {address}: {what}, {length} bytes{prot}",
    "prot": " ({prot})",
    "more": "{count} more processes",
    "descriptions": "Open file descriptions",
    "description": "#{number} {what}",
    "offset": "offset {offset}",
    "appending": "offset: the end (O_APPEND)",
    "held": "held by {holders}",
    "holder": "{pids} (fd {fd})",  # (in brackets: a line is not broken inside)
    "nobody": "held by nobody",
    "others": "and {count} more",
    "pipes": "Pipes",
    "pipe": "{name}: {contents}; {read}, {write}",
    "waiting": "{count} bytes waiting",
    "first": "{waiting}, the first {first}",
    "empty": "empty",
    "open": "{end} end open",
    "closed": "{end} end closed",
    "unknown": "{end} end not known",
}

GROUP_AT = 4  # processes alike, at least, said once
SHOWN = 40  # processes (or groups of them) said, at most; the rest counted
HOLDERS = 12  # holders of a description named, at most; the rest counted


def say(key, **values):
    return WORDS[key].format(**values)


def pid_runs(pids):
    """pids (sorted) in words, a run of three or more in a row as its first
    and last: "101–2100", "5340, 5341"."""
    said, at = [], 0
    while at < len(pids):
        end = at
        while end + 1 < len(pids) and pids[end + 1] == pids[end] + 1:
            end += 1
        if end - at >= 2:
            said.append(f"{pids[at]}–{pids[end]}")
        else:
            said.extend(str(pid) for pid in pids[at:end + 1])
        at = end + 1
    return ", ".join(said)


class Said:
    """A state, sorted into what is said of it (the page's script sorts
    the same way): processes (groups of pids alike, each with its lines),
    descriptions (with their holders), pipes."""

    def __init__(self, state):
        procs, tables, rest = {}, {}, {}
        descriptions, offsets, pipes, holders = {}, {}, [], {}
        for key, value in state.items():
            kind, name = key[0], key[1:]
            if kind == "p":
                procs[int(name)] = value
            elif kind == "t":
                pid, fd = (int(n) for n in name.split(" "))
                tables.setdefault(pid, []).append((fd, value))
                holders.setdefault(value[0], []).append((pid, fd))
            elif kind in "bsm":
                pid, what = name.split(" ", 1)
                rest.setdefault(int(pid), []).append((kind, what, value))
            elif kind == "d":
                descriptions[int(name)] = value
            elif kind == "o":
                offsets[int(name)] = value
            elif kind == "q":
                pipes.append(value)
        self.descriptions, self.offsets, self.holders = descriptions, offsets, holders
        self.pipes = sorted(pipes, key=lambda pipe: pipe[0])
        groups = {}
        for pid in sorted(procs):
            fds = sorted(tables.get(pid, []), key=lambda entry: entry[0])
            others = sorted(rest.get(pid, []), key=lambda item: (item[0], item[1]))
            alike = json.dumps([procs[pid], fds, others])
            groups.setdefault(alike, (procs[pid], fds, others, []))[3].append(pid)
        self.processes = []  # ([pids], record, fds, others)
        for record, fds, others, pids in groups.values():
            if len(pids) >= GROUP_AT:
                self.processes.append((pids, record, fds, others))
            else:
                self.processes.extend(([pid], record, fds, others) for pid in pids)
        self.processes.sort(key=lambda each: each[0][0])

    def process_lines(self, pids, record, fds, others):
        """A process (or processes alike), then each of its lines under it."""
        program, parent, alive = record
        head = say("alike", count=len(pids), pids=pid_runs(pids), program=program) \
            if len(pids) > 1 else say("process", pid=pids[0], program=program)
        head += (say("parent", parent=parent) if parent is not None else "") + \
            (say("alive") if alive == "alive" else say("zombie"))
        lines = []
        for fd, (number, cloexec) in fds:
            described = self.descriptions.get(number)
            lines.append(say("entry", fd=fd, number=number) +
                         (say("what", what=described[0]) if described else "") +
                         (say("cloexec") if cloexec else ""))
        ignored, handled = [], []
        for kind, what, value in others:
            if kind == "b":
                lines.append(say("buffer", stream=what, count=value[0], first=value[1]))
            elif kind == "s":
                if value[0] == "ignore":
                    ignored.append(what)
                else:
                    handled.append(say("flagged", signal=what, flags=", ".join(value[1]))
                                   if value[1] else what)
            elif kind == "m":
                lines.append(say("mapping", address=what, what=value[0], length=value[1],
                                 prot=say("prot", prot=value[2]) if value[2] else ""))
        if ignored:
            lines.append(say("ignores", signals=", ".join(ignored)))
        if handled:
            lines.append(say("handles", signals=", ".join(handled)))
        return head, lines

    def description_order(self, shown):
        """The descriptions, in the order their first holders among the
        processes shown are listed (so the page's arrows into them cross
        little), then the rest by number."""
        order = {}
        for _, _, fds, _ in shown:
            for _, (number, _) in fds:
                if number in self.descriptions:
                    order.setdefault(number, None)
        for number in sorted(self.descriptions):
            order.setdefault(number, None)
        return list(order)

    def description_line(self, number):
        what, flags = self.descriptions[number]
        words = [say("description", number=number, what=what)]
        offset = self.offsets.get(number)
        if offset is not None:
            words.append(say("appending") if offset == "end" else say("offset", offset=offset))
        if flags:
            words.append(flags)
        words.append(self.held(number))
        return "; ".join(words)

    def held(self, number):
        """Who holds a description: "held by 5340 (fd 3), 101–2100 (fd 0)"."""
        by_fd = {}
        for pid, fd in sorted(self.holders.get(number, [])):
            by_fd.setdefault(fd, []).append(pid)
        said = []
        for fd, pids in sorted(by_fd.items(), key=lambda item: item[1][0]):
            for run in pid_runs(pids).split(", "):
                said.append(say("holder", pids=run, fd=fd))
        if not said:
            return say("nobody")
        if len(said) > HOLDERS:
            said = said[:HOLDERS] + [say("others", count=len(said) - HOLDERS)]
        return say("held", holders=", ".join(said))

    def pipe_line(self, pipe):
        name, waiting, first, reading, writing = pipe

        def end(which, is_open):
            return say("unknown" if is_open is None else "open" if is_open else "closed",
                       end=which)
        contents = say("empty") if not waiting else \
            say("first", waiting=say("waiting", count=waiting), first=first) if first else \
            say("waiting", count=waiting)
        return say("pipe", name=name, contents=contents, read=end("read", reading),
                   write=end("write", writing))


def state_lines(state, row, call, width):
    """The tables after row (its number, its call in words) as text: lines
    of width columns at most, each word whole, those under a heading
    indented."""
    said = Said(state)
    out = []

    def put(text, indent):  # a line's own lines after its first two further in
        for n, piece in enumerate(lesson_lines(text, width - indent - 2)):
            out.append(" " * (indent + (2 if n else 0)) + piece)
    put(say("title", row=row, call=call), 0)
    put(say("processes"), 0)
    shown, rest = said.processes[:SHOWN], said.processes[SHOWN:]
    for each in shown:
        head, lines = said.process_lines(*each)
        put(head, 2)
        for line in lines:
            put(line, 4)
    if rest:
        pids = sorted(pid for each in rest for pid in each[0])
        put(say("more", count=len(pids)) + ": " + pid_runs(pids), 2)
    if said.descriptions:
        put(say("descriptions"), 0)
        for number in said.description_order(shown):
            put(said.description_line(number), 2)
    if said.pipes:
        put(say("pipes"), 0)
        for pipe in said.pipes:
            put(said.pipe_line(pipe), 2)
    return out


CALL_WORDS = 100  # characters of a row's call the title names at most


def call_words(row):
    """A row's call in words, for the title: its whole cell (or, a row of
    lessons alone, its lessons), cut to CALL_WORDS."""
    words = whole(shown_cell(row)) if row.cell.parts else "; ".join(row.lessons) or row.kind
    return words if len(words) <= CALL_WORDS else words[:CALL_WORDS - 1] + "…"


def state_after(states, number):
    """The state after row number (from 1), of the changes recorded at each
    row (tables.States)."""
    state = {}
    for changes in itertools.islice(states, number):
        apply_changes(state, changes)
    return state


def apply_changes(state, changes):
    """A row's changes made to a state ({key: value}): [key, value] set,
    [key] gone."""
    for change in changes:
        if len(change) > 1:
            state[change[0]] = change[1]
        else:
            state.pop(change[0], None)


def row_at(rows, at):
    """The number (from 1) of the row --at names (at: a number, or a call's
    or a row's kind's name: the first row of it), or None where the run has
    none."""
    if at.isdigit():
        return int(at) if 1 <= int(at) <= len(rows) else None
    return next((number for number, row in enumerate(rows, start=1)
                 if at in (row.call, row.kind)), None)

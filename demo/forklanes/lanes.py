"""Which lane each process has at each row, for every drawing: the leftmost
free one at its birth, free again once it has ended and is reaped (a zombie
keeps its lane until then); and what each lane is titled with."""

from .rows import Part, cell


class Compact(list):
    """Per row, {pid: lane} of the processes it draws in, kept as pairs (a
    dict a row would take ten times the room) and handed out as a dict."""

    def __getitem__(self, index):
        return dict(list.__getitem__(self, index))

    def __iter__(self):
        return map(dict, list.__iter__(self))


class Lanes:
    """Lanes given out over rows, in order."""

    def __init__(self, rows):
        self.at = Compact()  # per row: {pid: lane} of the processes it draws in
        self.new = []  # per row: the lanes a process takes that another had before
        # (lane, first row, last row) of each zombie: the rows after its exit's until
        # the wait that reaps it, or through the end of its parent that leaves it to
        # be reaped outside the run, or through the last row
        self.zombies = []
        owner = {}  # lane -> pid
        lane_of = {}  # pid -> lane, while it has one
        last = {}  # lane -> the pid that had it last, once free
        used = set()  # lanes that have had a process
        since = {}  # pid -> the row after its exit's, while it is a zombie
        self.count = 0
        index = -1
        for index, row in enumerate(rows):
            seen, new, gone = {}, [], ()
            for pid in (row.pid, *(row.child[:1] if row.child else ())):
                if pid not in lane_of:
                    lane = next(i for i in range(len(owner) + 1) if i not in owner)
                    owner[lane] = pid
                    lane_of[pid] = lane
                    last.pop(lane, None)
                    if lane in used:
                        new.append((lane, pid))
                    used.add(lane)
                seen[pid] = lane_of[pid]
            for pid in row.blocked:
                if pid in lane_of:
                    seen[pid] = lane_of[pid]
            if row.reaped is not None:
                lane = lane_of.get(row.reaped)
                if lane is None:
                    lane = next((i for i, p in last.items() if p == row.reaped), None)
                if lane is not None:
                    seen[row.reaped] = lane
                if row.reaped in since:  # a zombie until the row before
                    first = since.pop(row.reaped)
                    if first < index:
                        self.zombies.append((lane, first, index - 1))
                    gone = (row.reaped,)
            if row.released:
                for pid in row.released:
                    if pid in since:  # a zombie through this row
                        self.zombies.append((lane_of[pid], since.pop(pid), index))
                        gone += (pid,)
            self.count = max(self.count, len(owner))
            self.at.append(tuple(seen.items()))
            self.new.append(tuple(new) if new else ())
            if row.kind == "exit" and row.pid in lane_of:
                if row.zombie:
                    since[row.pid] = index + 1
                else:
                    gone += (row.pid,)
            for pid in gone:
                lane = lane_of.pop(pid)
                del owner[lane]
                last[lane] = pid
        for pid, first in since.items():  # zombies still as the run ends
            if first <= index:
                self.zombies.append((lane_of[pid], first, index))

    def zombie_lanes(self):
        """Per row, the lanes that show a zombie at it (in order)."""
        spans = sorted(self.zombies, key=lambda span: span[1])
        upcoming = 0
        showing = {}  # lane -> the last row it shows a zombie at
        for index in range(len(self.at)):
            while upcoming < len(spans) and spans[upcoming][1] <= index:
                lane, _, end = spans[upcoming]
                showing[lane] = end
                upcoming += 1
            if showing:
                for lane in [lane for lane, end in showing.items() if end < index]:
                    del showing[lane]
            yield tuple(sorted(showing)) if showing else ()



def programs_of(rows, processes):
    """pid -> the programs it ran, in order, starting with what it started as."""
    programs = {}
    for pid, process in processes.items():
        programs[pid] = [process.started_as] if process.started_as else []
    for row in rows:
        if row.became and row.pid in programs and (not programs[row.pid] or
                                                   programs[row.pid][-1] != row.became):
            programs[row.pid].append(row.became)
    return programs


def heading(pid, process, programs):
    """A lane's title as a cell: its pid, every program it ran (feedwc → wc)
    and its parent. Cut, its parent goes first, then the programs between
    the first and the last, then the first."""
    names = programs or ["?"]
    forms = [" " + " → ".join(names)]
    if len(names) > 2:
        forms.append(f" {names[0]} → … → {names[-1]}")
    if len(names) > 1:
        forms += [f" … → {names[-1]}", f" {names[-1]}"]
    parent = process.parent if process is not None else None
    return cell((f"pid {pid}", 9), Part(tuple(forms), 8, "alt") if len(forms) > 1 else
                (forms[0], 8), (f", child of {parent}", 4) if parent is not None else "")

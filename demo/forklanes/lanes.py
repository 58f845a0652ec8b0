"""Which lane each process has at each row, for every drawing: the leftmost
free one at its birth, free again once it has exited."""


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
        owner = {}  # lane -> pid
        lane_of = {}  # pid -> lane, while it has one
        last = {}  # lane -> the pid that had it last, once free
        used = set()  # lanes that have had a process
        self.count = 0
        for row in rows:
            seen, new = {}, []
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
            self.count = max(self.count, len(owner))
            self.at.append(tuple(seen.items()))
            self.new.append(tuple(new) if new else ())
            if row.kind == "exit" and row.pid in lane_of:
                lane = lane_of.pop(row.pid)
                del owner[lane]
                last[lane] = row.pid


"""What tracing itself changes in a run, said once on standard error and in
the legend: a set-user-ID or set-group-ID program runs without its
privileges (the run has no_new_privs, which strace's --seccomp-bpf sets;
without it, under a tracer that lacks CAP_SYS_PTRACE), and a traced process
cannot trace. Told from the run's facts (the file's mode and owner, who runs
it, the process's NoNewPrivs, a ptrace refused), never from a program's
name."""

import os
import stat

from .calls import EXECS, NOTED, arg
from .strace_text import Call, as_text, decode_string


class Notes:
    """What the run's timeline would not say of itself: a set-user-ID or
    set-group-ID program that runs without its privileges because it is
    traced, and a program that could not trace because it is traced. Each
    is said on standard error as it is seen, once, and kept for the legend
    (notes). It takes the pieces of the trace after the orderer has, so the
    model knows the run's processes."""

    def __init__(self, say, model):
        self.say = say
        self.model = model
        self.notes = []
        self.seen = set()
        self.unprivileged = not keeps_privileges()
        self.no_new_privs = None  # the run's, as /proc last told of a process of it
        self.looked = {}  # path -> privileges_of(path), each program looked at once
        self.untraced = []  # (tid, request, reason) of ptrace calls refused, not yet said
        self.cwd = os.getcwd()

    def note(self, key, text):
        if key not in self.seen:
            self.seen.add(key)
            self.notes.append(text)
            self.say(text)

    def feed(self, piece):
        if self.untraced:
            self.cannot_trace()
        if piece.__class__ is not Call or piece.part == "start" or \
                piece.name not in EXECS and piece.name not in NOTED:
            return
        if piece.name in NOTED:  # a ptrace
            self.ptrace(piece)
        elif piece.value == 0 and piece.args:
            self.exec(piece)

    def exec(self, call):
        path = decode_string(arg(call, "path"))[0]
        where = arg(call, "dir")  # execveat's
        if not path or where is not None and not path.startswith(b"/") and \
                not where.startswith("AT_FDCWD"):
            return  # (a path from a directory's descriptor: not followed)
        full = path
        if not path.startswith(b"/"):
            try:
                cwd = os.readlink(f"/proc/{call.tid}/cwd")
            except OSError:
                cwd = self.cwd
            full = os.path.join(os.fsencode(cwd), path)
        lost = self.looked.get(full, False)
        if lost is False:
            lost = self.looked[full] = privileges_of(full)
        if not lost:
            return
        said = status_field("NoNewPrivs", call.tid)
        if said is not None:
            self.no_new_privs = said == "1"
        if self.no_new_privs is not False:  # (gone before it was looked at: as strace sets it)
            why = ("strace (--seccomp-bpf) runs the command with no_new_privs, under which "
                   "the kernel grants none")
        elif self.unprivileged:
            why = "under a tracer without CAP_SYS_PTRACE the kernel grants none"
        else:
            return
        self.note(("exec", full), f"{as_text(path)} is {lost} but runs without those "
                  f"privileges: {why}, so it may act otherwise than untraced.")

    def ptrace(self, call):
        request, target = arg(call, "request") or "", arg(call, "pid") or ""
        ours = target.isdigit() and int(target) in self.model.processes
        if call.errno != "EPERM" or not (request == "PTRACE_TRACEME" or
                                         request in ("PTRACE_ATTACH", "PTRACE_SEIZE") and ours):
            return
        self.untraced.append((call.tid, request, call.reason))
        self.cannot_trace()

    def cannot_trace(self, last=False):
        """The note of the first process that could not trace, once the
        model knows its program (a child whose fork has not returned yet is
        not known), or at the end."""
        for tid, request, reason in self.untraced:
            process = self.model.process(tid)
            program = process.program if process is not None else None
            if program or last:
                self.note(("ptrace",), f"{program or 'a program'} (pid {tid}) could not trace "
                          f"({request} failed: {reason}): under trace each process of the run is "
                          f"traced already, and a process has one tracer at most, so a tracer "
                          f"(strace, gdb) cannot work under trace.")
                self.untraced = []
                return

    def finish(self):
        self.cannot_trace(last=True)


def keeps_privileges():
    """Whether a set-user-ID program traced by a process with trace's own
    credentials would keep its privileges, where nothing else takes them
    (no no_new_privs): when that tracer has CAP_SYS_PTRACE, as root has."""
    try:
        return bool(int(status_field("CapEff"), 16) >> 19 & 1)  # CAP_SYS_PTRACE
    except (TypeError, ValueError):
        return os.geteuid() == 0


def status_field(name, pid="self"):
    """A field of /proc/PID/status ("CapEff"), or None."""
    try:
        with open(f"/proc/{pid}/status") as file:
            for line in file:
                key, _, value = line.partition(":")
                if key == name:
                    return value.strip()
    except OSError:
        pass
    return None


def privileges_of(path):
    """What privileges program path would give a process of this user that
    runs it untraced ("set-user-ID (root)"), or None: none that it has not
    got, it has neither bit, its file system is mounted nosuid, or this
    process may gain no privileges anyway (no_new_privs)."""
    try:
        info = os.stat(path)
        if not stat.S_ISREG(info.st_mode) or os.statvfs(path).f_flag & os.ST_NOSUID:
            return None
    except OSError:
        return None
    if status_field("NoNewPrivs") == "1":
        return None
    lost = []
    if info.st_mode & stat.S_ISUID and info.st_uid != os.getuid():
        lost.append(f"set-user-ID ({user_name(info.st_uid)})")
    setgid = stat.S_ISGID | stat.S_IXGRP  # set-group-ID without group execute is no such thing
    if info.st_mode & setgid == setgid and info.st_gid != os.getgid() and \
            info.st_gid not in os.getgroups():
        lost.append(f"set-group-ID ({group_name(info.st_gid)})")
    return " and ".join(lost) or None


def user_name(uid):
    return name_in("/etc/passwd", uid)


def group_name(gid):
    return name_in("/etc/group", gid)


def name_in(table, number):
    """The name of a user or group by its number, from /etc/passwd or
    /etc/group (pwd and grp need not be there without site), or the number."""
    try:
        with open(table, encoding="utf-8", errors="replace") as file:
            for line in file:
                fields = line.split(":")
                if len(fields) > 2 and fields[2] == str(number):
                    return fields[0]
    except OSError:
        pass
    return str(number)

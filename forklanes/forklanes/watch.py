"""What runs strace for the tracer and sees that nothing of the run
outlives the tracer: watch(notice, ignored, passed, argv), in a process the
tracer forks for it (the watcher).

It runs strace (argv) in a child of its own. notice is the read end of a
pipe whose write end only the tracer holds: its end of file says the
tracer has gone (it ended, was killed, SIGKILL included) or wants the run
ended (SIGTERM, SIGHUP). Then strace and every process of the run are
killed, and this ends.

The processes of the run are found as strace's tracees (TracerPid in
/proc), wherever they are in the tree, and ended before strace is, for a
process strace lets go of runs on untraced. strace is stopped first
(SIGSTOP): it would say what it saw of their ends (of a test child of its
own, as it starts up) on the command's standard error. It is no
subreaper: an orphan of the run sees the parent it would see without the
tracer. strace is given
the parent-death signal SIGKILL, so it does not outlive this either. Any
other descriptor it holds (both ends of strace's output) it only keeps
open: so that strace's writes do not fail while the run is being ended, and
so that strace can open its output by this one's /proc/PID/fd/N, which is
there for as long as strace is. passed: the descriptors above 2 that strace
and the command are to get as well (those the tracer was given). Ctrl-C,
SIGQUIT, SIGHUP and SIGTERM sent to the run's process group are the traced
command's: the tracer forks this with them ignored, as strace blocks them.
ignored: those of them that the command is to find ignored too, as they
were when the tracer started; strace gets the others at their defaults,
and SIGPIPE and SIGXFSZ (which Python ignores) too.

Its status: strace's (128 + N when signal N ended it), once strace and
whatever of the run was left have ended; 128 + SIGKILL when the run was
ended on the tracer's word."""

import _signal as signal  # signal itself imports enum, which would cost a run 6 ms
import os
import select
import time

from . import libc

PR_SET_PDEATHSIG = 1
PR_SET_NAME = 15


def prctl(option, value):
    return libc.prctl(option, value, 0, 0, 0)


def descendants(pid):
    """Every process below pid, as /proc tells."""
    found, todo = [], [pid]
    while todo:
        parent = todo.pop()
        try:
            tasks = os.listdir(f"/proc/{parent}/task")
        except OSError:
            continue
        for task in tasks:
            try:
                with open(f"/proc/{parent}/task/{task}/children") as file:
                    children = [int(c) for c in file.read().split()]
            except OSError:
                continue
            found += children
            todo += children
    return found


def tracees(tracer):
    """Every process that tracer traces, as /proc tells (TracerPid)."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/status") as file:
                for line in file:
                    if line.startswith("TracerPid:"):
                        if int(line.split()[1]) == tracer:
                            found.append(int(name))
                        break
        except (OSError, ValueError):
            continue
    return found


def ended(pid):
    """Whether pid has ended (a zombie, left to its parent to reap, or gone)."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as file:
            return file.read().rsplit(b")", 1)[1].split()[0] in (b"Z", b"X")
    except (OSError, IndexError):
        return True


def stopped(pid):
    """SIGSTOP to pid, a child, and its stop (or end) waited for, 0.1 s at
    most (a tracer of this one's may hold it back); nothing is reaped."""
    try:
        os.kill(pid, signal.SIGSTOP)
        for _ in range(100):
            if os.waitid(os.P_PID, pid, os.WSTOPPED | os.WEXITED | os.WNOHANG | os.WNOWAIT):
                return
            time.sleep(0.001)
    except OSError:
        pass  # (ChildProcessError: reaped already)


def end_all(first=None):
    """SIGKILL to every process strace (first, not yet reaped, stopped first)
    traces or has below it; then to strace; then every child is reaped.

    A tracee killed while strace is stopped stays in its last stop (its
    exit waits on its tracer): each is sent SIGKILL once, and the rounds go
    on only while they find processes not yet sent it (one that forked as
    it was being killed leaves a child, which strace has attached: the next
    round finds it; a process with SIGKILL pending makes no more). Once
    strace has gone, its tracees are let go of, and end."""
    killed = set()
    if first is not None:
        stopped(first)
        while True:
            targets = {pid for pid in set(tracees(first)) | set(descendants(first))
                       if pid not in killed and not ended(pid)}
            if not targets:
                break
            for pid in targets:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            killed |= targets
        try:
            os.kill(first, signal.SIGKILL)
        except OSError:
            pass
    while True:
        try:
            os.waitpid(-1, 0)
        except ChildProcessError:
            break  # no child is left
        except InterruptedError:
            pass
    # What strace let go of ends at once: a second at most is waited for.
    deadline = time.monotonic() + 1
    while any(not ended(pid) for pid in killed) and time.monotonic() < deadline:
        time.sleep(0.001)


def watch(notice, ignored, passed, argv, unstarted):
    """Runs argv (strace and its arguments) until it ends, or until notice
    says the tracer has gone; its status (see above). Where strace cannot
    be run (an argument list too long for the kernel, say), the errno of
    its execve is written on unstarted (a pipe's write end, closed on exec),
    for the tracer to say."""
    prctl(PR_SET_NAME, b"forklanes-watch")  # (for ps and top: a fork has its parent's name)
    os.set_inheritable(notice, False)
    os.set_inheritable(unstarted, False)
    passed = set(passed)
    for fd in os.listdir("/proc/self/fd"):  # what it keeps open is not strace's
        if int(fd) > 2 and int(fd) not in passed:
            try:
                os.set_inheritable(int(fd), False)
            except OSError:
                pass
    wake_r, wake_w = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)
    signal.set_wakeup_fd(wake_w)
    signal.signal(signal.SIGCHLD, lambda *_: None)
    me = os.getpid()
    strace = os.fork()
    if strace == 0:
        try:
            prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
            if os.getppid() != me:  # this one has already gone
                os._exit(128 + signal.SIGKILL)
            signal.set_wakeup_fd(-1)
            # What Python and the tracer set aside is the command's again.
            for number in (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM,
                           signal.SIGCHLD, signal.SIGPIPE, signal.SIGXFSZ):
                if number not in ignored:
                    signal.signal(number, signal.SIG_DFL)
            os.execv(argv[0], argv)
        except OSError as error:
            try:
                os.write(unstarted, str(error.errno).encode())
            except OSError:
                pass
        os._exit(127)
    os.close(unstarted)
    status = None
    while True:
        try:
            ready, _, _ = select.select([notice, wake_r], [], [])
        except InterruptedError:
            continue
        if notice in ready:
            try:
                said = os.read(notice, 64)
            except OSError:
                said = b""
            if not said:  # the tracer has gone or wants the run ended
                end_all(strace)
                return 128 + signal.SIGKILL
        if wake_r in ready:
            try:
                while os.read(wake_r, 512):
                    pass
            except BlockingIOError:
                pass
        while True:  # strace's end
            try:
                pid, code = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                break
            if pid == 0:
                break
            if pid == strace:
                status = os.waitstatus_to_exitcode(code)
        if status is not None:
            end_all()  # strace has gone, and with it every process it traced
            return 128 - status if status < 0 else status

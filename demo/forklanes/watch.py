"""usage: python3 -S watch.py FD IGNORED STRACE [ARG...]

Runs STRACE [ARG...] for the tracer and sees that nothing of the run
outlives the tracer. FD is the read end of a pipe whose write end only the
tracer holds: its end of file says the tracer has gone (it ended, was
killed, SIGKILL included) or wants the run ended (SIGTERM, SIGHUP). Then
strace and every process of the run are killed, and this ends.

It makes itself the child subreaper of what it starts, so that a process of
the run whose parent has gone (strace's child when strace is killed, a
daemon) becomes its child, not init's: every process of the run stays below
it and is found. strace is given the parent-death signal SIGKILL, so it
does not outlive this either. Any other descriptor it is handed (the read
end of strace's output) it only keeps open, so that strace's writes do not
fail while the run is being ended. Ctrl-C, SIGQUIT, SIGHUP and SIGTERM
sent to the run's process group are the traced command's: the tracer starts
this with them ignored, as strace blocks them. IGNORED: the numbers of those
signals, comma-separated, that the command is to find ignored too, as they
were when the tracer started; strace gets the others at their defaults, and
SIGPIPE and SIGXFSZ (which Python ignores) too.

Exit status: strace's (128 + N when signal N ended it), once strace and
whatever of the run was left have ended; 128 + SIGKILL when the run was
ended on the tracer's word."""

import _signal as signal  # signal itself imports enum, which would cost a run 6 ms
import ctypes
import os
import select
import sys

PR_SET_PDEATHSIG, PR_SET_CHILD_SUBREAPER = 1, 36


def prctl(option, value):
    libc = ctypes.CDLL(None, use_errno=True)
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


def end_all(first=None):
    """SIGKILL to first (strace, not yet reaped), then to every process
    below this one, again and again until none is left: a process that forks
    while it is being killed leaves a child that the next round finds. Each
    is reaped as it becomes this one's child."""
    if first is not None:
        try:
            os.kill(first, signal.SIGKILL)
        except OSError:
            pass
    while True:
        for pid in descendants(os.getpid()):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        try:
            os.waitpid(-1, 0)
        except ChildProcessError:
            return  # no child is left, so nothing below is either
        except InterruptedError:
            pass


def main(argv):
    if len(argv) < 4 or not argv[1].isdigit():
        sys.stderr.write(__doc__.split("\n", 1)[0] + "\n")
        return 64
    notice = int(argv[1])
    os.set_inheritable(notice, False)
    for fd in os.listdir("/proc/self/fd"):  # what it keeps open is not strace's
        if int(fd) > 2:
            try:
                os.set_inheritable(int(fd), False)
            except OSError:
                pass
    prctl(PR_SET_CHILD_SUBREAPER, 1)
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
            ignored = {int(number) for number in argv[2].split(",") if number}
            for number in (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM,
                           signal.SIGCHLD, signal.SIGPIPE, signal.SIGXFSZ):
                if number not in ignored:
                    signal.signal(number, signal.SIG_DFL)
            os.execv(argv[3], argv[3:])
        except OSError as error:
            os.write(2, f"{argv[3]}: {error.strerror}\n".encode())
        os._exit(127)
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
        while True:  # strace's end, and those of processes left to this one
            try:
                pid, code = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                break
            if pid == 0:
                break
            if pid == strace:
                status = os.waitstatus_to_exitcode(code)
        if status is not None:
            end_all()  # strace has gone (and its pid with it): what it leaves is not traced
            return 128 - status if status < 0 else status


if __name__ == "__main__":
    sys.exit(main(sys.argv))

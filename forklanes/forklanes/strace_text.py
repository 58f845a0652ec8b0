"""strace's text read back, one line at a time.

The lines are those of `strace -f -yy` (with -ttt and -T where given): a call,
whole or in the two pieces that strace splits it into ("<unfinished ...>" and
"<... resumed>"), a signal delivered ("--- SIGTERM {...} ---"), or the end of
a thread or process ("+++ exited with 0 +++"). Reader.feed turns each line
into at most one piece; a split call comes as a "start" piece and an "end"
piece whose call holds the whole of it. The markers of the probe that the
tracer preloads (a writev to descriptor -1) come as Buffered pieces, never
as calls; but for those of a shared mapping, which come as the mmap or
munmap call they tell of (mapped_call).

Descriptors come with what strace says they refer to ("3</tmp/file.txt>",
"1</dev/pts/0<char 136:0>>", "4<pipe:[1234]>"): fd_of reads them back into a
number and a Target. Strings and paths are decoded into their bytes."""

import _signal
import functools
import re
from typing import NamedTuple


class Call:
    """One system call. For a "start" piece only what strace printed before
    "<unfinished ...>" is known: its args so far, and no result."""
    __slots__ = ("tid", "name", "args", "part", "result", "value", "errno", "reason", "ts",
                 "dur", "text", "exec_from")

    def __init__(self, tid, name, args, part="whole", result=None, value=None, errno=None,
                 reason=None, ts=None, dur=None, text="", exec_from=None):
        self.tid = tid
        self.name = name
        self.args = args  # the arguments as strace printed them
        self.part = part  # "whole", "start" or "end"
        self.result = result  # as strace printed it: "12", "3</tmp/file.txt>", "?"
        self.value = value  # the result as a number, when it is one
        self.errno = errno  # "ENOENT"
        self.reason = reason  # "No such file or directory"
        self.ts = ts  # when it started, in seconds (-ttt)
        self.dur = dur  # how long it took, in seconds (-T)
        self.text = text  # the whole call as strace printed it, both pieces joined
        self.exec_from = exec_from  # an execve ended under another pid: the thread that made it

    def __repr__(self):
        return f"Call({self.tid}, {self.part} {self.text!r})"


class Exit(NamedTuple):
    """A thread or process has ended."""
    tid: int
    code: int = None  # exited with this status ...
    signal: str = None  # ... or was killed by this signal
    core: bool = False
    ts: float = None


class Signal(NamedTuple):
    """A signal delivered to tid; sender is the pid that sent it, where strace
    says. code "stopped": tid has stopped, by that signal. addr: the address
    a fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL) names, as a number (0 for NULL)."""
    tid: int
    name: str
    code: str = None  # si_code: "SI_USER", "SI_KERNEL", "SI_TKILL"..., or "stopped"
    sender: int = None
    ts: float = None
    addr: int = None


class Superseded(NamedTuple):
    """tid's old self is gone: thread by has made an execve that now goes on as tid."""
    tid: int
    by: int
    ts: float = None


class Buffered(NamedTuple):
    """What the probe in tid said: event "loaded" (it is in this program), or
    "fork", "exec" or "exit" with count bytes waiting in stream ("stdout" or
    "stderr"), of which data is what strace showed (cut: not all of them)."""
    tid: int
    event: str
    stream: str = None
    count: int = 0
    data: bytes = b""
    cut: bool = False
    ts: float = None


LINE = re.compile(r"(\d+) +(?:(\d+\.\d+) )?(.*)")
# What strace puts after most descriptors ("</tmp/x>", "</dev/null<char 1:3>>"), a
# descriptor argument with it, and a quoted string, perhaps cut short by strace.
ANNOTATION = r'(?:<(?:[^<>\\\[\]]|\[[^\]]*\])*(?:<[^<>]*>)?>)?'
FD = r'\d+' + ANNOTATION
STRING = r'"(?:[^"\\]|\\.)*"(?:\.\.\.)?'
STRINGS = re.compile(STRING)
READ_OR_WRITE = re.compile(r'(read|write)\((' + FD + r'), (' + STRING + r'), (\d+)\) += (-?\d+)'
                           r'(?: <(\d+\.\d+)>)?$', re.S)
DURATION = re.compile(r" <(\d+\.\d+)>$")  # -T, at the end of a line
EXITED = re.compile(r"\+\+\+ exited with (\d+) \+\+\+$")
KILLED = re.compile(r"\+\+\+ killed by (SIG\w+)( \(core dumped\))? \+\+\+$")
SUPERSEDED = re.compile(r"\+\+\+ superseded by execve in pid (\d+) \+\+\+$")
SIGNAL = re.compile(r"--- (SIG\w+) \{(.*)\} ---$")
STOPPED = re.compile(r"--- stopped by (SIG\w+) ---$")
# The probe's marker: writev(-1, [{"forklanes-probe EVENT [STREAM COUNT]\n"}, {the bytes}]).
MARKER = 'writev(-1, [{iov_base="forklanes-probe '
MARKED = re.compile(r'writev\(-1, \[\{iov_base="forklanes-probe ([a-z]+)(?: ([a-z]+) (\d+))?\\n", '
                    r'iov_len=\d+\}(?:, \{iov_base=(' + STRING + r'), iov_len=\d+\})?')
# The probe's marker of a shared mapping: "forklanes-probe mmap ADDR LENGTH FD OFFSET PROT\n"
# or "forklanes-probe munmap ADDR LENGTH\n".
MAPPED = re.compile(r'writev\(-1, \[\{iov_base="forklanes-probe (mmap|munmap) (0x[0-9a-f]+) (\d+)'
                    r'(?: (-?\d+) (\d+) ([rwx]+|-))?\\n", iov_len=\d+\}\]')
UNFINISHED = re.compile(r"(\w+)\((.*?) ?<(?:unfinished \.\.\.|pid changed to (\d+) \.\.\.)>$")
RESUMED = re.compile(r"<\.\.\. (\w+) resumed>(.*)$")
WHOLE = re.compile(r"(\w+)\((.*)$")
ERRNO = re.compile(r"(E[A-Z0-9_]+) \((.*)\)")  # ERESTART_RESTARTBLOCK too


def signal_number(name):
    """The number of a signal as strace names it; None for a name it does
    not know. The real-time signals are named from the kernel's first:
    SIGRTMIN is 32, SIGRT_N 32 + N (the C library keeps the first few to
    itself, so its own SIGRTMIN is higher)."""
    if name == "SIGRTMIN":
        return 32
    if name.startswith("SIGRT_") and name[6:].isdigit():
        return 32 + int(name[6:])
    number = getattr(_signal, name, None) if name.startswith("SIG") else None
    return number if isinstance(number, int) and name[3:4] != "_" else None


def address(token):
    """An address as strace printed it (NULL, 0x7f...), as a number; None if none."""
    if token is None:
        return None
    if token == "NULL":
        return 0
    try:
        return int(token, 16) if token.startswith("0x") else int(token)
    except ValueError:
        return None


# The common annotations, closed by their first ">": "</tmp/file.txt>",
# "<pipe:[1234]>" (nothing nested or escaped, and no ">" inside brackets).
PLAIN_ANNOTATION = re.compile(r"<[^<>\\\[\]]*(?:\[[^\]<>\\]*\])?>")


def skip_annotation(text, i):
    """text[i] is the "<" after a descriptor's number: the index of the ">"
    that closes it. strace nests them ("</dev/null<char 1:3>>") and writes a
    "<" or ">" of a path as \\74 and \\76, so the first unescaped ">" at
    depth 0 closes it. len(text) when nothing does."""
    if plain := PLAIN_ANNOTATION.match(text, i):
        return plain.end() - 1  # the common case
    depth = 0
    while i < len(text):
        ch = text[i]
        if ch == "\\":
            i += 2
            continue
        if ch == "[" and text[i - 1] == ":":  # a socket's "[1->2]" holds a ">" of its own
            close = text.find("]", i)
            i = close + 1 if close > 0 else len(text)
            continue
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth -= 1
            if depth == 0:
                return i
        i += 1
    return len(text)


SPLITTING = re.compile(r'"|[\[({})\]]|,|(?<=[\w])<')
FAST_ARGS = [
    # read(3</tmp/x>, "...", 100), write...
    re.compile(r'(' + FD + r'), (' + STRING + r'), (\d+)\)(.*)$', re.S),
    # wait4(-1, [{WIFEXITED(s) && WEXITSTATUS(s) == 0}], 0, NULL)
    re.compile(r'(-?\d+), (\[\{[^{}\[\]]*\}\]|NULL|0x[0-9a-f]+), ([\w|]+), (NULL)\)(.*)$', re.S),
    # execve("/bin/ls", ["ls", "/"], 0x7ffd... /* 44 vars */)
    re.compile(r'(' + STRING + r'), (\[(?:' + STRING + r'(?:, )?)*\]|0x[0-9a-f]+|NULL), '
               r'(0x[0-9a-f]+ /\* \d+ vars? \*/|NULL)\)(.*)$', re.S),
    # plain words and numbers: close(3</x>), exit_group(0), lseek(3</x>, 0, SEEK_SET)
    re.compile(r'([^,"()\[\]{}<>]*' + ANNOTATION + r')'
               r'(?:, ([^,"()\[\]{}<>]*))?(?:, ([^,"()\[\]{}<>]*))?\)(.*)$', re.S),
]
# openat(AT_FDCWD</tmp>, "/etc/passwd", O_RDONLY|O_CLOEXEC), open("x", O_WRONLY|O_CREAT, 0644)
OPEN_ARGS = re.compile(r'(?:(AT_FDCWD' + ANNOTATION + r'|' + FD + r'), )?(' + STRING + r'), '
                       r'([\w|]+)(?:, (\d+))?\)(.*)$', re.S)
# pipe2([3<pipe:[1234]>, 4<pipe:[1234]>], O_CLOEXEC), pipe([3<pipe:[1234]>, 4<pipe:[1234]>])
PIPE_ARGS = re.compile(r'(\[' + FD + r', ' + FD + r'\])(?:, ([\w|]+))?\)(.*)$', re.S)
FAST_BY_NAME = {"openat": [OPEN_ARGS], "open": [OPEN_ARGS], "pipe2": [PIPE_ARGS],
                "pipe": [PIPE_ARGS],
                "read": FAST_ARGS[:1], "write": FAST_ARGS[:1], "wait4": FAST_ARGS[1:2],
                "execve": FAST_ARGS[2:3], "close": FAST_ARGS[3:], "exit_group": FAST_ARGS[3:],
                "exit": FAST_ARGS[3:], "lseek": FAST_ARGS[3:], "dup2": FAST_ARGS[3:],
                "vfork": FAST_ARGS[3:], "fork": FAST_ARGS[3:]}


def split_args(text, name=None):
    """Splits 'a, "b, c", [d, e]) = 3' into its arguments and what follows the ')'.

    Commas inside quotes, brackets, braces, parentheses and the <...> that
    strace puts after a descriptor do not split. Returns (args, rest); rest
    is None when the text has no closing parenthesis (a call strace split).
    """
    for pattern in FAST_BY_NAME.get(name, FAST_ARGS):  # the shapes most lines have: at once
        if match := pattern.match(text):
            groups = match.groups()
            args = [arg.strip() for arg in groups[:-1] if arg is not None]
            return (args if args != [""] else []), groups[-1]
    args, depth, start, i, n = [], 0, 0, 0, len(text)
    search = SPLITTING.search
    while True:
        match = search(text, i)
        if match is None:
            break
        i = match.start()
        ch = text[i]
        if ch == '"':
            i += 1
            while True:  # to the closing quote, past escaped ones
                close = text.find('"', i)
                if close < 0:
                    i = n
                    break
                back = close - 1
                while back >= i and text[back] == "\\":
                    back -= 1
                if (close - back) % 2 == 1:
                    i = close
                    break
                i = close + 1
        elif ch == "<":
            i = skip_annotation(text, i)
        elif ch in "([{":
            depth += 1
        elif ch in "]}":
            depth -= 1
        elif ch == ")":
            if depth == 0:
                last = text[start:i].strip()
                if last or args:
                    args.append(last)
                return args, text[i + 1:]
            depth -= 1
        elif depth == 0:  # a comma
            args.append(text[start:i].strip())
            start = i + 1
        i += 1
    last = text[start:].strip()
    if last:
        args.append(last)
    return args, None


def read_result(call, rest):
    """Fills in call's result from what follows its closing parenthesis."""
    rest = rest.strip()
    if not rest.startswith("="):
        return
    result = rest[1:].strip()
    call.result = result
    if result.isdigit():  # most results: a count, a pid, 0
        call.value = int(result)
        return
    token = result.split(" ", 1)[0] if "<" not in result else result[:annotated_end(result)]
    number = token.split("<", 1)[0]
    if number.lstrip("-").isdigit():
        call.value = int(number)
    elif number.startswith("0x"):
        call.value = int(number, 16)
    after = result[len(token):].strip()
    if match := ERRNO.match(after):
        call.errno, call.reason = match.groups()


def annotated_end(token):
    """The end of a number followed by strace's <...>."""
    at = token.find("<")
    return skip_annotation(token, at) + 1


class Reader:
    """Reads strace -f's lines in order, one at a time (feed), into pieces:
    Calls, Exits, Signals, Superseded and the probe's Buffered. Counts the
    lines it could not read."""

    def __init__(self, skip=None):
        self.pending = {}  # tid -> (Call of the start piece, the text of its arguments so far)
        self.marking = set()  # the tids whose marker strace split: its end is passed over
        self.peeking = set()  # the tids whose probe is looking at a program, till its close
        self.not_understood = 0
        self.skip = skip  # (tid, a whole call's text, when) -> whether to pass it over unread

    def feed(self, line):
        """The piece a line holds, or None."""
        match = LINE.match(line)
        if not match:
            self.not_understood += line.strip() != ""
            return None
        tid, ts, rest = int(match.group(1)), match.group(2), match.group(3).rstrip()
        ts = float(ts) if ts else None
        if rest[:1] in "rw" and (hot := READ_OR_WRITE.match(rest)):
            # Most lines of a big trace: the short way.
            name, fd, data, count, result, dur = hot.groups()
            value = int(result)
            if value >= 0:
                return Call(tid, name, [fd, data, count], result=result, value=value, ts=ts,
                            dur=float(dur) if dur else None,
                            text=rest[:hot.start(6) - 2] if dur else rest)
        if rest.startswith("---"):
            return signal_of(tid, rest, ts)
        if rest.startswith("+++"):
            return self.end_of(tid, rest, ts)
        if rest.startswith(MARKER):
            return self.marker(tid, rest, ts)
        if self.peeking and tid in self.peeking and rest[:3] not in ("---", "+++") \
                and not rest.startswith(MARKER):
            return self.peeked(tid, line)
        if self.marking and rest.startswith("<... writev resumed>") and tid in self.marking:
            self.marking.discard(tid)
            return None
        if self.skip is not None and not rest.endswith("...>") and self.skip(tid, rest, ts):
            return None
        dur = None
        if rest.endswith(">"):
            at = rest.rfind(" <")
            if at > 0 and (m := DURATION.match(rest, at)):
                dur, rest = float(m.group(1)), rest[:at]
        if rest.endswith("...>") and (m := UNFINISHED.match(rest)):
            return self.started(tid, m, ts)
        if rest.startswith("<...") and (m := RESUMED.match(rest)):
            return self.resumed(tid, m, dur)
        if m := WHOLE.match(rest):
            args, after = split_args(m.group(2), m.group(1))
            if after is None:
                self.not_understood += 1
                return None
            call = Call(tid, m.group(1), args, ts=ts, dur=dur, text=rest)
            read_result(call, after)
            return call
        self.not_understood += 1
        return None

    def end_of(self, tid, rest, ts):
        """The end of a thread or a process ("+++ exited with 0 +++"), or of
        its old self (superseded by an execve)."""
        if m := EXITED.match(rest):
            return Exit(tid, code=int(m.group(1)), ts=ts)
        if m := KILLED.match(rest):
            return Exit(tid, signal=m.group(1), core=bool(m.group(2)), ts=ts)
        if m := SUPERSEDED.match(rest):
            by = int(m.group(1))
            if by in self.pending:  # strace that does not say "pid changed"
                self.pending[tid] = self.pending.pop(by)
                self.pending[tid][0].exec_from = by
            return Superseded(tid, by, ts)
        self.not_understood += 1
        return None

    def started(self, tid, unfinished, ts):
        """The first piece of a call that strace split (UNFINISHED matched)."""
        name, head, moved_to = unfinished.groups()
        call = Call(tid, name, split_args(head)[0], part="start", ts=ts, text=f"{name}({head}")
        if moved_to:  # an execve by a thread goes on as the process's leader
            call.exec_from = tid
            self.pending[int(moved_to)] = (call, head)
        else:
            self.pending[tid] = (call, head)
        return call

    def resumed(self, tid, resumed, dur):
        """The second piece of a split call (RESUMED matched): the call whole."""
        start, head = self.pending.pop(tid, (None, ""))
        if start is None or start.name != resumed.group(1):
            self.not_understood += 1
            return None
        text = head + resumed.group(2)
        args, after = split_args(text)
        if after is None:
            self.not_understood += 1
            return None
        call = Call(tid, start.name, args, part="end", ts=start.ts, dur=dur,
                    text=f"{start.name}({text}", exec_from=start.exec_from)
        read_result(call, after)
        return call

    def peeked(self, tid, line):
        """A call of the probe's look at a program: an openat, and the close
        of what it opened; read, and passed over."""
        self.peeking.discard(tid)
        skip, self.skip = self.skip, None
        try:
            call = self.feed(line)
        finally:
            self.skip = skip
        if not isinstance(call, Call) or call.part == "start" or \
                not (call.name == "close" or call.name == "openat" and call.errno):
            self.peeking.add(tid)
        return None

    def marker(self, tid, rest, ts):
        """The probe's marker, whole or the first piece of a split one."""
        match = MARKED.match(rest)
        if match is None:
            if mapped := MAPPED.match(rest):
                if rest.endswith("...>") and UNFINISHED.match(rest):
                    self.marking.add(tid)
                return mapped_call(tid, mapped, rest, ts)
            self.not_understood += 1
            return None
        if rest.endswith("...>") and UNFINISHED.match(rest):
            self.marking.add(tid)
        event, stream, count, data = match.groups()
        if event == "peek":  # the calls that follow are the probe's
            self.peeking.add(tid)
            return None
        if stream is None:
            return Buffered(tid, event, ts=ts)
        data, cut = decode_string(data) if data else (b"", False)
        count = int(count)
        return Buffered(tid, event, stream, count, data, cut or len(data) < count, ts)


def signal_of(tid, rest, ts):
    """A signal delivered ("--- SIGTERM {si_signo=...} ---"), or a stop."""
    if m := SIGNAL.match(rest):
        fields = dict(re.findall(r"(si_\w+)=([^,]+)", m.group(2)))
        sender, addr = fields.get("si_pid"), fields.get("si_addr")
        return Signal(tid, m.group(1), fields.get("si_code"),
                      int(sender) if sender and sender.isdigit() else None, ts, address(addr))
    if m := STOPPED.match(rest):
        return Signal(tid, m.group(1), "stopped", None, ts)
    return None


def mapped_call(tid, match, rest, ts):
    """The Call a marker of a shared mapping tells of, as the program made
    it: mmap with args [LENGTH, FD, OFFSET, PROT] and the address as its
    result; munmap with args [ADDR, LENGTH], which returned 0. Its text is
    the marker's, as strace printed it."""
    name, address, length, fd, offset, prot = match.groups()
    dur = None
    if rest.endswith(">") and (at := rest.rfind(" <")) > 0 and (m := DURATION.match(rest, at)):
        dur, rest = float(m.group(1)), rest[:at]
    if name == "mmap":
        return Call(tid, name, [length, fd or "-1", offset or "0", prot or "-"], result=address,
                    value=int(address, 16), ts=ts, dur=dur, text=rest)
    return Call(tid, name, [address, length], result="0", value=0, ts=ts, dur=dur, text=rest)


def told_by_probe(call):
    """Whether a Call is one the probe's marker told of (mapped_call), not
    one strace traced."""
    return call.text.startswith(MARKER)


ESCAPES = {"n": 10, "t": 9, "r": 13, "v": 11, "f": 12, "a": 7, "b": 8, "\\": 92, '"': 34,
           "'": 39}
ESCAPE = re.compile(r"\\(x[0-9a-fA-F]{2}|[0-7]{1,3}|.)", re.S)


def unescape(text):
    """The bytes of text in which strace wrote escapes (\\n, \\x41, \\321)."""
    if "\\" not in text:
        return text.encode("utf-8", "surrogateescape")
    out, at = bytearray(), 0
    for match in ESCAPE.finditer(text):
        out += text[at:match.start()].encode("utf-8", "surrogateescape")
        code = match.group(1)
        if code[0] == "x" and len(code) == 3:
            out.append(int(code[1:], 16))
        elif code[0] in "01234567":
            out.append(int(code, 8) & 0xFF)
        elif code in ESCAPES:
            out.append(ESCAPES[code])
        else:  # not an escape strace makes: kept as it stands
            out += ("\\" + code).encode("utf-8", "surrogateescape")
        at = match.end()
    out += text[at:].encode("utf-8", "surrogateescape")
    return bytes(out)


def decode_string(token):
    """strace's quoted C string, as bytes; and whether strace cut it short."""
    if not token or token[0] != '"':
        return None, False
    cut = token.endswith('"...')
    body = token[1:-4] if cut else token[1:-1] if token.endswith('"') and len(token) > 1 else None
    if body is None:
        return None, False
    return unescape(body), cut


CONTROL = re.compile(r"[\x00-\x1f\x7f]")
CONTROL_ESCAPES = {"\n": "\\n", "\t": "\\t", "\r": "\\r"}


def as_text(data):
    """Bytes of a name as the user wrote them: UTF-8 as UTF-8; a byte that is
    not UTF-8, a control character (a newline in a file's name) and a
    backslash as the escape C would write, so that a name stays on its line."""
    text = data.decode("utf-8", "backslashreplace")
    if "\\" in text or CONTROL.search(text):
        text = data.replace(b"\\", b"\\\\").decode("utf-8", "backslashreplace")
        text = CONTROL.sub(lambda m: CONTROL_ESCAPES.get(m.group(0), f"\\{ord(m.group(0)):03o}"),
                           text)
    return text


class Target(NamedTuple):
    """What a descriptor refers to, as strace -yy tells it.

    kind: "file" (a path: a file or a directory), "pipe", "socket",
    "terminal", "device" (another character or block device), or "other"
    (an anonymous inode: eventfd, epoll...). name: the path, or the pipe's
    or socket's identity ("pipe:[1234]")."""
    kind: str
    name: str


ANONYMOUS = re.compile(r"(pid|eventfd|eventpoll|signalfd|timerfd|inotify|fanotify|bpf-\w+|"
                       r"io_uring|userfaultfd|perf_event|\[\w+\]):")
TERMINALS = re.compile(r"/dev/(pts/\d+|tty\w*|console|ptmx)$")
SOCKETS = re.compile(r"(socket|UNIX(-STREAM|-DGRAM|-SEQPACKET)?|TCP(v6)?|UDP(v6)?|UDPLITE(v6)?"
                     r"|RAW(v6)?|NETLINK|PACKET|[A-Z]+v?\d?):\[")


def target_of(annotation):
    """The Target of the text inside a descriptor's <...>."""
    device = None
    if annotation.endswith(">"):
        at = annotation.rfind("<", 0, len(annotation) - 1)
        while at > 0 and annotation[at - 1] == "\\":
            at = annotation.rfind("<", 0, at - 1)
        if at > 0:
            annotation, device = annotation[:at], annotation[at + 1:-1]
    name = as_text(unescape(annotation))
    if name.startswith("pipe:["):
        return Target("pipe", name)
    if name.startswith("anon_inode:") or ANONYMOUS.match(name):
        return Target("other", name)
    if SOCKETS.match(name) and not name.startswith("/"):
        return Target("socket", name)
    if TERMINALS.match(name) or (device and device.startswith("char 136:")):
        return Target("terminal", name)
    if device is not None or name.startswith("/dev/") and not name.startswith("/dev/shm/"):
        return Target("device", name)  # (/dev/shm holds POSIX shared memory: files)
    return Target("file", name)


@functools.lru_cache(maxsize=4096)
def fd_of(token):
    """(number, Target or None) of a descriptor argument such as
    3</tmp/file.txt>; (None, Target) for AT_FDCWD</tmp>; (None, None) when
    token is no descriptor."""
    token = token or ""
    at = token.find("<")
    head = token if at < 0 else token[:at]
    if head == "AT_FDCWD":
        number = None
    else:
        try:
            number = int(head)
        except ValueError:
            return None, None
    if at < 0:
        return number, None
    end = skip_annotation(token, at)
    return number, target_of(token[at + 1:end])


def string_arg(call, index):
    """A string argument as (bytes, cut), or None where strace gave no string."""
    if len(call.args) <= index:
        return None
    data, cut = decode_string(call.args[index])
    return None if data is None else (data, cut)


def text_arg(call, index):
    """A string argument that names something (a path), as text, or None."""
    return path_text(call.args[index]) if len(call.args) > index else None


@functools.lru_cache(maxsize=1024)  # a run names the same paths again and again
def path_text(token):
    data, _ = decode_string(token)
    return None if data is None else as_text(data)


def result_target(call):
    """What the descriptor a call returned refers to, as strace says."""
    return returned(call.result) if call.result and "<" in call.result else None


# Each open's is asked for by start-up, the loader's test and the interpreter, one after another.
@functools.lru_cache(maxsize=64)
def returned(result):
    return fd_of(result[:annotated_end(result)])[1]


def string_list(token):
    """The strings of an array argument such as ["ls", "-l"], as text."""
    return [as_text(decode_string(item)[0] or b"") for item in STRINGS.findall(token or "")]


FD_PAIR = re.compile(r"\[(" + FD + r"), (" + FD + r")\]$")  # a pipe's or a socketpair's


def fd_tokens(token):
    """The descriptors of an array argument such as [3<pipe:[12]>, 4<pipe:[12]>]."""
    token = (token or "").strip()
    if not token.startswith("["):
        return []
    if pair := FD_PAIR.match(token):
        return list(pair.groups())
    args, _ = split_args(token[1:].rstrip("]") + ")")
    return args


# A whole line of the loader's, told from its text alone: an open of a shared
# library or of the loader's cache, or a call on one of them.
LOADER_LINE = re.compile(r'(?:open|openat)\((?:AT_FDCWD<([^<>"\\]*)>)?[^,"]*, '
                         r'"(?:[^"\\]|\\.)*(?:\.so(?:\.\d+)*|/etc/ld\.so\.\w+)"'
                         r'|(?:read|pread64|close|lseek)\(\d+<[^<>"]*(?:\.so(?:\.\d+)*|'
                         r'/etc/ld\.so\.\w+)>[,)]')


def loader_line(text):
    """Whether a call strace printed whole is the dynamic loader's, told from
    its text alone (most of a short program's lines, which need not be read
    further): None if not, else the working directory it names, or ""."""
    match = LOADER_LINE.match(text)
    if match is None:
        return None
    return match.group(1) or ""


IOV_BASE = re.compile(r"iov_base=(" + STRING + ")")  # each piece of a readv's or writev's bytes
IOV_LEN = re.compile(r"iov_len=(\d+)")
WAIT_STATUS = [
    (re.compile(r"WEXITSTATUS\(s\) == (\d+)"), "exited"),
    (re.compile(r"WTERMSIG\(s\) == (SIG\w+)"), "killed"),
    (re.compile(r"WSTOPSIG\(s\) == (SIG\w+)"), "stopped"),
]
CLD = re.compile(r"si_code=CLD_(\w+).*?si_status=(\w+)")
CLD_HOW = {"EXITED": ("exited", False), "KILLED": ("killed", False), "DUMPED": ("killed", True),
           "STOPPED": ("stopped", False), "TRAPPED": ("stopped", False),
           "CONTINUED": ("continued", False)}
SI_PID = re.compile(r"si_pid=(\d+)")
OPEN_HOW_FLAGS = re.compile(r"\{flags=([^,}]*)")
SOCKET_ENDS = re.compile(r"\[(\d+)->(\d+)\]")
SCM_RIGHTS = re.compile(r"cmsg_data=(\[.*?\])\}")


def asked_count(call):
    """The count a read or write asked for, as text, or None."""
    name, args = call.name, call.args
    if name in ("read", "write", "pread64", "pwrite64", "sendto", "recvfrom") and len(args) > 2:
        return args[2]
    if name in ("readv", "writev", "preadv", "pwritev", "preadv2", "pwritev2") and len(args) > 1:
        lengths = IOV_LEN.findall(args[1])
        return str(sum(map(int, lengths))) if lengths else None
    return None


def call_bytes(call):
    """The bytes a read or write moved, as (bytes, cut), or None."""
    name, args = call.name, call.args
    if len(args) < 2:
        return None
    if name in ("read", "write", "pread64", "pwrite64", "sendto", "recvfrom"):
        return string_arg(call, 1)
    if "iov_base=" in args[1]:
        pieces = IOV_BASE.findall(args[1])
        moved, cut = b"", False
        for piece in pieces:
            more, was_cut = decode_string(piece)
            moved += more or b""
            cut = cut or was_cut
        return moved, cut
    return None


def wait_status(text):
    """A wait status as strace printed it: (how, what, core dumped) with how
    "exited" (what: the status), "killed" or "stopped" (what: the signal) or
    "continued"; None when it says none."""
    for pattern, how in WAIT_STATUS:
        if found := pattern.search(text):
            return how, found.group(1), how == "killed" and "WCOREDUMP" in text
    if "WIFCONTINUED" in text:
        return "continued", None, False
    if found := CLD.search(text):
        code, status = found.groups()
        how, core = CLD_HOW.get(code, (code.lower(), False))
        return how, status, core
    return None


POLL_FD = re.compile(r"\{fd=(-?\d+)")
POLL_EVENTS = re.compile(r"\s*,\s*(?:events|revents)=([\w|]+)")
EPOLL_EVENT = re.compile(r"\{events=([\w|]+), data=\{(?:u32=\d+, )?u64=(\d+)\}\}")
SELECT_SETS = re.compile(r"\b(in|out|except) \[([\d ]*)\]")
TIMESPEC = re.compile(r"\{tv_sec=(\d+), tv_(n|u)sec=(\d+)\}")


def descriptors_in(token):
    """The descriptors of a list strace printed with spaces between them, as
    select's sets are: "[3<pipe:[12]> 5</tmp/x>]" -> ["3<pipe:[12]>", "5</tmp/x>"]."""
    token = (token or "").strip()
    if not token.startswith("["):
        return []
    found, i, n = [], 1, len(token)
    while i < n:
        while i < n and token[i] == " ":
            i += 1
        start = i
        while i < n and token[i].isdigit():
            i += 1
        if i == start:
            break
        if i < n and token[i] == "<":
            i = skip_annotation(token, i) + 1
        found.append(token[start:i])
    return found


def events_of(text):
    """Events as strace joins them ("POLLIN|POLLHUP"), one by one."""
    return tuple(text.split("|")) if text else ()


def poll_fds(token):
    """A poll's array of pollfds, as strace printed it: [(the descriptor as a
    token, its events), ...]; in a result, the fds are numbers alone."""
    found, at = [], 0
    while (match := POLL_FD.search(token or "", at)) is not None:
        end = match.end()
        if end < len(token) and token[end] == "<":
            end = skip_annotation(token, end) + 1
        events = POLL_EVENTS.match(token, end)
        found.append((token[match.start(1):end], events_of(events.group(1)) if events else ()))
        at = events.end() if events else end
    return found


def wanted_of(call):
    """What a poll or a select waits for: [(the descriptor as a token,
    events), ...], events as poll's (("POLLIN", "POLLOUT")) or select's sets
    (("in", "out"))."""
    args = call.args
    if "select" not in call.name:
        return poll_fds(args[0] if args else "")
    wanted = {}
    for at, which in ((1, "in"), (2, "out"), (3, "except")):
        for token in descriptors_in(args[at] if len(args) > at else ""):
            wanted.setdefault(token, []).append(which)
    return [(token, tuple(which)) for token, which in wanted.items()]


def ready_of(call):
    """What a poll, select or epoll_wait found ready, as strace printed it
    after its result: [(fd or, for epoll, its data, events), ...], events
    being poll's words (("POLLIN", "POLLHUP")...) or select's set (("in",),
    ("out",), ("except",))."""
    name, result = call.name, call.result or ""
    if name.startswith("epoll"):
        return [(int(data), events_of(events)) for events, data in EPOLL_EVENT.findall(
            call.args[1] if len(call.args) > 1 else "")]
    if "(" not in result:
        return []
    after = result[result.index("("):]
    if "select" in name:
        return [(int(fd), (which,)) for which, fds in SELECT_SETS.findall(after)
                for fd in fds.split()]
    return [(int(fd), events) for fd, events in poll_fds(after)]


def epoll_event(token):
    """An epoll_event as strace printed it (epoll_ctl's): (its events, the
    data it gives back with them), or None."""
    found = EPOLL_EVENT.search(token or "")
    return (events_of(found.group(1)), int(found.group(2))) if found else None


def timeout_of(token):
    """A timeout as strace printed it, in seconds: poll's milliseconds, a
    timespec or a timeval; None where there is none (NULL, a negative count)."""
    token = (token or "").strip()
    if token.lstrip("-").isdigit():
        return int(token) / 1000 if int(token) >= 0 else None
    if match := TIMESPEC.match(token):
        seconds, unit, fraction = match.groups()
        return int(seconds) + int(fraction) / (1e9 if unit == "n" else 1e6)
    return None


SA_HANDLER = re.compile(r"\{sa_handler=(\w+)")
SA_FLAGS = re.compile(r"sa_flags=([\w|]+)")


def sigaction_of(token):
    """A struct sigaction as strace printed it: (how, flags), how being
    "ignore", "default" or "handler", flags without the C library's own
    SA_RESTORER; None for NULL (or what cannot be read)."""
    found = SA_HANDLER.match((token or "").strip())
    if found is None:
        return None
    handler = found.group(1)
    how = "ignore" if handler == "SIG_IGN" else "default" if handler == "SIG_DFL" else "handler"
    flags = SA_FLAGS.search(token)
    return how, tuple(f for f in (flags.group(1).split("|") if flags else ())
                      if f not in ("SA_RESTORER", "0"))


class Region(NamedTuple):
    """A struct flock as strace printed it (fcntl's lock commands): the
    lock's type ("F_RDLCK", "F_WRLCK", "F_UNLCK"), where its start is
    counted from ("SEEK_SET", "SEEK_CUR", "SEEK_END"), its start and length
    (0: to the end of the file) in bytes, and the pid that F_GETLK says
    holds it (-1 for an open file description's lock), where given."""
    type: str
    whence: str
    start: int
    length: int
    pid: int = None

    def span(self, base=0):
        """The bytes it covers, its start counted from base (0 for SEEK_SET):
        (first, last), last None for "to the end of the file"; a negative
        length covers the bytes before the start."""
        start = base + self.start
        if self.length > 0:
            return start, start + self.length - 1
        if self.length < 0:
            return max(start + self.length, 0), start - 1
        return start, None


FLOCK = re.compile(r"\{l_type=(\w+), l_whence=(\w+), l_start=(-?\d+), l_len=(-?\d+)"
                   r"(?:, l_pid=(-?\d+))?")


def region_of(token):
    """The Region of a struct flock, or None where it cannot be read."""
    found = FLOCK.match((token or "").strip())
    if found is None:
        return None
    kind, whence, start, length, pid = found.groups()
    return Region(kind, whence, int(start), int(length), int(pid) if pid is not None else None)


def flags_of(token):
    """Flags as strace printed them, one name each ("LOCK_EX|LOCK_NB")."""
    return tuple(token.split("|")) if token else ()


class Whom(NamedTuple):
    """Whom a kill's target or a wait's pid names: pid (as strace printed
    it, or a pidfd's process), and group where it is not one process:
    "group" (the process group -pid), "own group" or "all" (every process
    it may signal); pidfd: the descriptor that named the process."""
    pid: str
    group: str = None
    pidfd: int = None


def whom(token):
    """The Whom of a kill's or a wait's pid argument ("-1", "0", "-5",
    "1234", a pidfd "3<pid:[1234]>")."""
    if token.startswith("-") and token[1:].isdigit():
        return Whom(token, "all" if token == "-1" else "group")
    if token == "0":
        return Whom(token, "own group")
    number, target = fd_of(token)
    if target is not None and target.name.startswith("pid:"):  # a pidfd
        return Whom(target.name[4:], pidfd=number)
    return Whom(token)


def open_how_flags(token):
    """The flags of an openat2's struct open_how ("{flags=O_RDONLY, ...}")."""
    found = OPEN_HOW_FLAGS.match(token or "")
    return found.group(1) if found else None


def waited_pid(call):
    """The child a waitid learnt of (it returns 0 and fills in si_pid), or 0."""
    found = SI_PID.search(" ".join(call.args))
    return int(found.group(1)) if found else 0


def clone_flags(call):
    """The flags of a clone or clone3, as one text."""
    return " ".join(call.args[:2]) if call.name == "clone3" else " ".join(call.args)


def socket_channel(name, receiving):
    """Which way bytes (and descriptors) go over a socket: "UNIX-STREAM:[5->6]"
    sends from 5 to 6, and its peer, [6->5], receives them."""
    found = SOCKET_ENDS.search(name or "")
    if not found:
        return name
    here, there = found.groups()
    return (there, here) if receiving else (here, there)


def passed_fds(call):
    """The descriptors a sendmsg or recvmsg passes (SCM_RIGHTS), as tokens."""
    if len(call.args) < 2 or "SCM_RIGHTS" not in call.args[1]:
        return None
    rights = SCM_RIGHTS.search(call.args[1])
    return fd_tokens(rights.group(1)) if rights else []


POINTER = re.compile(r"0x[0-9a-f]+")
# A descriptor's annotation inside another argument, a socket's "[5->6]" and
# all: the "<...>" after a number (matched alone, so that it goes by a plain
# "", where a template such as r"\1" would be read anew at every call).
INNER_ANNOTATION = re.compile(r"(?<=\d)<(?:[^<>\[\]\\]|\[[^\]]*\]|\\.)*(?:<[^<>]*>)?>")


def arg_shape(call, pid_args=(), data_arg=None):
    """A call's arguments as facts to compare two calls by: each descriptor
    by its number alone, pointers left out, the arguments at pid_args (pids)
    and at data_arg (the bytes a read or write moved) as None."""
    shape = []
    for index, token in enumerate(call.args):
        if index == data_arg or index in pid_args:
            shape.append(None)
        elif "<" in token and token[:1].isdigit():
            shape.append(fd_of(token)[0])
        elif "<" in token:  # descriptors inside: [3<pipe:[12]>, 4<pipe:[12]>]
            shape.append(INNER_ANNOTATION.sub("", POINTER.sub("0x", token)))
        elif "0x" in token:
            shape.append(POINTER.sub("0x", token))
        else:
            shape.append(token)
    return tuple(shape)


def plain_result(call):
    """A call's result as strace printed it, without what it says a
    descriptor refers to ("3" of "3</tmp/x>"); "?" where there is none."""
    return call.result.split("<")[0] if call.result else "?"


# The calls start-up makes most, told from their text at once: an open of a
# path, and a read, close, lseek or fcntl of a descriptor on a path.
BRIEF_OPEN = re.compile(r'(openat|open)\((?:AT_FDCWD<([^<>"\\]*)>, )?"([^"\\]*)", ([A-Z_|0-9]+)'
                        r'(?:, 0\d*)?\) = (?:(\d+)<([^<>"\\]*)>|-1 (E[A-Z0-9]+) \(([^()]*)\))'
                        r'(?: <(\d+\.\d+)>)?$')
BRIEF_FD = re.compile(r'(close|read|pread64|lseek|fcntl)\((\d+)<(/[^<>"\\]*)>[,)].*? = '
                      r'(-?\d+)(?: (E[A-Z0-9]+) \([^()]*\))?(?: <(\d+\.\d+)>)?$', re.S)


class Brief(NamedTuple):
    """A call of the most common shapes, read from its text without the whole
    of Reader.feed: name; path (of an open, or of the descriptor's file);
    fd (the descriptor a call used, or an open returned); errno; cwd (of an
    open from AT_FDCWD); flags (of an open); text, result and dur as a Call
    has them."""
    name: str
    path: str
    target: str  # the file an open's result refers to
    fd: int
    errno: str
    cwd: str
    flags: str
    text: str
    result: str
    dur: float


def brief_call(text):
    """A Brief of a call strace printed whole, where it has one of the shapes
    above and names a path without escapes; else None."""
    if text[:1] == "o":
        match = BRIEF_OPEN.match(text)
        if match is None:
            return None
        name, cwd, path, flags, fd, target, errno, _, dur = match.groups()
        end = match.start(9) - 2 if dur else len(text)
        return Brief(name, path, target, int(fd) if fd else None, errno, cwd, flags, text[:end],
                     text[text.rindex(" = ", 0, end) + 3:end], float(dur) if dur else None)
    match = BRIEF_FD.match(text)
    if match is None:
        return None
    name, fd, path, value, errno, dur = match.groups()
    end = match.start(6) - 2 if dur else len(text)
    return Brief(name, path, path, int(fd), errno, None, None, text[:end],
                 text[text.rindex(" = ", 0, end) + 3:end], float(dur) if dur else None)

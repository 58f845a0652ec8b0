"""strace -f's text read back: one piece per line that matters, a split call
("<unfinished ...>" ... "<... resumed>") put back together, and the quoted
strings and annotated descriptors decoded."""

import re
from dataclasses import dataclass


@dataclass
class Call:
    """One system call, put back together when strace reported it in two pieces."""
    pid: int
    name: str
    args: list
    result: str = "?"  # as strace printed it: "12", "3</tmp/file.txt>", "?"
    value: int = None  # the result as a number, when it is one
    result_path: str = None  # the path strace gives a returned descriptor
    errno: str = None  # "ENOENT"
    reason: str = None  # "No such file or directory"


@dataclass
class Exit:
    pid: int
    code: int = None  # exited with this status ...
    signal: str = None  # ... or was killed by this signal
    core: bool = False


@dataclass
class Piece:
    """One line of strace's output, as far as the timeline cares."""
    kind: str  # "call", "start", "end" (the two pieces of a split call), "exit"
    pid: int
    call: Call = None
    exit: Exit = None


LINE = re.compile(r"^(\d+)\s+(.*?)\s*$")
EXITED = re.compile(r"^\+\+\+ exited with (\d+) \+\+\+$")
KILLED = re.compile(r"^\+\+\+ killed by (SIG\w+)( \(core dumped\))? \+\+\+$")
UNFINISHED = re.compile(r"^(\w+)\((.*?) ?<unfinished \.\.\.>$")
RESUMED = re.compile(r"^<\.\.\. (\w+) resumed>(.*)$")
WHOLE = re.compile(r"^(\w+)\((.*)$")
RESULT = re.compile(r"^(-?\d+|0x[0-9a-f]+|\?)(?:<(.*)>)?(?:\s+(E[A-Z0-9]+)\s+\((.*)\))?")


def split_args(text):
    """Splits "a, "b, c", [d, e]) = 3" into its arguments and what follows the ')'.

    Commas inside quotes, brackets, braces, parentheses and the <path> that
    strace puts after a descriptor do not split. Returns (args, rest), or None
    when the text has no closing parenthesis.
    """
    args, depth, start, i = [], 0, 0, 0
    while i < len(text):
        ch = text[i]
        if ch == '"':
            i += 1
            while i < len(text) and text[i] != '"':
                i += 2 if text[i] == "\\" else 1
        elif ch == "<" and i > 0 and (text[i - 1].isalnum() or text[i - 1] == "_"):
            end = text.find(">", i)
            if end < 0:
                return None
            i = end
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
        elif ch == "," and depth == 0:
            args.append(text[start:i].strip())
            start = i + 1
        i += 1
    return None


def make_call(pid, name, text):
    """A Call from its name and the text after "name(", or None if it does not parse."""
    parsed = split_args(text)
    if parsed is None:
        return None
    args, rest = parsed
    call = Call(pid, name, args)
    rest = rest.strip()
    if rest.startswith("="):
        call.result = rest[1:].strip()
        match = RESULT.match(call.result)
        if match:
            number, call.result_path, call.errno, call.reason = match.groups()
            if number != "?":
                call.value = int(number, 0)
    return call


def parse(lines):
    """strace -f's lines, in their order, as Pieces. A call that strace split
    into "<unfinished ...>" and "<... resumed>" gives a "start" and an "end"
    piece holding the same Call. Lines of no interest (signals delivered,
    strace's own remarks, anything not understood) are passed over; the
    second value counts the lines that were not understood."""
    pieces, pending, not_understood = [], {}, 0
    for raw in lines:
        match = LINE.match(raw)
        if not match:
            not_understood += raw.strip() != ""
            continue
        pid, rest = int(match.group(1)), match.group(2)
        if rest.startswith("---"):  # a signal delivered: its effect shows elsewhere
            continue
        if m := EXITED.match(rest):
            pieces.append(Piece("exit", pid, exit=Exit(pid, code=int(m.group(1)))))
        elif m := KILLED.match(rest):
            pieces.append(Piece("exit", pid,
                                exit=Exit(pid, signal=m.group(1), core=bool(m.group(2)))))
        elif m := UNFINISHED.match(rest):
            start = Piece("start", pid, call=Call(pid, m.group(1), []))
            pending[pid] = (start, m.group(2))
            pieces.append(start)
        elif m := RESUMED.match(rest):
            start, head = pending.pop(pid, (None, ""))
            call = make_call(pid, m.group(1), head + m.group(2)) \
                if start is not None and start.call.name == m.group(1) else None
            if call is None:
                not_understood += 1
                continue
            start.call = call  # the start piece sees the whole call too
            pieces.append(Piece("end", pid, call=call))
        elif m := WHOLE.match(rest):
            call = make_call(pid, m.group(1), m.group(2))
            if call is None:
                not_understood += 1
                continue
            pieces.append(Piece("call", pid, call=call))
        else:
            not_understood += 1
    return pieces, not_understood


ESCAPES = {"n": 10, "t": 9, "r": 13, "v": 11, "f": 12, "a": 7, "b": 8, "\\": 92, '"': 34}


def decode_string(token):
    """strace's quoted C string, as bytes; and whether strace cut it short."""
    match = re.match(r'^"(.*)"(\.\.\.)?$', token, re.S)
    if not match:
        return None, False
    text, out, i = match.group(1), bytearray(), 0
    while i < len(text):
        if text[i] != "\\" or i + 1 == len(text):
            out += text[i].encode("utf-8", "surrogateescape")
            i += 1
        elif text[i + 1] in ESCAPES:
            out.append(ESCAPES[text[i + 1]])
            i += 2
        elif re.match(r"x[0-9a-fA-F]{2}", text[i + 1:i + 4]):
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
        elif digits := re.match(r"[0-7]{1,3}", text[i + 1:i + 4]):
            out.append(int(digits.group(0), 8))
            i += 1 + len(digits.group(0))
        else:  # not an escape strace makes: kept as it stands
            out += b"\\"
            i += 1
    return bytes(out), bool(match.group(2))


def fd_of(token):
    """(number, path) of a descriptor argument such as 3</tmp/file.txt>."""
    match = re.match(r"^(-?\d+|AT_FDCWD)(?:<(.*)>)?$", token or "")
    if not match:
        return None, None
    number = None if match.group(1) == "AT_FDCWD" else int(match.group(1))
    return number, match.group(2)


def string_arg(call, index):
    """A string argument as (bytes, cut), or None where strace gave no string."""
    if len(call.args) <= index:
        return None
    data, cut = decode_string(call.args[index])
    return None if data is None else (data, cut)


def path_arg(call):
    """The path a call that opens or executes names."""
    arg = string_arg(call, 1 if call.name == "openat" else 0)
    return arg[0].decode("utf-8", "replace") if arg else None


def flags_arg(call):
    """The flags of an open."""
    index = {"openat": 2, "open": 1}.get(call.name)
    return call.args[index] if index is not None and len(call.args) > index else ""

"""What is start-up work, by the paths it touches: the dynamic loader's files
(always left out of the timeline) and the C library's and an interpreter's
own files, folded into one row unless every call is asked for."""

import functools
import re

from .calls import CLOSES, EXECS, OPENS, READS, arg
from .strace_text import fd_of, path_text, result_target

LOADER = re.compile(r"/etc/ld\.so\.|\.so(\.\d+)*$|/ld-linux[^/]*$")

# Start-up work, by path: the C library's locale data, character set
# converters, message catalogues and time zone, and an interpreter's own
# library (Python's, Perl's, Ruby's, Tcl's) with its compiled modules.
STARTUP = [
    ("locale", re.compile(r"^/usr/(lib|share)/locale/|^/usr/lib/locale|^/etc/locale\.alias$"
                          r"|^/usr/share/i18n/|\.mo$")),
    ("gconv", re.compile(r"/gconv/|/gconv-modules")),
    ("time zone", re.compile(r"^/etc/localtime$|^/usr/share/zoneinfo/")),
    ("python", re.compile(r"/lib(64)?/python\d[.\d]*(/|$)|/(site|dist)-packages(/|$)|/__pycache__/"
                          r"|\.pyc$|/pyvenv\.cfg$|/pybuilddir\.txt$|\._pth$")),
    ("perl", re.compile(r"^/usr/(share|lib/[^/]+)/perl|^/etc/perl/|/perl5/")),
    ("ruby", re.compile(r"^/usr/(share|lib)/ruby/|/gems/")),
    ("tcl", re.compile(r"^/usr/(share|lib)/tcl")),
    ("libselinux", re.compile(r"^/proc/filesystems$")),
]



# Programs that set up signals of their own as they start (a shell's SIGCHLD and
# SIGINT handlers, Python's SIGINT handler and its ignored SIGPIPE): what they do
# with signals before anything else is start-up work.
INTERPRETER = re.compile(r"(^|/)((ba|da|z|k|mk|a)?sh|busybox|python[\d.]*|perl[\d.]*|ruby[\d.]*"
                         r"|tclsh[\d.]*)$")


def is_interpreter(path):
    return bool(path) and INTERPRETER.search(path) is not None


@functools.lru_cache(maxsize=1024)  # a run opens the same files again and again
def is_loader(path):
    return bool(path) and LOADER.search(path) is not None


# All of them at once: one search for a path, the group that matched naming its kind.
STARTUP_ANY = re.compile("|".join(f"(?P<k{index}>{pattern.pattern})"
                                  for index, (_, pattern) in enumerate(STARTUP)))


@functools.lru_cache(maxsize=1024)
def startup_kind(path):
    """Which start-up work a path is part of, or None."""
    if path:
        match = STARTUP_ANY.search(path)
        if match:
            return STARTUP[int(match.lastgroup[1:])][0]
    return None


def is_loader_call(call):
    """Whether a call is the dynamic loader's, on one of its files."""
    if call.name in OPENS:
        path = path_text(arg(call, "path"))
        target = result_target(call)
        return is_loader(path) or (target is not None and is_loader(target.name))
    if call.args and call.name not in EXECS:
        target = fd_of(call.args[0])[1]
        return target is not None and target.kind == "file" and is_loader(target.name)
    return False


def startup_of(call):
    """Which start-up work a call is part of, by the path it opens or uses, or None."""
    if call.name in OPENS:
        target = result_target(call)
        return startup_kind(path_text(arg(call, "path"))) or \
            (startup_kind(target.name) if target is not None else None)
    if call.args and (call.name in READS or call.name in CLOSES or call.name in
                      ("lseek", "fcntl")):
        target = fd_of(arg(call, "fd"))[1]
        return startup_kind(target.name) if target is not None and target.kind == "file" \
            else None  # (a pipe, a socket... has no path)
    return None

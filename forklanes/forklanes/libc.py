"""The calls of the C library that the tracer makes and Python's os module
does not offer: prctl, ptrace and syscall, each called as C calls it and
returning its int; errno() gives the errno the last of them left.

They are made as ctypes.CDLL(None, use_errno=True) would make them, through
_ctypes, the part of ctypes written in C: the ctypes package itself (its
types, structures and the rest) takes some 4 ms to import, and the tracer
needs these calls before COMMAND can start; _ctypes alone takes 1 ms."""

import _ctypes


class _CInt(_ctypes._SimpleCData):
    _type_ = "i"  # C's int, as ctypes.c_int


class _Function(_ctypes.CFuncPtr):
    """A function of the C library: called with the C calling convention,
    its arguments as ctypes passes them by default (an int as an int, bytes
    as a pointer to them, None as NULL), returning an int, errno kept."""
    _flags_ = _ctypes.FUNCFLAG_CDECL | _ctypes.FUNCFLAG_USE_ERRNO
    _restype_ = _CInt


class _Loaded:
    """What this process has loaded, the C library among it (dlopen(NULL))."""
    _handle = _ctypes.dlopen(None, _ctypes.RTLD_LOCAL)


prctl = _Function(("prctl", _Loaded))
ptrace = _Function(("ptrace", _Loaded))
syscall = _Function(("syscall", _Loaded))
errno = _ctypes.get_errno

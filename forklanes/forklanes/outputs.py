"""Where a run's drawings go: the timeline to standard error, or to -o's
FILE; the page to --html's; the trace for trace viewers to --json's,
written as the rows come into a file with no name and copied to its FILE
at the end. A FILE may be a regular file, a terminal, a pipe, a FIFO or
/dev/null: each is checked before the run and opened only once there is
something to write, and a new regular file is written with no name and
named once whole, so that the tracer killed meanwhile leaves no file
behind."""

import errno
import os
import stat
import sys

KINDS = ("-o", "--html", "--json")


class Outputs:
    """The outputs the options name (options: -o, --html and --json, each
    a FILE or None). say: how the tracer says what went wrong; made: the
    files it has made, which it removes if it is stopped."""

    def __init__(self, options, say, made):
        self.files = [(options[kind], kind) for kind in KINDS if options[kind]]
        self.at = options.get("--at")  # the row the tables are shown after, as given
        self.say = say
        self.made = made
        self.said_narrow = False
        self.events = None  # --json's unnamed file, while the rows come
        self.chrome = None  # what writes the rows into it

    def shared(self):
        """Whether two outputs name one FILE."""
        paths = [os.path.realpath(path) for path, _ in self.files if path != os.devnull]
        return len(set(paths)) < len(paths)

    def unwritable(self):
        """Whether a FILE cannot be written (said so), checked without making
        or changing it yet."""
        return any(not self.writable(path) for path, _ in self.files)

    def writable(self, path):
        """Whether FILE can be written, said where not."""
        problem = None
        if os.path.isdir(path):
            problem = errno.EISDIR
        elif os.path.exists(path):
            if not os.access(path, os.W_OK):
                problem = errno.EACCES
        else:
            parent = os.path.dirname(os.path.abspath(path))
            if not os.path.isdir(parent):
                problem = errno.ENOENT
            elif not os.access(parent, os.W_OK):
                problem = errno.EACCES
        if problem:
            self.say(f"{path}: {os.strerror(problem)}")
        return not problem

    def tables(self):
        """Whether the kernel's tables are recorded at each row: for a page
        (--html), and for --at's."""
        return self.at is not None or any(kind == "--html" for _, kind in self.files)

    def tap(self):
        """For --json, what takes each row as the orderer makes it, before the
        folds (a ChromeTrace, into an unnamed file: nothing of it is left
        when the tracer is killed); None without --json."""
        if not any(kind == "--json" for _, kind in self.files):
            return None
        from .chrome import ChromeTrace  # (imported only for a run that writes it)
        from .rows import unnamed_file
        self.events = unnamed_file("w+", encoding="utf-8", errors="surrogateescape")
        self.chrome = ChromeTrace(self.events)
        return self.chrome

    def write(self, run, args):
        """The drawings of run (of the command args), each where it goes:
        the timeline on standard error unless -o names its FILE. False where
        a FILE could not be written (said so)."""
        from .text import draw_text
        if self.at is not None:
            from .tablewords import row_at
            run.at = row_at(run.rows, self.at)
            if run.at is None:
                self.say(f"--at {self.at}: the run has no such row; no tables are shown")
        if self.chrome is not None:
            self.chrome.finish(run.model)
            self.events.flush()
        if not any(kind == "-o" for _, kind in self.files):
            self.write_stream(sys.stderr, run)
        for path, kind in self.files:
            if kind == "-o":
                written = self.write_file(path, lambda fd: draw_text(
                    run, self.width_of(fd), colour(fd)))
            elif kind == "--html":
                written = self.write_file(path, lambda fd: page_text(run, args))
            else:
                written = self.write_file(path, None, copy=self.events)
            if not written:
                return False
        return True

    def write_stream(self, stream, run):
        """The timeline on a stream that is already open (standard error)."""
        if stream is None:
            return
        try:
            from .text import draw_text
            fd = stream.fileno()
            text = draw_text(run, self.width_of(fd), colour(fd))
            stream.flush()
            with open(fd, "w", encoding="utf-8", errors="surrogateescape", closefd=False) as out:
                out.writelines(text)
        except (OSError, ValueError):
            pass  # standard error is closed or gone: the timeline is lost, the status is not

    def write_file(self, path, make, copy=None):
        """make(fd)'s text, or what the open file copy holds, into path:
        opened only now, so that it may be a FIFO, a terminal or a pipe. A
        regular file's text is made first (make(None)), and a new one is
        written with no name and named once whole, so that trace killed
        while drawing leaves no file behind."""
        try:
            mode = os.stat(path).st_mode
        except OSError:
            mode = None
        try:
            if mode is not None and not stat.S_ISREG(mode):
                with open(path, "w", encoding="utf-8", errors="surrogateescape") as out:
                    put(out, make(out.fileno()) if copy is None else None, copy)
                return True
            text = make(None) if copy is None else None
            if text is not None and not isinstance(text, str):
                text = "".join(text)
            if mode is None and write_unnamed(path, text, copy):
                return True
            with open(path, "w", encoding="utf-8", errors="surrogateescape") as out:
                if mode is None:
                    self.made.append(path)
                put(out, text, copy)
            if mode is None:
                self.made.remove(path)
            return True
        except BrokenPipeError:
            return True  # its reader has gone: the timeline is lost, as on a closed stderr
        except OSError as error:
            self.say(f"{path}: {error.strerror}")
            return False

    def width_of(self, fd):
        from .text import MIN_WIDTH
        width = columns_of(fd)
        if width < MIN_WIDTH and not self.said_narrow:
            self.said_narrow = True
            self.say(f"{width} columns are too narrow; drawing at {MIN_WIDTH}")
        return max(width, MIN_WIDTH)


def valid_at(at):
    """Whether --at's ROW is a row's number or a name (of a call or a kind of row)."""
    if not at.isascii() or not at:
        return False
    if at.isdigit():
        return at[0] != "0"
    return not at[0].isdigit() and all(c.isalnum() or c == "_" for c in at)


def colour(fd):
    """Whether the timeline on fd (None: a regular file) is in colour."""
    return fd is not None and os.isatty(fd) and not os.environ.get("NO_COLOR")


def put(out, text, copy):
    if copy is not None:
        import shutil
        copy.seek(0)
        shutil.copyfileobj(copy, out, 1 << 20)
    elif isinstance(text, str):
        out.write(text)
    else:
        out.writelines(text)  # lines as they are drawn


def write_unnamed(path, text, copy):
    """text, or what copy holds, into a new file of path's directory that
    has no name until it is whole (O_TMPFILE, then linked in as path); False,
    with nothing made, where the file system cannot make one or path has
    come to be meanwhile."""
    directory = os.path.dirname(os.path.abspath(path))
    try:
        fd = os.open(directory, os.O_TMPFILE | os.O_WRONLY | os.O_CLOEXEC, 0o666)
    except OSError as error:
        if error.errno in (errno.EOPNOTSUPP, errno.EISDIR, errno.EINVAL):
            return False
        raise
    with open(fd, "w", encoding="utf-8", errors="surrogateescape") as out:
        put(out, text, copy)
        out.flush()
        fds = os.open("/proc/self/fd", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        try:  # linkat(AT_SYMLINK_FOLLOW), which os.link makes only with a directory's fd
            os.link(str(fd), path, src_dir_fd=fds, follow_symlinks=True)
        except FileExistsError:
            return False
        finally:
            os.close(fds)
    return True


def columns_of(fd):
    """The columns the timeline is given on fd (None: a file), before any
    narrower than the least is widened."""
    columns = os.environ.get("COLUMNS", "")
    if columns.isdigit() and int(columns) > 0:
        return int(columns)
    width = os.get_terminal_size(fd).columns if fd is not None and os.isatty(fd) else 0
    return width or 100  # not a terminal, or one that does not say


def page_text(run, args):
    """The page of the run of args, valid UTF-8 whatever bytes the run holds:
    args as the text view writes names, and any byte that is still not
    UTF-8 as the same escape (a backslash, x and its two hex digits)."""
    from . import html  # (imported only for a run that writes the page)
    from .strace_text import as_text
    page = html.render(run, [as_text(os.fsencode(arg)) for arg in args])
    return page.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")

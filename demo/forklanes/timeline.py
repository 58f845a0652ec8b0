"""The parts put together: strace's lines read, laid out as rows and folded,
for the drawings."""

from .fold import Folder
from .layout import Layout
from .strace_text import Reader


class Timeline:
    """A Layout, and the folds after it unless show_all: pieces in (feed),
    the rows the drawing gets kept in rows."""

    def __init__(self, show_all=False, **options):
        self.rows = []
        self.folder = None if show_all else Folder(self.rows.append)
        self.layout = Layout(self.folder or self.rows.append, show_all=show_all, **options)
        self.feed = self.layout.feed

    def finish(self):
        """The end of the trace: what the layout holds, then what the folds hold."""
        self.layout.finish()
        if self.folder is not None:
            self.folder.finish()


def lay_out(lines, show_all=False, **options):
    """The rows of strace's lines as the drawing gets them, folded unless
    show_all: (rows, the Layout, the Reader)."""
    timeline = Timeline(show_all, **options)
    reader = Reader(skip=timeline.layout.skip)
    for line in lines:
        piece = reader.feed(line)
        if piece is not None:
            timeline.feed(piece)
    timeline.finish()
    return timeline.rows, timeline.layout, reader

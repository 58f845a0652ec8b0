"""The parts put together: strace's lines read, ordered into rows and
folded, for the drawings."""

from .fold import Folder
from .lanes import Survey
from .model import Description
from .order import Orderer
from .rows import Spool
from .strace_text import Reader


class Timeline:
    """An Orderer, and the folds after it unless show_all: pieces in (feed),
    the rows the drawing gets kept in rows (a list, or with spool a Spool on
    disk, so that memory follows what is alive, not the run's length), and
    what the drawings need to know of them before they draw in survey. tap:
    a sink that takes every row as the orderer makes it, before the folds
    (the Chrome trace), so that one interpretation of the run feeds all.
    ahead: what draws each row kept as it comes, where it can, before the
    widths are known (the text's Ahead), given the row and the lanes."""

    def __init__(self, show_all=False, tap=None, spool=False, ahead=None, **options):
        self.rows = Spool((Description,)) if spool else []

        def keep(row):
            self.rows.append(row)
            self.survey.add(row)
            if ahead is not None:
                ahead.add(row, self.survey.lanes)

        self.folder = None if show_all else Folder(keep)
        sink = self.folder or keep
        if tap is not None:
            folds = sink

            def sink(row):
                tap(row)
                folds(row)
        self.orderer = orderer = Orderer(sink, show_all=show_all, **options)
        # Of the rows drawn, as they come; the offset column's words too, which
        # hold while the first process's working directory (where the names of
        # files are read from) stays (see lanes.Named).
        self.survey = Survey(name_of=orderer.name_of,
                             naming=lambda: orderer.interpreter.cwd.get(orderer.root))
        self.feed = self.orderer.feed

    def finish(self):
        """The end of the trace: what the orderer holds, then what the folds hold."""
        self.orderer.finish()
        if self.folder is not None:
            self.folder.finish()
        self.survey.finish(self.orderer.model.processes)


def read(lines, show_all=False, **options):
    """strace's lines read whole into a Timeline: (the Timeline, the Reader)."""
    timeline = Timeline(show_all, **options)
    reader = Reader(skip=timeline.orderer.skip)
    for line in lines:
        piece = reader.feed(line)
        if piece is not None:
            timeline.feed(piece)
    timeline.finish()
    return timeline, reader


def lay_out(lines, show_all=False, **options):
    """The rows of strace's lines as the drawing gets them, folded unless
    show_all: (rows, the Orderer, the Reader)."""
    timeline, reader = read(lines, show_all, **options)
    return timeline.rows, timeline.orderer, reader

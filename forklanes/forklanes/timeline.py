"""The parts put together: strace's lines read, ordered into rows and
folded, and the Run that every drawing is handed."""

import functools

from .fold import Folder
from .lanes import Survey
from .legend import Legend
from .model import Description
from .order import Orderer
from .rows import Spool
from .strace_text import Reader
from .tables import States


class Timeline:
    """An Orderer, and the folds after it unless show_all: pieces in (feed),
    the rows the drawing gets kept in rows (a list, or with spool a Spool on
    disk, so that memory follows what is alive, not the run's length), and
    what the drawings need to know of them before they draw in survey. tap:
    a sink that takes every row as the orderer makes it, before the folds
    (the Chrome trace), so that one interpretation of the run feeds all.
    tables: the kernel's tables are recorded at each row too, for the page
    (states: tables.States)."""

    def __init__(self, show_all=False, tap=None, spool=False, tables=False, **options):
        self.rows = Spool((Description,), key=description_number) if spool else []
        self.states = None

        def keep(row):
            self.rows.append(row)
            self.survey.add(row)
            if self.states is not None:
                self.states.drawn(row)

        self.folder = None if show_all else Folder(keep)
        sink = self.folder or keep
        if tap is not None:
            folds = sink

            def sink(row):
                tap(row)
                folds(row)
        self.orderer = orderer = Orderer(sink, show_all=show_all, **options)
        if tables:
            self.states = States(orderer, spool,
                                 self.folder.holding if self.folder is not None else None)
            orderer.numbering = self.states.made
        self.survey = Survey()  # of the rows drawn, as they come
        self.feed = self.orderer.feed
        if tables:
            states, feed = self.states, self.feed

            def fed(piece):
                states.settle()
                feed(piece)
            self.feed = fed

    def finish(self):
        """The end of the trace: what the orderer holds, then what the folds hold."""
        self.orderer.finish()
        if self.states is not None:
            self.states.finish()
        if self.folder is not None:
            self.folder.finish()
        if self.states is not None:
            self.states.settle()
        self.survey.finish(self.orderer.model.processes)

    def run(self, not_understood=0, notes=()):
        """The Run the drawings are handed, once the trace is finished
        (not_understood, notes: as the Run's)."""
        orderer = self.orderer
        run = Run(self.rows, orderer.model, self.survey, orderer.name_of, orderer.far_path,
                  lambda pipe: orderer.words.relative(pipe.name, orderer.root),
                  not_understood, notes)
        run.states = self.states.kept if self.states is not None else None
        return run


def description_number(description):
    """A description's number: unique in the run, its key in the spool."""
    return description.number


class Run:
    """A traced run as every drawing (the text, the page) is handed it: the
    rows (as the Timeline kept them), the model they came from (for the
    processes and the descriptions), what the drawings need to know of the
    rows before they draw (the rows' Survey), how the rows name things
    (name_of: a description in a few words; far_path: the whole path of a
    file named short, else None; fifo_name: a FIFO by its path, as the first
    process reads it), how many of strace's lines were not understood, the
    command's own words on the run (notes), and the legend made of these,
    once, for all the drawings (legend), and, where the Timeline recorded
    them, the changes of the kernel's tables at each row (states: one list
    of changes per row, tables.States), else None."""

    def __init__(self, rows, model, survey, name_of, far_path, fifo_name, not_understood=0,
                 notes=()):
        self.rows = rows
        self.model = model
        self.survey = survey
        self.name_of = name_of
        self.far_path = far_path
        self.fifo_name = fifo_name
        self.not_understood = not_understood
        self.notes = list(notes)
        self.states = None
        self.at = None  # the row the drawings are asked to show the tables after (--at)

    @functools.cached_property
    def legend(self):
        return Legend(self)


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

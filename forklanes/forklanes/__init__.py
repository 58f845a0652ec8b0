"""forklanes: what the processes of a traced run did, drawn as a timeline.

Its parts, each importing only parts above it in this list:

  strace_text  the reader: strace's lines read back into calls, split calls
               joined, strings, descriptors and other arguments decoded; the
               only part that reads strace's text.
  model        processes, threads, their descriptor tables, the open file
               descriptions they share and the pipes, driven by plain events;
               it knows nothing of strace's text or of drawing.
  calls        the table of the calls the tracer knows: each one's kind and
               the role of each of its arguments, which the later parts read
               the arguments by.
  startup      what is start-up work, by the paths it touches.
  interpret    what each call did, told to the model, and its facts.
  buffers      what the programs' stdio buffers held, as the probe says.
  rows         the rows and cells every later part is handed.
  wording      every word of the rows: how calls, descriptors, statuses,
               signals, ends and what the folds fold read, from facts.
  order        the orderer: each call and its effect on the model told as
               rows, in the order of the timeline's story, each made once and
               never touched again.
  fold         what repeats, shown once with its count.
  lanes        which lane each process has at each row, for every drawing,
               and the offset column's names.
  legend       the legend under a drawing, made once from the run's facts,
               for text and page alike.
  tables       the kernel's tables at each row, for the page (and --at): what each
               row's call changed of the processes, their descriptor tables,
               the open file descriptions and the pipes, as changes of keys.
  timeline     the reader, the orderer and the folds put together, and the
               Run every drawing is handed: the rows and what they came
               from.
  cells        a cell's width, its whole text, and the cell fitted to a
               width, for text and page alike; a row's lessons never cut:
               beside its cell or on lines of their own.
  tablewords   how the kernel's tables after a row are said, for the page's
               panel and the text (--at) alike: their words, in one place.
  text, html, chrome
               the drawings: text, a page, the Chrome Trace Event Format.

libc holds the C library's calls that Python's os lacks (prctl, ptrace,
syscall), for watch (which runs strace and ends the run with the tracer)
and command.

command runs COMMAND under strace and puts the parts together (those that
read and draw once strace is starting; html and chrome only for a run that
writes a page or a trace for trace viewers); outputs writes each drawing
where it goes.

The tracer's memory follows what is alive in the run, not the run's length.
strace's lines are read from a pipe as they come. Each row, once made, goes
to a spool on disk (rows.Spool, an unlinked file) and is read back to be
drawn; what a drawing must know of all the rows before its first (the
lanes, the programs, the marks used) is gathered as they are made
(lanes.Survey), and what it can learn as it reads them again (the offset
column's words, the legend's descriptions) it learns then. The lanes keep
what processes hold as changes, a few numbers for each process, not as
the lanes of every process at every row: with thousands alive at once, each
blocked in a call, held plays them back as the rows are read. A fold holds
one example of what repeats and its count, and a child's rows only until
they are known not to fold (at most fold's Episode.LIMIT). A forked child
shares its parent's descriptors until either changes them, and an ended
process keeps only what its lane's heading and the legend read (model),
compactly. The events of --json go to an unlinked file as the rows come;
the offsets of a file not yet shared wait in another (chrome.Waiting). The
page's data is compressed as its JSON is written, a line at a time.
"""

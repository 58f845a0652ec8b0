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
  timeline     the reader, the orderer and the folds put together.
  lanes        which lane each process has at each row, for every drawing,
               and the offset column's names.
  shards       a long drawing drawn in pieces by forked processes at once.
  text, html, chrome
               the drawings: text, a page, the Chrome Trace Event Format.

libc holds the C library's calls that Python's os lacks (prctl, ptrace,
syscall), for watch (which runs strace and ends the run with the tracer),
shards and command.

command runs COMMAND under strace and puts the parts together (those that
read and draw once strace is starting; html and chrome only for a run that
writes a page or a trace for trace viewers).
"""

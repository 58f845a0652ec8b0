"""forklanes: what the processes of a traced run did, drawn as a timeline.

Four layers, each importing only from those above it in this list:

  strace_text  strace's lines read back into calls: split calls joined, strings
               and descriptors decoded.
  model        processes, threads, their descriptor tables, the open file
               descriptions they share and the pipes, driven by plain events;
               it knows nothing of strace's text or of drawing.
  layout       each call and its effect on the model turned into rows, made
               once and never touched again; fold shows what repeats once.
  drawing      text (the rows as text), html (as a page), chrome (the Chrome
               Trace Event Format).

command runs COMMAND under strace and puts the layers together.
"""

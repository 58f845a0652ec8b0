"""forklanes: what the processes of a traced run did, drawn as a timeline.

Four layers, each importing only the ones before it:

  strace_text  strace's lines read back into calls: split calls joined, strings
               and descriptors decoded.
  model        processes, their descriptor tables and the open file
               descriptions they share, driven by plain events; it knows
               nothing of strace's text or of drawing.
  layout       each call and its effect on the model turned into rows, made
               once and never touched again.
  text         rows drawn as text.

command runs COMMAND under strace and puts the layers together.
"""

// The two routines that fork_demo's source file carries beside its entry
// point, which does not call them. fork_routines runs them from the command
// line; the tests and the fuzz target call them in-process.
#pragma once

// Solves a*x^2 + b*x + c = 0 over the reals in single precision, from text
// such as "1 -3 2", writing each result line to out_fd with one write.
// Returns the number of roots reported: 0, 1 or 2.
int my_quadratic_eq(const char *coefficients, int out_fd);

// Prints "before fork", forks without flushing stdout, and then both
// processes print "after fork" and their own pid. Exits with status 1 when
// the fork fails.
void duplicate_commands_example();

# The tally of a check script, sourced by tests/memcheck, tests/installed,
# tests/linkage and tests/empty_root: one line per check ("ok   NAME" or
# "FAIL NAME: WHY"), then a summary line.

checks_run=0
checks_failed=0

# pass NAME
pass() {
  checks_run=$((checks_run + 1))
  echo "ok   $1"
}

# fail NAME [WHY]
fail() {
  checks_run=$((checks_run + 1))
  checks_failed=$((checks_failed + 1))
  echo "FAIL $1${2:+: $2}"
}

# record STATUS NAME [WHY]: pass when STATUS is 0, fail otherwise.
record() {
  if (($1 == 0)); then
    pass "$2"
  else
    fail "$2" "${3:-}"
  fi
}

# tally SCRIPT: the summary line; false when a check failed.
tally() {
  echo "$1: $((checks_run - checks_failed)) passed, $checks_failed failed"
  ((checks_failed == 0))
}

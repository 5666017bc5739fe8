#!/bin/sh
# Runs a Windows program under Wine, for the build's code generators and for ctest:
#   wine-run.sh <wine and its arguments> <program> [arguments...]
# A Wine program's children keep its Unix standard error whatever handles they are given,
# and Wine's desktop process, or what is left of a killed child, can outlive the program:
# holding ctest's pipe, they would keep ctest waiting until its time limit. So the program's
# output goes to files here, shown once it has ended.
out=$(mktemp) && err=$(mktemp) || exit 1
trap 'cat "$out"; cat "$err" >&2; rm -f "$out" "$err"' EXIT
trap 'exit 143' TERM INT
"$@" >"$out" 2>"$err"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
# The code blocks that CI runs verbatim, found by the marker before each:
#
#   <!-- ci: MARKER -->
#   ```sh
#   ...
#   ```
#
# Only blank lines may lie between the marker and the block's opening fence.
# With MARKER and FILE, prints that block's lines (without the fences); fails,
# saying why, when FILE holds the marker other than once, or no block, or an
# empty or unclosed one, follows it. With --markers, prints every marker in the
# files given, one a line, as "MARKER FILE".
# Usage: ci/extract_block.sh MARKER FILE
#        ci/extract_block.sh --markers FILE...
set -euo pipefail

if [[ ${1-} == --markers ]]; then
  shift
  (($# > 0)) || { echo "usage: extract_block.sh --markers FILE..." >&2; exit 2; }
  for file in "$@"; do
    sed -n 's/^<!-- ci: \([A-Za-z0-9_.-]*\) -->$/\1/p' "$file" | while read -r marker; do
      echo "$marker $file"
    done
  done
  exit 0
fi
(($# == 2)) || { echo "usage: extract_block.sh MARKER FILE | --markers FILE..." >&2; exit 2; }
marker=$1
file=$2
[[ -r $file ]] || { echo "extract_block.sh: cannot read $file" >&2; exit 1; }

awk -v marker="<!-- ci: $1 -->" -v where="$file" '
  function fail(why) { print "extract_block.sh: " where ": " why > "/dev/stderr"; failed = 1; exit 1 }
  $0 == marker { found++; if (found > 1) fail("marker \"" marker "\" appears more than once"); state = "after"; next }
  state == "after" && /^[ \t]*$/ { next }
  state == "after" && /^```/ { state = "inside"; start = NR; next }
  state == "after" { fail("line " NR ": no code block follows the marker \"" marker "\"") }
  state == "inside" && /^```[ \t]*$/ { state = "done"; next }
  state == "inside" { lines++; print }
  END {
    if (failed) exit 1
    if (!found) fail("no marker \"" marker "\"")
    if (state == "after") fail("no code block follows the marker \"" marker "\"")
    if (state == "inside") fail("the block from line " start " is not closed")
    if (!lines) fail("the block after the marker \"" marker "\" is empty")
  }' "$file"

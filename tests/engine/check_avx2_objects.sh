#!/bin/sh
# The files built for AVX2 (named *_quad) run only where the processor has
# AVX2. Code of theirs that another file could link to in place of its own
# (an inline function or a template over shared types, emitted there too)
# would take AVX2 instructions into the SSE2 path. Fails, naming it, on
# any function such a file defines with external linkage, but for those
# over the quads' own types; their data (tables, constants) is the same
# bits however it was compiled.
#
# Usage: check_avx2_objects.sh NM ARCHIVE...
set -eu
nm=$1
shift
bad=0
for archive in "$@"; do
  found=$("$nm" -A --defined-only "$archive" 2>/dev/null | awk '{
    n = split($1, place, ":"); member = place[n - 1]
    if (member !~ /_quad\./) next
    seen++
    if ($2 ~ /^[TWi]$/ && $3 !~ /Quad/) print member ": " $3
  } END { if (seen == 0) print "none" }')
  case $found in
    none) ;;
    "") echo "the AVX2 objects of $(basename "$archive") define no function another file could take" ;;
    *)
      echo "FAIL: functions of the AVX2 build that other files could link to, in $(basename "$archive"):"
      echo "$found"
      bad=1
      ;;
  esac
done
exit $bad

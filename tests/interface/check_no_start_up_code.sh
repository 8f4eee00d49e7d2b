#!/bin/sh
# The DLL has no C runtime start-up, so nothing would run a static
# constructor or set up thread-local storage: every object that goes into it
# must hold its state as constant-initialised data. Fails, naming the object,
# on any constructor list (.ctors, .init_array) or thread-local section.
set -eu
bad=0
for archive in "$@"; do
  sections=$(i686-w64-mingw32-objdump -h "$archive" | awk '/^In archive|file format/ { object = $1 } $2 ~ /^\.(ctors|init_array|tls)/ && $3 != "00000000" { print object " " $2 }')
  if [ -n "$sections" ]; then
    echo "FAIL: start-up code in $(basename "$archive"): $sections"
    bad=1
  fi
done
[ $bad -eq 0 ] && echo "no constructor lists or thread-local sections in the DLL's objects"
exit $bad

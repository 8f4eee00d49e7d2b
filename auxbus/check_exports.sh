#!/bin/sh
# Checks that the stand-in DLL exports the six bus functions under their
# fastcall-decorated names and no bus function under a plain one.
set -e
dll="$1"
names=$(i686-w64-mingw32-objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^.*\] //p')
status=0
for name in @AB_ConnectInput@16 @AB_ConnectOutput@16 @AB_Disconnect@4 @AB_ShowEditor@20 @AB_Send@12 @AB_Receive@12; do
  if ! printf '%s\n' "$names" | grep -qx -- "$name"; then
    echo "missing export $name"
    status=1
  fi
done
if printf '%s\n' "$names" | grep -q '^AB_'; then
  echo "undecorated bus export:"
  printf '%s\n' "$names" | grep '^AB_'
  status=1
fi
exit $status

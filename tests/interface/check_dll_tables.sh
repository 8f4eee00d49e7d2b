#!/bin/sh
# The product's export and import tables, read as the host's loader reads
# them: exactly the two undecorated exports at ordinals 1 and 2 under the
# library's own name, and nothing imported beside the system's own DLLs.
set -eu
dll=$1
dump=$(i686-w64-mingw32-objdump -p "$dll")
fail() { echo "FAIL: $*"; echo "$dump" | sed -n '/Export Tables/,/PE File Base/p;/DLL Name/p'; exit 1; }

echo "$dump" | grep -Eq '^Name[[:space:]]+[0-9a-f]+ zk Sondrel b1\.dll$' || fail "export table name is not 'zk Sondrel b1.dll'"
echo "$dump" | grep -Eq '^Ordinal Base[[:space:]]+1$' || fail "ordinal base is not 1"
exports=$(echo "$dump" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^\s+\[' | tr -s ' \t' ' ' | sed 's/^ //')
expected=$(printf '[ 0] CreateMachine\n[ 1] GetInfo')
[ "$exports" = "$expected" ] || fail "exports are '$exports'"
count=$(echo "$dump" | sed -n "/^Number in:/,/^Table Addresses/s/^[[:space:]]*Export Address Table[[:space:]]*\([0-9a-f]*\)$/\1/p")
[ "$count" = "00000002" ] || fail "export address table holds $count entries"

imports=$(echo "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort | tr '\n' ' ')
[ "$imports" = "KERNEL32.dll USER32.dll msvcrt.dll " ] || fail "imports are '$imports'"
echo "exports: CreateMachine @1, GetInfo @2; imports: $imports"
echo "1 passed, 0 failed"

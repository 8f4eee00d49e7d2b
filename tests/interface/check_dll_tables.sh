#!/bin/sh
# The product's export and import tables, read as the host's loader reads
# them: exactly the two undecorated exports at ordinals 1 and 2 under the
# library's own name, and nothing imported that a minimal Windows emulation
# lacks (the list beside this script): an import outside it resolves to a
# stub there that crashes the host when it is called.
set -eu
dll=$1
allowed=$(dirname "$0")/minimal_win32_imports.txt
dump=$(i686-w64-mingw32-objdump -p "$dll")
fail() { echo "FAIL: $*"; echo "$dump" | sed -n '/Export Tables/,/PE File Base/p;/DLL Name/p'; exit 1; }

echo "$dump" | grep -Eq '^Name[[:space:]]+[0-9a-f]+ zk Sondrel b1\.dll$' || fail "export table name is not 'zk Sondrel b1.dll'"
echo "$dump" | grep -Eq '^Ordinal Base[[:space:]]+1$' || fail "ordinal base is not 1"
exports=$(echo "$dump" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^\s+\[' | tr -s ' \t' ' ' | sed 's/^ //')
expected=$(printf '[ 0] CreateMachine\n[ 1] GetInfo')
[ "$exports" = "$expected" ] || fail "exports are '$exports'"
count=$(echo "$dump" | sed -n "/^Number in:/,/^Table Addresses/s/^[[:space:]]*Export Address Table[[:space:]]*\([0-9a-f]*\)$/\1/p")
[ "$count" = "00000002" ] || fail "export address table holds $count entries"

# Every imported function as DLL!name, the DLL's name in lower case and any
# stdcall decoration dropped, as the list writes them.
imported=$(echo "$dump" | awk '/DLL Name:/ { dll = tolower($3) } /^\t[ 0-9a-f]+[ \t]+[0-9]+[ \t]+[A-Za-z_?@]/ { print dll "!" $NF }' |
  sed 's/@[0-9]*$//' | sort -u)
[ -n "$imported" ] || fail "no imports found"
outside=$(echo "$imported" | grep -vxF -f "$allowed" || true)
[ -z "$outside" ] || fail "imports outside the minimal emulations' list: $(echo "$outside" | tr '\n' ' ')"
echo "exports: CreateMachine @1, GetInfo @2; imports: $(echo "$imported" | tr '\n' ' ')"
echo "1 passed, 0 failed"

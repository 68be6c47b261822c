#!/usr/bin/env bash
# The Windows programs as shipped: 32-bit PE images that import nothing but Windows' own DLLs;
# the updater itself a large-address-aware GUI program with its manifest (asInvoker), its
# version information and its base relocations (ASLR). Its size bound is kept by the build.
#   check_windows_images.sh <objdump> <updater.exe> [other.exe ...]
set -u
objdump=$1 updater=$2
shift 2
system_dlls='^(ADVAPI32|GDI32|KERNEL32|msvcrt|SHELL32|USER32|WININET|CRYPT32|WS2_32|SHLWAPI|OLE32)\.(dll|DLL)$'
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for image in "$updater" "$@"; do
  headers=$("$objdump" -p "$image") || { fail "$image: not readable"; continue; }
  grep -q 'file format pei-i386' <<<"$headers" || fail "$image: not a 32-bit PE image"
  while read -r dll; do
    [[ $dll =~ $system_dlls ]] || fail "$image imports $dll"
  done < <(sed -n 's/^\s*DLL Name: //p' <<<"$headers")
done

headers=$("$objdump" -p "$updater")
# The loader looks for an imported DLL in the program's folder first unless it is on Windows'
# list of known DLLs; the updater imports only DLLs on that list (README, "Windows' own files").
while read -r dll; do
  [[ $dll =~ ^(ADVAPI32|GDI32|KERNEL32|msvcrt|SHELL32|USER32)\.(dll|DLL)$ ]] ||
    fail "the updater imports $dll, which is not a known DLL everywhere"
done < <(sed -n 's/^\s*DLL Name: //p' <<<"$headers")
grep -Eq '^Subsystem\s+0+2\s' <<<"$headers" || fail "the updater is not a GUI-subsystem program"
grep -q 'large address aware' <<<"$headers" || fail "the updater is not large-address-aware"
# Dropping the relocations would save bytes and lose address space layout randomisation.
grep -Eq '^\s+DYNAMIC_BASE$' <<<"$headers" || fail "the updater is not marked for ASLR (DYNAMIC_BASE)"
grep -Eq '^Entry 5 [0-9a-f]+ 0*[1-9a-f][0-9a-f]* Base Relocation Directory' <<<"$headers" ||
  fail "the updater has no base relocations"
# The resource directory's types: 0x10 is RT_VERSION, 0x18 RT_MANIFEST.
resource_types=$(sed -n '/The .rsrc Resource Directory section/,$p' <<<"$headers" | grep -E '^0[0-9a-f]{2}   Entry: ID:')
grep -q 'ID: 0x000010,' <<<"$resource_types" || fail "the updater has no version information"
grep -q 'ID: 0x000018,' <<<"$resource_types" || fail "the updater has no manifest"
grep -aq '<requestedExecutionLevel level="asInvoker" uiAccess="false"/>' "$updater" ||
  fail "the updater's manifest does not ask for asInvoker without uiAccess"
version_texts=$(strings -el "$updater")
for key in FileDescription ProductName FileVersion CompanyName LegalCopyright; do
  # Each key is followed by its value, which must not be empty.
  grep -A1 -x "$key" <<<"$version_texts" | sed -n 2p | grep -q . || fail "the updater's version information lacks $key"
done
grep -A1 -x FileVersion <<<"$version_texts" | sed -n 2p | grep -Eqx '[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+' ||
  fail "the updater's FileVersion is not four numbers"

echo "$((failures == 0 ? 1 : 0)) passed, $failures failed"
[ "$failures" -eq 0 ]

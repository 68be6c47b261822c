#!/usr/bin/env bash
# The Linux updater as a publisher ships it: stripped, and needing at run time nothing beyond
# libcurl, libcrypto and the C and C++ runtimes (the boxes come from zenity or xmessage, which
# it looks for when it runs).
#   check_linux_image.sh <stripped updater>
set -u
updater=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

readelf -h "$updater" 2>/dev/null | grep -Eq 'Type:\s+(EXEC|DYN)' || fail "$updater is not an ELF program"
readelf -S "$updater" | grep -q '\.symtab' && fail "$updater is not stripped"
allowed='^(libcurl\.so\.4|libcrypto\.so\.3|libstdc\+\+\.so\.6|libm\.so\.6|libgcc_s\.so\.1|libc\.so\.6)$'
needed=$(readelf -d "$updater" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || fail "$updater needs no library at all: not the dynamic build"
while read -r library; do
  [[ $library =~ $allowed ]] || fail "$updater needs $library"
done <<<"$needed"
echo "$(basename "$updater") stripped: $(stat -c %s "$updater") bytes; needs: $(tr '\n' ' ' <<<"$needed")"

echo "$((failures == 0 ? 1 : 0)) passed, $failures failed"
[ "$failures" -eq 0 ]

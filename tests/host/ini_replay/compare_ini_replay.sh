#!/usr/bin/env bash
# Random job files written once by the native ini_replay and read by two readers that must
# agree on every value of every job key:
#   hosts: the POSIX host natively and the Win32 host under Wine;
#   tool:  `tolvan_sj_job read` and what the POSIX host's values make it print.
# Usage: compare_ini_replay.sh hosts <native ini_replay> <count> <seed> <wine runner> <ini_replay.exe>
#        compare_ini_replay.sh tool <native ini_replay> <count> <seed> <tolvan_sj_job>
set -u
what=$1 native=$2 count=$3 seed=$4
if [ ! -x "$native" ]; then
    echo "no native build at $native: build it first (scripts/test does)"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$native" write "$work/files" "$count" "$seed" || exit 1
case $what in
hosts)
    runner=$5 windows=$6
    "$native" read "$work/files" "$count" >"$work/first.txt" || exit 1
    "$runner" "$windows" read "Z:${work//\//\\}\\files" "$count" | tr -d '\r' >"$work/second.txt"
    values=$(grep -vc '^== ' "$work/first.txt")
    echo "$count files, $values values, $(grep -c ' <absent>$' "$work/first.txt") of them absent"
    # One value per key of the job file, as ini_replay reads them: its list of keys, counted
    # from its source so that a key added there is not a failure here.
    keys=$(sed -n '/kJobKeys\[\] = {/,/};/p' "$(dirname "$0")/ini_replay.cpp" | grep -o '"[a-z0-9_]*"' | wc -l)
    if [ "$values" -ne $((count * keys)) ]; then echo "FAIL: expected $((count * keys)) values"; exit 1; fi
    readers="the POSIX host (<) and the Win32 host under Wine (>)" ;;
tool)
    tool=$5
    "$native" tool-view "$work/files" "$count" >"$work/first.txt" || exit 1
    for ((i = 0; i < count; i++)); do
        echo "== replay$i.ini"
        "$tool" read "$work/files/replay$i.ini" 2>/dev/null
    done >"$work/second.txt"
    echo "$count files, $(grep -c '^== ' "$work/second.txt") read by the tool"
    readers="the POSIX host's values (<) and tolvan_sj_job read (>)" ;;
*)
    echo "unknown comparison: $what"; exit 2 ;;
esac
if cmp -s "$work/first.txt" "$work/second.txt"; then
    echo "ok   $readers give the same values"
    exit 0
fi
echo "FAIL: $readers differ:"
diff -a "$work/first.txt" "$work/second.txt" | head -20
line=$(diff -a "$work/first.txt" "$work/second.txt" | grep -m1 -o '^[0-9]*')
file=$(head -n "$line" "$work/first.txt" | grep -a '^== ' | tail -1 | cut -c4-)
echo "the first difference is in $file (seed $seed):"
od -c "$work/files/$file" | head -40
exit 1

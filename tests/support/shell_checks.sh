# Sourced by the shell tests: a scratch folder of the test's own ($work, removed at the end)
# and check, which prints one line a check and counts the failures in $failures.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() { # <description> <condition...>
    local what=$1; shift
    if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}

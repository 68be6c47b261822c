#!/usr/bin/env bash
# Every option that the tool's parser takes is named in the help of its command: the options
# are read from the parser's own source (each `name = "--x"` of an option table and each
# `strcmp(argv[..], "--x")`), the help from the program.
# Usage: help_covers_options.sh <tolvan_sj_job.c> <runner or ""> <tolvan_sj_job>
set -u
source=$1 runner=$2 cli=$3
failures=0

help=$(${runner:+"$runner"} "$cli" --help) || { echo "FAIL --help exits non-zero"; exit 1; }
# The help of one command: from its usage line up to the next command's.
command_help() {
    awk -v c="  tolvan_sj_job $1 " 'index($0, c) == 1 { on = 1; print; next }
        /^  tolvan_sj_job / { on = 0 } on' <<<"$help"
}

commands=$(sed -n 's/^static int command_\([a-z_]*\)(.*/\1/p' "$source" | sort -u)
[ -n "$commands" ] || { echo "FAIL no command functions found in $source"; exit 1; }
for command in $commands; do
    options=$(awk -v f="static int command_$command(" 'index($0, f) == 1 { on = 1 }
        on && /^}/ { on = 0 } on' "$source" |
        grep -oE '(name = |strcmp\(argv\[[^]]*\], )"--[a-z0-9-]+"' | grep -oE -- "--[a-z0-9-]+" | sort -u)
    text=$(command_help "$command")
    [ -n "$text" ] || { echo "FAIL no help for the command $command"; failures=$((failures + 1)); continue; }
    for option in $options; do
        if grep -qE -- "(^|[[ ])$option( |\]|$)" <<<"$text"; then
            echo "ok   $command $option"
        else
            echo "FAIL the help of $command does not name $option"
            failures=$((failures + 1))
        fi
    done
done
echo "$failures failed"
[ "$failures" -eq 0 ]

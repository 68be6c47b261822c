#!/usr/bin/env bash
# Drives tolvan_sj_job end to end: write, then the exact bytes on disk, read back, refused
# usage and refused jobs, start, and status from hand-written logs.
# Usage: test_job_writer.sh <posix|win32> <runner or ""> <tolvan_sj_job> <stub> <refused jobs table>
#                           <build paths table>
# The runner (scripts/wine-run for the Windows build) runs the Windows program under Wine.
set -u
platform=$1 runner=$2 cli=$3 stub=$4 refused_jobs=$5 build_paths=$6

source "$(dirname "$0")/../tests/support/shell_checks.sh"

# A folder as the program under test names it: Wine sees the Linux root as drive Z:.
native_path() {
    if [ "$platform" = win32 ]; then printf 'Z:%s' "${1//\//\\}"; else printf '%s' "$1"; fi
}
job() { ${runner:+"$runner"} "$cli" "$@"; }

# --- A known job, byte for byte. The hex below was worked out apart from the writer.
gbk_show=$'\xB2\xE2\xCA\xD4 2.0'   # "测试 2.0" in GBK, to show that bytes pass unchanged
url='http://127.0.0.1:8080/get?file=demo&v=2'
page='https://example.com/manual update?x=1'
sha=00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00AB
mkdir "$work/full"
job write "$(native_path "$work/full")" --url "$url" --name demo --show "$gbk_show" \
    --fail-page "$page" --sha256 "$sha" 2>"$work/err"
check "write of a full job succeeds" test $? -eq 0
printf '%s\r\n' \
    '[67656E6572616C]' \
    '736974655F325F646F776E=687474703A2F2F3132372E302E302E313A383038302F6765743F66696C653D64656D6F26763D32' \
    '6E616D655F325F77726974655F6E6F657874=64656D6F' \
    '6E616D655F325F73686F77=B2E2CAD420322E30' \
    '706167655F325F6F70656E5F7768656E5F6661696C=68747470733A2F2F6578616D706C652E636F6D2F6D616E75616C207570646174653F783D31' \
    '7368613235365F325F766572696679=30306666303066663030666630306666303066663030666630306666303066663030666630306666303066663030666630306666303066663030666630304142' \
    >"$work/expected.ini"
check "job file holds exactly the expected bytes, CR LF line ends" \
    cmp "$work/expected.ini" "$work/full/tolvan_sj.ini"

job read "$(native_path "$work/full/tolvan_sj.ini")" >"$work/out" 2>"$work/err"
check "read of the job succeeds" test $? -eq 0
printf '%s\n' "site_2_down=$url" 'name_2_write_noext=demo' "name_2_show=$gbk_show" \
    "page_2_open_when_fail=$page" "sha256_2_verify=$sha" 'sig_2_verify (absent)' 'wait_2_healthy (absent)' \
    'feed_2_check (absent)' 'version_2_compare (absent)' 'mode_2_quiet (absent)' \
    'show_2_progress (absent)' >"$work/expected.out"
check "read gives back every value as written" cmp "$work/expected.out" "$work/out"

# --- Optional keys left out: the two texts are written empty, the SHA-256 key not at all.
mkdir "$work/least"
job write "$(native_path "$work/least")/" --url http://u --name n 2>"$work/err"
check "write with a trailing separator on the folder succeeds" test $? -eq 0
printf '%s\r\n' '[67656E6572616C]' '736974655F325F646F776E=687474703A2F2F75' \
    '6E616D655F325F77726974655F6E6F657874=6E' '6E616D655F325F73686F77=' \
    '706167655F325F6F70656E5F7768656E5F6661696C=' >"$work/expected.ini"
check "least job: empty optional texts, no SHA-256 key" \
    cmp "$work/expected.ini" "$work/least/tolvan_sj.ini"
job read "$(native_path "$work/least/tolvan_sj.ini")" >"$work/out" 2>/dev/null
check "read reports the absent SHA-256 key" grep -qx 'sha256_2_verify (absent)' "$work/out"
check "read shows an empty value as empty" grep -qx 'name_2_show=' "$work/out"

# --- Reading follows the updater's lookup: names in any case, the first "general" section,
# blanks around names and values, an odd trailing digit dropped, a zero byte ending the text.
printf '%s\r\n' '[6F74686572]' '736974655F325F646F776E=41' \
    '[67656e6572616c]' '  736974655f325f646f776e = 64656d6f  ' \
    '6E616D655F325F77726974655F6E6F657874=41424' '6E616D655F325F73686F77=410042' \
    '706167655F325F6F70656E5F7768656E5F6661696C=4G' \
    '[67656E6572616C]' '7368613235365F325F766572696679=41' >"$work/hand.ini"
job read "$(native_path "$work/hand.ini")" >"$work/out" 2>/dev/null
printf '%s\n' 'site_2_down=demo' 'name_2_write_noext=AB' 'name_2_show=A' \
    'page_2_open_when_fail (not hex: 4G)' 'sha256_2_verify (absent)' 'sig_2_verify (absent)' \
    'wait_2_healthy (absent)' 'feed_2_check (absent)' 'version_2_compare (absent)' \
    'mode_2_quiet (absent)' 'show_2_progress (absent)' >"$work/expected.out"
check "read of a hand-written file decodes as the updater would" cmp "$work/expected.out" "$work/out"

# --- The flags take no value, each once, and are written as "1" after every other key.
mkdir "$work/flags"
job write "$(native_path "$work/flags")" --url http://u --progress --name n --quiet 2>"$work/err"
check "write with --quiet and --progress succeeds" test $? -eq 0
job read "$(native_path "$work/flags/tolvan_sj.ini")" >"$work/out" 2>/dev/null
check "read gives back the quiet key" grep -qx "mode_2_quiet=1" "$work/out"
check "read gives back the progress key" grep -qx "show_2_progress=1" "$work/out"
check "read gives back the name after a flag" grep -qx "name_2_write_noext=n" "$work/out"
job write "$(native_path "$work/flags")" --url http://u --name n --quiet --quiet >/dev/null 2>&1
check "a flag given twice is a usage error" test $? -eq 2

# --- A signature: its bytes as lower-case digits, those digits in hex form like every value.
# Zero bytes at both ends and inside, which a text would end at.
{ printf '\0\0\377'; head -c 250 /dev/urandom; printf '\0\200\0'; } >"$work/build.sig"
sig_digits=$(od -An -v -tx1 "$work/build.sig" | tr -d ' \n')
sig_value=$(printf '%s' "$sig_digits" | od -An -v -tx1 | tr -d ' \n' | tr a-f A-F)
mkdir "$work/signed"
job write "$(native_path "$work/signed")" --url http://u --name n \
    --signature-file "$(native_path "$work/build.sig")" 2>"$work/err"
check "write with a signature file succeeds" test $? -eq 0
printf '%s\r\n' '[67656E6572616C]' '736974655F325F646F776E=687474703A2F2F75' \
    '6E616D655F325F77726974655F6E6F657874=6E' '6E616D655F325F73686F77=' \
    '706167655F325F6F70656E5F7768656E5F6661696C=' "7369675F325F766572696679=$sig_value" \
    >"$work/expected.ini"
check "signed job: the signature's digits in hex form, last" \
    cmp "$work/expected.ini" "$work/signed/tolvan_sj.ini"
job read "$(native_path "$work/signed/tolvan_sj.ini")" >"$work/out" 2>/dev/null
check "read gives back the signature's digits" grep -qx "sig_2_verify=$sig_digits" "$work/out"
for size in 0 255 512 513; do head -c $size /dev/urandom >"$work/sig$size"; done
job write "$(native_path "$work/signed")" --url http://u --name n \
    --signature-file "$(native_path "$work/sig512")" 2>"$work/err"
check "a 4096-bit key's signature of 512 bytes is taken" test $? -eq 0

# --- The seconds the new build has to confirm its start: decimal digits, 1 to 120.
mkdir "$work/healthy"
job write "$(native_path "$work/healthy")" --url http://u --name n --healthy-seconds 120 2>"$work/err"
check "write with --healthy-seconds succeeds" test $? -eq 0
printf '%s\r\n' '[67656E6572616C]' '736974655F325F646F776E=687474703A2F2F75' \
    '6E616D655F325F77726974655F6E6F657874=6E' '6E616D655F325F73686F77=' \
    '706167655F325F6F70656E5F7768656E5F6661696C=' '776169745F325F6865616C746879=313230' \
    >"$work/expected.ini"
check "healthy job: the seconds as decimal digits in hex form, last" \
    cmp "$work/expected.ini" "$work/healthy/tolvan_sj.ini"
job read "$(native_path "$work/healthy/tolvan_sj.ini")" >"$work/out" 2>/dev/null
check "read gives back the seconds" grep -qx "wait_2_healthy=120" "$work/out"
for seconds in 0 121 1000 -1 5s x ''; do
    job write "$(native_path "$work/healthy")" --url http://u --name n --healthy-seconds "$seconds" \
        >/dev/null 2>"$work/err"
    check "--healthy-seconds '$seconds' is refused" test $? -eq 3
    check "its refusal names the option" grep -q -- "--healthy-seconds" "$work/err"
done

printf '\357\273\277[67656E6572616C]\r\n736974655F325F646F776E=75\r\n' >"$work/bom.ini"
job read "$(native_path "$work/bom.ini")" >"$work/out" 2>/dev/null
check "read skips a UTF-8 byte-order mark, as Windows does" grep -qx "site_2_down=u" "$work/out"

job read "$(native_path "$work/no such file.ini")" >/dev/null 2>"$work/err"
check "read of a missing file fails with a message" test $? -eq 1 -a -s "$work/err"

# --- Refused usage: exit code 2, a message, and no job file left behind.
mkdir "$work/refused"
folder=$(native_path "$work/refused")
while IFS='|' read -r what args; do
    eval "set -- $args"
    job "$@" >/dev/null 2>"$work/err"
    rc=$?
    check "refused ($what): exit 2 with a message, nothing written" \
        test $rc -eq 2 -a -s "$work/err" -a ! -e "$work/refused/tolvan_sj.ini"
done <<EOF
no command|
unknown command|frobnicate
write without folder|write --url u --name n
write without --url|write "$folder" --name n
write with empty --url|write "$folder" --url "" --name n
write without --name|write "$folder" --url u
feed without --version|write "$folder" --feed http://h/app.feed --name n
unknown option|write "$folder" --url u --name n --colour red
option without value|write "$folder" --url u --name
option given twice|write "$folder" --url u --url v --name n
read without file|read
empty signature file|write "$folder" --url http://u --name n --signature-file "$(native_path "$work/sig0")"
signature of 255 bytes|write "$folder" --url http://u --name n --signature-file "$(native_path "$work/sig255")"
signature of 513 bytes|write "$folder" --url http://u --name n --signature-file "$(native_path "$work/sig513")"
signature file given twice|write "$folder" --url http://u --name n --signature-file "$(native_path "$work/sig512")" --signature-file "$(native_path "$work/sig512")"
status without name|status
EOF

# --- Jobs the updater would refuse or misread: the table that the header's test reads too.
# The tool answers each with exit 3 and one line that names the option; the others it writes.
while IFS='|' read -r result url name page sha256; do
    case $result in '#'* | '') continue ;; esac
    args=(write "$folder" --url "$(printf '%b' "$url")" --name "$(printf '%b' "$name")")
    [ -n "$page" ] && args+=(--fail-page "$(printf '%b' "$page")")
    [ -n "$sha256" ] && args+=(--sha256 "$sha256")
    job "${args[@]}" >/dev/null 2>"$work/err"
    rc=$?
    if [ "$result" = OK ]; then
        check "written: $url $name $page" test $rc -eq 0 -a -e "$work/refused/tolvan_sj.ini"
        rm -f "$work/refused/tolvan_sj.ini"
    else
        case $result in
            NAME_HAS_EXE | BAD_NAME) option=--name ;; BAD_URL) option=--url ;;
            BAD_FAIL_PAGE) option=--fail-page ;; *) option=--sha256 ;;
        esac
        check "refused ($result: $url $name $page $sha256): exit 3, one line naming $option" \
            test $rc -eq 3 -a "$(wc -l <"$work/err")" -eq 1 -a ! -e "$work/refused/tolvan_sj.ini"
        check "refused ($result) names $option" grep -q -- "$option" "$work/err"
    fi
done <"$refused_jobs"

job write "$(native_path "$work/missing folder")" --url http://u --name n >/dev/null 2>"$work/err"
check "write into a missing folder fails with a message" test $? -eq 1 -a -s "$work/err"
job write "$folder" --url http://u --name n --signature-file "$(native_path "$work/no such.sig")" \
    >/dev/null 2>"$work/err"
check "write with a missing signature file fails with a message, nothing written" \
    test $? -eq 1 -a -s "$work/err" -a ! -e "$work/refused/tolvan_sj.ini"

job --help >"$work/out" 2>&1
check "--help succeeds" test $? -eq 0
check "--help says texts are written in the caller's code page" grep -q "code page" "$work/out"

# --- start: the updater runs from its own folder, found through a path with a blank.
updater_dir="$work/up dater"
mkdir "$updater_dir"
if [ "$platform" = win32 ]; then cp "$stub" "$updater_dir/tolvan_sj.exe"; else cp "$stub" "$updater_dir/tolvan_sj"; fi
(cd "$work" && job start "$(native_path "$updater_dir")" 2>"$work/err")
check "start succeeds" test $? -eq 0
for _ in $(seq 200); do [ -e "$updater_dir/stub.log" ] && break; sleep 0.05; done
printf '%s\n' "$(native_path "$updater_dir")" >"$work/expected.out"
check "start runs the updater in its own folder" cmp "$work/expected.out" "$updater_dir/stub.log"

mkdir "$work/empty"
job start "$(native_path "$work/empty")" >/dev/null 2>"$work/err"
check "start without an updater fails with a message" test $? -eq 1 -a -s "$work/err"

# --- status: the last run's result and lines, from logs written here by hand where the
# updater keeps them (the prefix's application-data folder under Wine).
if [ "$platform" = win32 ]; then
    staging=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Roaming | grep -v /Public/ | head -n 1)/tolvan
    status() { job status "$@"; }
else
    staging=$work/data/tolvan
    status() { XDG_DATA_HOME=$work/data job status "$@"; }
fi
mkdir -p "$staging"
name=tsjstatus$$
trap 'rm -rf "$work" "$staging/$name".log' EXIT
printf '%s\r\n' 'cut tail of an older line' '2025-03-01 10:00:00 start job tolvan_sj.ini' \
    '2025-03-01 10:00:02 result hash_mismatch' '2025-03-02 11:00:00 start job tolvan_sj.ini' \
    '2025-03-02 11:00:05 replace moved' '2025-03-02 11:00:05 result updated' >"$staging/$name.log"
status "$name" >"$work/out" 2>"$work/err"
check "status after an update exits 0" test $? -eq 0
printf '%s\n' updated '2025-03-02 11:00:00 start job tolvan_sj.ini' '2025-03-02 11:00:05 replace moved' \
    '2025-03-02 11:00:05 result updated' >"$work/expected.out"
check "status prints the result, then the last run's lines with LF ends" cmp "$work/expected.out" "$work/out"

printf '%s\n' '2025-03-03 09:00:00 start job tolvan_sj.ini' '2025-03-03 09:00:01 fetch http 404' \
    '2025-03-03 09:00:01 result download_failed' >>"$staging/$name.log"
status "$name" >"$work/out" 2>"$work/err"
check "status after a failed run exits 1" test $? -eq 1
check "status names the failure first" test "$(head -n 1 "$work/out")" = download_failed
check "status shows the failed run's cause" grep -qx '2025-03-03 09:00:01 fetch http 404' "$work/out"

printf '%s\n' '2025-03-04 09:00:00 start job tolvan_sj.ini' >>"$staging/$name.log"
status "$name" >"$work/out" 2>"$work/err"
check "status of a run without its result exits 1 and says so" test $? -eq 1 -a -s "$work/err"
check "status of a run without its result names no earlier result" \
    test "$(cat "$work/out")" = '2025-03-04 09:00:00 start job tolvan_sj.ini'

rm -f "$staging/$name.log"
status "$name" >"$work/out" 2>"$work/err"
check "status without a log exits 1 with a message" test $? -eq 1 -a -s "$work/err" -a ! -s "$work/out"
status "$name.exe" >/dev/null 2>"$work/err"
check "status of a name given with .exe is refused" test $? -eq 3

# --- confirm: renames the waiting updater's ".wait" file of that name and folder to ".started",
# and does nothing when none waits. The key is worked out here as the updater forms it, with
# letter case folded on Windows only.
if [ "$platform" = win32 ]; then confirm() { job confirm "$@"; }; else
    confirm() { XDG_DATA_HOME=$work/data job confirm "$@"; }; fi
mkdir -p "$work/app"
app=$(native_path "$work/app")
key=$(python3 -c 'import sys
path = sys.argv[1] + "\\" + sys.argv[2] + ".exe"
h = 2166136261
for b in (path.lower() if sys.argv[3] == "win32" else path).encode():
    h = ((h ^ b) * 16777619) & 0xFFFFFFFF
print("%s-%08x" % (sys.argv[2], h))' "$app" "$name" "$platform")
confirm "$name" "$app" >"$work/out" 2>"$work/err"
check "confirm without a waiting updater exits 0" test $? -eq 0
check "confirm without a waiting updater makes nothing" test ! -e "$staging/$key.started"
: >"$staging/$key.wait"
confirm "$name" "$(native_path "$work")" >/dev/null 2>&1
check "confirm for another folder leaves the waiting file" test -e "$staging/$key.wait"
confirm "$name" "$app" >/dev/null 2>&1
check "confirm renames the waiting updater's file" test -e "$staging/$key.started" -a ! -e "$staging/$key.wait"
rm -f "$staging/$key.started"
: >"$staging/$key.wait"
(cd "$work/app" && confirm "$name") >/dev/null 2>&1
check "confirm without a folder takes the current one" test -e "$staging/$key.started"
rm -f "$staging/$key.started"
confirm "$name.exe" >/dev/null 2>&1
check "confirm of a name given with .exe is refused" test $? -eq 3

printf '%s\n' '2025-03-05 09:00:00 start job tolvan_sj.ini' '2025-03-05 09:00:01 feed version 2.0.3' \
    '2025-03-05 09:00:01 result up_to_date' >"$staging/$name.log"
status "$name" >"$work/out" 2>"$work/err"
check "status of a feed job without a newer build names up_to_date, exit 1" \
    test $? -eq 1 -a "$(head -n 1 "$work/out")" = up_to_date

# An update, then the quiet checks of the launches after it (a second updater that found the
# first still running among them), with a run of another folder's application between.
printf '%s\n' '2025-03-06 09:00:00 start tolvan_sj [0000000a]' '2025-03-06 09:00:01 result updated [0000000a]' \
    '2025-03-06 09:00:02 start tolvan_sj [0000000a]' '2025-03-06 09:00:02 result busy [0000000a]' \
    '2025-03-06 09:00:03 start tolvan_sj [000000bb]' '2025-03-06 09:00:03 result hash_mismatch [000000bb]' \
    '2025-03-07 09:00:00 start tolvan_sj [0000000a]' '2025-03-07 09:00:01 result feed_failed [0000000a]' \
    '2025-03-08 09:00:00 start tolvan_sj [0000000a]' '2025-03-08 09:00:01 result up_to_date [0000000a]' \
    >"$staging/$name.log"
status "$name" >"$work/out" 2>"$work/err"
printf '%s\n' up_to_date '2025-03-08 09:00:00 start tolvan_sj [0000000a]' \
    '2025-03-08 09:00:01 result up_to_date [0000000a]' 'last run that did more than check: updated' \
    '2025-03-06 09:00:00 start tolvan_sj [0000000a]' '2025-03-06 09:00:01 result updated [0000000a]' \
    >"$work/expected.out"
check "status after quiet checks shows the last run, then the folder's last that did more" \
    cmp "$work/expected.out" "$work/out"
status "$name" --runs 3 >"$work/out" 2>"$work/err"
printf '%s\n' up_to_date 'run: busy' '2025-03-06 09:00:02 start tolvan_sj [0000000a]' \
    '2025-03-06 09:00:02 result busy [0000000a]' 'run: feed_failed' '2025-03-07 09:00:00 start tolvan_sj [0000000a]' \
    '2025-03-07 09:00:01 result feed_failed [0000000a]' 'run: up_to_date' '2025-03-08 09:00:00 start tolvan_sj [0000000a]' \
    '2025-03-08 09:00:01 result up_to_date [0000000a]' >"$work/expected.out"
check "status --runs 3 prints the folder's last three runs, oldest first" cmp "$work/expected.out" "$work/out"
status "$name" --runs 50 >"$work/out" 2>"$work/err"
check "status --runs past the log's start prints every run of the folder" \
    test $? -eq 1 -a "$(grep -c '^run: ' "$work/out")" -eq 4
for bad in 0 -1 x 3x 10001; do
    status "$name" --runs "$bad" >/dev/null 2>"$work/err"
    check "status --runs $bad is a usage error" test $? -eq 2
done

# --- Feed jobs: the feed and the version in place of the download, refused as the header
# refuses them.
mkdir "$work/feed"
job write "$(native_path "$work/feed")" --feed https://h/app.feed --version 2.0.3 --name app 2>"$work/err"
check "write of a feed job succeeds" test $? -eq 0
printf '%s\r\n' '[67656E6572616C]' '666565645F325F636865636B=68747470733A2F2F682F6170702E66656564' \
    '76657273696F6E5F325F636F6D70617265=322E302E33' '6E616D655F325F77726974655F6E6F657874=617070' \
    '6E616D655F325F73686F77=' '706167655F325F6F70656E5F7768656E5F6661696C=' >"$work/expected.ini"
check "feed job: the feed and the version, no download address" cmp "$work/expected.ini" "$work/feed/tolvan_sj.ini"
job write "$(native_path "$work/feed")" --feed https://h/app.feed --version 2.0.3 --name app \
    --check-hours 8760 2>"$work/err"
check "a feed job's --check-hours is written as check_2_hours, last" \
    test "$(tail -n 1 "$work/feed/tolvan_sj.ini")" = "$(printf '636865636B5F325F686F757273=38373630\r')"
for bad in "--url http://h/x --feed http://h/f --version 2|--url" "--feed ftp://h/f --version 2|--feed" \
           "--feed http://h/f --version 2.x|--version" "--feed http://h/f --version 1.2.3.4.5|--version" \
           "--feed http://h/f --version 2 --check-hours 0|--check-hours" \
           "--feed http://h/f --version 2 --check-hours 8761|--check-hours" \
           "--feed http://h/f --version 2 --check-hours 2h|--check-hours" \
           "--url http://h/x --check-hours 2|--check-hours"; do
    rm -f "$work/feed/tolvan_sj.ini"
    # shellcheck disable=SC2086
    job write "$(native_path "$work/feed")" ${bad%|*} --name app >/dev/null 2>"$work/err"
    check "refused feed job ($bad): exit 3 naming the option, nothing written" \
        test $? -eq 3 -a ! -e "$work/feed/tolvan_sj.ini"
    check "refused feed job ($bad) names ${bad#*|}" grep -q -- "${bad#*|}" "$work/err"
done

# --- release: the feed's exact layout, its signature over every byte before its last line,
# and the keys and values it refuses. The Windows tool writes the same feeds byte for byte
# (tests/tools/release_same_feed.sh).
if [ "$platform" != win32 ]; then
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/key.pem" 2>/dev/null
    openssl pkey -in "$work/key.pem" -pubout -out "$work/public.pem"
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out "$work/small.pem" 2>/dev/null
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/ec.pem" 2>/dev/null
    printf 'the build' >"$work/build.exe"
    before=$(date +%s)
    job release --key "$work/key.pem" --build "$work/build.exe" --url https://h/app-2.0.4.exe \
        --version 2.0.4 --show 'App 2.0.4' --expires-days 7 --rollout 25 --out "$work/app.feed" 2>"$work/err"
    check "release writes a feed" test $? -eq 0
    published=$(sed -n 's/^published=//p' "$work/app.feed")
    sig=$(openssl dgst -sha256 -sign "$work/key.pem" "$work/build.exe" | od -An -v -tx1 | tr -d ' \n')
    printf '%s\n' 'tolvan_sj feed 1' version=2.0.4 url=https://h/app-2.0.4.exe size=9 \
        "sha256=$(sha256sum "$work/build.exe" | cut -d' ' -f1)" "signature=$sig" 'show=App 2.0.4' \
        "published=$published" "expires=$((published + 7 * 86400))" rollout=25 >"$work/feed.expected"
    head -n 10 "$work/app.feed" >"$work/feed.signed"
    check "the feed's lines, in their order" cmp "$work/feed.expected" "$work/feed.signed"
    check "published now" test "$published" -ge "$before" -a "$published" -le "$(date +%s)"
    sed -n 's/^feed_signature=//p' "$work/app.feed" | xxd -r -p >"$work/feed.sig"
    check "the last line is the only other one" test "$(wc -l <"$work/app.feed")" -eq 11
    check "the last line signs every byte before it" \
        openssl dgst -sha256 -verify "$work/public.pem" -signature "$work/feed.sig" "$work/feed.signed"
    job release --key "$work/key.pem" --build "$work/build.exe" --url http://h/b --version 1 \
        --expires-days 0 --out "$work/withdrawn.feed" 2>/dev/null
    check "--expires-days 0 expires the feed when it is published" \
        test "$(sed -n 's/^expires=//p' "$work/withdrawn.feed")" = "$(sed -n 's/^published=//p' "$work/withdrawn.feed")"
    check "no --rollout, no rollout line" test -z "$(grep '^rollout=' "$work/withdrawn.feed")"
    for bad in "small.pem|--version 1|--key" "ec.pem|--version 1|--key" "key.pem|--version 1.x|--version" \
               "key.pem|--version 1.2.3.4.5|--version"; do
        IFS='|' read -r key version option <<<"$bad"
        rm -f "$work/bad.feed"
        # shellcheck disable=SC2086
        job release --key "$work/$key" --build "$work/build.exe" --url http://h/b $version \
            --out "$work/bad.feed" >/dev/null 2>"$work/err"
        check "release refuses $bad: exit 3 naming $option, no feed" \
            test $? -eq 3 -a ! -e "$work/bad.feed"
        check "release refusing $bad names $option" grep -q -- "$option" "$work/err"
    done
    job release --key "$work/key.pem" --build "$work/build.exe" --url http://h/b --version 1 \
        --show "$(printf 'two\nlines')" --out "$work/bad.feed" >/dev/null 2>"$work/err"
    check "release refuses a --show of two lines with exit 2" test $? -eq 2 -a ! -e "$work/bad.feed"
    job release --key k --build b --url http://h/b --version 1 >/dev/null 2>"$work/err"
    check "release without --out is a usage error" test $? -eq 2 -a -s "$work/err"
    for bad in "--rollout 101" "--rollout x" "--expires-days -1"; do
        job release --key "$work/key.pem" --build "$work/build.exe" --url http://h/b --version 1 $bad \
            --out "$work/bad.feed" >/dev/null 2>"$work/err"
        check "release refuses $bad with exit 2" test $? -eq 2 -a ! -e "$work/bad.feed"
    done
    SOURCE_DATE_EPOCH=$(($(date +%s) + 2 * 86400)) job release --key "$work/key.pem" \
        --build "$work/build.exe" --url http://h/b --version 1 --out "$work/bad.feed" >/dev/null 2>"$work/err"
    check "release refuses a date two days ahead: exit 3, no feed" test $? -eq 3 -a ! -e "$work/bad.feed"
    check "release refusing a date ahead names SOURCE_DATE_EPOCH" grep -q SOURCE_DATE_EPOCH "$work/err"
    # What every updater would refuse is not written: past the feed's bound, through either text.
    long=$(head -c 70000 /dev/zero | tr '\0' x)
    for bad in "--show $long --url http://h/b" "--url http://h/$long"; do
        # shellcheck disable=SC2086
        job release --key "$work/key.pem" --build "$work/build.exe" --version 1 $bad \
            --out "$work/bad.feed" >/dev/null 2>"$work/err"
        check "release refuses a feed past 64 KiB (${bad%% *}): exit 3 naming the bound" \
            test $? -eq 3 -a ! -e "$work/bad.feed"
        check "release refusing a long ${bad%% *} names the bound" grep -q "65536" "$work/err"
    done
    job release --key "$work/key.pem" --build "$work/build.exe" --url ftp://h/b --version 1 \
        --out "$work/bad.feed" >/dev/null 2>"$work/err"
    check "release refuses an address that is not http or https" test $? -eq 3 -a ! -e "$work/bad.feed"

    # --- release --folder: a build of several files, each at the base address and its path.
    mkdir -p "$work/set/lib/Plug ins" "$work/set/data"
    printf 'the program' >"$work/set/app.exe"
    printf 'core' >"$work/set/lib/core.dll"
    printf 'plug' >"$work/set/lib/Plug ins/a#1.dll"
    : >"$work/set/data/empty.cfg"
    printf 'line one\nline two\n' >"$work/notes.txt"
    SOURCE_DATE_EPOCH=1798000000 job release --key "$work/key.pem" --folder "$work/set" \
        --base-url https://cdn.example.test/app/2.1 --version 2.1 --show 'App 2.1' \
        --notes "$work/notes.txt" --rollout 50 --out "$work/set.feed" 2>"$work/err"
    check "release --folder writes a feed" test $? -eq 0
    digest() { sha256sum "$work/set/$1" | cut -d' ' -f1; }
    printf '%s\n' 'tolvan_sj feed 1' version=2.1 base_url=https://cdn.example.test/app/2.1/ \
        "file=11 $(digest app.exe) app.exe" "file=0 $(digest data/empty.cfg) data/empty.cfg" \
        "file=4 $(digest 'lib/Plug ins/a#1.dll') lib/Plug ins/a#1.dll" \
        "file=4 $(digest lib/core.dll) lib/core.dll" 'show=App 2.1' published=1798000000 \
        expires=$((1798000000 + 30 * 86400)) rollout=50 'notes=line one\nline two' >"$work/set.expected"
    head -n -1 "$work/set.feed" >"$work/set.signed"
    check "the set's feed: base address, one line a file sorted by path, no one file's lines" \
        cmp "$work/set.expected" "$work/set.signed"
    sed -n 's/^feed_signature=//p' "$work/set.feed" | xxd -r -p >"$work/set.sig"
    check "the set's feed is signed over every byte before its last line" \
        openssl dgst -sha256 -verify "$work/public.pem" -signature "$work/set.sig" "$work/set.signed"
    SOURCE_DATE_EPOCH=1798000000 job release --key "$work/key.pem" --folder "$work/set/" \
        --base-url https://cdn.example.test/app/2.1/ --version 2.1 --show 'App 2.1' \
        --notes "$work/notes.txt" --rollout 50 --out "$work/again.feed" 2>"$work/err"
    check "the same folder released again is the same feed byte for byte" \
        cmp "$work/set.feed" "$work/again.feed"

    # The path rule's shared table: each path that a folder can hold, alone in a folder.
    n=0
    while IFS='|' read -r verdict path; do
        case $verdict in '#'* | '') continue ;; esac
        path=$(printf '%b' "$path")
        case "/$path/" in *//* | */./* | */../*) continue ;; esac
        n=$((n + 1))
        rm -rf "$work/one" "$work/one.feed"
        mkdir -p "$work/one/$(dirname -- "$path")"
        printf 'x' >"$work/one/$path"
        job release --key "$work/key.pem" --folder "$work/one" --base-url http://h/ --version 1 \
            --out "$work/one.feed" >/dev/null 2>"$work/err"
        rc=$?
        if [ "$verdict" = OK ]; then
            check "release --folder takes the path '$path'" \
                grep -qxF "file=1 $(sha256sum "$work/one/$path" | cut -d' ' -f1) $path" "$work/one.feed"
        else
            check "release --folder refuses the path '$path': exit 3, no feed" \
                test $rc -eq 3 -a ! -e "$work/one.feed"
            check "release --folder refusing '$path' names it" grep -qF -- "$path:" "$work/err"
        fi
    done <"$build_paths"
    check "the table's paths that a folder can hold were tried" test "$n" -gt 50

    # What the updater would refuse of the set as a whole, or could not trust the folder for.
    refuse_folder() { # <what> <text the message holds> [more options]
        local what=$1 text=$2
        shift 2
        rm -f "$work/bad.feed"
        job release --key "$work/key.pem" --folder "$work/bad" --base-url http://h/ --version 1 \
            --out "$work/bad.feed" "$@" >/dev/null 2>"$work/err"
        check "release --folder refuses $what: exit 3, one line, no feed" \
            test $? -eq 3 -a ! -e "$work/bad.feed" -a "$(wc -l <"$work/err")" -eq 1
        check "release --folder refusing $what names '$text'" grep -qF -- "$text" "$work/err"
    }
    rm -rf "$work/bad" && cp -r "$work/set" "$work/bad"
    ln -s /etc/passwd "$work/bad/lib/linked.dll"
    refuse_folder "a link to a file outside" "lib/linked.dll"
    rm "$work/bad/lib/linked.dll" && ln -s /etc "$work/bad/data/linked"
    refuse_folder "a link to a folder outside" "data/linked"
    rm "$work/bad/data/linked" && printf 'y' >"$work/bad/lib/Core.DLL"
    refuse_folder "two files that are one on Windows" "lib/core.dll and lib/Core.DLL"
    rm -rf "$work/bad" && mkdir -p "$work/bad/many"
    for i in $(seq 513); do : >"$work/bad/many/$i"; done
    refuse_folder "more than 512 files" "512"
    rm "$work/bad/many/513"
    job release --key "$work/key.pem" --folder "$work/bad" --base-url http://h/ --version 1 \
        --out "$work/bad.feed" >/dev/null 2>"$work/err"
    check "release --folder takes 512 files" test $? -eq 0 -a "$(grep -c '^file=' "$work/bad.feed")" -eq 512
    rm -rf "$work/bad" && mkdir "$work/bad"
    refuse_folder "an empty folder" "no file"
    job release --key "$work/key.pem" --folder "$work/set" --base-url ftp://h/ --version 1 \
        --out "$work/bad.feed" >/dev/null 2>"$work/err"
    check "release --folder refuses a base address that is not http or https" \
        test $? -eq 3 -a ! -e "$work/bad.feed"
    for bad in "--build $work/build.exe" "--url http://h/b"; do
        # shellcheck disable=SC2086
        job release --key "$work/key.pem" --folder "$work/set" --base-url http://h/ $bad \
            --version 1 --out "$work/bad.feed" >/dev/null 2>"$work/err"
        check "release --folder with ${bad%% *} is a usage error, no feed" test $? -eq 2 -a ! -e "$work/bad.feed"
    done
    job release --key "$work/key.pem" --build "$work/build.exe" --base-url http://h/ --version 1 \
        --out "$work/bad.feed" >/dev/null 2>"$work/err"
    check "release --build with --base-url is a usage error" test $? -eq 2 -a ! -e "$work/bad.feed"
    job release --key "$work/key.pem" --folder "$work/no such folder" --base-url http://h/ \
        --version 1 --out "$work/bad.feed" >/dev/null 2>"$work/err"
    check "release --folder of a missing folder fails with exit 1" test $? -eq 1 -a ! -e "$work/bad.feed"
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }

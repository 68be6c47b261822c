#!/usr/bin/env bash
# Drives tolvan_sj_job end to end: write, then the exact bytes on disk, read back, refused
# usage, and start. Usage: test_job_writer.sh <posix|win32> <runner or ""> <tolvan_sj_job> <stub>
# The runner (scripts/wine-run for the Windows build) runs the Windows program under Wine.
set -u
platform=$1 runner=$2 cli=$3 stub=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() { # <description> <condition...>
    local what=$1; shift
    if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}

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
    "page_2_open_when_fail=$page" "sha256_2_verify=$sha" 'sig_2_verify (absent)' >"$work/expected.out"
check "read gives back every value as written" cmp "$work/expected.out" "$work/out"

# --- Optional keys left out: the two texts are written empty, the SHA-256 key not at all.
mkdir "$work/least"
job write "$(native_path "$work/least")/" --url u --name n 2>"$work/err"
check "write with a trailing separator on the folder succeeds" test $? -eq 0
printf '%s\r\n' '[67656E6572616C]' '736974655F325F646F776E=75' \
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
    >"$work/expected.out"
check "read of a hand-written file decodes as the updater would" cmp "$work/expected.out" "$work/out"

# --- A signature: its bytes as lower-case digits, those digits in hex form like every value.
# Zero bytes at both ends and inside, which a text would end at.
{ printf '\0\0\377'; head -c 250 /dev/urandom; printf '\0\200\0'; } >"$work/build.sig"
sig_digits=$(od -An -v -tx1 "$work/build.sig" | tr -d ' \n')
sig_value=$(printf '%s' "$sig_digits" | od -An -v -tx1 | tr -d ' \n' | tr a-f A-F)
mkdir "$work/signed"
job write "$(native_path "$work/signed")" --url u --name n \
    --signature-file "$(native_path "$work/build.sig")" 2>"$work/err"
check "write with a signature file succeeds" test $? -eq 0
printf '%s\r\n' '[67656E6572616C]' '736974655F325F646F776E=75' \
    '6E616D655F325F77726974655F6E6F657874=6E' '6E616D655F325F73686F77=' \
    '706167655F325F6F70656E5F7768656E5F6661696C=' "7369675F325F766572696679=$sig_value" \
    >"$work/expected.ini"
check "signed job: the signature's digits in hex form, last" \
    cmp "$work/expected.ini" "$work/signed/tolvan_sj.ini"
job read "$(native_path "$work/signed/tolvan_sj.ini")" >"$work/out" 2>/dev/null
check "read gives back the signature's digits" grep -qx "sig_2_verify=$sig_digits" "$work/out"
for size in 0 255 512 513; do head -c $size /dev/urandom >"$work/sig$size"; done
job write "$(native_path "$work/signed")" --url u --name n \
    --signature-file "$(native_path "$work/sig512")" 2>"$work/err"
check "a 4096-bit key's signature of 512 bytes is taken" test $? -eq 0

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
sha256 of 63 digits|write "$folder" --url u --name n --sha256 ${sha:1}
sha256 of 65 digits|write "$folder" --url u --name n --sha256 ${sha}0
sha256 with a non-hex digit|write "$folder" --url u --name n --sha256 g${sha:1}
unknown option|write "$folder" --url u --name n --colour red
option without value|write "$folder" --url u --name
option given twice|write "$folder" --url u --url v --name n
read without file|read
empty signature file|write "$folder" --url u --name n --signature-file "$(native_path "$work/sig0")"
signature of 255 bytes|write "$folder" --url u --name n --signature-file "$(native_path "$work/sig255")"
signature of 513 bytes|write "$folder" --url u --name n --signature-file "$(native_path "$work/sig513")"
signature file given twice|write "$folder" --url u --name n --signature-file "$(native_path "$work/sig512")" --signature-file "$(native_path "$work/sig512")"
EOF

job write "$(native_path "$work/missing folder")" --url u --name n >/dev/null 2>"$work/err"
check "write into a missing folder fails with a message" test $? -eq 1 -a -s "$work/err"
job write "$folder" --url u --name n --signature-file "$(native_path "$work/no such.sig")" \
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

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }

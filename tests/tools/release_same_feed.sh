#!/usr/bin/env bash
# The Windows tool's release (CryptoAPI, under Wine) against the Linux tool's (libcrypto):
# given the same time and the same PEM key, in PKCS#8 or PKCS#1, both write the same feed
# byte for byte, whose signatures openssl verifies; both refuse the same keys the same way.
# Usage: release_same_feed.sh <runner> <windows tool> <linux tool> <keys folder> <build>
set -u
runner=$1 windows=$2 linux=$3 keys=$4 build=$5
[ -x "$linux" ] || { echo "FAIL no Linux build of tolvan_sj_job at $linux: build the native build first"; exit 1; }
source "$(dirname "$0")/../support/shell_checks.sh"
win() { printf 'Z:%s' "${1//\//\\}"; }
show=$'My App 2.0.4 \xe6\x96\xb0\xe7\x89\x88'                # UTF-8, as Linux passes it
show_gbk=$(printf '%s' "$show" | iconv -f UTF-8 -t GBK)   # as a Chinese Windows passes it
export SOURCE_DATE_EPOCH=1798000000
cp "$build" "$work/app.exe"
release_both() { # <name> <key> [options...]: exit codes "linux windows"
    local name=$1 key=$2 l w; shift 2
    "$linux" release --key "$key" --build "$work/app.exe" --url http://example.test/app.exe \
        --version 2.0.4 --out "$work/$name.linux.feed" "$@" 2>/dev/null; l=$?
    "$runner" "$windows" release --key "$(win "$key")" --build "$(win "$work/app.exe")" \
        --url http://example.test/app.exe --version 2.0.4 --out "$(win "$work/$name.windows.feed")" \
        "${@//"$show"/$show_gbk}" 2>/dev/null; w=$?
    echo "$l $w"
}

openssl pkey -in "$keys/signing_4096.pem" -traditional -out "$work/pkcs1.pem" 2>/dev/null ||
    openssl rsa -in "$keys/signing_4096.pem" -traditional -out "$work/pkcs1.pem" 2>/dev/null
check "the PKCS#1 copy is one" grep -q 'BEGIN RSA PRIVATE KEY' "$work/pkcs1.pem"
for case in "pkcs8-4096:$keys/signing_4096.pem:$keys/signing_4096.public.pem" \
            "pkcs1-4096:$work/pkcs1.pem:$keys/signing_4096.public.pem" \
            "pkcs8-2048:$keys/signing_2048.pem:$keys/signing_2048.public.pem"; do
    IFS=: read -r name key public <<<"$case"
    codes=$(release_both "$name" "$key" --show "$show" --expires-days 7 --rollout 25)
    check "$name: both tools release" test "$codes" = "0 0"
    feed=$work/$name.windows.feed
    check "$name: the same feed byte for byte" cmp -s "$work/$name.linux.feed" "$feed"
    check "$name: the feed's text is UTF-8" grep -qF "show=$show" "$feed"
    # The signatures as an independent verifier reads them.
    head -n -1 "$feed" >"$work/signed"
    sed -n 's/^feed_signature=//p' "$feed" | xxd -r -p >"$work/feed.sig"
    sed -n 's/^signature=//p' "$feed" | xxd -r -p >"$work/build.sig"
    check "$name: openssl verifies the feed's signature" \
        openssl dgst -sha256 -verify "$public" -signature "$work/feed.sig" "$work/signed"
    check "$name: openssl verifies the build's signature" \
        openssl dgst -sha256 -verify "$public" -signature "$work/build.sig" "$work/app.exe"
done

# A build folder: the Windows tool walks it through FindFirstFile, the Linux tool through
# readdir, and both list the same files in the same order.
mkdir -p "$work/set/lib/Plug ins" "$work/set/data/deep"
cp "$build" "$work/set/app.exe"
printf 'core' >"$work/set/lib/core.dll"
printf 'plug' >"$work/set/lib/Plug ins/a#1.dll"
printf 'Z' >"$work/set/Z.txt"
: >"$work/set/data/deep/empty.cfg"
"$linux" release --key "$keys/signing_2048.pem" --folder "$work/set" --base-url http://example.test/app \
    --version 2.0.4 --out "$work/set.linux.feed" 2>/dev/null
check "folder: the Linux tool releases" test $? -eq 0
"$runner" "$windows" release --key "$(win "$keys/signing_2048.pem")" --folder "$(win "$work/set")" \
    --base-url http://example.test/app --version 2.0.4 --out "$(win "$work/set.windows.feed")" 2>/dev/null
check "folder: the Windows tool releases" test $? -eq 0
check "folder: the same feed byte for byte" cmp -s "$work/set.linux.feed" "$work/set.windows.feed"
check "folder: every file listed" test "$(grep -c '^file=' "$work/set.windows.feed")" -eq 5
printf 'y' >"$work/set/lib/Core.DLL"
"$runner" "$windows" release --key "$(win "$keys/signing_2048.pem")" --folder "$(win "$work/set")" \
    --base-url http://example.test/app --version 2.0.4 --out "$(win "$work/clash.feed")" 2>/dev/null
check "folder: the Windows tool refuses two files one on Windows (exit 3)" \
    test $? -eq 3 -a ! -e "$work/clash.feed"

openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/ec.pem" 2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out "$work/small.pem" 2>/dev/null
for case in "ec:$work/ec.pem:3 3" "rsa-1024:$work/small.pem:3 3" \
            "public-key:$keys/signing_2048.public.pem:1 1" "no-file:$work/none.pem:1 1"; do
    IFS=: read -r name key want <<<"$case"
    check "$name: refused alike ($want)" test "$(release_both "$name" "$key")" = "$want"
    check "$name: no feed written" test ! -e "$work/$name.windows.feed" -a ! -e "$work/$name.linux.feed"
done
# A passphrase is not asked for (the Linux tool would prompt on a terminal).
openssl pkcs8 -topk8 -in "$keys/signing_2048.pem" -passout pass:secret -out "$work/encrypted.pem" 2>/dev/null
"$runner" "$windows" release --key "$(win "$work/encrypted.pem")" --build "$(win "$work/app.exe")" \
    --url http://example.test/app.exe --version 2.0.4 --out "$(win "$work/encrypted.feed")" 2>/dev/null
check "an encrypted key cannot be read by the Windows tool (exit 1)" test $? -eq 1

echo "$failures failed"
[ "$failures" -eq 0 ]

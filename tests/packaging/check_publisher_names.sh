#!/usr/bin/env bash
# The names a user sees of the updater: a build with no publisher setting carries exactly the
# default texts (version information, staging folder, kept build's ending, agent text); one
# with every setting carries the publisher's and none of the updater's own name, but for
# OriginalFilename, which is the file's real name.
#   check_publisher_names.sh <default updater.exe> <publisher's updater.exe>
set -u
default=$1 publisher=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The StringFileInfo pairs, one "key=value" a line, in the resource's order.
version_pairs() {
  strings -el "$1" | sed -n '/^040904B0$/,/^VarFileInfo$/p' | sed '1d;$d' | paste -d= - -
}

expected_default='CompanyName=tolvan_sj
FileDescription=Application updater
FileVersion=1.0.0.0
InternalName=tolvan_sj
LegalCopyright=Copyright (C) the tolvan_sj authors
OriginalFilename=tolvan_sj.exe
ProductName=tolvan_sj
ProductVersion=1.0.0.0'
got=$(version_pairs "$default")
[ "$got" = "$expected_default" ] || fail "the default version information changed:"$'\n'"$got"
for text in 'Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)' tolvan tolvan_old; do
  # Each as a whole C string: NUL before and after.
  grep -aqP "\\x00\\Q$text\\E\\x00" "$default" || fail "the default updater lacks the text '$text'"
done

got=$(version_pairs "$publisher")
while IFS= read -r pair; do
  case $pair in
    OriginalFilename=*) ;;
    *tolvan*) fail "the publisher's version information names the updater: $pair" ;;
  esac
done <<<"$got"
grep -q '^CompanyName=Acme Ltd$' <<<"$got" || fail "the publisher's CompanyName is not in its build"
for text in acme_writer acme_old 'AcmeWriter-Updater/1.2'; do
  grep -aqP "\\x00\\Q$text\\E\\x00" "$publisher" || fail "the publisher's build lacks '$text'"
done
# The fixed agent text stays in it as the fetch's start value; the wire is e2e_publisher_test's.
for text in tolvan tolvan_old; do
  ! grep -aqP "\\x00\\Q$text\\E\\x00" "$publisher" || fail "the publisher's build still carries '$text'"
done

echo "$((failures == 0 ? 1 : 0)) passed, $failures failed"
[ "$failures" -eq 0 ]

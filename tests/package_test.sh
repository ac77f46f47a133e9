#!/usr/bin/env bash
# Checks the Debian package scripts/package built into DIR: what it holds, that the manual page carries the
# package's version, what it depends on, that its binary is hardened, and that lintian finds no error or warning
# in it, its debug symbols or the source package.
#   tests/package_test.sh DIR
set -euo pipefail
dir=$1
here=$(cd "$(dirname "$0")" && pwd)
shopt -s nullglob
packages=("$dir"/issue-report_*.deb)
symbols=("$dir"/issue-report-dbgsym_*.deb)
changes=("$dir"/issue-report_*.changes)
((${#packages[@]} == 1 && ${#symbols[@]} == 1 && ${#changes[@]} == 1)) ||
  { echo "$dir: expected one package, one of debug symbols and one .changes"; exit 1; }
package=${packages[0]}
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$package" "$unpacked"
status=0
fail() { echo "FAILED: $*"; status=1; }

contents=$(dpkg-deb -c "$package")
for file in ./usr/bin/issue-report ./usr/share/man/man1/issue-report.1.gz ./usr/share/doc/issue-report/copyright \
            ./usr/share/doc/issue-report/changelog.gz; do
  grep -q " $file\$" <<<"$contents" || fail "$file is missing"
done

version=$(dpkg-deb -f "$package" Version)
heading=$(gzip -dc "$unpacked/usr/share/man/man1/issue-report.1.gz" | head -1)
[[ $heading == *"\"issue-report $version\""* ]] || fail "the manual page is not of version $version: $heading"

# libcurl 7.87 for CURLOPT_QUICK_EXIT, and OpenSSL 3, by Debian 12's names or those of 13 on (64-bit time).
depends=$(dpkg-deb -f "$package" Depends)
echo "$(basename "$package"): Depends: $depends"
grep -qE '(^|, )libcurl4(t64)? \(>= 7\.87\)' <<<"$depends" || fail "Depends asks for no libcurl 7.87"
grep -qE '(^|, )libssl3(t64)? ' <<<"$depends" || fail "Depends names no libssl3"
if grep -qE 'libboost|libstdc\+\+|libgcc' <<<"$depends"; then fail "Depends names a library that is built in"; fi

"$here/hardening_test.sh" "$unpacked/usr/bin/issue-report" || fail "the binary is not hardened"

# Stack-clash and control-flow protection, which hardening-check cannot always see in the binary, as the compiler
# recorded its options for each of the program's own sources in the debug symbols; each where the compiler has it.
dpkg-deb -x "${symbols[0]}" "$unpacked/symbols"
# (readelf reads a file of debug symbols whole, then fails for want of the program interpreter it does not hold.)
sources=$({ readelf --debug-dump=info --dwarf-depth=1 "$unpacked"/symbols/usr/lib/debug/.build-id/*/*.debug \
              2>/dev/null || true; } |
          awk '/DW_AT_producer/ {producer = $0} /DW_AT_name.*: \.\/(cli|github)\// {print $NF ":" producer}')
[[ -n $sources ]] || fail "the debug symbols name none of the program's sources"
for flag in -fstack-clash-protection -fcf-protection; do
  if c++ "$flag" -x c++ -c -o /dev/null - <<<'' 2>/dev/null; then
    without=$(awk -v flag=" $flag" -F: 'index($0, flag) == 0 {printf "%s ", $1}' <<<"$sources")
    [[ -z $without ]] || fail "compiled without $flag: $without"
  fi
done

echo "lintian:"
lintian --fail-on error,warning "${changes[0]}" || fail "lintian"
exit $status

#!/usr/bin/env bash
# Builds the Debian package from a finished build tree and checks what it holds and what it depends on.
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$out" >/dev/null
package=$(ls "$out"/issue-report_*_*.deb)
contents=$(dpkg-deb -c "$package")
depends=$(dpkg-deb -f "$package" Depends)
status=0
for file in ./usr/bin/issue-report ./usr/share/man/man1/issue-report.1.gz; do
  grep -q " $file\$" <<<"$contents" || { echo "missing $file"; status=1; }
done
# Debian 13 renamed libcurl4 to libcurl4t64 in its move to 64-bit time.
grep -qE "libcurl4(t64)? " <<<"$depends" || { echo "no dependency on libcurl4: $depends"; status=1; }
if grep -qE "libboost|libstdc" <<<"$depends"; then echo "needless dependency: $depends"; status=1; fi
echo "$(basename "$package"): Depends: $depends"
exit $status

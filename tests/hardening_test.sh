#!/usr/bin/env bash
# Checks a binary with hardening-check: position-independent, stack protector, fortified library calls, full
# RELRO and immediate binding. Control-flow protection is compiled in (-fcf-protection on x86), but a program is
# marked as having it only when every object linked in is, the C library's start files included. So each
# architecture's mark (x86's IBT and SHSTK; AArch64's BTI and PAC, which hardening-check asks for from Debian 13
# on, whatever the architecture) is checked where this toolchain marks a program built for it, and left out
# where it marks none: on amd64, from Debian 12 to unstable, none is marked. Stack-clash probes are reported,
# not checked: hardening-check recognises only the loop that probes a frame of variable size.
#   tests/hardening_test.sh BINARY [COMPILER]
set -euo pipefail
binary=$1
compiler=${2:-c++}
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
# Whether a program this compiler builds with the flag carries the note.
marked() {
  "$compiler" "$1" -x c++ -o "$probe/marked" - <<<'int main() {}' 2>/dev/null &&
    readelf -n "$probe/marked" | grep -q "$2"
}
options=()
marked -fcf-protection 'x86 feature: IBT, SHSTK' || options+=(--nocfprotection)
usage=$(hardening-check --help 2>&1 || true)  # which exits with 1 on Debian 13
if [[ $usage == *--nobranchprotection* ]]; then
  marked -mbranch-protection=standard 'AArch64 feature: BTI, PAC' || options+=(--nobranchprotection)
fi
hardening-check "${options[@]}" "$binary"

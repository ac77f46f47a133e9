#!/usr/bin/env bash
# Checks a binary with hardening-check: position-independent, stack protector, fortified library calls, full
# RELRO and immediate binding. Control-flow protection (-fcf-protection) is compiled in on x86, but a program is
# marked as having it only when every object linked in is, the C library's start files included: it is checked
# where this toolchain marks a program built with it, and left out where it marks none (Debian 12 to unstable).
# Stack-clash probes are reported, not checked: hardening-check finds only the loop of a variable-sized frame.
#   tests/hardening_test.sh BINARY [COMPILER]
set -euo pipefail
binary=$1
compiler=${2:-c++}
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
options=()
if ! "$compiler" -fcf-protection -x c++ -o "$probe/marked" - <<<'int main() {}' 2>/dev/null ||
   ! readelf -n "$probe/marked" | grep -q 'x86 feature: IBT, SHSTK'; then
  options+=(--nocfprotection)
fi
hardening-check "${options[@]}" "$binary"

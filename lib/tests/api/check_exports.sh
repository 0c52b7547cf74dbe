#!/bin/sh
# Lists the shared library's defined dynamic symbols and checks that they are exactly the eight
# qz* functions (no other qz symbol, no C++ symbol of the core).
set -eu
lib="$1"
expected="qzCancelRequest qzClose qzOpen qzPairCodeServer qzSendRequest qzServerForLetter qzUpdate qzVersion"
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^_\(init\|fini\|edata\|end\|_bss_start\)$' | grep -iv '^_*bss_start$' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$expected" ]; then
  echo "exported: $actual"
  echo "expected: $expected"
  exit 1
fi
echo "exports: $actual"

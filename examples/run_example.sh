#!/bin/sh
# run_example.sh WORK TOPCX TOGIF GIF EXAMPLE...: converts GIF with topcx,
# then the PCX it wrote back with togif, and checks that the example command
# (given the input and output paths after its own arguments) writes the same
# bytes both ways. Exit 77 (skipped) when the example needs python3 and
# there is none. EXAMPLE_EMULATOR, when set, runs the programs (wine for a
# Windows build).
set -eu
run=${EXAMPLE_EMULATOR:-}
work=$1 topcx=$2 togif=$3 gif=$4
shift 4
if [ "$1" = python3 ] && ! command -v python3 >/dev/null 2>&1; then
  echo "python3 not found: skipped"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work"
cp "$gif" "$work/TINY.GIF"
(cd "$work" && $run "$topcx" tiny >/dev/null)
cp "$work/TINY.PCX" "$work/BACK.PCX"
(cd "$work" && $run "$togif" back >/dev/null)
$run "$@" "$work/TINY.GIF" "$work/example.pcx"
cmp "$work/TINY.PCX" "$work/example.pcx"
$run "$@" "$work/TINY.PCX" "$work/example.gif"
cmp "$work/BACK.GIF" "$work/example.gif"
echo "same bytes as topcx and togif"

#!/bin/sh
# check_console.sh EMULATOR TOPCX GIF: runs topcx on a pseudo-terminal,
# which wine gives the program as a console, and checks that the console
# shows the banner's rule as the character U+2584 (not one U+FFFD for each
# of its bytes), the names, and the error line. Exit 77 (skipped) without
# script(1).
set -eu
emulator=$1 topcx=$2 gif=$3
if ! command -v script >/dev/null 2>&1; then
  echo "script (util-linux) not found: skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$gif" "$work/café.gif"
# The console's drawing (wine's: the cursor hidden around each character, a
# space as "erase, move right") is taken out; what is left is the text.
esc=$(printf '\033')
shown=$(cd "$work" && script -qec "$emulator $topcx café missing" /dev/null |
        sed "s/${esc}\[K${esc}\[1C/ /g; s/${esc}\[[0-9;?]*[A-Za-z]//g" | od -An -v -tx1 | tr -d ' \n')
rule=$(printf 'e29684%.0s' $(seq 79))
hex() { printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n'; }
fail=0
case $shown in *"$rule"*) ;; *) echo "the rule is not shown as U+2584"; fail=1 ;; esac
case $shown in *efbfbd*) echo "the console shows U+FFFD"; fail=1 ;; esac
for text in "Writing CAFé.PCX" "topcx: missing.gif: Fatal error - File not found."; do
  case $shown in *"$(hex "$text")"*) ;; *) echo "not shown: $text"; fail=1 ;; esac
done
[ -f "$work/CAFé.PCX" ] || { echo "CAFé.PCX not written"; fail=1; }
[ $fail = 0 ] && echo "the console shows the rule, the names and the error line"
exit $fail

#!/bin/sh
# Formats each manual page with every groff warning enabled; any warning fails.
# When man-db is present the page is also shown through man -l.
#
# usage: check_man.sh PAGE...
set -u

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

command -v groff >/dev/null 2>&1 || skip "groff not found (Debian package: groff-base)"

err=$(mktemp "${TMPDIR:-/tmp}/check_man.XXXXXX") || fail "cannot make a scratch file"
trap 'rm -f "$err"' EXIT

for page in "$@"; do
    [ -f "$page" ] || fail "$page is missing"
    groff -man -Tutf8 -ww "$page" >/dev/null 2>"$err" || { cat "$err"; fail "groff failed on $page"; }
    [ ! -s "$err" ] || { cat "$err"; fail "groff warns about $page"; }
    if command -v man >/dev/null 2>&1; then
        out=$(MANWIDTH=80 MANPAGER=cat PAGER=cat man --warnings -l "$page" 2>"$err") ||
            { cat "$err"; fail "man -l failed on $page"; }
        [ ! -s "$err" ] || { cat "$err"; fail "man -l warns about $page"; }
        printf '%s\n' "$out" | grep -q '^NAME' || fail "man -l shows no NAME section for $page"
    fi
done
echo "ok: $*"

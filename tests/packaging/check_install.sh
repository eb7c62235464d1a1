#!/bin/sh
# cmake --install into a staging root (DESTDIR) and checks the installed tree.
#
# usage: check_install.sh CMAKE BUILD_DIR PACKAGE
set -u

cmake=$1 build=$2 package=$3

fail() { echo "FAILED: $*"; exit 1; }

stage=$(mktemp -d "${TMPDIR:-/tmp}/check_install.XXXXXX") || fail "cannot make a scratch directory"
trap 'rm -rf "$stage"' EXIT

if ! DESTDIR=$stage "$cmake" --install "$build" --prefix /usr >"$stage.log" 2>&1; then
    cat "$stage.log"; rm -f "$stage.log"
    fail "cmake --install failed"
fi
rm -f "$stage.log"

for program in topcx togif; do
    [ -x "$stage/usr/bin/$program" ] || fail "/usr/bin/$program missing or not executable"
    # gzipped when gzip was found at configure time, plain otherwise
    [ -f "$stage/usr/share/man/man1/$program.1.gz" ] || [ -f "$stage/usr/share/man/man1/$program.1" ] ||
        fail "no manual page for $program in /usr/share/man/man1"
done
[ -f "$stage/usr/share/doc/$package/copyright" ] || fail "/usr/share/doc/$package/copyright missing"

unexpected=$(cd "$stage" && find . -type f | grep -v -e '^\./usr/bin/' -e '^\./usr/share/man/man1/' -e "^\./usr/share/doc/$package/")
[ -z "$unexpected" ] || fail "unexpected files installed: $unexpected"
echo "ok"

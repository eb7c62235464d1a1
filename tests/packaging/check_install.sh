#!/bin/sh
# cmake --install into a staging root (DESTDIR) and checks the installed tree.
#
# usage: check_install.sh CMAKE BUILD_DIR PACKAGE LIBDIR LIB_PACKAGE DEV_PACKAGE
#   LIBDIR: the library folder under the prefix (CMAKE_INSTALL_LIBDIR)
set -u

cmake=$1 build=$2 package=$3 libdir=$4 lib_package=$5 dev_package=$6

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
for doc in "$package" "$lib_package" "$dev_package"; do
    [ -f "$stage/usr/share/doc/$doc/copyright" ] || fail "/usr/share/doc/$doc/copyright missing"
done

# The library: headers, both libraries with the shared one's links, and the
# files that pkg-config and CMake read.
for file in include/gifpcx/gifpcx.h include/gifpcx/io.h "$libdir/libgifpcx.a" "$libdir/libgifpcx.so.1.0.0" \
            "$libdir/pkgconfig/gifpcx.pc" "$libdir/cmake/gifpcx/gifpcx-config.cmake" \
            "$libdir/cmake/gifpcx/gifpcx-config-version.cmake" "$libdir/cmake/gifpcx/gifpcx-targets.cmake"; do
    [ -f "$stage/usr/$file" ] || fail "/usr/$file missing"
done
for link in libgifpcx.so.1 libgifpcx.so; do
    [ -L "$stage/usr/$libdir/$link" ] || fail "/usr/$libdir/$link is not a symbolic link"
done
[ -f "$stage/usr/share/man/man3/gifpcx.3.gz" ] || [ -f "$stage/usr/share/man/man3/gifpcx.3" ] ||
    fail "no manual page gifpcx(3) in /usr/share/man/man3"
# The pkg-config file names the prefix installed to, not the configured one.
grep -qx 'prefix=/usr' "$stage/usr/$libdir/pkgconfig/gifpcx.pc" || fail "gifpcx.pc does not say prefix=/usr"

unexpected=$(cd "$stage" && find . -type f -o -type l |
    grep -v -e '^\./usr/bin/' -e '^\./usr/share/man/man[13]/' -e '^\./usr/include/gifpcx/' -e "^\./usr/$libdir/" \
            -e "^\./usr/share/doc/$package/" -e "^\./usr/share/doc/$lib_package/" -e "^\./usr/share/doc/$dev_package/")
[ -z "$unexpected" ] || fail "unexpected files installed: $unexpected"
echo "ok"

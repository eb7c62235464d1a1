#!/bin/sh
# Builds the Debian packages into a scratch directory: the programs'
# package, the shared library's and the library's development package.
# Checks the file list and control fields of each, then unpacks them,
# converts the sample picture both ways with the packaged programs and, when
# a C compiler and pkg-config are there, builds a program against the
# unpacked library.
#
# usage: check_deb.sh CPACK BUILD_DIR SOURCE_DIR PACKAGE LIB_PACKAGE DEV_PACKAGE VERSION ALLOWED_DEPENDS
#   ALLOWED_DEPENDS: space-separated package names that the programs' and the
#   shared library's Depends may list.
set -u

cpack=$1 build=$2 source=$3 package=$4 lib_package=$5 dev_package=$6 version=$7 allowed=$8

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

command -v "$cpack" >/dev/null 2>&1 || skip "cpack not found"
command -v dpkg-deb >/dev/null 2>&1 || skip "dpkg-deb not found (Debian package: dpkg)"
command -v dpkg >/dev/null 2>&1 || skip "dpkg not found"

work=$(mktemp -d "${TMPDIR:-/tmp}/check_deb.XXXXXX") || fail "cannot make a scratch directory"
trap 'rm -rf "$work"' EXIT

# ---- build ------------------------------------------------------------------
if ! "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    fail "cpack -G DEB failed"
fi
arch=$(dpkg --print-architecture)
for name in "$package" "$lib_package" "$dev_package"; do
    [ -f "$work/out/${name}_${version}_${arch}.deb" ] ||
        { ls -l "$work/out"; fail "expected package file ${name}_${version}_${arch}.deb"; }
done
[ "$(find "$work/out" -maxdepth 1 -name '*.deb' | wc -l)" -eq 3 ] || { ls -l "$work/out"; fail "not three packages"; }

# ---- helpers over one package ---------------------------------------------------
# inspect NAME: the package that the following checks look at.
inspect() {
    deb=$work/out/${1}_${version}_${arch}.deb
    dpkg-deb --contents "$deb" >"$work/contents" || fail "dpkg-deb --contents $(basename "$deb") failed"
}
has() { grep -Eq "$1" "$work/contents" || { cat "$work/contents"; fail "$(basename "$deb") lacks $2"; }; }
lacks() { ! grep -Eq "$1" "$work/contents" || { cat "$work/contents"; fail "$(basename "$deb") holds $2"; }; }
field() { dpkg-deb --field "$deb" "$1"; }
expect_field() {
    value=$(field "$1")
    [ "$value" = "$2" ] || fail "$(basename "$deb"): $1 is '$value', expected '$2'"
}
# Fields every package has, and nothing outside /usr.
common_checks() {
    expect_field Package "$1"
    expect_field Version "$version"
    expect_field Architecture "$arch"
    expect_field Section "$2"
    [ -n "$(field Maintainer)" ] || fail "$(basename "$deb"): no Maintainer field"
    description=$(field Description)
    summary=$(printf '%s\n' "$description" | head -n 1)
    [ -n "$summary" ] || fail "$(basename "$deb"): Description has no summary line"
    [ "$(printf '%s\n' "$description" | wc -l)" -gt 1 ] || fail "$(basename "$deb"): Description has no extended text"
    has " \./usr/share/doc/$1/copyright\$" "/usr/share/doc/$1/copyright"
    if grep -v ' \./usr/' "$work/contents" | grep -q .; then
        cat "$work/contents"
        fail "$(basename "$deb") installs outside /usr"
    fi
}
# Depends lists only the allowed packages.
allowed_depends() {
    depends=$(field Depends)
    [ -n "$depends" ] || fail "$(basename "$deb"): no Depends field"
    for dep in $(printf '%s\n' "$depends" | tr ',' '\n' | sed 's/([^)]*)//g'); do
        case " $allowed " in
            *" $dep "*) ;;
            *) fail "$(basename "$deb"): Depends: $depends -- $dep is not one of: $allowed" ;;
        esac
    done
}

# ---- the programs -------------------------------------------------------------
inspect "$package"
common_checks "$package" graphics
has '^-rwxr-xr-x root/root .* \./usr/bin/topcx$' "an executable /usr/bin/topcx owned by root"
has '^-rwxr-xr-x root/root .* \./usr/bin/togif$' "an executable /usr/bin/togif owned by root"
has ' \./usr/share/man/man1/topcx\.1\.gz$' "/usr/share/man/man1/topcx.1.gz"
has ' \./usr/share/man/man1/togif\.1\.gz$' "/usr/share/man/man1/togif.1.gz"
lacks ' \./usr/(lib|include)/.' "library files"
lacks 'man3' "a library manual page"
allowed_depends
program_depends=$depends
# What togif reads, all of it, and both forms topcx writes.
for form in '1 to 4 bit planes' 'packed 2- and 4-bit' 'CGA and EGA' 'palette at the' '24-bit' \
            '32-bit RGBA' 'uncompressed (encoding 0)' 'planar form' 'With -8'; do
    field Description | tr '\n' ' ' | sed 's/  */ /g' | grep -q -- "$form" ||
        fail "$(basename "$deb"): Description does not mention '$form'"
done

# ---- the shared library -----------------------------------------------------------
inspect "$lib_package"
common_checks "$lib_package" libs
has '^-rw-r--r-- root/root .* \./usr/lib/(.*/)?libgifpcx\.so\.1\.0\.0$' "/usr/lib/libgifpcx.so.1.0.0"
has '^l.* \./usr/lib/(.*/)?libgifpcx\.so\.1 -> libgifpcx\.so\.1\.0\.0$' "the link libgifpcx.so.1 -> libgifpcx.so.1.0.0"
lacks 'libgifpcx\.so( |$)|libgifpcx\.a|/include/|\.pc$|/cmake/|/bin/|/man/' "development files or programs"
allowed_depends
library_depends=$depends
# The shlibs file, when CPack could make one, names this package.
if dpkg-deb --info "$deb" shlibs >"$work/shlibs" 2>/dev/null; then
    grep -q "^libgifpcx 1 $lib_package (>= $version)\$" "$work/shlibs" || { cat "$work/shlibs"; fail "shlibs does not name $lib_package"; }
fi

# ---- the development files ----------------------------------------------------------
inspect "$dev_package"
common_checks "$dev_package" libdevel
has ' \./usr/include/gifpcx/gifpcx\.h$' "/usr/include/gifpcx/gifpcx.h"
has ' \./usr/include/gifpcx/io\.h$' "/usr/include/gifpcx/io.h"
has ' \./usr/lib/(.*/)?libgifpcx\.a$' "/usr/lib/libgifpcx.a"
has '^l.* \./usr/lib/(.*/)?libgifpcx\.so -> libgifpcx\.so\.1$' "the link libgifpcx.so -> libgifpcx.so.1"
has ' \./usr/lib/(.*/)?pkgconfig/gifpcx\.pc$' "gifpcx.pc"
has ' \./usr/lib/(.*/)?cmake/gifpcx/gifpcx-config\.cmake$' "gifpcx-config.cmake"
has ' \./usr/lib/(.*/)?cmake/gifpcx/gifpcx-config-version\.cmake$' "gifpcx-config-version.cmake"
has ' \./usr/lib/(.*/)?cmake/gifpcx/gifpcx-targets\.cmake$' "gifpcx-targets.cmake"
has ' \./usr/share/man/man3/gifpcx\.3\.gz$' "/usr/share/man/man3/gifpcx.3.gz"
lacks ' \./usr/lib/(.*/)?libgifpcx\.so\.1|/bin/|man1' "the shared library or programs"
expect_field Depends "$lib_package (= $version)"

# ---- installed programs -----------------------------------------------------
root=$work/root
for name in "$package" "$lib_package" "$dev_package"; do
    dpkg-deb -x "$work/out/${name}_${version}_${arch}.deb" "$root" || fail "dpkg-deb -x $name failed"
done
topcx=$root/usr/bin/topcx
togif=$root/usr/bin/togif
for page in topcx togif; do
    gzip -dc "$root/usr/share/man/man1/$page.1.gz" | cmp -s - "$source/man/$page.1" ||
        fail "packaged $page.1.gz differs from man/$page.1"
done
gzip -dc "$root/usr/share/man/man3/gifpcx.3.gz" | cmp -s - "$source/man/gifpcx.3" ||
    fail "packaged gifpcx.3.gz differs from man/gifpcx.3"

# ---- the copyright files ------------------------------------------------------
# Machine-readable format: every licence named by a short name that the
# format defines, and that licence's text given in a paragraph of its own.
# The text must be the one in LICENSE (after its copyright line).
sed '1,/^Copyright (c)/d' "$source/LICENSE" | sed '/./,$!d' >"$work/license.txt"
for name in "$package" "$lib_package" "$dev_package"; do
    copyright=$root/usr/share/doc/$name/copyright
    [ "$(head -n 1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
        fail "$name: copyright does not start with the Format line"
    grep -qx 'Files: \*' "$copyright" || fail "$name: copyright has no 'Files: *' paragraph"
    grep -qx 'Copyright: The topcx/togif authors' "$copyright" || fail "$name: copyright names no copyright holder"
    sed -n 's/^License: *//p' "$copyright" >"$work/licenses"
    [ -s "$work/licenses" ] || fail "$name: copyright names no licence"
    while read -r licence; do
        # Short names of the copyright format, with an optional version and "+".
        short=$(printf '%s\n' "$licence" | sed 's/-[0-9][0-9.]*+\{0,1\}$//; s/+$//')
        case " public-domain Apache Artistic BSD-2-clause BSD-3-clause BSD-4-clause ISC CC-BY CC-BY-SA CC-BY-ND CC-BY-NC CC-BY-NC-SA CC-BY-NC-ND CC0 CDDL CPL EFL Expat GPL LGPL GFDL GFDL-NIV LPPL MPL Perl Python QPL W3C Zlib Zope " in
            *" $short "*) ;;
            *) fail "$name: copyright names the licence '$licence', which the copyright format does not define" ;;
        esac
    done <"$work/licenses"
    [ "$(sort -u "$work/licenses")" = Expat ] || fail "$name: licence is not Expat: $(tr '\n' ' ' <"$work/licenses")"
    # The stand-alone "License: Expat" paragraph: its text, unindented.
    awk 'p && /^[^ ]/ { exit } p { print } /^License: Expat$/ && prev == "" { p = 1 } { prev = $0 }' "$copyright" |
        sed 's/^ //; s/^\.$//' >"$work/copyright-license.txt"
    cmp -s "$work/copyright-license.txt" "$work/license.txt" ||
        { diff "$work/license.txt" "$work/copyright-license.txt"; fail "$name: the Expat text in copyright differs from LICENSE"; }
done

run=$work/run
mkdir "$run" && cd "$run" || fail "cannot enter $run"

for program in topcx togif; do
    shown=$("$root/usr/bin/$program" --version 2>&1)
    [ "$shown" = "$program 1.0" ] || fail "$program --version printed '$shown'"
done

"$topcx" >usage.out 2>&1
status=$?
[ $status -eq 0 ] || { cat usage.out; fail "topcx without a name exited with $status"; }
grep -q 'I need the path to at least one GIF file\.' usage.out || { cat usage.out; fail "topcx printed no usage line"; }

# Lower case on purpose: the name is found without regard to case.
cp "$source/sample/SAMPLE.GIF" sample.gif || fail "cannot copy the sample picture"

"$topcx" sample >topcx.out 2>&1
status=$?
[ $status -eq 0 ] || { cat topcx.out; fail "topcx sample exited with $status"; }
[ -f SAMPLE.PCX ] || { ls -l; fail "topcx wrote no SAMPLE.PCX"; }
grep -q 'Writing SAMPLE\.PCX' topcx.out || { cat topcx.out; fail "topcx did not report SAMPLE.PCX"; }

# Move the original away so that togif creates SAMPLE.GIF instead of
# replacing sample.gif.
mv sample.gif original.gif
"$togif" sample >togif.out 2>&1
status=$?
[ $status -eq 0 ] || { cat togif.out; fail "togif sample exited with $status"; }
[ -f SAMPLE.GIF ] || { ls -l; fail "togif wrote no SAMPLE.GIF"; }
grep -q 'Writing SAMPLE\.GIF' togif.out || { cat togif.out; fail "togif did not report SAMPLE.GIF"; }
[ "$(head -c 6 SAMPLE.GIF)" = GIF87a ] || fail "SAMPLE.GIF does not start with GIF87a"

# The sample has 256 colours, so going back to PCX must give the same file.
mv SAMPLE.PCX first.pcx
"$topcx" sample >again.out 2>&1
status=$?
[ $status -eq 0 ] || { cat again.out; fail "topcx on togif's output exited with $status"; }
cmp first.pcx SAMPLE.PCX || fail "GIF -> PCX -> GIF -> PCX changed the PCX file"

# ---- the unpacked library ---------------------------------------------------------
cc=${CC:-cc}
if command -v "$cc" >/dev/null 2>&1 && command -v pkg-config >/dev/null 2>&1; then
    pc=$(find "$root/usr/lib" -name gifpcx.pc)
    [ -n "$pc" ] || fail "no gifpcx.pc in the unpacked packages"
    # shellcheck disable=SC2046 # the flags are words
    "$cc" -o convert "$source/tests/packaging/consumer/convert.c" \
        $(PKG_CONFIG_LIBDIR=$(dirname "$pc") PKG_CONFIG_SYSROOT_DIR=$root pkg-config --cflags --libs gifpcx) >cc.out 2>&1 ||
        { cat cc.out; fail "cannot build a program against the unpacked $dev_package"; }
    LD_LIBRARY_PATH=$(dirname "$(dirname "$pc")") ./convert >convert.out 2>&1 ||
        { cat convert.out; fail "the program built against the unpacked packages failed"; }
fi

echo "ok: $package, $lib_package, $dev_package ${version}_$arch; Depends: $program_depends / $library_depends / $lib_package (= $version)"

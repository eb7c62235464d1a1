#!/bin/sh
# Builds the Debian package into a scratch directory, checks its file list and
# control fields, then unpacks it and converts the sample picture both ways
# with the packaged programs.
#
# usage: check_deb.sh CPACK BUILD_DIR SOURCE_DIR PACKAGE VERSION ALLOWED_DEPENDS
#   ALLOWED_DEPENDS: space-separated package names Depends may list.
set -u

cpack=$1 build=$2 source=$3 package=$4 version=$5 allowed=$6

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
deb=$work/out/${package}_${version}_${arch}.deb
[ -f "$deb" ] || { ls -l "$work/out"; fail "expected package file $(basename "$deb")"; }

# ---- file list --------------------------------------------------------------
dpkg-deb --contents "$deb" >"$work/contents" || fail "dpkg-deb --contents failed"
has() { grep -Eq "$1" "$work/contents" || { cat "$work/contents"; fail "package lacks $2"; }; }
has '^-rwxr-xr-x root/root .* \./usr/bin/topcx$' "an executable /usr/bin/topcx owned by root"
has '^-rwxr-xr-x root/root .* \./usr/bin/togif$' "an executable /usr/bin/togif owned by root"
has ' \./usr/share/man/man1/topcx\.1\.gz$' "/usr/share/man/man1/topcx.1.gz"
has ' \./usr/share/man/man1/togif\.1\.gz$' "/usr/share/man/man1/togif.1.gz"
has " \./usr/share/doc/$package/copyright\$" "/usr/share/doc/$package/copyright"
if grep -v ' \./usr/' "$work/contents" | grep -q .; then
    cat "$work/contents"
    fail "package installs outside /usr"
fi

# ---- control fields ---------------------------------------------------------
field() { dpkg-deb --field "$deb" "$1"; }
expect_field() {
    value=$(field "$1")
    [ "$value" = "$2" ] || fail "$1 is '$value', expected '$2'"
}
expect_field Package "$package"
expect_field Version "$version"
expect_field Architecture "$arch"
expect_field Section graphics
[ -n "$(field Maintainer)" ] || fail "no Maintainer field"
description=$(field Description)
summary=$(printf '%s\n' "$description" | head -n 1)
[ -n "$summary" ] || fail "Description has no summary line"
[ "$(printf '%s\n' "$description" | wc -l)" -gt 1 ] || fail "Description has no extended text"

depends=$(field Depends)
[ -n "$depends" ] || fail "no Depends field"
for dep in $(printf '%s\n' "$depends" | tr ',' '\n' | sed 's/([^)]*)//g'); do
    case " $allowed " in
        *" $dep "*) ;;
        *) fail "Depends: $depends -- $dep is not one of: $allowed" ;;
    esac
done

# ---- installed programs -----------------------------------------------------
root=$work/root
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x failed"
topcx=$root/usr/bin/topcx
togif=$root/usr/bin/togif
for page in topcx togif; do
    gzip -dc "$root/usr/share/man/man1/$page.1.gz" | cmp -s - "$source/man/$page.1" ||
        fail "packaged $page.1.gz differs from man/$page.1"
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

echo "ok: $(basename "$deb"), Depends: $depends"

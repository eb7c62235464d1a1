#!/bin/sh
# Installs into a scratch prefix and uses the library from there as its users
# do, outside the source tree: a C program built with nothing but
# `cc $(pkg-config --cflags --libs gifpcx)`, and a CMake project that finds
# the package with find_package(gifpcx CONFIG) and links the static and the
# shared library. Each converts a GIF held in memory to PCX.
#
# usage: check_library.sh CMAKE BUILD_DIR SOURCE_DIR LIBDIR VERSION
#   LIBDIR: the library folder under the prefix (CMAKE_INSTALL_LIBDIR)
set -u

cmake=$1 build=$2 source=$3 libdir=$4 version=$5
major=${version%%.*}

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

cc=${CC:-cc}
command -v pkg-config >/dev/null 2>&1 || skip "pkg-config not found (Debian package: pkg-config)"
command -v "$cc" >/dev/null 2>&1 || skip "no C compiler ($cc) found"

work=$(mktemp -d "${TMPDIR:-/tmp}/check_library.XXXXXX") || fail "cannot make a scratch directory"
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

if ! "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log"
    fail "cmake --install failed"
fi

# ---- the installed files ----------------------------------------------------
lib=$prefix/$libdir
for file in include/gifpcx/gifpcx.h include/gifpcx/io.h "$libdir/libgifpcx.a" "$libdir/libgifpcx.so.$version" \
            "$libdir/pkgconfig/gifpcx.pc" "$libdir/cmake/gifpcx/gifpcx-config.cmake" \
            "$libdir/cmake/gifpcx/gifpcx-config-version.cmake" "$libdir/cmake/gifpcx/gifpcx-targets.cmake"; do
    [ -f "$prefix/$file" ] || fail "$file not installed"
done
# The links that the dynamic linker (SONAME) and the linker (-lgifpcx) follow.
[ "$(readlink "$lib/libgifpcx.so.$major")" = "libgifpcx.so.$version" ] ||
    fail "libgifpcx.so.$major is not a link to libgifpcx.so.$version"
[ "$(readlink "$lib/libgifpcx.so")" = "libgifpcx.so.$major" ] || fail "libgifpcx.so is not a link to libgifpcx.so.$major"
if command -v readelf >/dev/null 2>&1; then
    readelf -d "$lib/libgifpcx.so.$version" | grep -q "SONAME.*\[libgifpcx\.so\.$major\]" ||
        fail "libgifpcx.so.$version has no SONAME libgifpcx.so.$major"
fi
# The exported targets stand on their own: none of the build's internal
# targets (the codecs, the warning flags) may be named.
if grep -E 'gifpcx_(codecs|io)|quantize|project_warnings|gifpcx_shared' "$lib"/cmake/gifpcx/gifpcx-targets*.cmake; then
    fail "the exported targets name internal targets of the build"
fi

# ---- pkg-config --------------------------------------------------------------
export PKG_CONFIG_PATH="$lib/pkgconfig"
[ "$(pkg-config --modversion gifpcx)" = "$version" ] || fail "pkg-config --modversion gifpcx is not $version"
flags=$(pkg-config --cflags --libs gifpcx) || fail "pkg-config --cflags --libs gifpcx failed"
case "$(pkg-config --static --libs gifpcx)" in
    *-lstdc++*) ;;
    *) fail "pkg-config --static --libs gifpcx does not add the C++ runtime" ;;
esac

# The program is compiled outside the tree, as strict C: the header is C.
mkdir "$work/src" && cp "$source/tests/packaging/consumer/convert.c" "$source/tests/packaging/consumer/CMakeLists.txt" "$work/src/" ||
    fail "cannot copy the consumer sources"
cd "$work" || fail "cannot enter $work"
# shellcheck disable=SC2086 # the flags are words
"$cc" -std=c99 -Wall -Wextra -pedantic -Werror -o convert_pc src/convert.c $flags >cc.log 2>&1 ||
    { cat cc.log; fail "cc \$(pkg-config --cflags --libs gifpcx) failed"; }
LD_LIBRARY_PATH=$lib ./convert_pc >run.log 2>&1 || { cat run.log; fail "the program built with pkg-config failed"; }
grep -q "^gifpcx $version: " run.log || { cat run.log; fail "the program built with pkg-config printed no result"; }

# ---- CMake: find_package(gifpcx CONFIG) -------------------------------------------
if ! "$cmake" -S src -B consumer -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >consumer.log 2>&1 ||
   ! "$cmake" --build consumer >>consumer.log 2>&1; then
    cat consumer.log
    fail "the CMake project using find_package(gifpcx CONFIG) did not build"
fi
# The static program runs without the shared library anywhere in sight.
./consumer/convert_static >static.log 2>&1 || { cat static.log; fail "the program linked with gifpcx::gifpcx_static failed"; }
grep -q "^gifpcx $version: " static.log || { cat static.log; fail "the static program printed no result"; }
if command -v readelf >/dev/null 2>&1 && readelf -d consumer/convert_static | grep -q 'NEEDED.*libgifpcx'; then
    fail "the program linked with gifpcx::gifpcx_static needs libgifpcx.so"
fi
LD_LIBRARY_PATH=$lib ./consumer/convert_shared >shared.log 2>&1 || { cat shared.log; fail "the program linked with gifpcx::gifpcx failed"; }
if command -v readelf >/dev/null 2>&1; then
    readelf -d consumer/convert_shared | grep -q "NEEDED.*\[libgifpcx\.so\.$major\]" ||
        fail "the program linked with gifpcx::gifpcx does not need libgifpcx.so.$major"
fi

# The version file: another major version is not this package.
if "$cmake" -S src -B consumer2 -DCMAKE_PREFIX_PATH="$prefix" -DGIFPCX_WANTED=$((major + 1)) >wrong.log 2>&1; then
    fail "find_package(gifpcx $((major + 1)) CONFIG) accepted version $version"
fi

echo "ok: pkg-config and find_package(gifpcx $version CONFIG), shared and static"

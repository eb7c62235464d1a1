// Interoperability: pictures written by independent GIF encoders are
// converted, and an independent reader must see the same RGB pixels in the
// GIF file and in the PCX file. Skipped when the tool is not installed.
#include "run.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const python = "/usr/bin/python3";
const char* const convert = "/usr/bin/convert";

// An executable interpreter is not enough, as Pillow is a separate package. The import is tried in
// a child process, whose exit status gives the answer.
bool pillow_available()
{
    if (access(python, X_OK) != 0) return false;
    TempDir dir;
    return run_program(python, {"-c", "import PIL.Image"}, dir.path()).status == 0;
}

void write_text(const std::string& path, const std::string& text)
{
    write_file(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Splits on whitespace, so one name per line and several names on one line are both accepted.
std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Runs topcx on the names and expects every one converted.
void convert_all(const TempDir& dir, const std::vector<std::string>& names)
{
    RunResult r = run_program(TOPCX_EXE, names, dir.path());
    // A failed ASSERT leaves just this helper, not the calling test, which goes on to its
    // comparison and reports further failures there.
    ASSERT_EQ(r.status, 0) << r.output;
    for (const std::string& n : names) EXPECT_NE(r.output.find("Writing " + n + ".PCX"), std::string::npos) << n;
}

// Pillow writes paletted pictures of 2, 4, 5 and 8 bits (it gives two-colour
// pictures a table of four), sequential and interlaced, of odd widths.
const char* const pillow_generate = R"(
import random
from PIL import Image
rng = random.Random(7)
for bits in (1, 2, 4, 5, 8):
    for tag, (w, h, interlace) in zip("ABCDE", ((37, 23, False), (37, 23, True), (101, 11, True),
                                                  (1, 9, False), (643, 5, False))):
        colours = 1 << bits
        palette = [rng.randrange(256) for _ in range(3 * colours)]
        pixels, value = [], 0
        for _ in range(w * h):
            if rng.random() < 0.6:
                value = rng.randrange(colours)
            pixels.append(value)
        im = Image.new("P", (w, h))
        im.putpalette(palette)
        im.putdata(pixels)
        name = "P%d%s" % (bits, tag)
        im.save(name + ".GIF", interlace=interlace, optimize=False)
        print(name)
)";

// Compares sizes and expanded RGB bytes rather than indexes, because the GIF and the PCX may store
// different depths and palettes for the same picture. Sizes and mode are printed so that a failure
// shows what was read.
const char* const pillow_compare = R"(
import sys
from PIL import Image
for name in sys.argv[1:]:
    gif = Image.open(name + ".GIF")
    pcx = Image.open(name + ".PCX")
    same = gif.size == pcx.size and gif.convert("RGB").tobytes() == pcx.convert("RGB").tobytes()
    print(name, "same" if same else "DIFFERENT", gif.size, pcx.size, pcx.mode)
)";

TEST(TopcxInterop, PillowPictures)
{
    if (!pillow_available()) GTEST_SKIP() << "no Pillow for " << python;
    TempDir dir;
    // Both scripts are written into the temporary directory and started there, so the relative
    // file names inside them refer to this test's own pictures.
    write_text(dir.file("generate.py"), pillow_generate);
    write_text(dir.file("compare.py"), pillow_compare);
    RunResult gen = run_program(python, {"generate.py"}, dir.path());
    ASSERT_EQ(gen.status, 0) << gen.output;
    std::vector<std::string> names = words(gen.output);
    // Five depths times five shapes. The count also catches a generator that stopped early or
    // printed something other than names.
    ASSERT_EQ(names.size(), 25u);
    convert_all(dir, names);
    // The script comes first and the picture names follow, which the script sees as sys.argv[1:].
    std::vector<std::string> args{"compare.py"};
    args.insert(args.end(), names.begin(), names.end());
    RunResult cmp = run_program(python, args, dir.path());
    ASSERT_EQ(cmp.status, 0) << cmp.output;
    for (const std::string& n : names) EXPECT_NE(cmp.output.find(n + " same"), std::string::npos) << cmp.output;
}

// ImageMagick writes 4- to 256-colour pictures; it reads both files back.
// (It ignores the header palette of 1-bit PCX files, so 2 colours are left
// to the Pillow test.)
const char* const magick_script = R"(
set -e
C=/usr/bin/convert
n=0
for colours in 4 16 32 256; do
  for shape in "37x23 -interlace GIF" "101x11 -interlace none" "1x7 -interlace none" "250x9 -interlace GIF"; do
    set -- $shape
    n=$((n + 1))
    $C -seed $n -size $1 plasma:fractal +dither -colors $colours $2 $3 M$n.GIF
    echo M$n
  done
done
)";

// Both files are expanded to raw 8-bit RGB, a format without a header, so cmp looks at colour
// samples and not at how either file stored them.
const char* const magick_compare = R"(
for name in "$@"; do
  /usr/bin/convert $name.GIF -depth 8 rgb:$name.A
  /usr/bin/convert $name.PCX -depth 8 rgb:$name.B
  if cmp -s $name.A $name.B; then echo "$name same"; else echo "$name DIFFERENT"; fi
done
)";

TEST(TopcxInterop, ImageMagickPictures)
{
    if (access(convert, X_OK) != 0) GTEST_SKIP() << "no ImageMagick at " << convert;
    TempDir dir;
    write_text(dir.file("generate.sh"), magick_script);
    write_text(dir.file("compare.sh"), magick_compare);
    RunResult gen = run_program("/bin/sh", {"generate.sh"}, dir.path());
    // The script runs under set -e, so the first failing convert ends it with a non-zero status
    // that is caught here.
    ASSERT_EQ(gen.status, 0) << gen.output;
    std::vector<std::string> names = words(gen.output);
    // Four colour counts times four shapes give M1 to M16.
    ASSERT_EQ(names.size(), 16u);
    convert_all(dir, names);
    std::vector<std::string> args{"compare.sh"};
    args.insert(args.end(), names.begin(), names.end());
    RunResult cmp = run_program("/bin/sh", args, dir.path());
    ASSERT_EQ(cmp.status, 0) << cmp.output;
    // The blank before "same" matters: searching for "M1 same" cannot be satisfied by the line for
    // M11.
    for (const std::string& n : names) EXPECT_NE(cmp.output.find(n + " same"), std::string::npos) << cmp.output;
}

// Two- and eight-colour pictures from ImageMagick, read back by netpbm,
// which takes the palette of planar PCX files from their header.
const char* const netpbm_script = R"(
set -e
C=/usr/bin/convert
$C -seed 5 -size 37x23 plasma:fractal +dither -colors 2 -interlace GIF N1.GIF
$C -seed 6 -size 13x5 plasma:fractal -monochrome N2.GIF
$C -seed 7 -size 250x9 plasma:fractal +dither -colors 2 N3.GIF
$C -seed 8 -size 61x17 plasma:fractal +dither -colors 8 -interlace GIF N4.GIF
$C -seed 9 -size 8x3 plasma:fractal +dither -colors 8 N5.GIF
echo N1 N2 N3 N4 N5
)";

// giftopnm chooses its output format by the picture's content, so a two-colour picture may come
// out in another format than pcxtoppm writes. Passing both through ppmtoppm gives cmp two files of
// one format.
const char* const netpbm_compare = R"(
for name in "$@"; do
  /usr/bin/giftopnm $name.GIF | /usr/bin/ppmtoppm > $name.A
  /usr/bin/pcxtoppm $name.PCX | /usr/bin/ppmtoppm > $name.B
  if cmp -s $name.A $name.B; then echo "$name same"; else echo "$name DIFFERENT"; fi
done
)";

TEST(TopcxInterop, NetpbmReadsTwoAndEightColourPictures)
{
    // The test needs four separate programs and is skipped at the first one that is absent, which
    // the message names.
    for (const char* tool : {convert, "/usr/bin/giftopnm", "/usr/bin/pcxtoppm", "/usr/bin/ppmtoppm"})
        if (access(tool, X_OK) != 0) GTEST_SKIP() << "no " << tool;
    TempDir dir;
    write_text(dir.file("generate.sh"), netpbm_script);
    write_text(dir.file("compare.sh"), netpbm_compare);
    RunResult gen = run_program("/bin/sh", {"generate.sh"}, dir.path());
    ASSERT_EQ(gen.status, 0) << gen.output;
    std::vector<std::string> names = words(gen.output);
    ASSERT_EQ(names.size(), 5u);
    // topcx is run directly here and not through convert_all, because its output is examined
    // below.
    RunResult r = run_program(TOPCX_EXE, names, dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    // N1 is the one picture of 37 x 23 and N4 the one of 61 x 17, so these lines show that topcx
    // saw depths of 1 and 3 bits. That matters because those depths take the planar form, with the
    // palette in the header.
    EXPECT_NE(r.output.find("37 x 23, 2 colours"), std::string::npos);
    EXPECT_NE(r.output.find("61 x 17, 8 colours"), std::string::npos);
    std::vector<std::string> args{"compare.sh"};
    args.insert(args.end(), names.begin(), names.end());
    RunResult cmp = run_program("/bin/sh", args, dir.path());
    // The status is that of the script's last command, so the verdict on each picture comes from
    // its own "same" line.
    ASSERT_EQ(cmp.status, 0) << cmp.output;
    for (const std::string& n : names) EXPECT_NE(cmp.output.find(n + " same"), std::string::npos) << cmp.output;
}

} // namespace

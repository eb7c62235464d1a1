// Other GIF readers see in togif's files the pixels of the PCX they came from.
#include "pcx_fixture.h"
#include "run.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

const std::string togif = TOGIF_EXE;

struct Form {
    const char* name;
    std::uint16_t bits;  // 24: a 24-bit file of 200 colours
    std::uint16_t width, height;
};
// Odd widths leave part of a byte unused in packed lines: 61 one-bit pixels fill seven bytes and
// five bits. Names are upper case because togif writes its output names that way.
const Form forms[] = {{"MONO", 1, 61, 17}, {"SIXTEEN", 4, 99, 31}, {"FULL", 8, 257, 40}, {"TRUE", 24, 83, 29}};

// Writes each form as a PCX file and converts them all with togif; the RGB
// pixels of each.
std::vector<Bytes> convert_forms(const TempDir& dir)
{
    // Kept in the order of forms, since the tests index both with the same i.
    std::vector<Bytes> pictures;
    std::vector<std::string> names;
    for (const Form& f : forms) {
        if (f.bits == 24) {
            // 200 colours fit a 256-entry table, so no reduction takes place and the pixels can be
            // compared exactly.
            pictures.push_back(rgb_picture(f.width, f.height, distinct_colours(200, 4), 5));
            write_file(dir.file(std::string(f.name) + ".PCX"), rgb_pcx_file(f.width, f.height, pictures.back()));
        } else {
            const Picture p = random_picture(f.width, f.height, f.bits, f.bits * 1000u + 3);
            pictures.push_back(rgb_of(p));
            write_file(dir.file(std::string(f.name) + ".PCX"), pcx_file(p));
        }
        names.emplace_back(f.name);
    }
    const RunResult r = run_program(togif, names, dir.path());
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_EQ(r.status, 0) << r.output;
    return pictures;
}

} // namespace

TEST(Interop, ImageMagickReadsTheSamePixels)
{
    const std::string convert = "/usr/bin/convert";
    if (access(convert.c_str(), X_OK) != 0) GTEST_SKIP() << "ImageMagick (/usr/bin/convert) not installed";
    TempDir dir;
    const std::vector<Bytes> pictures = convert_forms(dir);
    for (std::size_t i = 0; i < std::size(forms); ++i) {
        const std::string name = forms[i].name;
        // The RGB: prefix and depth 8 give bare red, green, blue bytes without a header, the
        // layout of pictures[i]: 61 x 17 x 3 = 3111 bytes for MONO.
        const RunResult r = run_program(convert, {name + ".GIF", "-depth", "8", "RGB:" + name + ".RGB"}, dir.path());
        ASSERT_EQ(r.status, 0) << name << ": " << r.output;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both buffers.
        EXPECT_TRUE(read_file(dir.file(name + ".RGB")) == pictures[i]) << name;
    }
}

TEST(Interop, PillowReadsTheSamePixels)
{
    const std::string python = "/usr/bin/python3";
    if (access(python.c_str(), X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 not installed";
    TempDir dir;
    // Importing PIL on its own first lets a missing module skip the test, while a failure of the
    // real script below still fails it.
    const RunResult probe = run_program(python, {"-c", "import PIL"}, dir.path());
    if (probe.status != 0) GTEST_SKIP() << "Pillow not installed for /usr/bin/python3";
    const std::vector<Bytes> pictures = convert_forms(dir);
    // convert('RGB') turns palette indices into colours, so table order does not matter. With -c,
    // sys.argv[0] is the option itself and the names start at 1.
    const char* script =
        "import sys\n"
        "from PIL import Image\n"
        "for name in sys.argv[1:]:\n"
        "    with Image.open(name + '.GIF') as im:\n"
        "        open(name + '.RGB', 'wb').write(im.convert('RGB').tobytes())\n";
    std::vector<std::string> args = {"-c", script};
    for (const Form& f : forms) args.emplace_back(f.name);
    const RunResult r = run_program(python, args, dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    for (std::size_t i = 0; i < std::size(forms); ++i)
        EXPECT_TRUE(read_file(dir.file(std::string(forms[i].name) + ".RGB")) == pictures[i])
            << forms[i].name;
}

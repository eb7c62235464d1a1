// togif end to end: the program run on files in a scratch directory.
#include "gif_probe.h"
#include "lzw_reference.h"
#include "pcx_fixture.h"
#include "run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace {

const std::string togif = TOGIF_EXE;

std::string banner()
{
    return expected_banner("PCX to GIF translator version 1.0");
}

std::string converted(const std::string& in, const std::string& out, unsigned w, unsigned h,
                      unsigned colours)
{
    return "Reading " + in + "\rWriting " + out + "\nImage size: " + std::to_string(w) + " x " +
           std::to_string(h) + ", " + std::to_string(colours) + " colours\nWait...\n";
}

// A failure while reading: the open Reading line, then the error line (no
// bells: standard error is not a terminal here).
// The "Reading" line of `in` (as shown) and its error line, which names
// `named` (as found, or as typed when not found), by default `in`.
std::string fatal(const std::string& in, const std::string& message, const std::string& named = "")
{
    return "Reading " + in + "\rtogif: " + (named.empty() ? in : named) + ": Fatal error - " + message + ".\n";
}

Bytes small_pcx(std::uint16_t bits = 8, std::uint32_t seed = 1, std::uint16_t width = 320,
                std::uint16_t height = 200)
{
    return pcx_file(random_picture(width, height, bits, seed));
}

// A file of only 48 palette bytes, those of its header (version 5, no palette
// at the end): 40 x 30 pixels of 8 bits, header colours 0xA0, 0xA1 ...,
// every pixel of row y colour y.
struct HeaderPaletteFile {
    PcxHeader header;
    Bytes bytes;
};

HeaderPaletteFile header_palette_pcx()
{
    HeaderPaletteFile f{make_header(5, 8, 1, 40, 30, 40), {}};
    for (std::size_t i = 0; i < 48; ++i) f.header.colour_map[i] = static_cast<std::uint8_t>(0xA0 + i);
    f.bytes = header_bytes(f.header);
    for (int y = 0; y < 30; ++y) {
        const Bytes coded = pcx_rle_line(Bytes(40, static_cast<std::uint8_t>(y)));
        f.bytes.insert(f.bytes.end(), coded.begin(), coded.end());
    }
    return f;
}

} // namespace

TEST(TogifProgram, NoArgumentPrintsUsage)
{
    TempDir dir;
    const RunResult r = run_program(togif, {}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, banner() + "I need the path to at least one PCX file.\n" + expected_closing());
    EXPECT_TRUE(list_dir(dir.path()).empty());
}

TEST(TogifProgram, ExtensionIsReplacedAndNamesUpperCased)
{
    TempDir dir;
    const Picture picture = random_picture(320, 200, 8, 5);
    write_file(dir.file("PHOTO.PCX"), pcx_file(picture));
    const RunResult r = run_program(togif, {"photo.xyz"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, banner() + converted("PHOTO.PCX", "PHOTO.GIF", 320, 200, 256) + expected_closing());
    const GifParts g = split_gif(read_file(dir.file("PHOTO.GIF")));
    EXPECT_EQ(g.error, "");
    EXPECT_EQ(read_lzw(raster_data(g), 8).pixels, picture.pixels);
}

TEST(TogifProgram, InputIsFoundWhateverItsCase)
{
    TempDir dir;
    write_file(dir.file("photo.pcx"), small_pcx(4, 2, 10, 3));
    const RunResult r = run_program(togif, {"Photo"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, banner() + converted("PHOTO.PCX", "PHOTO.GIF", 10, 3, 16) + expected_closing());
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"PHOTO.GIF", "photo.pcx"}));
}

TEST(TogifProgram, SameNameTwiceConvertsTwice)
{
    TempDir dir;
    write_file(dir.file("A.PCX"), small_pcx(1, 3, 33, 7));
    const RunResult r = run_program(togif, {"a", "A.pcx"}, dir.path());
    EXPECT_EQ(r.status, 0);
    const std::string once = converted("A.PCX", "A.GIF", 33, 7, 2);
    EXPECT_EQ(r.output, banner() + once + once + expected_closing());
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"A.GIF", "A.PCX"}));
}

TEST(TogifProgram, AReadFailureEndsOnlyItsName)
{
    struct Case {
        const char* what;
        Bytes second;  // contents of B.PCX; empty: no such file
        const char* message;
        const char* name = "";  // the name in the error line, when not B.PCX as found
    };
    const Bytes whole = small_pcx(8, 9, 20, 20);
    const Case cases[] = {
        {"missing file", {}, "File not found", "b.pcx"},
        {"short header", Bytes(whole.begin(), whole.begin() + 100), "File corrupted"},
        {"truncated image data", Bytes(whole.begin(), whole.begin() + 200), "Can't read image"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir.file("A.PCX"), small_pcx(4, 1, 16, 4));
        if (!c.second.empty()) write_file(dir.file("B.PCX"), c.second);
        write_file(dir.file("C.PCX"), small_pcx(8, 2, 16, 4));
        const RunResult r = run_program(togif, {"a", "b", "c"}, dir.path());
        EXPECT_EQ(r.status, 4) << c.what;
        EXPECT_EQ(r.output, banner() + converted("A.PCX", "A.GIF", 16, 4, 16) + fatal("B.PCX", c.message, c.name) +
                                converted("C.PCX", "C.GIF", 16, 4, 256) + expected_closing())
            << c.what;
        EXPECT_TRUE(file_exists(dir.file("A.GIF"))) << c.what;
        EXPECT_FALSE(file_exists(dir.file("B.GIF"))) << c.what;
        EXPECT_EQ(split_gif(read_file(dir.file("C.GIF"))).error, "") << c.what;
    }
}

// A backslash is part of the name: the last full stop of the whole argument
// starts the extension.
TEST(TogifProgram, BackslashNameIsCutAtItsLastFullStop)
{
#ifdef _WIN32
    GTEST_SKIP() << "'\\' separates folders on Windows (tests/windows)";
#endif
    TempDir dir;
    const RunResult r = run_program(togif, {"..\\PICS\\PHOTO"}, dir.path());
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.output, banner() + fatal("..PCX", "File not found", "..pcx") + expected_closing());
}

TEST(TogifProgram, WriteFailureIsReportedAndTheRunGoesOn)
{
    struct Case {
        const char* what;
        bool dev_full;  // else a directory named A.GIF
        int code;
        const char* reason;
    };
    const Case cases[] = {
        {"device that refuses writes", true, 2, "No space left on device"},
        {"directory in the way", false, 1, "not a regular file"},
    };
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full not available";
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir.file("A.PCX"), small_pcx(8, 1, 8, 8));
        write_file(dir.file("B.PCX"), small_pcx(1, 2, 9, 9));
        if (c.dev_full)
            ASSERT_EQ(symlink("/dev/full", dir.file("A.GIF").c_str()), 0);
        else
            ASSERT_EQ(mkdir(dir.file("A.GIF").c_str(), 0755), 0);
        const RunResult r = run_program(togif, {"a", "b", "a"}, dir.path());
        const std::string error = "togif: A.GIF: Error " + std::to_string(c.code) + " writing GIF file (" + c.reason + ")\n";
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.output, banner() + converted("A.PCX", "A.GIF", 8, 8, 256) + error +
                                converted("B.PCX", "B.GIF", 9, 9, 2) +
                                converted("A.PCX", "A.GIF", 8, 8, 256) + error + expected_closing())
            << c.what;
        EXPECT_EQ(split_gif(read_file(dir.file("B.GIF"))).error, "") << c.what;
    }
}

TEST(TogifProgram, PaletteAreaCarriesOverWithinARunOnly)
{
    // FULL.PCX brings a 256-colour palette at its end; PART.PCX (version 5,
    // no palette at the end) only its 48 header bytes.
    Picture full = random_picture(30, 30, 8, 77);
    const HeaderPaletteFile part = header_palette_pcx();
    TempDir dir;
    write_file(dir.file("FULL.PCX"), pcx_file(full));
    write_file(dir.file("PART.PCX"), part.bytes);

    Bytes expected(part.header.colour_map.begin(), part.header.colour_map.end());
    ASSERT_EQ(run_program(togif, {"part"}, dir.path()).status, 0);
    Bytes alone = expected;
    alone.resize(768, 0);  // first file of a run: the rest is still zero
    EXPECT_EQ(split_gif(read_file(dir.file("PART.GIF"))).colour_table, alone);

    ASSERT_EQ(run_program(togif, {"full", "part"}, dir.path()).status, 0);
    expected.insert(expected.end(), full.palette.begin() + 48, full.palette.end());
    EXPECT_EQ(split_gif(read_file(dir.file("PART.GIF"))).colour_table, expected);

    // A file that fails once its picture is read (other header colours, a
    // palette tail cut short) leaves the palette as the file before it left it.
    Picture other = random_picture(30, 30, 8, 78);
    Bytes cut = pcx_file(other);
    cut.resize(cut.size() - 700);
    write_file(dir.file("CUT.PCX"), cut);
    const RunResult r = run_program(togif, {"full", "cut", "part"}, dir.path());
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.output, banner() + converted("FULL.PCX", "FULL.GIF", 30, 30, 256) +
                            fatal("CUT.PCX", "Can't read palette") + converted("PART.PCX", "PART.GIF", 40, 30, 256) +
                            expected_closing());
    EXPECT_FALSE(file_exists(dir.file("CUT.GIF")));
    EXPECT_EQ(split_gif(read_file(dir.file("PART.GIF"))).colour_table, expected);
}

namespace {

// A 24-bit file of `colours` distinct colours (more than 256: a gradient).
Bytes rgb_file(std::uint16_t width, std::uint16_t height, std::size_t colours, std::uint32_t seed = 1)
{
    if (colours <= 256) return rgb_pcx_file(width, height, rgb_picture(width, height, distinct_colours(colours, seed), seed));
    Bytes rgb;
    rgb.reserve(std::size_t{3} * width * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            rgb.insert(rgb.end(), {static_cast<std::uint8_t>(x * 255 / width), static_cast<std::uint8_t>(y * 255 / height),
                                   static_cast<std::uint8_t>((x * 7 + y * 3 + seed) % 256)});
    return rgb_pcx_file(width, height, rgb);
}

} // namespace

// The size line tells the GIF's colour count: the smallest table that holds
// the picture's colours, 256 when it was reduced.
TEST(TogifProgram, TwentyFourBitSizeLineTellsTheTableSize)
{
    TempDir dir;
    write_file(dir.file("A.PCX"), rgb_file(10, 4, 1));
    write_file(dir.file("B.PCX"), rgb_file(21, 5, 3));
    write_file(dir.file("C.PCX"), rgb_file(40, 9, 129));
    write_file(dir.file("D.PCX"), rgb_file(64, 30, 1000));
    const RunResult r = run_program(togif, {"a", "b", "c", "d"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, banner() + converted("A.PCX", "A.GIF", 10, 4, 2) + converted("B.PCX", "B.GIF", 21, 5, 4) +
                            converted("C.PCX", "C.GIF", 40, 9, 256) + converted("D.PCX", "D.GIF", 64, 30, 256) +
                            expected_closing());
    for (const char* name : {"A.GIF", "B.GIF", "C.GIF", "D.GIF"}) {
        EXPECT_EQ(split_gif(read_file(dir.file(name))).error, "") << name;
    }
}

TEST(TogifProgram, TwentyFourBitConversionIsDeterministic)
{
    TempDir dir;
    write_file(dir.file("A.PCX"), rgb_file(120, 80, 5000));
    ASSERT_EQ(run_program(togif, {"a"}, dir.path()).status, 0);
    const Bytes first = read_file(dir.file("A.GIF"));
    ASSERT_EQ(run_program(togif, {"a"}, dir.path()).status, 0);
    EXPECT_TRUE(read_file(dir.file("A.GIF")) == first);
}

TEST(TogifProgram, TwentyFourBitTableCarriesOverToTheNextFile)
{
    // TRUE.PCX has 20 colours; PART.PCX (version 5, no palette at the end)
    // supplies only its 48 header bytes.
    const Bytes table = distinct_colours(20, 8);
    const HeaderPaletteFile part = header_palette_pcx();
    TempDir dir;
    write_file(dir.file("TRUE.PCX"), rgb_pcx_file(12, 5, rgb_picture(12, 5, table, 2)));
    write_file(dir.file("PART.PCX"), part.bytes);
    ASSERT_EQ(run_program(togif, {"true", "part"}, dir.path()).status, 0);
    Bytes first = table;
    first.resize(96, 0);  // 32 entries: 5 bits
    EXPECT_EQ(split_gif(read_file(dir.file("TRUE.GIF"))).colour_table, first);
    // The header's 16 entries, then the rest of the table the first file used.
    Bytes expected(768, 0);
    std::copy(part.header.colour_map.begin(), part.header.colour_map.end(), expected.begin());
    std::copy(table.begin() + 48, table.begin() + std::min<std::size_t>(table.size(), 768), expected.begin() + 48);
    EXPECT_EQ(split_gif(read_file(dir.file("PART.GIF"))).colour_table, expected);
}

#ifndef SANITIZED_BUILD
namespace {

// Peak resident memory of togif converting `name` in dir, in KiB.
long peak_rss_kib(const TempDir& dir, const std::string& name)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || chdir(dir.path().c_str()) != 0) _exit(127);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(togif.c_str(), togif.c_str(), name.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

} // namespace

// A 24-bit picture costs at most 4 bytes per pixel and 2 MiB more than a
// small 8-bit one.
TEST(TogifProgram, TwentyFourBitMemoryStaysWithinFourBytesAPixel)
{
#ifdef _WIN32
    GTEST_SKIP() << "the peak memory is measured with fork and wait4, which Windows has not";
#endif
    TempDir dir;
    const std::uint16_t width = 1500, height = 1000;
    write_file(dir.file("BIG.PCX"), rgb_file(width, height, 100000));
    write_file(dir.file("SMALL.PCX"), small_pcx(8, 1, 16, 16));
    const long small = peak_rss_kib(dir, "small");
    const long big = peak_rss_kib(dir, "big");
    ASSERT_GT(small, 0);
    ASSERT_GT(big, 0);
    const long budget_kib = (4L * width * height + (2L << 20)) / 1024;
    EXPECT_LE(big - small, budget_kib) << "peak " << big << " KiB, small picture " << small << " KiB";
}
#endif

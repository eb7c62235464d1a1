// topcx end to end: the console text byte for byte, the exit status and the
// files left behind, for names, several files, and every error that ends a name.
#include "gif_builder.h"
#include "pcx_strict.h"
#include "run.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const std::string banner = expected_banner("GIF to PCX translator version 1.0");

// The text topcx prints for a name that gets as far as writing. Reading ends in a carriage return,
// so on a terminal Writing overprints it; the captured output holds both.
std::string converted(const std::string& in, const std::string& out, int w, int h, int colours)
{
    return "Reading " + in + "\rWriting " + out + "\nImage size: " + std::to_string(w) + " x " +
           std::to_string(h) + ", " + std::to_string(colours) + " colours\nWait...\n";
}

// The error line of a failure that ends a name (no bells: standard error is
// not a terminal here).
// The error line; reason: what the system or a rule said, if anything.
std::string fatal(const std::string& name, const std::string& text, const std::string& reason = "")
{
    // With a reason the line reads, for example, "topcx: X.GIF: Fatal error - File not found. (not
    // a regular file)"; without one it ends after the full stop.
    return "topcx: " + name + ": Fatal error - " + text + "." + (reason.empty() ? "" : " (" + reason + ")") + "\n";
}

// Runs in the test's directory, so the arguments and the names on the console are relative to it.
RunResult topcx(const TempDir& dir, const std::vector<std::string>& args)
{
    return run_program(TOPCX_EXE, args, dir.path());
}

// 7 x 3 pixels. Tests rebuild the expected indexes with pattern_pixels(21, bits, seed), so the
// size and the pattern here must agree with those calls.
Bytes small_gif(std::uint32_t bits = 4, std::uint32_t seed = 1)
{
    return simple_gif(7, 3, bits, pattern_pixels(21, bits, seed));
}

// A run without names is not a failure: it prints the hint between banner and closing text, gives
// status 0 and leaves the directory empty.
TEST(TopcxRun, NoArgumentsPrintsUsage)
{
    TempDir dir;
    RunResult r = topcx(dir, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, banner + "I need the path to at least one GIF file.\n" + expected_closing());
    EXPECT_TRUE(list_dir(dir.path()).empty());
}

TEST(TopcxRun, NamesAreDerivedAndUpperCased)
{
    struct Case {
        std::string argument;
        std::string on_disk;       // the GIF file as it lies in the directory
        std::string shown_in;      // names on the console
        std::string shown_out;
        std::string written;       // the PCX file created
    };
    // Whatever follows the last dot is dropped as an extension, so a.b.c asks for A.B.GIF, while a
    // dot at the very start belongs to the name. The input is found in other cases too, but the
    // console shows it upper-cased. In the last case the console upper-cases the directory as
    // well, while the file written keeps pics as given and upper-cases the file name alone.
    const Case cases[] = {
        {"photo", "PHOTO.GIF", "PHOTO.GIF", "PHOTO.PCX", "PHOTO.PCX"},
        {"photo.gif", "PHOTO.GIF", "PHOTO.GIF", "PHOTO.PCX", "PHOTO.PCX"},
        {"photo.", "PHOTO.GIF", "PHOTO.GIF", "PHOTO.PCX", "PHOTO.PCX"},
        {"Photo.Xyz", "PHOTO.GIF", "PHOTO.GIF", "PHOTO.PCX", "PHOTO.PCX"},
        {"a.b.c", "A.B.GIF", "A.B.GIF", "A.B.PCX", "A.B.PCX"},
        {".hidden", ".hidden.gif", ".HIDDEN.GIF", ".HIDDEN.PCX", ".HIDDEN.PCX"},
        {"2024.03.01-party.gif", "2024.03.01-party.gif", "2024.03.01-PARTY.GIF", "2024.03.01-PARTY.PCX",
         "2024.03.01-PARTY.PCX"},
        {"photo", "photo.gif", "PHOTO.GIF", "PHOTO.PCX", "PHOTO.PCX"},
        {"PHOTO", "Photo.Gif", "PHOTO.GIF", "PHOTO.PCX", "PHOTO.PCX"},
        {"pics/photo", "pics/photo.gif", "PICS/PHOTO.GIF", "PICS/PHOTO.PCX", "pics/PHOTO.PCX"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        mkdir(dir.file("pics").c_str(), 0755);
        Bytes gif = small_gif();
        write_file(dir.file(c.on_disk), gif);
        RunResult r = topcx(dir, {c.argument});
        EXPECT_EQ(r.status, 0) << c.argument;
        EXPECT_EQ(r.output, banner + converted(c.shown_in, c.shown_out, 7, 3, 16) + expected_closing())
            << c.argument;
        EXPECT_TRUE(file_exists(dir.file(c.written))) << c.argument << " " << c.written;
        // The source must survive the run byte for byte.
        EXPECT_EQ(read_file(dir.file(c.on_disk)), gif) << c.argument;
    }
}

// An existing output of exactly the upper-cased name is replaced, and so is
// a symbolic link there (not written through); a file whose name differs
// only in case is another file, left as it is.
TEST(TopcxRun, OnlyAnOutputOfTheExactNameIsReplaced)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows matches names in any case, and no symbolic links are made there (tests/windows)";
#endif
    struct Case {
        const char* what;
        std::string existing;  // holding the old bytes
        bool linked;           // PIC.PCX is a symbolic link to it
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {"same name", "PIC.PCX", false, {"PIC.GIF", "PIC.PCX"}},
        {"another case", "pic.pcx", false, {"PIC.GIF", "PIC.PCX", "pic.pcx"}},
        {"a link at the name", "OTHER.DAT", true, {"OTHER.DAT", "PIC.GIF", "PIC.PCX"}},
    };
    // Far longer than the new PCX file, so old bytes left behind its end would break the structure
    // check further down.
    const Bytes old(100000, 0x55);
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir.file("PIC.GIF"), small_gif());
        write_file(dir.file(c.existing), old);
        if (c.linked) {
            // The link's target is a relative name, which the system resolves from the directory
            // the link lies in.
            ASSERT_EQ(symlink(c.existing.c_str(), dir.file("PIC.PCX").c_str()), 0);
        }
        RunResult r = topcx(dir, {"pic"});
        ASSERT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(list_dir(dir.path()), c.after) << c.what;
        // Neither the file in another case nor the link's target may have been written to.
        if (c.existing != "PIC.PCX") {
            EXPECT_EQ(read_file(dir.file(c.existing)), old) << c.what;
        }
        struct stat st;
        // lstat looks at the name itself and does not follow a link, so a regular file here proves
        // that the link was replaced.
        ASSERT_EQ(lstat(dir.file("PIC.PCX").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
        PcxImage pcx = parse_pcx_bytes(read_file(dir.file("PIC.PCX")));
        EXPECT_EQ(pcx.error, "") << c.what;
        EXPECT_EQ(pcx.indexes, pattern_pixels(21, 4, 1)) << c.what;
    }
}

// The name in the middle fails, yet the third is still converted; the failure shows in the exit
// status of 4 for the whole run.
TEST(TopcxRun, AFailingNameEndsOnlyItself)
{
    TempDir dir;
    write_file(dir.file("ONE.GIF"), small_gif(4, 1));
    Bytes third = small_gif(8, 3);
    write_file(dir.file("THREE.GIF"), third);
    RunResult r = topcx(dir, {"one", "two", "three"});
    EXPECT_EQ(r.status, 4);
    // For a file that was not found the message keeps the argument's own case with the extension
    // added, two.gif, since there is no name on disk to show.
    EXPECT_EQ(r.output, banner + converted("ONE.GIF", "ONE.PCX", 7, 3, 16) + fatal("two.gif", "File not found") +
                            converted("THREE.GIF", "THREE.PCX", 7, 3, 256) + expected_closing());
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"ONE.GIF", "ONE.PCX", "THREE.GIF", "THREE.PCX"}));
    EXPECT_EQ(read_file(dir.file("THREE.GIF")), third);
    const PcxImage pcx = parse_pcx_bytes(read_file(dir.file("THREE.PCX")));
    EXPECT_EQ(pcx.error, "");
    EXPECT_EQ(pcx.indexes, pattern_pixels(21, 8, 3));
}

TEST(TopcxRun, SeveralFilesAllConverted)
{
    TempDir dir;
    write_file(dir.file("ONE.GIF"), small_gif(1, 1));
    write_file(dir.file("TWO.GIF"), simple_gif(300, 2, 8, pattern_pixels(600, 8, 2)));
    RunResult r = topcx(dir, {"one", "two"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, banner + converted("ONE.GIF", "ONE.PCX", 7, 3, 2) +
                            converted("TWO.GIF", "TWO.PCX", 300, 2, 256) + expected_closing());
}

TEST(TopcxRun, FilesThatCannotBeConverted)
{
    // A screen descriptor has 7 bytes after the signature; this one stops after 5.
    GifBuilder short_screen;
    short_screen.signature().raw({4, 0, 2, 0, 0x81});
    // The flags 0x81 announce a global map of 4 colours. After it a block must open with a comma,
    // an exclamation mark or a semicolon, and the slash is none of these.
    GifBuilder bad_introducer;
    bad_introducer.signature().screen(4, 2, 0x81).raw(test_palette(2)).raw({'/'});
    // The extension's sub-block announces 5 bytes, but the file ends after one.
    GifBuilder ext_eof;
    ext_eof.signature().screen(4, 2, 0x81).raw(test_palette(2)).raw({'!', 0xFE, 5, 'a'});
    // Minimum code size 2, then one data byte, 0x0C. Read from the low end in 3-bit codes it gives
    // 4, the clear code, and then 1, a single pixel. The zero-length block follows while 7 of the
    // 8 pixels are still due.
    GifBuilder raster_error;
    raster_error.signature().screen(4, 2, 0x81).raw(test_palette(2)).image_descriptor(4, 2, 0).raw({2, 1, 0x0C, 0});
    GifBuilder map_only;
    map_only.signature().screen(4, 2, 0x81).raw(test_palette(2));
    // 4 bytes of a map that should have 12.
    GifBuilder short_map;
    short_map.signature().screen(4, 2, 0x81).raw({1, 2, 3, 4});
    struct Case {
        const char* what;
        Bytes file;
        bool create;
        std::string output;  // after the banner
    };
    // The message depends on how far the reading got. An empty file is not a GIF file, but a lone
    // G already counts as a damaged one. The raster case alone has a valid image descriptor, so
    // its error follows the Reading text.
    const Case cases[] = {
        {"missing file", {}, false, fatal("x.gif", "File not found")},
        {"empty file", {}, true, fatal("X.GIF", "Not a GIF file")},
        {"only a G", {'G'}, true, fatal("X.GIF", "File corrupted")},
        {"ends inside the screen descriptor", short_screen.bytes(), true, fatal("X.GIF", "File corrupted")},
        {"ends inside the colour map", short_map.bytes(), true, fatal("X.GIF", "File corrupted")},
        {"ends before any image", map_only.bytes(), true, fatal("X.GIF", "File corrupted")},
        {"bad block introducer", bad_introducer.bytes(), true, fatal("X.GIF", "File corrupted")},
        {"end of file inside an extension", ext_eof.bytes(), true, fatal("X.GIF", "File corrupted")},
        {"raster data cut short", raster_error.bytes(), true,
         "Reading X.GIF\r" + fatal("X.GIF", "Error reading data")},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // The missing file and the empty file have the same contents here; the create flag tells
        // them apart.
        if (c.create) write_file(dir.file("X.GIF"), c.file);
        RunResult r = topcx(dir, {"x"});
        EXPECT_EQ(r.status, 4) << c.what;
        EXPECT_EQ(r.output, banner + c.output + expected_closing()) << c.what;
        // No PCX file may appear for an input that failed.
        EXPECT_FALSE(file_exists(dir.file("X.PCX"))) << c.what;
    }
}

// What other encoders write: a pixel aspect byte, raster data without an end
// code after the last line.
TEST(TopcxRun, FilesOfOtherEncodersConvert)
{
    const Bytes pixels = pattern_pixels(21, 4, 3);
    std::vector<Code> no_end = lzw_encode(pixels, 4);
    // lzw_encode puts the end code last, so this removes exactly that code and leaves all 21
    // pixels in the stream.
    no_end.pop_back();
    GifBuilder aspect;
    aspect.signature("GIF89a").screen(7, 3, 0x83, 0, 49).raw(test_palette(4)).image(7, 3, pixels, 4).trailer();
    GifBuilder terminated;
    terminated.signature("GIF89a").screen(7, 3, 0x83).raw(test_palette(4)).image_descriptor(7, 3, 0);
    // The minimum code size byte is written by hand because raster() takes whole code lists and
    // its own sub-blocks.
    terminated.raw({4}).raw(sub_blocks(pack_codes(no_end))).trailer();
    GifBuilder at_end_of_file;
    at_end_of_file.signature("GIF89a").screen(7, 3, 0x83).raw(test_palette(4)).image_descriptor(7, 3, 0);
    // Without the zero-length block and without a trailer, the file stops right behind the last
    // data byte.
    at_end_of_file.raw({4}).raw(sub_blocks(pack_codes(no_end), {}, false));
    struct Case {
        const char* what;
        Bytes file;
    };
    const Case cases[] = {
        {"pixel aspect byte 49", aspect.bytes()},
        {"no end code before the terminator", terminated.bytes()},
        {"no end code, the file ends after the last pixel", at_end_of_file.bytes()},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir.file("X.GIF"), c.file);
        const RunResult r = topcx(dir, {"x"});
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.output, banner + converted("X.GIF", "X.PCX", 7, 3, 16) + expected_closing()) << c.what;
        const PcxImage pcx = parse_pcx_bytes(read_file(dir.file("X.PCX")));
        EXPECT_EQ(pcx.error, "") << c.what;
        EXPECT_EQ(pcx.indexes, pixels) << c.what;
    }
}

TEST(TopcxRun, DirectoryCountsAsFileNotFound)
{
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("X.GIF").c_str(), 0755), 0);
    RunResult r = topcx(dir, {"x"});
    EXPECT_EQ(r.status, 4);
    // The directory is matched by name, so the message shows X.GIF in upper case, unlike a missing
    // file, and gives the reason as well.
    EXPECT_EQ(r.output, banner + fatal("X.GIF", "File not found", "not a regular file") + expected_closing());
}

TEST(TopcxRun, PictureSizesThatAreRefused)
{
    struct Case {
        std::uint16_t width, height;
    };
    // Each case has a side of 0 or one above 32767. 32768 is the first size refused;
    // LargestPictureTaken covers 32767.
    for (Case c : {Case{0, 5}, Case{5, 0}, Case{0, 0}, Case{32768, 1}, Case{1, 32768}, Case{40000, 40000},
                   Case{65535, 2}}) {
        TempDir dir;
        GifBuilder g;
        g.signature().screen(4, 2, 0x81).raw(test_palette(2));
        // Three pixels of raster data will do, because the size is turned down first: the expected
        // output has no Reading text.
        g.image_descriptor(c.width, c.height, 0).raster(2, lzw_encode({1, 0, 1}, 2)).trailer();
        write_file(dir.file("X.GIF"), g.bytes());
        RunResult r = topcx(dir, {"x"});
        EXPECT_EQ(r.status, 4) << c.width << "x" << c.height;
        EXPECT_EQ(r.output, banner + fatal("X.GIF", "Can't allocate memory") + expected_closing())
            << c.width << "x" << c.height;
        EXPECT_FALSE(file_exists(dir.file("X.PCX")));
    }
}

TEST(TopcxRun, LargestPictureTaken)
{
    TempDir dir;
    Bytes pixels = pattern_pixels(32767, 2, 5);
    write_file(dir.file("X.GIF"), simple_gif(32767, 1, 2, pixels));
    RunResult r = topcx(dir, {"x"});
    ASSERT_EQ(r.status, 0) << r.output;
    PcxImage pcx = parse_pcx_bytes(read_file(dir.file("X.PCX")));
    EXPECT_EQ(pcx.error, "");
    // (32767 + 7) / 8 = 4096 bytes for each of the two planes.
    EXPECT_EQ(pcx.bytes_per_line, 4096u);
    EXPECT_EQ(pcx.indexes, pixels);
}

TEST(TopcxRun, NoColourMapInTheFirstFile)
{
    TempDir dir;
    GifBuilder g;
    // Neither the screen nor the image brings a colour map, and as this is the first file no
    // earlier one can have set a depth.
    g.signature().screen(4, 2, 0).image(4, 2, pattern_pixels(8, 2), 2).trailer();
    write_file(dir.file("X.GIF"), g.bytes());
    RunResult r = topcx(dir, {"x"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.output, banner + fatal("X.GIF", "Can't allocate line buffer") + expected_closing());
}

// The depth carries over to a later file without a colour map; a file that
// failed after its 256-colour map was read leaves it as it was.
TEST(TopcxRun, DepthAndPaletteCarryOverToAFileWithoutColourMap)
{
    GifBuilder failing;
    // This file announces 256 colours and then fails: with a minimum code size of 8 the codes
    // start at 9 bits, and a single data byte does not hold even one.
    failing.signature().screen(4, 2, 0x87).raw(test_palette(8)).image_descriptor(4, 2, 0).raw({8, 1, 0x0C, 0});
    for (const bool failure_between : {false, true}) {
        TempDir dir;
        write_file(dir.file("A.GIF"), small_gif(4));
        write_file(dir.file("F.GIF"), failing.bytes());
        GifBuilder g;
        Bytes pixels = pattern_pixels(10, 2, 8);
        // B's pixels are 2 bits deep and it has no map of its own, so the 16 colours and 4 planes
        // expected below come from A.
        g.signature().screen(5, 2, 0).image(5, 2, pixels, 2).trailer();
        write_file(dir.file("B.GIF"), g.bytes());
        const std::vector<std::string> args =
            failure_between ? std::vector<std::string>{"a", "f", "b"} : std::vector<std::string>{"a", "b"};
        RunResult r = topcx(dir, args);
        // The failure in between changes the exit status and adds its own text, but the lines
        // expected for B are the same in both runs.
        EXPECT_EQ(r.status, failure_between ? 4 : 0);
        EXPECT_EQ(r.output, banner + converted("A.GIF", "A.PCX", 7, 3, 16) +
                                (failure_between ? "Reading F.GIF\r" + fatal("F.GIF", "Error reading data") : "") +
                                converted("B.GIF", "B.PCX", 5, 2, 16) + expected_closing())
            << failure_between;
        EXPECT_FALSE(file_exists(dir.file("F.PCX")));
        PcxImage pcx = parse_pcx_bytes(read_file(dir.file("B.PCX")));
        ASSERT_EQ(pcx.error, "") << failure_between;
        EXPECT_EQ(pcx.planes, 4u) << failure_between;
        // B's header map is expected to be 48 zero bytes, although its depth is taken over.
        EXPECT_EQ(Bytes(pcx.header.begin() + 16, pcx.header.begin() + 64), Bytes(48, 0)) << failure_between;
        EXPECT_EQ(pcx.indexes, pixels) << failure_between;
    }
}

TEST(TopcxRun, TheFirstOfSeveralImagesWithItsLocalColourMap)
{
    // Global map of 256; image 1 has a local map of 8, which sets the depth;
    // image 2 follows. The PCX file holds the first image.
    TempDir dir;
    GifBuilder g;
    g.signature().screen(20, 20, 0x87).raw(test_palette(8));
    Bytes first = pattern_pixels(24, 3, 1);
    // The local map has 8 colours in 3 bits, so the result has 3 planes and not the 8-bit form
    // that the global map would call for.
    g.image(6, 4, first, 3, false, test_palette(3, 5), 3);
    // The second image differs in size and is interlaced, so any of its data reaching the output
    // would change the size or the pixels.
    g.image(9, 5, pattern_pixels(std::size_t{9} * 5, 3, 2), 3, true).trailer();
    write_file(dir.file("X.GIF"), g.bytes());
    RunResult r = topcx(dir, {"x"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.output, banner + converted("X.GIF", "X.PCX", 6, 4, 8) + expected_closing());
    PcxImage pcx = parse_pcx_bytes(read_file(dir.file("X.PCX")));
    ASSERT_EQ(pcx.error, "");
    EXPECT_EQ(pcx.width, 6u);
    EXPECT_EQ(pcx.planes, 3u);
    Bytes header_map(pcx.header.begin() + 16, pcx.header.begin() + 64);
    Bytes expected_map = test_palette(3, 5);
    // 8 colours fill 24 of the 48 header bytes; the rest must be zero.
    expected_map.resize(48, 0);
    EXPECT_EQ(header_map, expected_map);
    EXPECT_EQ(pcx.indexes, first);
}

TEST(TopcxRun, UnfilledRowsAreColourZero)
{
    TempDir dir;
    // Two rows of 3 pixels for an image 4 rows high.
    Bytes pixels = pattern_pixels(6, 8, 3);
    GifBuilder g;
    g.signature().screen(3, 4, 0x87).raw(test_palette(8));
    // The stream closes with a proper end code, so the short picture is accepted. Data that stops
    // without one while pixels are due is an error, as the raster case in
    // FilesThatCannotBeConverted shows.
    g.image_descriptor(3, 4, 0).raster(8, lzw_encode(pixels, 8)).trailer();
    write_file(dir.file("X.GIF"), g.bytes());
    ASSERT_EQ(topcx(dir, {"x"}).status, 0);
    PcxImage pcx = parse_pcx_bytes(read_file(dir.file("X.PCX")));
    pixels.resize(12, 0);
    EXPECT_EQ(pcx.indexes, pixels);
}

// Data for more rows than the image has: the picture keeps its first rows,
// and whatever follows the last row, damaged or not, is not read.
TEST(TopcxRun, RowsBeyondTheHeightAreDropped)
{
    // Five rows of data for an image that declares three.
    const Bytes pixels = pattern_pixels(6 * 5, 8, 4);
    Bytes first_rows(pixels.begin(), pixels.begin() + 6 * 3);
    std::vector<Code> damaged = lzw_encode(pixels, 8);
    damaged.back() = Code{4000, damaged.back().width};  // beyond the table, where the end code was
    // Both streams must give the same result; if topcx read on to the end, the damaged one would
    // fail.
    const std::vector<Code> streams[] = {lzw_encode(pixels, 8), damaged};
    for (const std::vector<Code>& codes : streams) {
        TempDir dir;
        GifBuilder g;
        g.signature().screen(6, 3, 0x87).raw(test_palette(8));
        g.image_descriptor(6, 3, 0).raster(8, codes).trailer();
        write_file(dir.file("X.GIF"), g.bytes());
        const RunResult r = topcx(dir, {"-q", "x"});
        EXPECT_EQ(r.status, 0) << r.output;
        // With -q a successful run prints nothing, not even the banner.
        EXPECT_EQ(r.output, "");
        const PcxImage pcx = parse_pcx_bytes(read_file(dir.file("X.PCX")));
        EXPECT_EQ(pcx.indexes, first_rows);
    }
}

// topcx run with its files limited to `limit` bytes (a longer write fails).
RunResult topcx_with_size_limit(const TempDir& dir, const std::vector<std::string>& args, rlim_t limit)
{
    // The limit is set on the test process because the program it starts inherits it. The hard
    // limit is left alone, as lowering it could not be undone without privileges, and the old soft
    // limit is put back before the test goes on.
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    const rlimit limited{limit, before.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limited);
    RunResult r = topcx(dir, args);
    setrlimit(RLIMIT_FSIZE, &before);
    return r;
}

TEST(TopcxRun, OutputThatCannotBeWritten)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no file-size limit and no /dev/full";
#endif
    // A device is written directly: a small picture fails when the file is
    // closed, a large one while its lines are written; both the planar and
    // the 8-bit forms.
    struct Case {
        std::uint16_t width, height;
        std::uint32_t bits;
    };
    // Small and large pictures, each in a planar and an 8-bit form, so both ways of failing are
    // reached in both forms.
    const Case cases[] = {{7, 3, 4}, {7, 3, 8}, {600, 400, 8}, {600, 400, 1}};
    // On a system without this device the first half is passed over and the size limit alone is
    // tested.
    if (access("/dev/full", W_OK) == 0) {
        for (Case c : cases) {
            TempDir dir;
            write_file(dir.file("X.GIF"), simple_gif(c.width, c.height, c.bits,
                                                      pattern_pixels(std::size_t{c.width} * c.height, c.bits, 9)));
            // A link to a device is written through, unlike the link to a regular file in
            // OnlyAnOutputOfTheExactNameIsReplaced, so the write reaches /dev/full and fails there
            // for lack of space.
            ASSERT_EQ(symlink("/dev/full", dir.file("X.PCX").c_str()), 0);
            RunResult r = topcx(dir, {"x"});
            EXPECT_EQ(r.status, 4);
            EXPECT_EQ(r.output, banner + converted("X.GIF", "X.PCX", c.width, c.height, 1 << c.bits) +
                                    fatal("X.PCX", "Can't write file", "No space left on device") +
                                    expected_closing());
        }
    }
    // A file is whole or nothing: past a file-size limit no file is left,
    // and an earlier output stays as it was.
    for (Case c : cases) {
        for (const bool earlier : {false, true}) {
            TempDir dir;
            write_file(dir.file("X.GIF"), simple_gif(c.width, c.height, c.bits,
                                                      pattern_pixels(std::size_t{c.width} * c.height, c.bits, 9)));
            const Bytes old(50, 0x55);
            if (earlier) write_file(dir.file("X.PCX"), old);
            // 100 bytes is less than the 128-byte PCX header, so not even the smallest picture
            // fits.
            RunResult r = topcx_with_size_limit(dir, {"x"}, 100);
            EXPECT_EQ(r.status, 4);
            EXPECT_EQ(r.output, banner + converted("X.GIF", "X.PCX", c.width, c.height, 1 << c.bits) +
                                    fatal("X.PCX", "Can't write file", "File too large") + expected_closing());
            if (earlier) {
                // The whole directory is compared, so a partial file left under some other name
                // would be noticed too.
                EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"X.GIF", "X.PCX"}));
                EXPECT_EQ(read_file(dir.file("X.PCX")), old);
            } else {
                EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"X.GIF"}));
            }
        }
    }
}

TEST(TopcxRun, OutputThatCannotBeCreated)
{
    TempDir dir;
    write_file(dir.file("X.GIF"), small_gif());
    // A directory already holds the output's name, so no file can be put there.
    ASSERT_EQ(mkdir(dir.file("X.PCX").c_str(), 0755), 0);
    RunResult r = topcx(dir, {"x"});
    EXPECT_EQ(r.status, 4);
    // The input is read in full before the output is opened, so the progress text comes first.
    // This message has a full stop of its own and fatal adds another, so the expected line has two
    // in a row before the reason.
    EXPECT_EQ(r.output, banner + converted("X.GIF", "X.PCX", 7, 3, 16) +
                            fatal("X.PCX", "Can't create destination file.", "not a regular file") +
                            expected_closing());
}

} // namespace

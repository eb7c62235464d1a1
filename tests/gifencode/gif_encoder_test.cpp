// The GIF writer and its LZW encoder, driven in-process through encode_gif.
#include "encode_util.h"
#include "cli/gif_files.h"
#include "gif_encoder_state.h"
#include "gif_probe.h"
#include "lzw_reference.h"
#include "run.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <random>

namespace {

// Count byte and data of every sub-block, as they stand in the file.
Bytes raster_blocks(const Encoded& e)
{
    const GifParts g = split_gif(e.file);
    Bytes out;
    for (const Bytes& b : g.sub_blocks) {
        out.push_back(static_cast<std::uint8_t>(b.size()));
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

Bytes random_pixels(std::size_t n, unsigned bits, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes p(n);
    for (auto& v : p) v = static_cast<std::uint8_t>(rng() % (1u << bits));
    return p;
}

// The codes written for n random 8-bit pixels, read back by the reference
// LZW reader; error is set unless they decode to exactly those pixels.
LzwTrace random_trace(std::size_t n, std::uint32_t seed)
{
    const Bytes pixels = random_pixels(n, 8, seed);
    const GifParts g = split_gif(encode_pixels(8, pixels).file);
    LzwTrace t = read_lzw(raster_data(g), 8);
    if (t.error.empty() && t.pixels != pixels) t.error = "the pixels read back differ";
    return t;
}

} // namespace

TEST(LzwEncoder, SmallPicturesGiveTheseExactSubBlocks)
{
    struct Case {
        const char* what;
        std::uint16_t bits;
        Bytes pixels;
        Bytes blocks;
    };
    const Case cases[] = {
        {"one pixel", 8, {5}, {0x04, 0x00, 0x0B, 0x04, 0x04}},
        {"two equal pixels", 8, {5, 5}, {0x05, 0x00, 0x0B, 0x14, 0x08, 0x08}},
        {"ten pixels of 7", 8, Bytes(10, 7), {0x07, 0x00, 0x0F, 0x08, 0x1C, 0x48, 0x30, 0x20}},
        {"two colours, width grows to 4", 1, {0, 1, 1, 0}, {0x03, 0x44, 0x02, 0x05}},
        {"four colours", 2, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1}, {0x04, 0x44, 0x34, 0x86, 0x56}},
        // Last code assigned is 15 = 2^4 - 1: the end code goes out 5 bits wide,
        // which adds the final byte 00.
        {"end code one bit wider", 2, {3, 2, 3, 0, 3, 1, 1, 2, 2, 0, 1},
         {0x07, 0x9C, 0x06, 0x13, 0x21, 0x02, 0x51, 0x00}},
    };
    for (const Case& c : cases) {
        const Encoded e = encode_pixels(c.bits, c.pixels);
        ASSERT_EQ(e.result, gif_ok) << c.what;
        EXPECT_EQ(raster_blocks(e), c.blocks) << c.what;
        const GifParts g = split_gif(e.file);
        EXPECT_EQ(g.error, "") << c.what;
        const LzwTrace t = read_lzw(raster_data(g), g.min_code_size);
        EXPECT_EQ(t.error, "") << c.what;
        EXPECT_EQ(t.pixels, c.pixels) << c.what;
    }
}

// Whenever the last code assigned is 2^width - 1, an early-widening decoder
// reads the end code one bit wider; it must find it there, and the stream
// must hold no byte after it.
TEST(LzwEncoder, EndCodeIsWhereEarlyWideningDecodersLookForIt)
{
    int wider_end_codes = 0;
    for (unsigned bits = 1; bits <= 8; ++bits) {
        for (std::uint32_t seed = 0; seed < 40; ++seed) {
            std::mt19937 rng(seed * 31 + bits);
            const Bytes pixels = random_pixels(1 + rng() % 300, bits, seed);
            const Encoded e = encode_pixels(static_cast<std::uint16_t>(bits), pixels);
            const GifParts g = split_gif(e.file);
            const Bytes data = raster_data(g);
            const LzwTrace t = read_lzw(data, g.min_code_size);
            ASSERT_EQ(t.error, "") << "bits " << bits << " seed " << seed;
            ASSERT_EQ(t.pixels, pixels) << "bits " << bits << " seed " << seed;
            ASSERT_EQ(data.size(), (t.bits_read + 7) / 8) << "bits " << bits << " seed " << seed;
            const std::size_t n = t.widths.size();
            if (n >= 2 && t.widths[n - 1] > t.widths[n - 2]) ++wider_end_codes;
        }
    }
    EXPECT_GT(wider_end_codes, 0);
}

TEST(LzwEncoder, CodeWidthGrowsAfterTheAssignmentOfEachPowerOfTwo)
{
    // Random 8-bit pixels assign a new code for nearly every code written.
    const LzwTrace t = random_trace(6000, 7);
    ASSERT_EQ(t.error, "");
    // Code 0 is the clear code; code k (k >= 1) is written while code 257 + k
    // is assigned. 512 is assigned with code 255, 1024 with 767, 2048 with 1791.
    ASSERT_GT(t.codes.size(), 1800u);
    EXPECT_EQ(t.codes[0], 256);
    EXPECT_EQ(t.widths[0], 9);
    EXPECT_EQ(t.widths[255], 9);
    EXPECT_EQ(t.widths[256], 10);
    EXPECT_EQ(t.widths[767], 10);
    EXPECT_EQ(t.widths[768], 11);
    EXPECT_EQ(t.widths[1791], 11);
    EXPECT_EQ(t.widths[1792], 12);
}

TEST(LzwEncoder, FullTableIsClearedAtTwelveBits)
{
    const LzwTrace t = random_trace(20000, 11);
    ASSERT_EQ(t.error, "");
    // Codes 1..3838 assign 258..4095; code 3839 finds the table full and is
    // followed by the clear code, both 12 bits; then 9 bits again.
    std::vector<std::size_t> clears;
    for (std::size_t i = 0; i < t.codes.size(); ++i)
        if (t.codes[i] == 256) clears.push_back(i);
    ASSERT_GE(clears.size(), 2u);
    EXPECT_EQ(clears[0], 0u);
    EXPECT_EQ(clears[1], 3840u);
    EXPECT_EQ(t.widths[3839], 12);
    EXPECT_EQ(t.widths[3840], 12);
    EXPECT_EQ(t.widths[3841], 9);
    // After the reset the next new string is 258 again: the code written with
    // its assignment is 9 bits, and 512 again brings 10 bits after 255 codes.
    EXPECT_EQ(t.widths[3840 + 255], 9);
    EXPECT_EQ(t.widths[3840 + 256], 10);
}

TEST(LzwEncoder, SubBlocksCarry251Or252BytesExceptTheLast)
{
    const Bytes pixels = random_pixels(20000, 8, 3);
    const Encoded e = encode_pixels(8, pixels, {}, 200, 100);
    const GifParts g = split_gif(e.file);
    ASSERT_EQ(g.error, "");
    ASSERT_GT(g.sub_blocks.size(), 10u);
    for (std::size_t i = 0; i + 1 < g.sub_blocks.size(); ++i) {
        const std::size_t n = g.sub_blocks[i].size();
        EXPECT_TRUE(n == 251 || n == 252) << "sub-block " << i << " holds " << n;
    }
    EXPECT_GE(g.sub_blocks.back().size(), 1u);
    EXPECT_LE(g.sub_blocks.back().size(), 253u);
    EXPECT_EQ(read_lzw(raster_data(g), 8).pixels, pixels);
}

TEST(LzwEncoder, ChildrenWithCodesEndingInFFAreFound)
{
    // A long stretch of one value makes 258, 259, ... each the first child of
    // the one before; 511 and 767 must be matched like any other code.
    const Bytes pixels(200000, 9);
    const Encoded e = encode_pixels(8, pixels, {}, 400, 500);
    const GifParts g = split_gif(e.file);
    const LzwTrace t = read_lzw(raster_data(g), 8);
    ASSERT_EQ(t.error, "");
    EXPECT_EQ(t.pixels, pixels);
    // Without a working match every code would be 9 and the data huge.
    EXPECT_LT(raster_data(g).size(), 1200u);
}

// Long pictures fill the 4096-entry table and start it over many times; the
// codes must be exactly those of a plain encoder, also after more than a
// thousand clear codes.
TEST(LzwEncoder, CodesMatchATextbookEncoderThroughManyClears)
{
    struct Case {
        const char* what;
        std::uint16_t bits;
        std::size_t count;
        unsigned values;  // pixel values drawn from 0 .. values - 1
        std::size_t min_clears;
    };
    const Case cases[] = {
        {"1-bit noise", 1, 300000, 2, 3},       {"2-bit noise", 2, 200000, 4, 3},
        {"3-bit noise", 3, 150000, 8, 3},       {"4-bit noise", 4, 120000, 16, 3},
        {"5-bit noise", 5, 100000, 32, 3},      {"6-bit noise", 6, 80000, 64, 3},
        {"7-bit noise", 7, 60000, 128, 3},      {"8-bit noise", 8, 60000, 256, 3},
        {"8 bits, three values", 8, 300000, 3, 3},
        {"8-bit noise, over a thousand clears", 8, 4400000, 256, 1024},
    };
    for (const Case& c : cases) {
        std::mt19937 rng(c.bits * 1000 + c.values);
        Bytes pixels(c.count);
        for (auto& v : pixels) v = static_cast<std::uint8_t>(rng() % c.values);
        const Encoded e = encode_pixels(c.bits, pixels, {}, 1000, static_cast<std::uint16_t>(c.count / 1000));
        ASSERT_EQ(e.result, gif_ok) << c.what;
        const GifParts g = split_gif(e.file);
        ASSERT_EQ(g.error, "") << c.what;
        // The reference encoder: the same widths, clear point and end code.
        const std::vector<Code> expected = lzw_encode(pixels, g.min_code_size);
        const std::uint32_t clear = 1u << g.min_code_size;
        const auto clears = std::count_if(expected.begin(), expected.end(),
                                          [&](const Code& k) { return k.value == clear; });
        EXPECT_GE(static_cast<std::size_t>(clears), c.min_clears + 1) << c.what;  // the first one too
        EXPECT_TRUE(raster_data(g) == pack_codes(expected)) << c.what;
    }
}

TEST(GifWriter, HeaderOfA320x200PictureOf256Colours)
{
    Bytes palette(768);
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint8_t>(i * 13);
    const Encoded e = encode_pixels(8, Bytes(std::size_t{320} * 200, 1), palette, 320, 200);
    ASSERT_EQ(e.result, gif_ok);
    const Bytes start = {0x47, 0x49, 0x46, 0x38, 0x37, 0x61, 0x40, 0x01, 0xC8, 0x00, 0x97, 0x00, 0x00};
    ASSERT_GT(e.file.size(), 800u);
    EXPECT_EQ(Bytes(e.file.begin(), e.file.begin() + 13), start);
    EXPECT_EQ(Bytes(e.file.begin() + 13, e.file.begin() + 781), palette);
    const Bytes descriptor = {0x2C, 0x00, 0x00, 0x00, 0x00, 0x40, 0x01, 0xC8, 0x00, 0x07, 0x08};
    EXPECT_EQ(Bytes(e.file.begin() + 781, e.file.begin() + 792), descriptor);
    EXPECT_EQ(Bytes(e.file.end() - 2, e.file.end()), (Bytes{0x00, 0x3B}));
    EXPECT_EQ(split_gif(e.file).error, "");
}

TEST(GifWriter, FlagsTableSizeAndCodeSizeFollowTheDepth)
{
    struct Case {
        std::uint16_t bits;
        std::uint8_t screen_flags;
        std::size_t table;
        std::uint8_t image_flags;
        std::uint8_t min_code_size;
    };
    const Case cases[] = {
        {1, 0x90, 6, 0x00, 2},   {2, 0x91, 12, 0x01, 2},  {3, 0x92, 24, 0x02, 3},
        {4, 0x93, 48, 0x03, 4},  {5, 0x94, 96, 0x04, 5},  {6, 0x95, 192, 0x05, 6},
        {7, 0x96, 384, 0x06, 7}, {8, 0x97, 768, 0x07, 8},
    };
    for (const Case& c : cases) {
        Bytes palette(std::size_t{3} << c.bits);
        for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint8_t>(i + c.bits);
        const Bytes pixels = random_pixels(37, c.bits, c.bits);
        const Encoded e = encode_pixels(c.bits, pixels, palette);
        ASSERT_EQ(e.result, gif_ok);
        const GifParts g = split_gif(e.file);
        EXPECT_EQ(g.error, "") << "bits " << c.bits;
        EXPECT_EQ(g.signature, "GIF87a");
        EXPECT_EQ(g.screen_flags, c.screen_flags) << "bits " << c.bits;
        EXPECT_EQ(g.colour_table.size(), c.table) << "bits " << c.bits;
        EXPECT_EQ(g.colour_table, palette) << "bits " << c.bits;
        EXPECT_EQ(g.image_flags, c.image_flags) << "bits " << c.bits;
        EXPECT_EQ(g.min_code_size, c.min_code_size) << "bits " << c.bits;
        EXPECT_EQ(read_lzw(raster_data(g), g.min_code_size).pixels, pixels) << "bits " << c.bits;
    }
}

TEST(GifWriter, DescriptorFieldsAreWrittenAsGiven)
{
    const Encoded e = encode_pixels(4, {3}, {}, 65535, 2, 0x0105);
    ASSERT_EQ(e.result, gif_ok);
    const GifParts g = split_gif(e.file);
    EXPECT_EQ(g.background, 0x05);
    EXPECT_EQ(g.screen_width, 65535);
    EXPECT_EQ(g.width, 65535);
    EXPECT_EQ(g.height, 2);
    EXPECT_EQ(g.aspect, 0);
    EXPECT_EQ(g.left, 0);
    EXPECT_EQ(g.top, 0);
}

TEST(GifWriter, CallersRecordIsLeftUnchanged)
{
    TempDir dir;
    const std::string name = dir.file("X.GIF");
    const Bytes pixels = random_pixels(1000, 8, 1);
    const Bytes palette(768, 7);
    ImageDesc d{};
    d.width = d.screen_width = 100;
    d.height = d.screen_height = 10;
    d.bits = 8;
    d.pixel_count = 1000;
    d.palette = palette.data();
    d.pixels = pixels.data();
    d.out_name = name.c_str();
    const ImageDesc before = d;
    ASSERT_EQ(encode_gif(d), gif_ok);
    EXPECT_EQ(d.pixels, before.pixels);
    EXPECT_EQ(d.pixel_count, before.pixel_count);
    // A second call starts from scratch and writes the same file.
    const Bytes first = read_file(name);
    ASSERT_EQ(encode_gif(d), gif_ok);
    EXPECT_EQ(read_file(name), first);
}

TEST(GifWriter, OutputThatCannotBeCreatedGivesResult1)
{
    TempDir dir;
    const std::string name = dir.file("OUT.GIF");
    ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
    EXPECT_EQ(encode_to(name, 8, {1, 2, 3}), gif_create_failed);
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// Runs encode_gif in a child whose files may not grow beyond `limit` bytes
// (writes past it fail instead of raising a signal); returns its result.
static int encode_with_size_limit(const std::string& name, const Bytes& pixels, rlim_t limit)
{
    pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit r{limit, limit};
        setrlimit(RLIMIT_FSIZE, &r);
        _exit(encode_to(name, 8, pixels, Bytes(768, 0x55), 100,
                        static_cast<std::uint16_t>(pixels.size() / 100)));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(GifWriter, WriteFailuresAreReportedWithTheirStage)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no file-size limit to make writes fail";
#endif
    const Bytes pixels = random_pixels(10000, 8, 5);
    TempDir whole_dir;
    ASSERT_EQ(encode_with_size_limit(whole_dir.file("OUT.GIF"), pixels, 1 << 20), gif_ok);
    const rlim_t whole = read_file(whole_dir.file("OUT.GIF")).size();
    struct Case {
        rlim_t limit;
        int result;
    };
    // The header of an 8-bit file is 792 bytes; the last byte is the trailer.
    const Case cases[] = {{100, gif_header_failed}, {791, gif_header_failed},
                          {792, gif_data_failed}, {2000, gif_data_failed},
                          {whole - 1, gif_data_failed}};
    // The file is whole or nothing: no file is left, or an earlier one stays
    // as it was.
    const Bytes earlier_file(5000, 0x55);
    for (const Case& c : cases) {
        for (const bool earlier : {false, true}) {
            TempDir dir;
            const std::string name = dir.file("OUT.GIF");
            if (earlier) write_file(name, earlier_file);
            EXPECT_EQ(encode_with_size_limit(name, pixels, c.limit), c.result) << "limit " << c.limit;
            EXPECT_EQ(list_dir(dir.path()), earlier ? std::vector<std::string>{"OUT.GIF"} : std::vector<std::string>{})
                << "limit " << c.limit;
            if (earlier) {
                EXPECT_EQ(read_file(name), earlier_file) << "limit " << c.limit;
            }
        }
    }
}

TEST(GifWriter, DeviceThatRefusesEveryWriteGivesResult2)
{
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full not available";
    TempDir dir;
    const std::string name = dir.file("OUT.GIF");
    ASSERT_EQ(symlink("/dev/full", name.c_str()), 0);
    EXPECT_EQ(encode_to(name, 8, {1, 2}), gif_header_failed);
}

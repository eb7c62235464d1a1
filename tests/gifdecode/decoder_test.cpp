// The GIF decoder driven directly: what it hands to its callbacks, in which
// order, and the result it returns, for well-formed and damaged streams.
#include "cli/gif_files.h"
#include "gif_builder.h"
#include "gif_raster_reference.h"
#include "run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The bytes are copied at the moment of the call, so a later line or a second palette written into
// the decoder's buffers cannot change what was recorded.
struct Event {
    char kind;  // 'P' palette, 'S' image start, 'L' line, 'E' image end, 'X' error
    int value;  // colour count, background, row
    Bytes data; // palette bytes or line pixels; the error text for 'X'
};

// The callbacks take no context argument, so the recorders can reach the running test only through
// this list; SetUp() and decode() empty it.
std::vector<Event> events;

// The line callback has no parameters: the row, its pixels and its width are read from the global
// gif_decoder while the call lasts.
void record_line()
{
    // A line is handed out only when it is full, so the column must have reached the width; this
    // check runs for every recorded line of every test.
    EXPECT_EQ(gif_decoder.column, gif_decoder.image_width);
    EXPECT_LT(gif_decoder.row, gif_decoder.image_height);
    events.push_back({'L', gif_decoder.row, Bytes(gif_decoder.line, gif_decoder.line + gif_decoder.image_width)});
}
// Takes count colours of three bytes each, so 256 colours give 768 bytes.
void record_palette(std::int16_t count, const std::uint8_t* palette)
{
    // The pointer handed over must be the decoder's own palette, not a copy, which is what lets
    // other tests look into gif_decoder.palette afterwards.
    EXPECT_EQ(palette, gif_decoder.palette);
    events.push_back({'P', count, Bytes(palette, palette + std::ptrdiff_t{3} * count)});
}
// The text is stored without its terminating zero, so error_text() can build a string from it
// directly.
void record_error(const char* message)
{
    events.push_back({'X', 0, Bytes(message, message + std::string(message).size())});
}
void record_image_end()
{
    events.push_back({'E', 0, {}});
}
void record_image_start(std::int16_t background)
{
    events.push_back({'S', background, {}});
}

// Callbacks are global to the process, so each test installs the recorders first and puts the
// defaults back afterwards. A test calls decode() and then asks kinds(), rows(), pixels() or
// error_text() about the events of that one file.
class Decoder : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_on_line(record_line);
        set_on_palette(record_palette);
        set_on_error(record_error);
        set_on_image_end(record_image_end);
        set_on_image_start(record_image_start);
        events.clear();
    }
    // Runs even when an ASSERT leaves the test early, so neither a recorder nor a callback set by
    // the test itself reaches the next one.
    void TearDown() override { reset_gif_callbacks(); }

    // Returns the code of decode_gif. As the tests below fix it: 0 for a finished image or a
    // trailer, 1 for a file that cannot be opened, 2 when the first byte is missing or not 'G', 3
    // for data that ends too early or cannot be read.
    int decode(const Bytes& file)
    {
        write_file(dir.file("T.GIF"), file);
        // Cleared for each file, so a test may decode several in a loop and the helpers then
        // describe only the latest. Results needed for a comparison must be saved before the next
        // call.
        events.clear();
        return decode_gif(dir.file("T.GIF").c_str());
    }
    // The kinds of the events, e.g. "PSLLE".
    static std::string kinds()
    {
        std::string s;
        for (const Event& e : events) s += e.kind;
        return s;
    }
    // Rows come in the order they were handed out, which for an interlaced image is not top to
    // bottom.
    static std::vector<int> rows()
    {
        std::vector<int> r;
        for (const Event& e : events)
            if (e.kind == 'L') r.push_back(e.value);
        return r;
    }
    // Joins the lines in the order of the calls, so an interlaced image compares directly with the
    // pixels as they stood in the file, without sorting.
    static Bytes pixels()
    {
        Bytes p;
        for (const Event& e : events)
            if (e.kind == 'L') p.insert(p.end(), e.data.begin(), e.data.end());
        return p;
    }
    // Gives the first error, or an empty string when there was none; comparing with "" therefore
    // checks that the error callback stayed silent.
    static std::string error_text()
    {
        for (const Event& e : events)
            if (e.kind == 'X') return std::string(e.data.begin(), e.data.end());
        return {};
    }

    TempDir dir;
};

// A file up to its screen descriptor with a global map of 2^bits entries.
GifBuilder screen_with_map(std::uint32_t bits, std::uint16_t w = 4, std::uint16_t h = 2)
{
    GifBuilder g;
    // The top bit announces a global map and the low three bits hold its size less one: bits = 2
    // gives 0x81, a map of 4 entries and 12 bytes. Only 1 to 8 fit.
    g.signature().screen(w, h, static_cast<std::uint8_t>(0x80 | (bits - 1))).raw(test_palette(bits));
    return g;
}

// ---- Stream structure and result codes ---------------------------------------

TEST_F(Decoder, ResultCodesForFilesThatAreNotGifStreams)
{
    // Ends without a trailer on purpose: it serves both as the "no trailer" case and as the base
    // for the bad introducer.
    const Bytes two_images = [] {
        GifBuilder g = screen_with_map(2);
        g.image(4, 2, pattern_pixels(8, 2), 2);
        g.image(4, 2, pattern_pixels(8, 2, 2), 2);
        return g.bytes();
    }();
    // The kinds show how far the decoder got before it returned, which the result code alone does
    // not tell.
    struct Case {
        const char* what;
        Bytes file;
        int result;
        const char* kinds;
    };
    Bytes aspect_no_image = GifBuilder().signature().screen(4, 2, 0x81, 0, 5).raw(test_palette(2)).trailer().bytes();
    // Three of the seven bytes of the screen descriptor.
    Bytes truncated_screen = GifBuilder().signature().raw({4, 0, 2}).bytes();
    // 0x81 promises 12 bytes of map and 11 follow. A map cut short must not reach the palette
    // callback, so no 'P' is expected.
    Bytes cut_global_map = GifBuilder().signature().screen(4, 2, 0x81).raw(Bytes(11, 7)).bytes();
    // Seven of the nine bytes that should follow the comma.
    Bytes cut_descriptor = screen_with_map(2).raw({',', 0, 0, 0, 0, 4, 0, 2}).bytes();
    // The global map is reported, the local one with 5 of its 12 bytes is not, and the image start
    // is missing too, since it comes after the local map.
    Bytes cut_local_map = screen_with_map(2).image_descriptor(4, 2, 0x81).raw(Bytes(5, 7)).bytes();
    Bytes map_only = screen_with_map(2).bytes();
    Bytes extension_only = screen_with_map(2).extension(0xF9, {{1, 2, 3, 4}}).bytes();
    // The stray byte stands behind the second image, while decoding already ends with the first,
    // so the result stays 0.
    Bytes bad_introducer = two_images;
    bad_introducer.push_back('x');
    // The data sub-block is complete, but the zero length that should close the extension is
    // missing.
    Bytes ext_eof = GifBuilder().signature().screen(4, 2, 0).raw({'!', 0xF9, 4, 1, 2, 3, 4}).bytes();
    // The sub-block announces 9 bytes and the file holds 2 of them.
    Bytes ext_eof_in_data = GifBuilder().signature().screen(4, 2, 0).raw({'!', 0xFE, 9, 1, 2}).bytes();
    Bytes ext_eof_code = GifBuilder().signature().screen(4, 2, 0).raw({'!'}).bytes();
    // The first byte alone decides between 2 and 3: an empty file or a wrong letter gives 2, while
    // a lone 'G' is taken as a GIF that ends too early and gives 3. A trailer before any image is
    // a normal end, hence 0.
    const Case cases[] = {
        {"empty file", {}, 2, ""},
        {"first byte not G", {'g', 'I', 'F', '8', '7', 'a'}, 2, ""},
        {"only G", {'G'}, 3, ""},
        {"ends inside the screen descriptor", truncated_screen, 3, ""},
        {"ends inside the global colour map", cut_global_map, 3, ""},
        {"ends after the global colour map", map_only, 3, "P"},
        {"ends after an extension", extension_only, 3, "P"},
        {"ends inside an image descriptor", cut_descriptor, 3, "P"},
        {"ends inside a local colour map", cut_local_map, 3, "P"},
        {"pixel aspect byte not zero, no image", aspect_no_image, 0, "P"},
        {"bad block introducer after two images, never read", bad_introducer, 0, "PSLLE"},
        {"end of file inside an extension", ext_eof, 3, ""},
        {"end of file inside extension data", ext_eof_in_data, 3, ""},
        {"end of file at the extension code", ext_eof_code, 3, ""},
        {"no trailer", two_images, 0, "PSLLE"},
        {"screen only", GifBuilder().signature().screen(4, 2, 0).bytes(), 3, ""},
        {"screen and trailer, no image", GifBuilder().signature().screen(4, 2, 0).trailer().bytes(), 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode(c.file), c.result) << c.what;
        EXPECT_EQ(kinds(), c.kinds) << c.what;
    }
}

TEST_F(Decoder, PixelAspectByteIsIgnored)
{
    const Bytes picture = pattern_pixels(8, 2);
    for (std::uint8_t aspect : {0, 1, 49, 255}) {
        GifBuilder g;
        g.signature("GIF89a").screen(4, 2, 0x81, 0, aspect).raw(test_palette(2)).image(4, 2, picture, 2).trailer();
        // Printed as an int, because a uint8_t would appear in the message as a character.
        EXPECT_EQ(decode(g.bytes()), 0) << int{aspect};
        EXPECT_EQ(kinds(), "PSLLE") << int{aspect};
        EXPECT_EQ(pixels(), picture) << int{aspect};
    }
}

TEST_F(Decoder, MissingFileAndDirectoryCannotBeOpened)
{
    // Calls decode_gif directly, since decode() would create the file first. Nothing clears the
    // events in between, so the last check covers both attempts.
    EXPECT_EQ(decode_gif(dir.file("NONE.GIF").c_str()), 1);
    ASSERT_EQ(mkdir(dir.file("D.GIF").c_str(), 0755), 0);
    EXPECT_EQ(decode_gif(dir.file("D.GIF").c_str()), 1);
    EXPECT_EQ(kinds(), "");
}

TEST_F(Decoder, AnyFiveBytesAfterTheGAreAccepted)
{
    // The last signature holds a zero byte in its middle, so the six bytes must be copied by count
    // below and not up to the end of a C string.
    for (const char* sig : {"GIF87a", "GIF89a", "G\x01\xff\x00zz"}) {
        GifBuilder g;
        g.raw(Bytes(sig, sig + 6)).screen(4, 2, 0x81).raw(test_palette(2)).image(4, 2, pattern_pixels(8, 2), 2).trailer();
        EXPECT_EQ(decode(g.bytes()), 0) << sig;
        EXPECT_EQ(kinds(), "PSLLE") << sig;
        EXPECT_EQ(pixels(), pattern_pixels(8, 2)) << sig;
    }
}

TEST_F(Decoder, TrailerAndEndOfFileEndTheStreamAlike)
{
    GifBuilder g = screen_with_map(2);
    g.image(4, 2, pattern_pixels(8, 2), 2);
    // Copied before the trailer is added to the same builder, so the two files differ only in what
    // follows the image.
    Bytes without = g.bytes();
    g.trailer().raw({'x', 'y'});  // nothing after the trailer is read
    EXPECT_EQ(decode(g.bytes()), 0);
    // Saved here because the next decode() empties the events.
    std::string with_trailer = kinds();
    Bytes with_pixels = pixels();
    EXPECT_EQ(decode(without), 0);
    EXPECT_EQ(kinds(), with_trailer);
    EXPECT_EQ(pixels(), with_pixels);
}

TEST_F(Decoder, ColourMapsReachOnPaletteInFileOrder)
{
    // Global map of 2 entries, of 256 entries; the image's local map of 16
    // follows. A second image's local map is never read.
    for (std::uint32_t bits : {1u, 8u}) {
        GifBuilder g = screen_with_map(bits);
        // The local map has 16 entries, so its count differs from both global maps (2 and 256) and
        // a swapped order would show in the values.
        g.image(4, 2, pattern_pixels(8, 4), 4, false, test_palette(4, 9), 4);
        g.image(4, 2, pattern_pixels(8, 3), 3, false, test_palette(3, 5), 3);
        g.trailer();
        ASSERT_EQ(decode(g.bytes()), 0);
        // Two 'P' and no third: the global map, then the first image's own, both before the image
        // start. It is an ASSERT because the lines below index into events.
        ASSERT_EQ(kinds(), "PPSLLE");
        EXPECT_EQ(events[0].value, 1 << bits);
        EXPECT_EQ(events[0].data, test_palette(bits));
        EXPECT_EQ(events[1].value, 16);
        EXPECT_EQ(events[1].data, test_palette(4, 9));
    }
}

TEST_F(Decoder, NoColourMapMeansNoOnPalette)
{
    GifBuilder g;
    // The size bits of 0x07 would stand for 256 entries, but without the top bit there is no map,
    // and the decoder must go straight on to the image.
    g.signature().screen(4, 2, 0x07).image(4, 2, pattern_pixels(8, 2), 2).trailer();
    EXPECT_EQ(decode(g.bytes()), 0);
    EXPECT_EQ(kinds(), "SLLE");
}

TEST_F(Decoder, ExtensionsAreSkippedWhole)
{
    GifBuilder plain = screen_with_map(2);
    plain.image(4, 2, pattern_pixels(8, 2), 2).trailer();
    GifBuilder with = screen_with_map(2);
    // The sub-blocks are filled with the bytes that introduce an image, a trailer and an
    // extension. A decoder that searched for the next block instead of skipping by length would
    // stop or start an image here. 255 is the longest sub-block, and one extension has no data at
    // all.
    with.extension(0xF9, {{1, 2, 3, 4}})
        .extension(0x00, {Bytes(255, ','), Bytes(1, ';'), Bytes(7, '!')})
        .extension(0xFF, {})
        .image(4, 2, pattern_pixels(8, 2), 2)
        .extension(0xFE, {Bytes(3, 'c')})
        .trailer();
    ASSERT_EQ(decode(plain.bytes()), 0);
    std::string expected = kinds();
    Bytes expected_pixels = pixels();
    EXPECT_EQ(decode(with.bytes()), 0);
    EXPECT_EQ(kinds(), expected);
    EXPECT_EQ(pixels(), expected_pixels);
}

TEST_F(Decoder, ImageStartGetsTheScreenBackgroundAndDescriptor)
{
    GifBuilder g;
    // The background 7 lies outside the map of 4 colours and is still passed on as it stands.
    g.signature().screen(40, 30, 0x81, 7).raw(test_palette(2));
    g.image_descriptor(5, 3, 0x00, 11, 12).raster(2, lzw_encode(pattern_pixels(15, 1), 2));
    // Has a size and position of its own, so that reading it by mistake would overwrite the
    // image_left and image_top checked below.
    g.image_descriptor(2, 1, 0x00, 13, 14).raster(2, lzw_encode({1, 0}, 2)).trailer();
    ASSERT_EQ(decode(g.bytes()), 0);
    // One palette, one start and the three lines of the 5 by 3 image; events[1] is therefore the
    // image start.
    ASSERT_EQ(kinds(), "PSLLLE");
    EXPECT_EQ(events[1].value, 7);
    EXPECT_EQ(gif_decoder.screen_width, 40);
    EXPECT_EQ(gif_decoder.screen_height, 30);
    EXPECT_EQ(gif_decoder.image_left, 11);
    EXPECT_EQ(gif_decoder.image_top, 12);
}

TEST_F(Decoder, EachFileStartsFromAClearedRecord)
{
    GifBuilder first = screen_with_map(4);
    // Fills 16 entries of the palette, which is 48 bytes.
    first.image(4, 2, pattern_pixels(8, 4), 4).trailer();
    ASSERT_EQ(decode(first.bytes()), 0);
    GifBuilder second;
    second.signature().screen(4, 2, 0).image(4, 2, pattern_pixels(8, 2), 2).trailer();
    ASSERT_EQ(decode(second.bytes()), 0);
    // The second file brings no map, so any byte other than zero would be a leftover of the first.
    EXPECT_EQ(Bytes(gif_decoder.palette, gif_decoder.palette + 48), Bytes(48, 0));
}

// ---- Row order --------------------------------------------------------------

TEST_F(Decoder, RowOrderOfSequentialAndInterlacedImages)
{
    // The number of lines in the data may differ from the height, to check that surplus lines are
    // dropped.
    struct Case {
        std::uint16_t height;
        bool interlaced;
        std::uint32_t lines;  // lines in the data
        std::vector<int> rows;
    };
    // Interlaced rows come in four passes: every 8th from 0, every 8th from 4, every 4th from 2,
    // every 2nd from 1. For height 10 that is 0 8, then 4, then 2 6, then 1 3 5 7 9; low images
    // simply have empty passes.
    const Case cases[] = {
        {1, true, 1, {0}},
        {2, true, 2, {0, 1}},
        {3, true, 3, {0, 2, 1}},
        {4, true, 4, {0, 2, 1, 3}},
        {5, true, 5, {0, 4, 2, 1, 3}},
        {8, true, 8, {0, 4, 2, 6, 1, 3, 5, 7}},
        {10, true, 10, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}},
        {11, true, 11, {0, 8, 4, 2, 6, 10, 1, 3, 5, 7, 9}},
        // More data than rows: the image ends with its last row.
        {8, true, 11, {0, 4, 2, 6, 1, 3, 5, 7}},
        {3, false, 3, {0, 1, 2}},
        {3, false, 5, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        const std::uint16_t width = 3;
        Bytes data = pattern_pixels(std::size_t{width} * c.lines, 2, c.height);
        GifBuilder g = screen_with_map(2);
        // 0x40 is the interlace flag of the image descriptor.
        g.image_descriptor(width, c.height, c.interlaced ? 0x40 : 0x00).raster(2, lzw_encode(data, 2)).trailer();
        ASSERT_EQ(decode(g.bytes()), 0);
        EXPECT_EQ(rows(), c.rows) << "height " << c.height << " lines " << c.lines;
        // Keeps only what the image can hold: with height 8 and 11 lines of data, 24 of the 33
        // pixels remain.
        data.resize(std::size_t{width} * std::min<std::uint32_t>(c.lines, c.height));
        EXPECT_EQ(pixels(), data) << "height " << c.height;
    }
}

TEST_F(Decoder, HeightsAbove32767CountRowsWithoutSign)
{
    GifBuilder g = screen_with_map(1);
    // As a signed 16-bit number 40000 would be negative and no row would lie below it. The end
    // code after four pixels finishes the image with result 0 although most rows never came. The
    // code size is 2 even for two colours, since 1 is refused.
    g.image_descriptor(1, 40000, 0x00).raster(2, lzw_encode({1, 0, 1, 1}, 2)).trailer();
    ASSERT_EQ(decode(g.bytes()), 0);
    EXPECT_EQ(rows(), (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(Decoder, HalfALineAtTheEndIsNeverHandedOut)
{
    GifBuilder g = screen_with_map(2);
    // Ten pixels fill two lines of four and leave two over; the end code then closes the image
    // without a third line or an error.
    g.image_descriptor(4, 3, 0x00).raster(2, lzw_encode(pattern_pixels(10, 2), 2)).trailer();
    ASSERT_EQ(decode(g.bytes()), 0);
    EXPECT_EQ(kinds(), "PSLLE");
    Bytes data = pattern_pixels(10, 2);
    EXPECT_EQ(pixels(), Bytes(data.begin(), data.begin() + 8));
}

TEST_F(Decoder, ImagesWithoutColumnsOrRowsHandOutNoLine)
{
    // A zero width and a zero height are tried separately, each with 30 pixels of data that have
    // no place to go.
    for (auto [w, h] : {std::pair<std::uint16_t, std::uint16_t>{0, 5}, {5, 0}}) {
        GifBuilder g = screen_with_map(2);
        g.image_descriptor(w, h, 0x00).raster(2, lzw_encode(pattern_pixels(30, 2), 2)).trailer();
        EXPECT_EQ(decode(g.bytes()), 0);
        // The image is still started and ended, so a caller sees a start and an end without lines
        // between them.
        EXPECT_EQ(kinds(), "PSE") << w << "x" << h;
    }
}

TEST_F(Decoder, WideLinesUpTo65535Pixels)
{
    // 65535 is the largest width a descriptor can hold.
    for (std::uint16_t width : {1, 2048, 2049, 5000, 65535}) {
        Bytes data = pattern_pixels(std::size_t{width} * 2, 8, width);
        GifBuilder g = screen_with_map(8);
        g.image(width, 2, data, 8).trailer();
        ASSERT_EQ(decode(g.bytes()), 0) << width;
        EXPECT_EQ(rows(), (std::vector<int>{0, 1})) << width;
        EXPECT_EQ(pixels(), data) << width;
    }
}

// ---- LZW codes ------------------------------------------------------------------

TEST_F(Decoder, CodeWidthGrowsAfterEntrySeven)
{
    // Minimum code size 2: clear 4, end 5. Entries 6 and 7 come from the
    // second and third code; the fourth code is read with 4 bits.
    GifBuilder g = screen_with_map(2);
    // The code 0 makes no entry, 1 makes entry 6 ("0 1") and 2 makes entry 7. The next entry would
    // be 8, which no longer fits in 3 bits, so 3 is read with 4.
    g.image_descriptor(6, 1, 0).raster(2, {{4, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 4}, {7, 4}, {5, 4}}).trailer();
    ASSERT_EQ(decode(g.bytes()), 0);
    // Entry 7 is "1 2".
    EXPECT_EQ(pixels(), (Bytes{0, 1, 2, 3, 1, 2}));
}

TEST_F(Decoder, CodeWidthGrowsAfterEntries511And1023And2047)
{
    // Minimum code size 8. Each root code after the first adds an entry:
    // codes 0..254 are read with 9 bits (the one at 254 adds entry 511),
    // 255..766 with 10, 767..1790 with 11, the rest with 12.
    std::vector<Code> codes{{256, 9}};
    Bytes expected;
    for (std::uint32_t i = 0; i < 2000; ++i) {
        // Code i adds entry 257 + i, for i from 1 on: 254 gives 511, 766 gives 1023 and 1790 gives
        // 2047. The code after each of these is the first of the wider ones.
        std::uint32_t width = i <= 254 ? 9 : i <= 766 ? 10 : i <= 1790 ? 11 : 12;
        // Steps of 7 pass through all 256 values before one repeats. Only roots are used, so a
        // width changed one code too early or too late shows up as wrong pixels.
        std::uint32_t value = (i * 7) % 256;
        codes.push_back({value, width});
        expected.push_back(static_cast<std::uint8_t>(value));
    }
    codes.push_back({257, 12});
    GifBuilder g = screen_with_map(8);
    // 100 by 20 takes exactly the 2000 pixels, one for each root code.
    g.image_descriptor(100, 20, 0).raster(8, codes).trailer();
    ASSERT_EQ(decode(g.bytes()), 0);
    EXPECT_EQ(kinds().find('X'), std::string::npos) << error_text();
    EXPECT_EQ(pixels(), expected);
}

TEST_F(Decoder, ClearCodeRestartsAtTheMinimumWidth)
{
    // After the table has filled (width 12) a clear code brings the width back to 9.
    std::vector<Code> codes{{256, 9}};
    Bytes expected;
    // The last index is 3838, and 257 + 3838 = 4095.
    for (std::uint32_t i = 0; i < 3839; ++i) {  // the last one adds entry 4095
        std::uint32_t width = i <= 254 ? 9 : i <= 766 ? 10 : i <= 1790 ? 11 : 12;
        codes.push_back({i % 256, width});
        expected.push_back(static_cast<std::uint8_t>(i % 256));
    }
    // The clear code itself is still read at the old width; only the code after it is back to 9
    // bits.
    codes.push_back({256, 12});
    codes.push_back({9, 9});
    // The first code after the clear makes no entry, so this second one makes 258.
    codes.push_back({10, 9});
    codes.push_back({258, 9});  // entry 258 is "9 10"
    codes.push_back({257, 9});
    for (std::uint8_t v : {9, 10, 9, 10}) expected.push_back(v);
    GifBuilder g = screen_with_map(8);
    // One pixel per line: 3839 from before the clear and 4 after it.
    g.image_descriptor(1, 3843, 0).raster(8, codes).trailer();
    ASSERT_EQ(decode(g.bytes()), 0);
    EXPECT_EQ(error_text(), "");
    EXPECT_EQ(pixels(), expected);
}

TEST_F(Decoder, CodeEqualToTheNextEntry)
{
    // 0, then code 6 (not yet in the table): "0" + its own first pixel.
    // Then 6 again and 7 (made from 6 + first of 7 = "0 0 0").
    GifBuilder g = screen_with_map(2);
    // The code 0 puts out one pixel, 6 makes and puts out "0 0", 7 makes and puts out "0 0 0", and
    // 1 adds the last: 1 + 2 + 3 + 1 = 7. With entry 7 made, the code 1 is read with 4 bits.
    g.image_descriptor(7, 1, 0).raster(2, {{4, 3}, {0, 3}, {6, 3}, {7, 3}, {1, 4}, {5, 4}}).trailer();
    ASSERT_EQ(decode(g.bytes()), 0);
    EXPECT_EQ(pixels(), (Bytes{0, 0, 0, 0, 0, 0, 1}));
}

TEST_F(Decoder, LeadingClearCodeIsOptional)
{
    Bytes data = pattern_pixels(3000, 4, 7);
    for (bool leading : {true, false}) {
        GifBuilder g = screen_with_map(4);
        // The first flag chooses the leading clear code, the second the clear of a full table.
        // Without the leading clear the decoder must start with a fresh table by itself.
        g.image_descriptor(60, 50, 0).raster(4, lzw_encode(data, 4, {leading, true})).trailer();
        ASSERT_EQ(decode(g.bytes()), 0);
        EXPECT_EQ(pixels(), data) << leading;
    }
    // Several clear codes in a row only reset the table again.
    GifBuilder g = screen_with_map(2);
    // After the clears, 3 and 3 put out two pixels and make entry 6, "3 3". Its second pixel falls
    // behind the only line of three and is dropped.
    g.image_descriptor(3, 1, 0).raster(2, {{4, 3}, {4, 3}, {4, 3}, {3, 3}, {3, 3}, {6, 3}, {5, 4}}).trailer();
    ASSERT_EQ(decode(g.bytes()), 0);
    EXPECT_EQ(pixels(), (Bytes{3, 3, 3}));
}

TEST_F(Decoder, LongStreamsWithAndWithoutClearingAFullTable)
{
    // Busy data fills the table many times over. Without a clear code the
    // table stays full and codes go on at 12 bits.
    Bytes data = pattern_pixels(std::size_t{200} * 150, 8, 3);
    for (bool clear_when_full : {true, false}) {
        GifBuilder g = screen_with_map(8);
        g.image_descriptor(200, 150, 0).raster(8, lzw_encode(data, 8, {true, clear_when_full})).trailer();
        ASSERT_EQ(decode(g.bytes()), 0);
        EXPECT_EQ(error_text(), "");
        EXPECT_EQ(pixels(), data) << clear_when_full;
    }
}

// Long strings are copied from where they were put out before; every line
// must be what a decoder that walks each string's prefix chain hands out:
// strings longer than a line, lines of one pixel, interlaced rows, output
// beyond the window so that old strings are read from the table again, the
// entry about to be made a short way back, and roots of 256 and above.
TEST_F(Decoder, LinesAreThoseOfAPlainPrefixChainDecoder)
{
    struct Case {
        const char* name;
        std::uint16_t width, height;
        bool interlaced;
        std::uint32_t min_code_size;
        std::vector<Code> codes;
    };
    // Sound codes drawn at random from roots `from` and up, the entries made
    // so far and the entry about to be made, with no clear.
    auto random_codes = [](std::uint32_t min_code_size, std::uint32_t from, std::size_t count) {
        // The clear code follows the roots and the end code follows it, so the first free entry is
        // clear + 2. For a code size of 3 these are 8, 9 and 10.
        const std::uint32_t clear = 1u << min_code_size;
        std::uint32_t next = clear + 2;
        std::uint32_t width = min_code_size + 1;
        std::vector<Code> codes{{clear, width}};
        // A fixed start value gives the same codes in every run, so a failure can be repeated.
        std::uint32_t state = 12345;
        for (std::size_t i = 0; i < count; ++i) {
            state = state * 1103515245 + 12345;
            // Of the eight values, 0 to 2 keep the root drawn below, 3 to 5 take an entry already
            // made, and 6 and 7 take the one about to be made.
            const std::uint32_t pick = (state >> 8) % 8;
            std::uint32_t code = from + (state >> 12) % (clear - from);
            // The first code after the clear must be a root, hence i > 0. Once next is 4096 no
            // entry can be made any more, and the high picks fall through to an existing one.
            if (i > 0 && pick >= 6 && next < 4096) code = next;
            else if (i > 0 && pick >= 3 && next > clear + 2) code = clear + 2 + (state >> 12) % (next - clear - 2);
            codes.push_back({code, width});
            // Follows the decoder's own count: each code but the first makes an entry until 4096,
            // and the width grows when the next entry no longer fits. For a code size of 3 this
            // happens when next goes from 15 to 16. Out of step, the stream would no longer be
            // sound.
            if (i > 0 && next < 4096 && ++next == 1u << width && width < 12) ++width;
        }
        codes.push_back({clear + 1, width});
        return codes;
    };
    Bytes runs;
    // Runs of 1 to 700 pixels, the colour changing through 0 to 3; resize gives the value only to
    // the pixels it adds. At least the 300000 pixels of the 600 by 500 case are made.
    for (std::uint32_t i = 0; runs.size() < 300000; ++i) runs.resize(runs.size() + (i * 37) % 700 + 1, i % 4);
    Bytes short_repeats;
    // The pattern repeats every 9 pixels at first and one pixel later for each further 2000, up to
    // 18 at the end, so strings are copied from a short way back.
    for (std::uint32_t i = 0; short_repeats.size() < 20000; ++i) short_repeats.push_back((i % (9 + i / 2000)) & 1);
    // Two colours in runs of irregular length: long strings, made and used
    // again across the window's moves, the full table kept without a clear.
    Bytes toggles(1000 * 600);
    std::uint32_t toggle_state = 2u * 2654435761u;
    std::uint8_t toggle_value = 0;
    for (std::uint8_t& p : toggles) {
        toggle_state = toggle_state * 1103515245 + 12345;
        // Turns over at about one pixel in 70, which gives runs long enough for long strings but
        // never regular.
        if ((toggle_state >> 16) % 70 == 0) toggle_value ^= 1;
        p = toggle_value;
    }
    // In a flat picture each string is one pixel longer than the one before. 700000 pixels thus
    // take about 1180 strings, and the late ones are longer than a line of 700.
    const Case cases[] = {
        {"flat, strings longer than a line", 4000, 3, false, 8, lzw_encode(Bytes(12000, 200), 8)},
        {"flat, one pixel lines", 1, 3000, false, 2, lzw_encode(Bytes(3000, 3), 2)},
        {"flat past the window, full table kept", 700, 1000, false, 2,
         lzw_encode(Bytes(700000, 1), 2, {true, false})},
        {"runs past the window", 600, 500, true, 2, lzw_encode(runs, 2)},
        {"strings made as the window moves, used later", 1000, 600, false, 2, lzw_encode(toggles, 2, {true, false})},
        {"short repeats", 100, 200, false, 2, lzw_encode(short_repeats, 2, {true, false})},
        {"busy, interlaced", 61, 37, true, 4, lzw_encode(pattern_pixels(61 * 37, 4, 5), 4)},
        {"entries about to be made", 37, 300, false, 3, random_codes(3, 0, 5000)},
        {"roots of 256 and above", 40, 90, false, 9, random_codes(9, 200, 3000)},
        {"roots of 256 and above, longest lines", 65535, 3, false, 11, random_codes(11, 0, 6000)},
    };
    for (const Case& c : cases) {
        const std::vector<Code>& codes = c.codes;
        GifBuilder g = screen_with_map(8);
        g.image_descriptor(c.width, c.height, c.interlaced ? 0x40 : 0).raster(c.min_code_size, codes).trailer();
        ASSERT_EQ(decode(g.bytes()), 0) << c.name;
        // The reference gets the same packed codes without the sub-block framing, and its lines
        // are the expected result.
        const RasterResult want =
            reference_decode_raster(pack_codes(codes), c.min_code_size, c.width, c.height, c.interlaced);
        // The codes of every case must be sound; otherwise the comparison would stop at an error
        // and prove little about the lines.
        ASSERT_FALSE(want.error) << c.name;
        std::vector<RasterLine> got;
        for (const Event& e : events)
            if (e.kind == 'L') got.push_back({static_cast<std::uint32_t>(e.value), e.data});
        // An ASSERT, because the loop below indexes both lists by the same position.
        ASSERT_EQ(got.size(), want.lines.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].row, want.lines[i].row) << c.name << ", line " << i;
            ASSERT_EQ(got[i].pixels, want.lines[i].pixels) << c.name << ", line " << i;
        }
    }
}

TEST_F(Decoder, SubBlockSplitsDoNotMatter)
{
    Bytes data = pattern_pixels(std::size_t{37} * 23, 5, 11);
    // With a code size of 5 the first codes are 6 bits wide, so they lie across byte borders and,
    // with small sub-blocks, across the length bytes too.
    std::vector<Code> codes = lzw_encode(data, 5);
    for (const std::vector<std::size_t>& sizes :
         {std::vector<std::size_t>{1}, {2}, {3, 1, 254}, {255}, {7, 200, 13}, {8}, {9}, {100}}) {
        GifBuilder g = screen_with_map(5);
        g.image_descriptor(37, 23, 0x40).raster(5, codes, sizes).trailer();
        ASSERT_EQ(decode(g.bytes()), 0) << sizes[0];
        EXPECT_EQ(error_text(), "") << sizes[0];
        EXPECT_EQ(pixels(), data) << sizes[0];
        // The pixels alone would not show a wrong row number, so the order is checked against the
        // interlaced sequence as well.
        std::vector<std::uint32_t> expected_rows = interlaced_rows(23);
        EXPECT_EQ(rows(), std::vector<int>(expected_rows.begin(), expected_rows.end())) << sizes[0];
    }
}

TEST_F(Decoder, EndCodeInTheMiddleOfASubBlock)
{
    // Raster data: the codes, then junk in the same sub-block and two more
    // sub-blocks before the terminator; a second image follows right after,
    // and is not read.
    Bytes first_pixels = pattern_pixels(12, 2, 4);
    Bytes packed = pack_codes(lzw_encode(first_pixels, 2));
    packed.insert(packed.end(), {0xFF, 0x00, ','});
    GifBuilder g = screen_with_map(2);
    // The code size byte and the sub-blocks are written by hand here, so that junk can stand
    // behind the end code inside the raster data.
    g.image_descriptor(4, 3, 0).raw({2});
    // One sub-block holds the codes and the junk together; false leaves out the terminator,
    // because more sub-blocks follow.
    g.raw(sub_blocks(packed, {packed.size()}, false));
    // A sub-block of three semicolons, one of a single comma, then the terminator. Taken for
    // blocks of the file, they would be trailers and an image descriptor.
    g.raw({3, ';', ';', ';', 1, ',', 0});
    Bytes second_pixels = pattern_pixels(6, 2, 5);
    g.image(3, 2, second_pixels, 2).trailer();
    ASSERT_EQ(decode(g.bytes()), 0);
    EXPECT_EQ(kinds(), "PSLLLE");
    EXPECT_EQ(pixels(), first_pixels);
}

// The first image is the picture: whatever follows it is never read, be it
// another image, damage or nothing at all.
TEST_F(Decoder, OnlyTheFirstImageIsDecoded)
{
    struct Case {
        const char* what;
        Bytes after;  // after the first image's raster data
    };
    const Case cases[] = {
        {"a second image", GifBuilder().image_descriptor(2, 1, 0).raster(2, {{3, 3}, {2, 3}, {5, 3}}).trailer().bytes()},
        {"an image with unreadable raster data", GifBuilder().image_descriptor(2, 2, 0).raw({2, 0}).bytes()},
        {"an extension cut short", {'!', 0xFE, 9, 1}},
        {"a bad block introducer", {'x'}},
        {"a descriptor cut short", {',', 0, 0}},
        {"nothing", {}},
        {"the trailer", {';'}},
    };
    for (const Case& c : cases) {
        // The first image's end code leaves two set bits in its byte.
        GifBuilder g = screen_with_map(2);
        // One pixel without a leading clear, then the end code: 6 bits. The code 7 sets the two
        // bits left in that byte and runs on into the next.
        g.image_descriptor(1, 1, 0).raster(2, {{1, 3}, {5, 3}, {7, 3}}).raw(c.after);
        EXPECT_EQ(decode(g.bytes()), 0) << c.what;
        EXPECT_EQ(kinds(), "PSLE") << c.what;
        EXPECT_EQ(pixels(), (Bytes{1})) << c.what;
    }
}

TEST_F(Decoder, EndOfFileWhileSkippingAfterTheEndCodeCompletesTheImage)
{
    GifBuilder g = screen_with_map(2);
    // The sub-block announces 5 bytes. The four codes take 12 bits, so 2 bytes, and the byte added
    // below is the third and last in the file.
    g.image_descriptor(2, 1, 0).raw({2, 5});
    g.raw(pack_codes({{4, 3}, {1, 3}, {2, 3}, {5, 3}}));
    g.raw({0x55});  // the sub-block said three bytes; the file ends inside it
    EXPECT_EQ(decode(g.bytes()), 0);
    EXPECT_EQ(kinds(), "PSLE");
    GifBuilder h = screen_with_map(2);
    // Here the first sub-block is whole with its 2 bytes, and it is the following one that
    // announces 9 and holds 2.
    h.image_descriptor(2, 1, 0).raw({2, 2}).raw(pack_codes({{4, 3}, {1, 3}, {2, 3}, {5, 3}}));
    h.raw({9, 1, 2});  // next sub-block cut short
    EXPECT_EQ(decode(h.bytes()), 0);
    EXPECT_EQ(kinds(), "PSLE");
}

// Encoders that leave the end code out: the raster data that ends once the
// last line is out completes the image; ending any earlier is still an error.
TEST_F(Decoder, RasterDataEndingAfterTheLastLineCompletesTheImage)
{
    const std::uint16_t width = 5, height = 6;
    const Bytes picture = pattern_pixels(std::size_t{width} * height, 3, 4);
    // The codes of `lines` lines in file order, without the end code.
    auto codes_of = [&](std::uint32_t lines, bool interlaced, std::size_t extra_pixels = 0) {
        Bytes stream;
        if (interlaced) {
            // Puts the rows of the picture into file order, so that each decoded line is the
            // picture's row of the same number.
            for (std::uint32_t r : interlaced_rows(height))
                stream.insert(stream.end(), picture.begin() + static_cast<std::ptrdiff_t>(r) * width,
                              picture.begin() + static_cast<std::ptrdiff_t>(r + 1) * width);
        } else {
            stream = picture;
        }
        // Cuts the stream to the wanted number of lines, or lengthens it by extra pixels of value
        // 7 for the case of half a line too much.
        stream.resize(std::size_t{lines} * width + extra_pixels, 7);
        std::vector<Code> codes = lzw_encode(stream, 3);
        // The last code is the end code, which is the one these streams must lack.
        codes.pop_back();
        return pack_codes(codes);
    };
    struct Case {
        const char* what;
        bool interlaced;
        Bytes raster;  // after the minimum code size
        bool trailer;
        int result;
        std::string kinds;
    };
    const Bytes all = codes_of(height, false);
    const Bytes all_interlaced = codes_of(height, true);
    const Bytes short_one = codes_of(height - 1, false);
    const Bytes short_one_interlaced = codes_of(height - 1, true);
    // The length byte claims five bytes more than the file holds, so the end of the file falls
    // inside the sub-block after the last pixel.
    Bytes cut_sub_block{static_cast<std::uint8_t>(all.size() + 5)};
    cut_sub_block.insert(cut_sub_block.end(), all.begin(), all.end());
    const Case cases[] = {
        {"terminator after the last line", false, sub_blocks(all), true, 0, "PSLLLLLLE"},
        {"terminator after the last line, interlaced", true, sub_blocks(all_interlaced), true, 0, "PSLLLLLLE"},
        {"terminator after the last line, small sub-blocks", true, sub_blocks(all_interlaced, {3}), true, 0,
         "PSLLLLLLE"},
        {"half a line more before the terminator", false, sub_blocks(codes_of(height, false, 3)), true, 0,
         "PSLLLLLLE"},
        {"end of file right after the last pixel", false, sub_blocks(all, {}, false), false, 0, "PSLLLLLLE"},
        {"end of file right after the last pixel, interlaced", true, sub_blocks(all_interlaced, {}, false),
         false, 0, "PSLLLLLLE"},
        {"end of file inside the last sub-block", false, cut_sub_block, false, 0, "PSLLLLLLE"},
        {"one line short at the terminator", false, sub_blocks(short_one), true, 3, "PSLLLLLX"},
        {"one line short at the terminator, interlaced", true, sub_blocks(short_one_interlaced), true, 3,
         "PSLLLLLX"},
        {"one line short at the end of the file", false, sub_blocks(short_one, {}, false), false, 3, "PSLLLLLX"},
    };
    for (const Case& c : cases) {
        GifBuilder g = screen_with_map(3);
        g.image_descriptor(width, height, c.interlaced ? 0x40 : 0x00).raw({3}).raw(c.raster);
        if (c.trailer) g.trailer();
        EXPECT_EQ(decode(g.bytes()), c.result) << c.what;
        EXPECT_EQ(kinds(), c.kinds) << c.what;
        if (c.result == 0) {
            // The expected order depends on the form; the rows are named by their place in the
            // picture.
            std::vector<std::uint32_t> order = c.interlaced ? interlaced_rows(height) : std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5};
            EXPECT_EQ(rows(), std::vector<int>(order.begin(), order.end())) << c.what;
            Bytes in_file_order;
            for (std::uint32_t r : order)
                in_file_order.insert(in_file_order.end(), picture.begin() + static_cast<std::ptrdiff_t>(r) * width,
                                     picture.begin() + static_cast<std::ptrdiff_t>(r + 1) * width);
            EXPECT_EQ(pixels(), in_file_order) << c.what;
        } else {
            // Only the streams one line short arrive here: the lines already handed out stay, and
            // the error takes the place of the image end.
            EXPECT_EQ(error_text(), "Error reading data") << c.what;
        }
    }

    // A second image after a first that has no end code: the first is the picture.
    GifBuilder g = screen_with_map(3);
    // The terminator stands where the end code is missing, and a valid second image follows that
    // must not be taken for more of the first.
    g.image_descriptor(width, height, 0x00).raw({3}).raw(sub_blocks(all));
    g.image(4, 2, pattern_pixels(8, 3, 9), 3).trailer();
    EXPECT_EQ(decode(g.bytes()), 0);
    EXPECT_EQ(kinds(), "PSLLLLLLE");
    EXPECT_EQ(pixels(), picture);
}

TEST_F(Decoder, UnreadableRasterDataGoesToOnError)
{
    // These five codes without the end code are 16 bits. The code 3 makes entry 7, so 0 and the
    // end code are read with 4 bits.
    const std::vector<Code> ok_codes{{4, 3}, {1, 3}, {2, 3}, {3, 3}, {0, 4}, {5, 4}};
    Bytes packed = pack_codes(ok_codes);
    struct Case {
        const char* what;
        Bytes raster;  // from the minimum code size byte on
        std::string kinds;
        bool trailer = true;
    };
    // Puts the code size byte in front of the sub-blocks, so that sizes outside the accepted range
    // can be tried with otherwise good data.
    auto with_size = [](std::uint8_t size, const Bytes& rest) {
        Bytes b(rest.size() + 1);
        b[0] = size;
        std::copy(rest.begin(), rest.end(), b.begin() + 1);
        return b;
    };
    // Codes filling exactly two bytes and two lines: both lines are out
    // before the data runs short.
    Bytes two_lines = pack_codes({{4, 3}, {1, 3}, {2, 3}, {3, 3}, {0, 4}});
    // For "code beyond the next entry", 1, 2 and 3 put out one line and a pixel and make entries 6
    // and 7; the next code may be 8 at most, so 12 is an error after one line.
    const Case cases[] = {
        {"zero-length sub-block before the end code", with_size(2, sub_blocks(two_lines)), "PSLLX"},
        {"file ends before a length byte", with_size(2, sub_blocks(two_lines, {}, false)), "PSLLX", false},
        {"file ends inside a sub-block", with_size(2, {5, two_lines[0], two_lines[1]}), "PSLLX", false},
        {"no raster data at all", {}, "PSX"},
        {"minimum code size 1", with_size(1, sub_blocks(packed)), "PSX"},
        {"minimum code size 12", with_size(12, sub_blocks(packed)), "PSX"},
        {"minimum code size 0", with_size(0, sub_blocks(packed)), "PSX"},
        {"code beyond the next entry",
         with_size(2, sub_blocks(pack_codes({{4, 3}, {1, 3}, {2, 3}, {3, 3}, {12, 4}}))), "PSLX"},
        {"first code not a root", with_size(2, sub_blocks(pack_codes({{4, 3}, {6, 3}, {1, 3}, {5, 3}}))), "PSX"},
        {"first code after a clear not a root",
         with_size(2, sub_blocks(pack_codes({{1, 3}, {2, 3}, {4, 3}, {7, 3}, {5, 3}}))), "PSLX"},
    };
    for (const Case& c : cases) {
        GifBuilder g = screen_with_map(2);
        // The height of 3 matters: with two rows, data that stops after two full lines would
        // complete the image instead of failing.
        g.image_descriptor(2, 3, 0).raw(c.raster);
        // In the row without raster data the trailer byte lands where the code size is read, and
        // its value 59 is out of range.
        if (c.trailer) g.trailer();
        EXPECT_EQ(decode(g.bytes()), 3) << c.what;
        EXPECT_EQ(kinds(), c.kinds) << c.what;
        EXPECT_EQ(error_text(), "Error reading data") << c.what;
    }
    // The decoder is usable again afterwards.
    GifBuilder g = screen_with_map(2);
    // Two rows this time, which the four pixels fill, so the same codes now end well.
    g.image_descriptor(2, 2, 0).raster(2, ok_codes).trailer();
    EXPECT_EQ(decode(g.bytes()), 0);
    EXPECT_EQ(kinds(), "PSLLE");
}

TEST_F(Decoder, DefaultCallbacksDoNothing)
{
    reset_gif_callbacks();
    GifBuilder g = screen_with_map(2);
    g.image(4, 2, pattern_pixels(8, 2), 2).trailer();
    EXPECT_EQ(decode(g.bytes()), 0);
    GifBuilder unreadable = screen_with_map(2);
    // A code size followed at once by the terminator. The result must be 3 even when no error
    // callback is set.
    unreadable.image_descriptor(2, 2, 0).raw({2, 0});  // unreadable raster data
    EXPECT_EQ(decode(unreadable.bytes()), 3);
    // Empty because the recorders were taken out above; both files ran through the default
    // callbacks.
    EXPECT_EQ(kinds(), "");
}

TEST_F(Decoder, ACallbackThatThrowsLeavesNoFileOpen)
{
    // A harness may leave decode_gif by throwing from a callback.
#ifdef _WIN32
    GTEST_SKIP() << "open files are counted in /proc/self/fd, which under wine lists the wine process's own";
#endif
    // Counts this process's open handles. A handle used for the listing itself would be in both
    // counts and so cancels out.
    auto open_files = [] {
        std::size_t n = 0;
        for (const std::string& name : list_dir("/proc/self/fd")) n += name.empty() ? 0 : 1;
        return n;
    };
    // A type of its own, so that no other exception can satisfy the check.
    struct Stop {};
    GifBuilder g = screen_with_map(2);
    g.image(4, 2, pattern_pixels(8, 2), 2).trailer();
    // Written directly, because the throwing calls go to decode_gif and not through decode().
    write_file(dir.file("T.GIF"), g.bytes());
    std::size_t before = open_files();
    set_on_line([] { throw Stop{}; });
    // Three rounds, so a handle left open by each call would add up in the count.
    for (int i = 0; i < 3; ++i) EXPECT_THROW(decode_gif(dir.file("T.GIF").c_str()), Stop);
    EXPECT_EQ(open_files(), before);
    // Puts the recorder back in place of the throwing callback; the decode after it shows that
    // leaving by an exception does not spoil the decoder's state for the next file.
    set_on_line(record_line);
    EXPECT_EQ(decode(g.bytes()), 0);
    EXPECT_EQ(kinds(), "PSLLE");
}

} // namespace

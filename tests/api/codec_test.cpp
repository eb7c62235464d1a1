// The codecs' entry points of the C interface: decoding, reading, writing
// and the colour reduction round-trip and agree with the conversions;
// limits refuse a picture before it is allocated; every invalid argument is
// refused; every status has its text.
#include "api_fixtures.h"

#include "gif_builder.h"
#include "pcx_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// An indexed picture over the caller's pixels (the library only reads them).
gifpcx_picture picture_of(const Picture& p)
{
    // The result borrows p's pixels: p must outlive it, and it must not go to gifpcx_picture_free.
    // Colours past the depth's own stay zero.
    gifpcx_picture out{};
    out.width = p.width;
    out.height = p.height;
    out.bits = p.bits;
    std::copy(p.palette.begin(), p.palette.end(), out.palette);
    out.pixels = const_cast<std::uint8_t*>(p.pixels.data());
    return out;
}

Bytes pixels_of(const gifpcx_picture& p)
{
    // One byte a pixel at any indexed depth, three for RGB: 37 x 11 at 3 bits is 407 bytes, 12 x 5
    // at 24 bits is 180. The width is widened first so that the whole product is formed in size_t.
    const std::size_t n = std::size_t{p.width} * p.height * (p.bits == 24 ? 3 : 1);
    return Bytes(p.pixels, p.pixels + n);
}

// Takes the colours of a depth, 3 bytes each: 4 bits give 48 bytes. The array has 768, so bits may
// not pass 8.
Bytes palette_of(const gifpcx_picture& p, std::uint32_t bits)
{
    return Bytes(p.palette, p.palette + (std::size_t{3} << bits));
}

// With no writer given, the library returns the file as a block in data and size, which take_block
// copies and frees. An ASSERT would not compile here, as it needs a function that returns void.
Bytes gif_write(gifpcx_context* context, const gifpcx_picture& picture)
{
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    EXPECT_EQ(gifpcx_gif_write(context, &picture, nullptr, &data, &size), GIFPCX_OK);
    return take_block(data, size);
}

Bytes pcx_write(const gifpcx_picture& picture, unsigned flags = 0)
{
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    EXPECT_EQ(gifpcx_pcx_write(&picture, flags, nullptr, &data, &size), GIFPCX_OK);
    return take_block(data, size);
}

// The standard 16 EGA colours, which the header of the 8-bit form carries.
const Bytes ega_colours = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0xAA, 0x00, 0xAA, 0x00, 0x00, 0xAA, 0xAA, 0xAA, 0x00, 0x00, 0xAA,
    0x00, 0xAA, 0xAA, 0x55, 0x00, 0xAA, 0xAA, 0xAA, 0x55, 0x55, 0x55, 0x55, 0x55, 0xFF, 0x55, 0xFF,
    0x55, 0x55, 0xFF, 0xFF, 0xFF, 0x55, 0x55, 0xFF, 0x55, 0xFF, 0xFF, 0xFF, 0x55, 0xFF, 0xFF, 0xFF,
};

// A file of the 8-bit form: 8 bits, 1 plane, a byte a pixel, the EGA table
// in the header, and a tail of `colours` (RGB triples) with black after them.
void expect_eight_bit_form(const Bytes& pcx, std::uint32_t width, std::uint32_t height, const Bytes& colours,
                           const std::string& what)
{
    // 128 bytes of header and 769 of tail must be there before the indexing and the iterators
    // below. A failed ASSERT leaves this helper only, and the calling test goes on.
    ASSERT_GT(pcx.size(), 128u + 769u) << what;
    EXPECT_EQ(pcx[0], 10) << what;
    EXPECT_EQ(pcx[1], 5) << what << ": version";
    EXPECT_EQ(pcx[2], 1) << what << ": encoding";
    EXPECT_EQ(pcx[3], 8) << what << ": bits";
    // Sizes are 16 bits, low byte first: a width of 351 has x_max 350, stored as 0x5E 0x01.
    EXPECT_EQ(pcx[8] | pcx[9] << 8, static_cast<int>(width - 1)) << what << ": x_max";
    EXPECT_EQ(pcx[10] | pcx[11] << 8, static_cast<int>(height - 1)) << what << ": y_max";
    EXPECT_TRUE(Bytes(pcx.begin() + 16, pcx.begin() + 64) == ega_colours) << what << ": header colours";
    EXPECT_EQ(pcx[65], 1) << what << ": planes";
    EXPECT_EQ(pcx[66] | pcx[67] << 8, static_cast<int>(width)) << what << ": bytes_per_line";
    // The expected tail is the byte 12 and 256 colours, 1 + 768 bytes. A 1-bit picture fills 6 of
    // them with colours and 762 stay zero.
    Bytes tail{12};
    tail.insert(tail.end(), colours.begin(), colours.end());
    tail.resize(769, 0);
    EXPECT_TRUE(Bytes(pcx.end() - 769, pcx.end()) == tail) << what << ": palette tail";
}

// Each pixel's colour as the reader gives it.
Bytes read_rgb(gifpcx_context* context, const Bytes& pcx)
{
    // Reads of up to 1000 bytes with a seek, so the reader may jump to the end for the palette.
    Feed feed{&pcx, 1000};
    const gifpcx_reader reader = feed.reader(true);
    gifpcx_picture picture{};
    EXPECT_EQ(gifpcx_pcx_read_rgb(context, &reader, &picture), GIFPCX_OK);
    // When the read gave no pixels the result is empty, and nothing is copied from a null pointer.
    const Bytes rgb = picture.pixels != nullptr ? pixels_of(picture) : Bytes{};
    gifpcx_picture_free(&picture);
    return rgb;
}

} // namespace

TEST(ApiCodecs, GifWriteThenDecodeGivesThePictureBack)
{
    Context context;
    for (std::uint16_t bits = 1; bits <= 8; ++bits) {
        const Picture p = random_picture(37, 11, bits, bits);
        const gifpcx_picture in = picture_of(p);
        const Bytes gif = gif_write(context, in);
        // Exactly what togif writes for the same picture.
        EXPECT_TRUE(gif == pcx_to_gif(context, pcx_file(p)).bytes) << bits;
        gifpcx_picture out{};
        ASSERT_EQ(gifpcx_gif_decode_memory(context, gif.data(), gif.size(), &out), GIFPCX_OK);
        EXPECT_EQ(out.width, 37u);
        EXPECT_EQ(out.height, 11u);
        EXPECT_EQ(out.bits, bits);
        EXPECT_TRUE(pixels_of(out) == p.pixels) << bits;
        EXPECT_TRUE(palette_of(out, bits) == p.palette) << bits;
        gifpcx_picture_free(&out);
        // Freeing clears the picture itself as well as its block, so a freed picture reads as
        // empty.
        EXPECT_EQ(out.pixels, nullptr);
        EXPECT_EQ(out.width, 0u);
    }
}

TEST(ApiCodecs, PcxWriteThenReadGivesThePictureBack)
{
    Context context;
    for (std::uint16_t bits = 1; bits <= 8; ++bits) {
        const Picture p = random_picture(29, 9, bits, 40 + bits);
        const gifpcx_picture in = picture_of(p);
        const Bytes pcx = pcx_write(in);
        // Exactly what topcx writes for the GIF of the same picture.
        EXPECT_TRUE(pcx == gif_to_pcx(context, simple_gif(29, 9, bits, p.pixels, false, p.palette)).bytes) << bits;
        gifpcx_picture out{};
        ASSERT_EQ(gifpcx_pcx_read_memory(context, pcx.data(), pcx.size(), &out, nullptr), GIFPCX_OK);
        EXPECT_EQ(out.width, 29u);
        EXPECT_EQ(out.height, 9u);
        // Above 16 colours the file holds a byte a pixel and 256 colours.
        const std::uint32_t stored_bits = bits <= 4 ? bits : 8;
        EXPECT_EQ(out.bits, stored_bits);
        EXPECT_TRUE(pixels_of(out) == p.pixels) << bits;
        // Only the picture's own colours are compared: at 5 bits 32 of the 256 that come back.
        EXPECT_TRUE(std::equal(p.palette.begin(), p.palette.end(), out.palette)) << bits;
        gifpcx_picture_free(&out);

        // As RGB: each pixel's colour.
        Feed feed{&pcx};
        // One byte a call and no seek: above 4 bits the reader has to come upon the palette tail
        // while reading forward.
        gifpcx_reader reader = feed.reader(false);
        ASSERT_EQ(gifpcx_pcx_read_rgb(context, &reader, &out), GIFPCX_OK);
        EXPECT_EQ(out.bits, 24u);
        EXPECT_TRUE(pixels_of(out) == rgb_of(p)) << bits;
        gifpcx_picture_free(&out);
    }
}

TEST(ApiCodecs, EightBitFormOnRequestAtEveryDepth)
{
    Context context;
    for (std::uint16_t bits = 1; bits <= 8; ++bits) {
        const std::string what = std::to_string(bits) + " bits";
        // Widths past 255 as well, so that bytes_per_line needs both bytes.
        const auto width = static_cast<std::uint16_t>(23 + 41 * bits);
        // Widths run from 64 at 1 bit to 351 at 8 bits and pass 255 from 6 bits on, where 23 + 41
        // * 6 is 269.
        const Picture p = random_picture(width, 9, bits, 60 + bits);
        const gifpcx_picture in = picture_of(p);
        const Bytes pcx = pcx_write(in, GIFPCX_PCX_8BIT);
        expect_eight_bit_form(pcx, width, 9, p.palette, what);

        // The conversion of the picture's GIF writes the same file, from
        // memory and from a reader.
        const Bytes gif = simple_gif(width, 9, bits, p.pixels, bits % 2 == 0, p.palette);
        // The GIFs of even depth are interlaced, so equal bytes also show that the rows were put
        // back in picture order. The state starts cleared, and the depth found in it afterwards
        // comes from this conversion.
        gifpcx_topcx_state state{};
        EXPECT_TRUE(gif_to_pcx(context, gif, &state, GIFPCX_PCX_8BIT).bytes == pcx) << what;
        EXPECT_EQ(state.colour_bits, bits) << what;
        // Seven bytes a call and no seek, so header, colour map and blocks arrive split at odd
        // places.
        Feed feed{&gif, 7};
        const gifpcx_reader reader = feed.reader(false);
        std::uint8_t* data = nullptr;
        std::size_t size = 0;
        ASSERT_EQ(gifpcx_gif_to_pcx(context, &reader, GIFPCX_PCX_8BIT, nullptr, nullptr, &data, &size, nullptr),
                  GIFPCX_OK);
        EXPECT_TRUE(take_block(data, size) == pcx) << what;

        // Read back: the same pixel values, 256 colours of which the
        // picture's come first.
        gifpcx_picture out{};
        ASSERT_EQ(gifpcx_pcx_read_memory(context, pcx.data(), pcx.size(), &out, nullptr), GIFPCX_OK);
        EXPECT_EQ(out.width, width);
        EXPECT_EQ(out.height, 9u);
        // The depth read back is 8 even for a 1-bit picture, since this form stores a byte a
        // pixel; the pixel values stay as small as they were.
        EXPECT_EQ(out.bits, 8u) << what;
        EXPECT_TRUE(pixels_of(out) == p.pixels) << what;
        EXPECT_TRUE(std::equal(p.palette.begin(), p.palette.end(), out.palette)) << what;
        gifpcx_picture_free(&out);
        EXPECT_TRUE(read_rgb(context, pcx) == rgb_of(p)) << what;

        // Where the plain file holds a byte a pixel too, only the tail
        // differs (the plain one repeats the colours); at 8 bits nothing.
        const Bytes plain = pcx_write(in);
        // Plain files of up to 4 bits are built from bit planes and have another layout. From 5
        // bits on the range stops 768 bytes short of the end, so it takes in the byte 12 before
        // the tail's colours but not the colours.
        if (bits >= 5) {
            ASSERT_EQ(plain.size(), pcx.size()) << what;
            EXPECT_TRUE(std::equal(plain.begin(), plain.end() - 768, pcx.begin())) << what;
        }
        if (bits == 8) {
            EXPECT_TRUE(plain == pcx) << what;
        }
    }
}

// GIFs whose pixels or colours are not simply those of one colour map: the
// 8-bit form keeps each pixel to the bits of the depth in force, as the
// plane forms keep it, with the colour that map gives it.
TEST(ApiCodecs, EightBitFormOfGifsBeyondTheirColourMap)
{
    // One input with what must come of it: pixels holds the values as the stream has them, and the
    // test derives from them the masked values and the colours.
    struct Case {
        std::string what;
        Bytes gif;
        std::int16_t carried;  // the depth of an earlier file
        std::uint16_t width, height;
        std::uint32_t bits;    // the depth the file is written with
        Bytes pixels;          // the GIF's values, picture order
        Bytes colours;         // the colour map in force (3 << bits bytes)
    };
    const Bytes wide_values = pattern_pixels(14 * 3, 8, 21);
    const Bytes two_colours = {0x10, 0x20, 0xC0, 0xF0, 0xD0, 0x08};
    GifBuilder one_bit;
    // The map has 2 colours while the raster data is coded at 8 bits, so pixel values reach past
    // the map.
    one_bit.signature().screen(14, 3, 0x80).raw(two_colours).image(14, 3, wide_values, 8).trailer();
    GifBuilder six_bits;
    six_bits.signature().screen(14, 3, 0x85).raw(test_palette(6, 2)).image(14, 3, wide_values, 8).trailer();
    const Bytes no_map_pixels = pattern_pixels(10, 3, 8);
    GifBuilder no_map;
    // No map at all: the depth then comes from the state, where the table below puts 3.
    no_map.signature().screen(5, 2, 0).image(5, 2, no_map_pixels, 3).trailer();
    const Bytes local_pixels = pattern_pixels(40, 4, 5);
    GifBuilder local;
    local.signature().screen(10, 4, 0x80).raw(test_palette(1));
    // The local map has 16 colours against the global map's 2 and has to take precedence.
    local.image(10, 4, local_pixels, 4, true, test_palette(4, 7), 4).trailer();
    const Case cases[] = {
        {"values up to 255 under a 1-bit map", one_bit.bytes(), 0, 14, 3, 1, wide_values, two_colours},
        {"values up to 255 under a 6-bit map", six_bits.bytes(), 0, 14, 3, 6, wide_values, test_palette(6, 2)},
        // As the plane form of the carried depth: its colours are the
        // cleared colour map's, black.
        {"no colour map, 3 bits carried", no_map.bytes(), 3, 5, 2, 3, no_map_pixels, Bytes(24, 0)},
        {"interlaced, local map deeper than the global one", local.bytes(), 0, 10, 4, 4, local_pixels,
         test_palette(4, 7)},
    };
    Context context;
    for (const Case& c : cases) {
        // Each conversion updates the state it is given, so the two runs start from separate
        // copies of the carried depth.
        gifpcx_topcx_state plain_state{c.carried};
        gifpcx_topcx_state state{c.carried};
        ASSERT_EQ(gif_to_pcx(context, c.gif, &plain_state).status, GIFPCX_OK) << c.what;
        const Converted pcx = gif_to_pcx(context, c.gif, &state, GIFPCX_PCX_8BIT);
        ASSERT_EQ(pcx.status, GIFPCX_OK) << c.what;
        // Both forms have to leave the same depth for the next file.
        EXPECT_EQ(state.colour_bits, plain_state.colour_bits) << c.what;
        expect_eight_bit_form(pcx.bytes, c.width, c.height, c.colours, c.what);

        Bytes kept = c.pixels;
        // Keeps the low bits of the depth: 200 becomes 8 under 6 bits and 0 under 1 bit.
        for (std::uint8_t& v : kept) v = static_cast<std::uint8_t>(v & ((1u << c.bits) - 1));
        Bytes rgb;
        // After the mask v is below 1 << bits, so the three bytes lie inside colours: 63 at 6 bits
        // takes bytes 189 to 191 of 192.
        for (const std::uint8_t v : kept)
            rgb.insert(rgb.end(), c.colours.begin() + 3 * v, c.colours.begin() + 3 * v + 3);
        gifpcx_picture out{};
        ASSERT_EQ(gifpcx_pcx_read_memory(context, pcx.bytes.data(), pcx.bytes.size(), &out, nullptr), GIFPCX_OK);
        EXPECT_TRUE(pixels_of(out) == kept) << c.what;
        gifpcx_picture_free(&out);
        EXPECT_TRUE(read_rgb(context, pcx.bytes) == rgb) << c.what;
    }
}

TEST(ApiCodecs, PcxReadOfTwentyFourBits)
{
    Context context;
    const Bytes table = distinct_colours(20, 8);
    const Bytes rgb = rgb_picture(12, 5, table, 2);
    const Bytes file = rgb_pcx_file(12, 5, rgb);
    // As stored, never reduced.
    Feed feed{&file};
    gifpcx_reader reader = feed.reader(true);
    gifpcx_picture picture{};
    ASSERT_EQ(gifpcx_pcx_read_rgb(context, &reader, &picture), GIFPCX_OK);
    EXPECT_EQ(picture.bits, 24u);
    EXPECT_TRUE(pixels_of(picture) == rgb);
    gifpcx_picture_free(&picture);
    // Indexed: exact at 20 colours, the table in order of first appearance;
    // the carried palette takes the result.
    std::uint8_t carried[768];
    std::memset(carried, 0x77, sizeof carried);
    ASSERT_EQ(gifpcx_pcx_read_memory(context, file.data(), file.size(), &picture, carried), GIFPCX_OK);
    // 20 colours need 5 bits: 4 bits stop at 16.
    EXPECT_EQ(picture.bits, 5u);
    EXPECT_TRUE(std::equal(table.begin(), table.end(), picture.palette));
    EXPECT_TRUE(std::equal(table.begin(), table.end(), carried));
    // Each index is followed through the palette to the pixel's colour, which catches wrong
    // indices even where the table is right.
    for (std::size_t i = 0; i < std::size_t{12} * 5; ++i)
        EXPECT_EQ(std::memcmp(picture.palette + 3 * picture.pixels[i], rgb.data() + 3 * i, 3), 0) << i;
    gifpcx_picture_free(&picture);
}

TEST(ApiCodecs, PcxReadCarriedPaletteIsKeptOnFailure)
{
    Context context;
    std::uint8_t carried[768];
    // A pattern of changing bytes, so that a partial overwrite or a shift would be noticed in the
    // comparison.
    for (std::size_t i = 0; i < sizeof carried; ++i) carried[i] = static_cast<std::uint8_t>(i * 3);
    std::uint8_t before[768];
    std::memcpy(before, carried, sizeof before);
    Bytes cut = pcx_file(random_picture(30, 30, 8, 78));
    // Cuts into the 769-byte tail and leaves 69 of it, so the picture data is complete and only
    // the palette fails.
    cut.resize(cut.size() - 700);
    gifpcx_picture picture{};
    EXPECT_EQ(gifpcx_pcx_read_memory(context, cut.data(), cut.size(), &picture, carried), GIFPCX_CANT_READ_PALETTE);
    EXPECT_EQ(std::memcmp(before, carried, sizeof carried), 0);
    // On failure the caller gets no pixels, so there is nothing to free before the picture is used
    // again.
    EXPECT_EQ(picture.pixels, nullptr);
    // A file without a tail replaces only its 48 header bytes.
    const Bytes part = pcx_form(5, 8, 1, 40, 30, 40, false, false, 31);
    ASSERT_EQ(gifpcx_pcx_read_memory(context, part.data(), part.size(), &picture, carried), GIFPCX_OK);
    // Bytes 16 to 63 of the file are the header's 16 colours. They land in the first 48 bytes of
    // the carry; the other 720 keep the earlier pattern, and the picture shows the same mixture.
    EXPECT_TRUE(std::equal(part.begin() + 16, part.begin() + 64, carried));
    EXPECT_EQ(std::memcmp(before + 48, carried + 48, sizeof carried - 48), 0);
    EXPECT_EQ(std::memcmp(picture.palette, carried, sizeof carried), 0);
    gifpcx_picture_free(&picture);
}

namespace {

// Collects what the callbacks of gifpcx_gif_decode_lines are given. It travels as the user
// pointer, so the object must stay alive for the whole call. rows keeps the order of arrival and
// pixels is keyed by row, so a test can check order and content apart.
struct Lines {
    // 99 is no depth, so a test that finds 0 in bits knows that start was called.
    std::uint32_t width = 0, height = 0, bits = 99;
    Bytes palette;
    std::vector<std::uint32_t> rows;
    std::map<std::uint32_t, Bytes> pixels;
    int stop_after = -1;  // lines, then a non-zero return

    static int start(void* user, std::uint32_t width, std::uint32_t height, std::uint32_t bits, const std::uint8_t* palette)
    {
        auto& l = *static_cast<Lines*>(user);
        l.width = width;
        l.height = height;
        l.bits = bits;
        // 0 bits means no colour map; the palette is then not looked at. Otherwise it is copied, 3
        // << bits bytes, so that it can be checked after the call.
        if (bits != 0) l.palette.assign(palette, palette + (std::size_t{3} << bits));
        return 0;
    }
    static int line(void* user, std::uint32_t row, const std::uint8_t* pixels, std::uint32_t width)
    {
        auto& l = *static_cast<Lines*>(user);
        // The test comes before the row is recorded: with stop_after at 5, the sixth call returns
        // 1234 and rows holds five.
        if (l.stop_after >= 0 && l.rows.size() == static_cast<std::size_t>(l.stop_after)) return 1234;
        l.rows.push_back(row);
        l.pixels[row] = Bytes(pixels, pixels + width);
        return 0;
    }
};

// Runs one decode through a reader without seek, 7 bytes a call. Either callback can be left out,
// and null is passed in its place.
int decode_lines(gifpcx_context* context, const Bytes& gif, Lines& lines, bool with_start = true, bool with_line = true)
{
    Feed feed{&gif, 7};
    const gifpcx_reader reader = feed.reader(false);
    return gifpcx_gif_decode_lines(context, &reader, with_start ? Lines::start : nullptr, with_line ? Lines::line : nullptr,
                                   &lines);
}

} // namespace

TEST(ApiCodecs, DecodeLinesSeesRowsInTheStreamsOrder)
{
    Context context;
    for (bool interlaced : {false, true}) {
        // The same pixels go in both ways, in picture order, so the content check at the end holds
        // for either storing order.
        const Bytes pixels = pattern_pixels(9 * 19, 4, 3);
        const Bytes gif = simple_gif(9, 19, 4, pixels, interlaced);
        Lines lines;
        ASSERT_EQ(decode_lines(context, gif, lines), GIFPCX_OK);
        EXPECT_EQ(lines.width, 9u);
        EXPECT_EQ(lines.height, 19u);
        EXPECT_EQ(lines.bits, 4u);
        EXPECT_TRUE(lines.palette == test_palette(4));
        std::vector<std::uint32_t> order(19);
        for (std::uint32_t i = 0; i < 19; ++i) order[i] = i;
        // Interlaced, the 19 rows arrive as 0, 8, 16, then 4, 12, then 2, 6, 10, 14, 18, then the
        // odd ones, 1 to 17.
        EXPECT_EQ(lines.rows, interlaced ? interlaced_rows(19) : order);
        // pixels is keyed by picture row, so this finds each line whatever its turn. Row 2 is
        // compared with values 18 to 26.
        for (std::uint32_t row = 0; row < 19; ++row)
            EXPECT_TRUE(lines.pixels[row] == Bytes(pixels.begin() + row * 9, pixels.begin() + (row + 1) * 9)) << row;
    }
}

TEST(ApiCodecs, DecodeLinesStopsAndTellsWhatTheStreamHolds)
{
    Context context;
    const Bytes gif = simple_gif(9, 19, 4, pattern_pixels(171, 4, 3), true);
    Lines stopped;
    stopped.stop_after = 5;
    // The callback's own value comes back unchanged as the result, so a caller can tell its stop
    // from the library's statuses.
    EXPECT_EQ(decode_lines(context, gif, stopped), 1234);
    EXPECT_EQ(stopped.rows.size(), 5u);
    Lines none;
    EXPECT_EQ(decode_lines(context, gif, none, false, false), GIFPCX_OK);
    EXPECT_TRUE(none.rows.empty());
    // No colour map: bits 0, no palette; the lines still come.
    GifBuilder no_map;
    no_map.signature().screen(5, 2, 0).image(5, 2, pattern_pixels(10, 2, 8), 2).trailer();
    Lines lines;
    EXPECT_EQ(decode_lines(context, no_map.bytes(), lines), GIFPCX_OK);
    EXPECT_EQ(lines.bits, 0u);
    EXPECT_EQ(lines.rows.size(), 2u);
    // The decoder's statuses, as the conversion gives them.
    for (const Fixture& f : gif_fixtures()) {
        const int converted = gif_to_pcx(context, f.file).status;
        // Statuses the line decoder need not share are left out; every other one, failures
        // included, has to match.
        if (converted == GIFPCX_NO_MEMORY || converted == GIFPCX_NO_LINE_BUFFER) continue;  // picture checks
        Lines any;
        EXPECT_EQ(decode_lines(context, f.file, any), converted) << f.what;
    }
}

TEST(ApiCodecs, DecodeGivesTheFirstImageWithItsMap)
{
    Context context;
    for (const Fixture& f : gif_fixtures()) {
        gifpcx_picture picture{};
        const int status = gifpcx_gif_decode_memory(context, f.file.data(), f.file.size(), &picture);
        // A file that fails must leave the picture without pixels, and then there is nothing to
        // compare or free.
        if (status != GIFPCX_OK) {
            EXPECT_EQ(picture.pixels, nullptr) << f.what;
            continue;
        }
        // The PCX written from the decoded picture is topcx's.
        const Converted converted = gif_to_pcx(context, f.file);
        if (converted.status == GIFPCX_OK) {
            EXPECT_TRUE(pcx_write(picture) == converted.bytes) << f.what;
        }
        gifpcx_picture_free(&picture);
    }
}

TEST(ApiCodecs, ReduceColours)
{
    // Few colours: exact, in the order they first appear, and in place.
    const Bytes table = distinct_colours(40, 5);
    const Bytes rgb = rgb_picture(16, 8, table, 3);
    Bytes indices(16 * 8);
    std::uint8_t palette[768];
    std::uint32_t colours = 0;
    ASSERT_EQ(gifpcx_reduce_colours(rgb.data(), 16, 8, indices.data(), palette, &colours), GIFPCX_OK);
    EXPECT_EQ(colours, 40u);
    EXPECT_TRUE(std::equal(table.begin(), table.end(), palette));
    // 40 colours fill 120 bytes; the rest of the 768 must be cleared by the call, as palette is
    // not initialised here.
    EXPECT_TRUE(std::all_of(palette + 120, palette + 768, [](std::uint8_t b) { return b == 0; }));
    for (std::size_t i = 0; i < indices.size(); ++i)
        EXPECT_EQ(std::memcmp(palette + 3 * indices[i], rgb.data() + 3 * i, 3), 0) << i;
    // Output over the input: the 128 indices take the first third of the 384 RGB bytes, so only
    // that part is compared. The null count shows that it may be left out.
    Bytes in_place = rgb;
    std::uint8_t palette2[768];
    ASSERT_EQ(gifpcx_reduce_colours(in_place.data(), 16, 8, in_place.data(), palette2, nullptr), GIFPCX_OK);
    EXPECT_TRUE(std::equal(indices.begin(), indices.end(), in_place.begin()));
    EXPECT_EQ(std::memcmp(palette, palette2, sizeof palette), 0);

    // Many colours: at most 256, as togif reduces them.
    Bytes many;
    // Red and green tell every pixel apart, so these are 2000 colours and a real reduction is
    // needed.
    for (std::uint32_t y = 0; y < 40; ++y)
        for (std::uint32_t x = 0; x < 50; ++x)
            many.insert(many.end(), {static_cast<std::uint8_t>(x * 5), static_cast<std::uint8_t>(y * 6),
                                     static_cast<std::uint8_t>(x * y)});
    Bytes reduced(50 * 40);
    ASSERT_EQ(gifpcx_reduce_colours(many.data(), 50, 40, reduced.data(), palette, &colours), GIFPCX_OK);
    EXPECT_LE(colours, 256u);
    // The lower bound guards against a reduction that leaves half of the palette or more unused.
    EXPECT_GT(colours, 128u);
    const std::set<std::uint8_t> used(reduced.begin(), reduced.end());
    // A set is ordered, so its last element is the largest index, which must lie inside the
    // colours reported.
    EXPECT_LT(*used.rbegin(), colours);
    Context context;
    // The same pixels as a 24-bit file: reading it indexed has to give the same reduction, down to
    // the order of the palette.
    const Bytes file = rgb_pcx_file(50, 40, many);
    gifpcx_picture picture{};
    ASSERT_EQ(gifpcx_pcx_read_memory(context, file.data(), file.size(), &picture, nullptr), GIFPCX_OK);
    EXPECT_TRUE(pixels_of(picture) == reduced);
    EXPECT_EQ(std::memcmp(picture.palette, palette, sizeof palette), 0);
    gifpcx_picture_free(&picture);
}

// ---- Limits ----------------------------------------------------------------------

namespace {

// Tiny files that declare 30000 x 30000 pictures.
Bytes huge_gif()
{
    // The descriptor claims 900 million pixels while the raster data is two bytes, so a decoder
    // that allocates first would ask for about 900 MB.
    GifBuilder g;
    g.signature().screen(30000, 30000, 0x80).raw(test_palette(1)).image_descriptor(30000, 30000, 0);
    return g.raw({2, 2, 0x4C, 0x01, 0}).trailer().bytes();
}

Bytes huge_pcx(std::uint8_t planes)
{
    Bytes file = header_bytes(make_header(5, 8, planes, 30000, 30000, 30000));
    // 0xC1 starts a run of one, so this is two zero bytes where 30000 were declared for the first
    // line alone.
    file.insert(file.end(), {0xC1, 0x00, 0xC1, 0x00});
    return file;
}

} // namespace

TEST(ApiLimits, PicturesBeyondTheLimitsAreRefusedBeforeTheyAreRead)
{
    Context context;
    // One million pixels and no byte limit, as 0 stands for none. The files declare 900 times as
    // many.
    const gifpcx_limits limits{1000000, 0};
    ASSERT_EQ(gifpcx_context_set_limits(context, &limits), GIFPCX_OK);
    const Bytes gif = huge_gif();
    gifpcx_picture picture{};
    EXPECT_EQ(gif_to_pcx(context, gif).status, GIFPCX_TOO_LARGE);
    EXPECT_EQ(gifpcx_gif_decode_memory(context, gif.data(), gif.size(), &picture), GIFPCX_TOO_LARGE);
    for (std::uint8_t planes : {1, 3}) {
        const Bytes pcx = huge_pcx(planes);
        EXPECT_EQ(pcx_to_gif(context, pcx).status, GIFPCX_TOO_LARGE) << int{planes};
        EXPECT_EQ(gifpcx_pcx_read_memory(context, pcx.data(), pcx.size(), &picture, nullptr), GIFPCX_TOO_LARGE);
        Feed feed{&pcx};
        const gifpcx_reader reader = feed.reader(true);
        EXPECT_EQ(gifpcx_pcx_read_rgb(context, &reader, &picture), GIFPCX_TOO_LARGE);
    }
    EXPECT_EQ(picture.pixels, nullptr);
    EXPECT_STREQ(gifpcx_status_text(GIFPCX_TOO_LARGE), "Picture too large");

    // Without limits the same files get as far as their data.
    const gifpcx_limits none = gifpcx_default_limits();
    EXPECT_EQ(none.max_pixels, 0u);
    // Null puts the defaults back. The 3000 x 3000 header below declares 9 million pixels, above
    // the old limit, so reaching the absent picture data shows that the limit is gone, at a
    // hundredth of the memory the huge files would take.
    ASSERT_EQ(gifpcx_context_set_limits(context, nullptr), GIFPCX_OK);
    const Bytes small_huge = header_bytes(make_header(5, 8, 1, 3000, 3000, 3000));
    EXPECT_EQ(pcx_to_gif(context, small_huge).status, GIFPCX_CANT_READ_IMAGE);
}

TEST(ApiLimits, TheLimitItselfIsAllowed)
{
    Context context;
    const Bytes pcx = pcx_file(random_picture(100, 50, 8, 3));
    const Bytes gif = simple_gif(100, 50, 8, pattern_pixels(5000, 8, 3));
    // 100 x 50 is 5000 pixels: a limit of 5000 must pass and 4999 must refuse.
    for (std::uint64_t max : {std::uint64_t{5000}, std::uint64_t{4999}}) {
        const gifpcx_limits pixels{max, 0};
        ASSERT_EQ(gifpcx_context_set_limits(context, &pixels), GIFPCX_OK);
        const int expected = max >= 5000 ? GIFPCX_OK : GIFPCX_TOO_LARGE;
        EXPECT_EQ(pcx_to_gif(context, pcx).status, expected) << max;
        EXPECT_EQ(gif_to_pcx(context, gif).status, expected) << max;
    }
    // max_bytes counts 3 a pixel for RGB.
    const Bytes rgb = rgb_pcx_file(100, 50, rgb_picture(100, 50, distinct_colours(10, 1), 1));
    // 10000 lies between the 5000 bytes of the indexed picture and the 15000 of the RGB one.
    const gifpcx_limits bytes{0, 10000};
    ASSERT_EQ(gifpcx_context_set_limits(context, &bytes), GIFPCX_OK);
    EXPECT_EQ(pcx_to_gif(context, pcx).status, GIFPCX_OK);
    EXPECT_EQ(pcx_to_gif(context, rgb).status, GIFPCX_TOO_LARGE);
    EXPECT_EQ(gifpcx_context_set_limits(nullptr, &bytes), GIFPCX_INVALID_ARGUMENT);

    // So does an indexed file read as RGB.
    for (std::uint64_t max : {std::uint64_t{15000}, std::uint64_t{14999}, std::uint64_t{5000}, std::uint64_t{2}}) {
        // The steps are the exact 15000, one less, the size of the indexed form, and 2, which is
        // below a single pixel.
        const gifpcx_limits rgb_bytes{0, max};
        ASSERT_EQ(gifpcx_context_set_limits(context, &rgb_bytes), GIFPCX_OK);
        Feed feed{&pcx};
        const gifpcx_reader reader = feed.reader(true);
        gifpcx_picture picture{};
        EXPECT_EQ(gifpcx_pcx_read_rgb(context, &reader, &picture), max >= 15000 ? GIFPCX_OK : GIFPCX_TOO_LARGE) << max;
        EXPECT_EQ(picture.pixels == nullptr, max < 15000) << max;
        gifpcx_picture_free(&picture);
    }
}

// ---- Arguments and texts -----------------------------------------------------------

TEST(ApiArguments, InvalidArgumentsAreRefused)
{
    Context context;
    const Bytes gif = simple_gif(4, 2, 2, pattern_pixels(8, 2, 1));
    Feed feed{&gif};
    const gifpcx_reader reader = feed.reader(true);
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    gifpcx_picture picture{};
    const Picture p = random_picture(4, 2, 2, 1);
    const gifpcx_picture good = picture_of(p);
    gifpcx_picture bad = good;
    // This needs p to hold at least one pixel above 1, which its fixed seed settles.
    bad.bits = 1;  // pixels up to 3
    gifpcx_picture no_pixels = good;
    no_pixels.pixels = nullptr;
    gifpcx_picture zero_width = good;
    zero_width.width = 0;
    gifpcx_picture nine_bits = good;
    nine_bits.bits = 9;
    // A writer object without its function is refused like a missing argument and not taken as a
    // request for a block.
    const gifpcx_writer no_write{nullptr, nullptr};
    std::uint8_t palette[768];
    const std::uint8_t rgb[3] = {1, 2, 3};
    std::uint8_t index = 0;

    // All the calls run while the table is being filled, top to bottom, and the loop only looks at
    // the results. Each case spoils one argument and leaves the others acceptable, so the refusal
    // has one cause.
    const struct {
        const char* what;
        int status;
    } cases[] = {
        {"decode: no context", gifpcx_gif_decode(nullptr, &reader, &picture)},
        {"decode: no reader", gifpcx_gif_decode(context, nullptr, &picture)},
        {"decode: no picture", gifpcx_gif_decode(context, &reader, nullptr)},
        {"decode memory: no data", gifpcx_gif_decode_memory(context, nullptr, 5, &picture)},
        {"decode memory: no picture", gifpcx_gif_decode_memory(context, gif.data(), gif.size(), nullptr)},
        {"decode lines: no reader", gifpcx_gif_decode_lines(context, nullptr, nullptr, nullptr, nullptr)},
        {"pcx read: no context", gifpcx_pcx_read(nullptr, &reader, &picture, nullptr)},
        {"pcx read: no picture", gifpcx_pcx_read(context, &reader, nullptr, nullptr)},
        {"pcx read memory: no data", gifpcx_pcx_read_memory(context, nullptr, 1, &picture, nullptr)},
        {"pcx read rgb: no reader", gifpcx_pcx_read_rgb(context, nullptr, &picture)},
        {"gif write: no context", gifpcx_gif_write(nullptr, &good, nullptr, &data, &size)},
        {"gif write: no picture", gifpcx_gif_write(context, nullptr, nullptr, &data, &size)},
        {"gif write: pixel beyond the depth", gifpcx_gif_write(context, &bad, nullptr, &data, &size)},
        {"gif write: no pixels", gifpcx_gif_write(context, &no_pixels, nullptr, &data, &size)},
        {"gif write: width 0", gifpcx_gif_write(context, &zero_width, nullptr, &data, &size)},
        {"gif write: 9 bits", gifpcx_gif_write(context, &nine_bits, nullptr, &data, &size)},
        {"gif write: no size", gifpcx_gif_write(context, &good, nullptr, &data, nullptr)},
        {"gif write: writer without write", gifpcx_gif_write(context, &good, &no_write, nullptr, nullptr)},
        {"pcx write: unknown flag", gifpcx_pcx_write(&good, 2, nullptr, &data, &size)},
        {"pcx write: pixel beyond the depth", gifpcx_pcx_write(&bad, 0, nullptr, &data, &size)},
        {"pcx write: no data", gifpcx_pcx_write(&good, 0, nullptr, nullptr, &size)},
        {"reduce: no rgb", gifpcx_reduce_colours(nullptr, 1, 1, &index, palette, nullptr)},
        {"reduce: no indices", gifpcx_reduce_colours(rgb, 1, 1, nullptr, palette, nullptr)},
        {"reduce: no palette", gifpcx_reduce_colours(rgb, 1, 1, &index, nullptr, nullptr)},
        {"reduce: width 0", gifpcx_reduce_colours(rgb, 0, 1, &index, palette, nullptr)},
        {"gif to pcx: no context", gifpcx_gif_to_pcx(nullptr, &reader, 0, nullptr, nullptr, &data, &size, nullptr)},
        {"gif to pcx: unknown flag", gifpcx_gif_to_pcx(context, &reader, 2 | GIFPCX_PCX_8BIT, nullptr, nullptr, &data, &size, nullptr)},
        {"gif to pcx: no reader", gifpcx_gif_to_pcx(context, nullptr, 0, nullptr, nullptr, &data, &size, nullptr)},
        {"gif to pcx memory: no data", gifpcx_gif_to_pcx_memory(context, nullptr, 3, 0, nullptr, &data, &size)},
        {"gif to pcx memory: no output", gifpcx_gif_to_pcx_memory(context, gif.data(), gif.size(), 0, nullptr, nullptr, &size)},
        {"gif to pcx memory: unknown flag", gifpcx_gif_to_pcx_memory(context, gif.data(), gif.size(), 2, nullptr, &data, &size)},
        {"pcx to gif: no reader", gifpcx_pcx_to_gif(context, nullptr, nullptr, nullptr, &data, &size, nullptr)},
        {"pcx to gif: writer without write", gifpcx_pcx_to_gif(context, &reader, nullptr, &no_write, nullptr, nullptr, nullptr)},
        {"pcx to gif memory: no context", gifpcx_pcx_to_gif_memory(nullptr, gif.data(), gif.size(), nullptr, &data, &size)},
        {"pcx to gif memory: no size", gifpcx_pcx_to_gif_memory(context, gif.data(), gif.size(), nullptr, &data, nullptr)},
        {"limits: no context", gifpcx_context_set_limits(nullptr, nullptr)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.status, GIFPCX_INVALID_ARGUMENT) << c.what;
    // No refused call may have left a block or pixels behind, which nothing here would free.
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(picture.pixels, nullptr);
    // Empty memory is no invalid argument: an empty file.
    EXPECT_EQ(gifpcx_gif_to_pcx_memory(context, nullptr, 0, 0, nullptr, &data, &size), GIFPCX_NOT_GIF);
    EXPECT_EQ(gifpcx_pcx_to_gif_memory(context, nullptr, 0, nullptr, &data, &size), GIFPCX_CORRUPTED);
    // Null is ignored where the header says so.
    gifpcx_free(nullptr);
    gifpcx_picture_free(nullptr);
    gifpcx_context_free(nullptr);
}

TEST(ApiArguments, EveryStatusHasTheProgramsText)
{
    const std::map<int, std::string> texts = {
        {GIFPCX_OK, "Ok"},
        {GIFPCX_NOT_GIF, "Not a GIF file"},
        {GIFPCX_CORRUPTED, "File corrupted"},
        {GIFPCX_BAD_DATA, "Error reading data"},
        {GIFPCX_NO_MEMORY, "Can't allocate memory"},
        {GIFPCX_NO_LINE_BUFFER, "Can't allocate line buffer"},
        {GIFPCX_CANT_READ_IMAGE, "Can't read image"},
        {GIFPCX_CANT_READ_PALETTE, "Can't read palette"},
        {GIFPCX_WRITE_FAILED, "Can't write file"},
        {GIFPCX_HEADER_WRITE_FAILED, "Can't write file"},
        {GIFPCX_NO_IMAGE, "No image"},
        {GIFPCX_TOO_LARGE, "Picture too large"},
        {GIFPCX_INVALID_ARGUMENT, "Invalid argument"},
    };
    // The 24 codes tried are more than the table's 13 entries, so codes without a text of their
    // own are covered; they get the common one and not null.
    for (int status = -3; status <= 20; ++status) {
        const char* text = gifpcx_status_text(status);
        // Has to stop here on null, since the comparison below reads the text as a string.
        ASSERT_NE(text, nullptr) << status;
        const auto known = texts.find(status);
        EXPECT_EQ(text, known != texts.end() ? known->second : std::string("Unknown error")) << status;
    }
    // The expected string is put together from the header's macros, so a version raised in only
    // one place is caught here.
    EXPECT_STREQ(gifpcx_version(), (std::to_string(GIFPCX_VERSION_MAJOR) + "." + std::to_string(GIFPCX_VERSION_MINOR) +
                                    "." + std::to_string(GIFPCX_VERSION_PATCH))
                                       .c_str());
}

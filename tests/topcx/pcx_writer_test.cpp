// The PCX writer: run-length coding of single lines, and the eight file
// forms as topcx writes them from GIF pictures of 1 to 8 colour bits.
#include "gif_builder.h"
#include "pcx_strict.h"
#include "pcx_writer_core.h"
#include "byte_sink.h"
#include "run.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>


namespace {

// Codes one line into memory and returns the bytes.
Bytes encode_line(const Bytes& line, std::uint32_t* written = nullptr)
{
    auto sink = std::make_unique<gifpcx::ByteSink>();
    // The length goes in as 16 bits, so a line given to this helper may have at most 65535 bytes.
    std::uint32_t n = gifpcx::encode_pcx_line(line.data(), *sink, static_cast<std::uint16_t>(line.size()));
    if (written != nullptr) *written = n;
    std::size_t size = 0;
    // take hands over the collected bytes and their count; the block then belongs to the caller
    // and is released with std::free once it has been copied.
    std::uint8_t* block = sink->take(size);
    Bytes out(block, block + size);
    std::free(block);
    return out;
}

Bytes repeat(std::size_t n, std::uint8_t value)
{
    return Bytes(n, value);
}

// The coded form of one line as this writer must produce it.
Bytes reference_code(const std::uint8_t* line, std::size_t length)
{
    Bytes out;
    std::size_t p = 0;
    while (p < length) {
        // k counts how many following bytes repeat the current one, so n equal bytes give k = n -
        // 1. The run written covers k bytes and leaves the last one for the next turn: 5 5 5
        // becomes C2 05, then a plain 05. The cap of 63 keeps 0xC0 + k within one byte.
        std::size_t k = 0;
        while (k < 63 && p + k + 1 < length && line[p + k] == line[p + k + 1]) ++k;
        if (k > 0) {
            out.push_back(static_cast<std::uint8_t>(0xC0 + k));
            out.push_back(line[p]);
            p += k;
        } else {
            // A reader takes a byte of 0xC0 or above as a count, so such a value needs a count of
            // one in front even when it stands alone.
            if (line[p] >= 0xC0) out.push_back(0xC1);
            out.push_back(line[p]);
            ++p;
        }
    }
    return out;
}

TEST(EncodePcxLine, CodesRunsAndSingleBytes)
{
    struct Case {
        const char* what;
        Bytes line;
        Bytes coded;
    };
    // The 130 zeros show the cap and the short run together: two runs of 63 cover 126 bytes, the 4
    // left over measure k = 3 and give C3 00, and the last zero follows as a plain byte. An equal
    // pair measures k = 1, so it costs three bytes, or four when the value is 0xC0 or above.
    const Case cases[] = {
        {"run of three then a single", {0x05, 0x05, 0x05, 0x07}, {0xC2, 0x05, 0x05, 0x07}},
        {"one byte", {0x07}, {0x07}},
        {"one byte of 0xC0 or above", {0xC5}, {0xC1, 0xC5}},
        {"two equal bytes above 0xBF", {0xC5, 0xC5}, {0xC1, 0xC5, 0xC1, 0xC5}},
        {"130 zeros", repeat(130, 0), {0xFF, 0x00, 0xFF, 0x00, 0xC3, 0x00, 0x00}},
        {"64 equal bytes", repeat(64, 9), {0xFF, 0x09, 0x09}},
        {"63 equal bytes", repeat(63, 9), {0xFE, 0x09, 0x09}},
        {"three of 0xC0", repeat(3, 0xC0), {0xC2, 0xC0, 0xC1, 0xC0}},
        {"all different", {0x00, 0xBF, 0xC0, 0xFF, 0x01}, {0x00, 0xBF, 0xC1, 0xC0, 0xC1, 0xFF, 0x01}},
        // A run code covers one byte fewer than the stretch it measured.
        {"pairs", {1, 1, 2, 2, 3}, {0xC1, 1, 1, 0xC1, 2, 2, 3}},
    };
    for (const Case& c : cases) {
        std::uint32_t written = 0;
        EXPECT_EQ(encode_line(c.line, &written), c.coded) << c.what;
        // The returned count is checked apart from the bytes, since it is a result of its own.
        EXPECT_EQ(written, c.coded.size()) << c.what;
    }
}

TEST(EncodePcxLine, AgreesWithAPlainByteByByteCoder)
{
    // Lines of every length up to 300 with short and long runs, bytes on
    // both sides of 0xC0, and runs starting at every offset.
    for (std::uint32_t length = 1; length <= 300; ++length) {
        // Seed 0 keeps the pattern as it is. Seed 1 sets the top bit, so all values lie in 0x80 to
        // 0xFF, on both sides of 0xC0. Seed 2 writes 0x7F into the first four of every eleven
        // bytes, which forces runs in between other data.
        for (std::uint32_t seed = 0; seed < 3; ++seed) {
            Bytes line = pattern_pixels(length, 8, length * 3 + seed);
            if (seed == 1)
                for (std::uint8_t& b : line) b = static_cast<std::uint8_t>(b | 0x80);
            if (seed == 2)
                for (std::size_t i = 0; i < line.size(); ++i)
                    if (i % 11 < 4) line[i] = 0x7F;
            std::uint32_t written = 0;
            Bytes expected = reference_code(line.data(), line.size());
            EXPECT_EQ(encode_line(line, &written), expected) << "length " << length << " seed " << seed;
            EXPECT_EQ(written, expected.size());
        }
    }
}

TEST(EncodePcxLine, LongestLinesAndTheirByteCounts)
{
    // 65535 bytes that all need a count byte: 131070 bytes out, more than
    // the stream's buffer takes at once.
    Bytes line(65535);
    // Neighbours alternate between 0xC0 and 0xC1, so no run forms and each byte is coded as two.
    for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<std::uint8_t>(0xC0 + i % 2);
    std::uint32_t written = 0;
    Bytes coded = encode_line(line, &written);
    // Twice the largest 16-bit length, so the count has to be kept in more than 16 bits.
    EXPECT_EQ(written, 131070u);
    ASSERT_EQ(coded.size(), 131070u);
    EXPECT_EQ(coded[0], 0xC1);
    EXPECT_EQ(coded[1], 0xC0);
    EXPECT_EQ(coded[131068], 0xC1);
    EXPECT_EQ(coded[131069], 0xC0);

    Bytes zeros(65535, 0);
    coded = encode_line(zeros, &written);
    // 1040 runs of 63 cover 65520 bytes; then a run of 14 and the last byte.
    EXPECT_EQ(written, 1040u * 2 + 3);
    // The 15 zeros left after the full runs measure k = 14, hence 0xCE, and one plain zero ends
    // the line.
    EXPECT_EQ(Bytes(coded.end() - 3, coded.end()), (Bytes{0xCE, 0x00, 0x00}));
}

TEST(EncodePcxLine, StreamErrorGivesZero)
{
    // 80000 coded bytes: more than the buffer holds, so the sink writes.
    Bytes line(40000);
    for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<std::uint8_t>(0xC0 + i % 2);
    // A nonzero return tells the sink that the bytes were not taken.
    auto refusing = [](void*, const std::uint8_t*, std::size_t) { return 1; };
    auto sink = std::make_unique<gifpcx::ByteSink>(gifpcx_writer{refusing, nullptr});
    // Zero can stand for failure because a line of at least one byte gives at least one coded
    // byte.
    EXPECT_EQ(gifpcx::encode_pcx_line(line.data(), *sink, 40000), 0u);
    EXPECT_FALSE(sink->flush());
}

// ---- Whole files -------------------------------------------------------------

struct Converted {
    RunResult run;
    Bytes pcx;
};

// Puts the GIF through the real program in a directory of its own. The argument is a bare
// lower-case name; topcx finds PIC.GIF by it and names the output PIC.PCX.
Converted convert(const Bytes& gif)
{
    TempDir dir;
    write_file(dir.file("PIC.GIF"), gif);
    Converted c;
    c.run = run_program(TOPCX_EXE, {"pic"}, dir.path());
    c.pcx = read_file(dir.file("PIC.PCX"));
    return c;
}

// Sixteen RGB triples, 48 bytes, expected in header bytes 16 to 63 of the 8-bit forms, whose own
// colours follow the scan lines.
const Bytes ega_table = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0xAA, 0x00, 0xAA, 0x00, 0x00, 0xAA, 0xAA,
    0xAA, 0x00, 0x00, 0xAA, 0x00, 0xAA, 0xAA, 0x55, 0x00, 0xAA, 0xAA, 0xAA,
    0x55, 0x55, 0x55, 0x55, 0x55, 0xFF, 0x55, 0xFF, 0x55, 0x55, 0xFF, 0xFF,
    0xFF, 0x55, 0x55, 0xFF, 0x55, 0xFF, 0xFF, 0xFF, 0x55, 0xFF, 0xFF, 0xFF,
};

TEST(PcxForms, HeaderScanLinesAndPaletteForEveryColourDepth)
{
    for (std::uint32_t bits = 1; bits <= 8; ++bits) {
        // 13 leaves the second plane byte partly filled, 16 fills two exactly, and 1 uses a single
        // bit of one byte.
        for (std::uint16_t width : {13, 16, 1}) {
            SCOPED_TRACE("bits " + std::to_string(bits) + " width " + std::to_string(width));
            const std::uint16_t height = 5;
            const std::uint32_t colours = 1u << bits;
            // Up to 4 bits the palette has at most 16 entries and fits the 48 bytes in the header;
            // deeper pictures need the palette at the end of the file.
            const bool planar = bits <= 4;
            Bytes pixels = pattern_pixels(std::size_t{width} * height, bits, bits + width);
            Bytes palette = test_palette(bits, bits);
            Converted c = convert(simple_gif(width, height, bits, pixels, false, palette));
            ASSERT_EQ(c.run.status, 0) << c.run.output;
            EXPECT_NE(c.run.output.find("Image size: " + std::to_string(width) + " x 5, " +
                                        std::to_string(colours) + " colours\nWait...\n"),
                      std::string::npos);

            PcxImage pcx = parse_pcx_bytes(c.pcx);
            ASSERT_EQ(pcx.error, "");
            const std::uint32_t plane_bytes = (width + 7u) / 8u;
            // Header, byte by byte.
            Bytes header(128, 0);
            header[0] = 10;
            header[1] = 5;
            header[2] = 1;
            header[3] = planar ? 1 : 8;
            // The header holds the last column and row, not the size: 13 x 5 gives 12 and 4. The
            // high bytes stay 0 because the sizes here are small.
            header[8] = static_cast<std::uint8_t>(width - 1);
            header[10] = height - 1;
            if (planar)
                std::copy(palette.begin(), palette.end(), header.begin() + 16);
            else
                std::copy(ega_table.begin(), ega_table.end(), header.begin() + 16);
            header[65] = static_cast<std::uint8_t>(planar ? bits : 1);
            // Bytes per line are not rounded up to an even number: a width of 1 gives 1 in both
            // forms, and a width of 13 gives 2 for a plane and 13 for an 8-bit row.
            header[66] = static_cast<std::uint8_t>(planar ? plane_bytes : width);
            header[68] = 1;
            EXPECT_EQ(pcx.header, header);
            EXPECT_EQ(pcx.indexes, pixels);

            // Every plane line or row coded on its own, exactly as described.
            std::vector<Bytes> expected_lines;
            for (std::uint32_t y = 0; y < height; ++y) {
                const std::uint8_t* row = pixels.data() + std::size_t{y} * width;
                if (!planar) {
                    expected_lines.push_back(reference_code(row, width));
                    continue;
                }
                // Planes follow one another from bit 0 upwards within each row. Each is coded by
                // itself, so equal bytes at the end of one plane and the start of the next do not
                // join into a run.
                for (std::uint32_t j = 0; j < bits; ++j) {
                    Bytes plane(plane_bytes, 0);
                    for (std::uint32_t x = 0; x < width; ++x)
                        if (row[x] & (1u << j)) plane[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
                    expected_lines.push_back(reference_code(plane.data(), plane.size()));
                }
            }
            EXPECT_EQ(pcx.coded_lines, expected_lines);

            if (!planar) {
                Bytes expected_palette;
                // The map is repeated until 256 entries are full: 32 colours are written 8 times,
                // 256 colours once, and the result is 768 bytes either way.
                for (std::uint32_t copy = 0; copy < 256 / colours; ++copy)
                    expected_palette.insert(expected_palette.end(), palette.begin(), palette.end());
                EXPECT_EQ(pcx.trailing_palette, expected_palette);
            }
        }
    }
}

TEST(PcxForms, PlanarBitOrder)
{
    struct Case {
        const char* what;
        std::uint32_t bits;
        Bytes row;
        std::vector<Bytes> coded;  // plane lines of the one row
    };
    Bytes ten(10, 0);
    ten[9] = 1;
    // Bit 0 of these nine values reads 01011010 1, which gives 0x5A 0x80; bit 1 reads 00111100 0,
    // which gives 0x3C 0x00.
    Bytes four = {0, 1, 2, 3, 3, 2, 1, 0, 1};
    const Case cases[] = {
        // Pixel 9 is bit 6 of the second byte; the bits after it stay 0.
        {"2 colours, 10 wide, pixel 9 set", 1, ten, {{0x00, 0x40}}},
        {"2 colours, 16 wide, all set", 1, Bytes(16, 1), {{0xC1, 0xFF, 0xC1, 0xFF}}},
        // Plane 0 holds bit 0 of each index, plane 1 bit 1; leftmost pixel in bit 7.
        {"4 colours as two planes", 2, four, {{0x5A, 0x80}, {0x3C, 0x00}}},
        {"16 colours, value 15 alone", 4, {15, 0, 0}, {{0x80}, {0x80}, {0x80}, {0x80}}},
        {"8 colours, value 6 at pixel 7", 3, {0, 0, 0, 0, 0, 0, 0, 6}, {{0x00}, {0x01}, {0x01}}},
    };
    for (const Case& c : cases) {
        auto width = static_cast<std::uint16_t>(c.row.size());
        Converted conv = convert(simple_gif(width, 1, c.bits, c.row));
        PcxImage pcx = parse_pcx_bytes(conv.pcx);
        ASSERT_EQ(pcx.error, "") << c.what;
        // The number of planes equals the colour bits, also for 3 bits, so an 8-colour picture is
        // not widened to 4 planes.
        EXPECT_EQ(pcx.planes, c.bits) << c.what;
        EXPECT_EQ(pcx.coded_lines, c.coded) << c.what;
    }
}

TEST(PcxForms, PixelValuesAboveTheDepthAreCutToItsBits)
{
    // Minimum code size 8 in a 2-colour file: values 0..255 reach the store;
    // only bit 0 reaches the single plane.
    Bytes row = {0xFF, 0xFE, 0x03, 0x02, 0x81, 0x80, 0x01, 0x00};
    GifBuilder g;
    g.signature().screen(8, 1, 0x80).raw(test_palette(1));
    g.image_descriptor(8, 1, 0).raster(8, lzw_encode(row, 8)).trailer();
    Converted conv = convert(g.bytes());
    PcxImage pcx = parse_pcx_bytes(conv.pcx);
    ASSERT_EQ(pcx.error, "");
    EXPECT_EQ(pcx.coded_lines, (std::vector<Bytes>{{0xAA}}));
}

TEST(PcxForms, PicturesBeyond64KiB)
{
    // 307200 pixels, stored interlaced, so the rows arrive out of order across the whole buffer
    // and must still come out in picture order.
    const std::uint16_t width = 640, height = 480;
    Bytes pixels = pattern_pixels(std::size_t{width} * height, 8, 77);
    Converted c = convert(simple_gif(width, height, 8, pixels, true));
    ASSERT_EQ(c.run.status, 0) << c.run.output;
    PcxImage pcx = parse_pcx_bytes(c.pcx);
    ASSERT_EQ(pcx.error, "");
    EXPECT_EQ(pcx.indexes, pixels);
}

} // namespace

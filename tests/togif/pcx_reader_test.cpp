// The PCX reader, in-process: header checks, line decoding, plane combining,
// palette choice.
#include "pcx_file_reader.h"

#include "byte_source.h"
#include "run.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

using namespace togif;

namespace {

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A file of the header and `rows` x `lines_per_row` lines of bytes_per_line
// bytes of value 0x11, run-length coded.
Bytes plain_file(const PcxHeader& h, std::size_t lines_per_row)
{
    Bytes out = header_bytes(h);
    const std::size_t rows = static_cast<std::uint16_t>(h.y_max + 1 - h.y_min);
    const Bytes coded = pcx_rle_line(Bytes(h.bytes_per_line, 0x11));
    for (std::size_t i = 0; i < rows * lines_per_row; ++i) out.insert(out.end(), coded.begin(), coded.end());
    return out;
}

Bytes ramp(std::size_t n, std::uint8_t start = 0)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(start + i * 7);
    return b;
}

} // namespace

TEST(PcxReader, HeadersThatCannotBeReadAreRefused)
{
    struct Case {
        const char* what;
        Bytes file;
        const char* message;
    };
    PcxHeader good = make_header(5, 8, 1, 4, 2, 4);
    const Bytes good_header = header_bytes(good);
    PcxHeader zero_planes = make_header(5, 1, 0, 8, 1, 1);
    PcxHeader zero_bpp = make_header(5, 0, 1, 8, 1, 1);
    PcxHeader nine_planes = make_header(5, 1, 9, 8, 1, 8);
    PcxHeader bpp16 = make_header(5, 16, 1, 8, 1, 16);
    PcxHeader plane_too_wide = make_header(5, 1, 1, 17, 1, 2);
    PcxHeader byte_line_short = make_header(5, 8, 1, 10, 1, 9);
    PcxHeader no_line = make_header(5, 8, 1, 10, 1, 0);
    PcxHeader no_line_empty = make_header(5, 8, 1, 10, 1, 0);
    no_line_empty.x_min = 5;
    no_line_empty.x_max = 4;
    PcxHeader no_width = make_header(5, 8, 1, 10, 3, 8);
    no_width.x_min = 1;
    no_width.x_max = 0;
    PcxHeader no_height = make_header(5, 1, 4, 10, 1, 2);
    no_height.y_min = 7;
    no_height.y_max = 6;
    const Case cases[] = {
        {"empty file", {}, "File corrupted"},
        {"127 header bytes", Bytes(good_header.begin(), good_header.end() - 1), "File corrupted"},
        {"no planes", plain_file(zero_planes, 0), "File corrupted"},
        {"0 bits per pixel", plain_file(zero_bpp, 1), "File corrupted"},
        {"9 planes of 1 bit", plain_file(nine_planes, 1), "File corrupted"},
        {"16 bits per pixel", plain_file(bpp16, 1), "File corrupted"},
        {"plane line too short for the width", plain_file(plane_too_wide, 1), "File corrupted"},
        {"byte line shorter than the width", plain_file(byte_line_short, 1), "File corrupted"},
        {"bytes_per_line 0", plain_file(no_line, 1), "File corrupted"},
        {"bytes_per_line 0 and no pixels", plain_file(no_line_empty, 1), "File corrupted"},
        {"width 0", plain_file(no_width, 1), "Can't allocate memory"},
        {"height 0", plain_file(no_height, 4), "Can't allocate memory"},
        {"image data missing", header_bytes(good), "Can't read image"},
        {"last row cut short", join({header_bytes(good), {0xC4, 1, 0xC3, 1}}), "Can't read image"},
        {"count byte without value at the end", join({header_bytes(good), {0xC4, 1, 0xC4}}), "Can't read image"},
        {"plane line cut short",
         join({header_bytes(make_header(5, 1, 4, 16, 1, 2)), {0xC2, 0, 0xC2, 0, 0xC2, 0, 0}}),
         "Can't read image"},
        {"packed 2 bits: width beyond the line", plain_file(make_header(5, 2, 1, 9, 2, 2), 1), "File corrupted"},
        {"packed 4 bits: width beyond the line", plain_file(make_header(5, 4, 1, 5, 2, 2), 1), "File corrupted"},
        {"packed 4 bits: last row cut short", join({header_bytes(make_header(5, 4, 1, 4, 2, 2)), {0x11, 0x11, 0x11}}),
         "Can't read image"},
        {"24 bits: line shorter than the width", plain_file(make_header(5, 8, 3, 10, 2, 9), 3), "File corrupted"},
        {"24 bits: bytes_per_line 0", plain_file(make_header(5, 8, 3, 10, 2, 0), 3), "File corrupted"},
        {"24 bits: blue line of the last row cut short",
         join({header_bytes(make_header(5, 8, 3, 2, 2, 2)), Bytes(10, 0x11)}), "Can't read image"},
    };
    for (const Case& c : cases) {
        const ReadOutcome r = read_pcx_bytes(c.file);
        EXPECT_EQ(r.exit_status, 4) << c.what;
        EXPECT_EQ(r.errors, fatal_line(c.message)) << c.what << ": " << r.console;
    }
    // Exactly the codes of every row, nothing after them: read completely.
    const ReadOutcome r = read_pcx_bytes(join({header_bytes(good), {0xC4, 1, 0xC4, 1}}));
    EXPECT_EQ(r.exit_status, -1);
    EXPECT_EQ(r.pixels, Bytes(8, 1));
}

TEST(PcxReader, MissingFileOrDirectoryIsNotFound)
{
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("D.PCX").c_str(), 0755), 0);
    for (const char* name : {"NONE.PCX", "D.PCX"}) {
        const ReadOutcome r = read_pcx_file(dir.file(name));
        EXPECT_EQ(r.exit_status, 4) << name;
        EXPECT_EQ(r.console, "Reading " + dir.file(name) + "\r") << name;
        const std::string line = fatal_line("File not found");
        // A directory is there, but not a file; a missing file needs no reason.
        EXPECT_EQ(r.errors, name[0] == 'D' ? line.substr(0, line.size() - 1) + " (not a regular file)\n" : line)
            << name;
    }
}

TEST(PcxReader, SixteenColourFileOf320x200)
{
    PcxHeader h = make_header(3, 1, 4, 320, 200, 40);
    const Bytes map = ramp(48, 3);
    std::copy(map.begin(), map.end(), h.colour_map.begin());
    // Row y: plane j holds pixel x's bit when (x + y + j) is odd, so pixel x
    // of row y is 0b1010 or 0b0101.
    Bytes file = header_bytes(h);
    for (int y = 0; y < 200; ++y)
        for (int j = 0; j < 4; ++j) {
            const Bytes coded = pcx_rle_line(Bytes(40, (y + j) % 2 ? 0xAA : 0x55));
            file.insert(file.end(), coded.begin(), coded.end());
        }
    const ReadOutcome r = read_pcx_bytes(file);
    ASSERT_EQ(r.exit_status, -1) << r.console;
    EXPECT_EQ(r.desc.width, 320);
    EXPECT_EQ(r.desc.height, 200);
    EXPECT_EQ(r.desc.screen_width, 320);
    EXPECT_EQ(r.desc.screen_height, 200);
    EXPECT_EQ(r.desc.bits, 4);
    EXPECT_EQ(r.desc.pixel_count, 64000u);
    EXPECT_EQ(r.desc.left, 0);
    EXPECT_EQ(r.desc.top, 0);
    EXPECT_EQ(r.desc.background, 0);
    for (int y = 0; y < 200; y += 37)
        for (int x = 0; x < 320; x += 13) {
            const int expected = (x + y) % 2 ? 0x5 : 0xA;
            ASSERT_EQ(r.pixels[static_cast<std::size_t>(y * 320 + x)], expected) << x << "," << y;
        }
    EXPECT_EQ(Bytes(r.palette.begin(), r.palette.begin() + 48), map);
}

// How the header's depth fields choose the form, and what reaches the row.
TEST(PcxReader, DepthFieldsChooseTheForm)
{
    struct Case {
        const char* what;
        std::uint8_t bpp, planes;
        std::uint16_t width, bytes_per_line;
        std::size_t lines_per_row;  // lines of the file that make one row
        Bytes lines;                // decoded lines of one row (coded by the test)
        std::uint16_t bits;
        Bytes row;
    };
    const Case cases[] = {
        {"1 bit, 1 plane, odd width", 1, 1, 10, 2, 1, {0xA5, 0xC0}, 1, {1, 0, 1, 0, 0, 1, 0, 1, 1, 1}},
        {"bits beyond the width are ignored", 1, 1, 3, 4, 1, {0xBF, 0xFF, 0xFF, 0xFF}, 1, {1, 0, 1}},
        {"first plane is bit 0", 1, 2, 4, 1, 2, {0xC0, 0xA0}, 2, {3, 1, 2, 0}},
        {"3 planes", 1, 3, 8, 1, 3, {0xF0, 0xCC, 0xAA}, 3, {7, 3, 5, 1, 6, 2, 4, 0}},
        {"4 planes, 9 pixels", 1, 4, 9, 2, 4, {0x80, 0x80, 0, 0, 0, 0, 0xFF, 0x80}, 4,
         {9, 8, 8, 8, 8, 8, 8, 8, 9}},
        {"2 bits, 1 plane: packed, first pixel high", 2, 1, 8, 2, 1, {0x1B, 0xE4}, 2, {0, 1, 2, 3, 3, 2, 1, 0}},
        {"4 bits, 1 plane: packed, first pixel high", 4, 1, 4, 2, 1, {0x12, 0xEF}, 4, {1, 2, 14, 15}},
        {"2 bits x 2 planes: two plane lines", 2, 2, 4, 1, 2, {0xC0, 0xA0}, 2, {3, 1, 2, 0}},
        {"8 bits", 8, 1, 5, 5, 1, {0, 1, 0xC0, 0xFE, 0xFF}, 8, {0, 1, 0xC0, 0xFE, 0xFF}},
        {"8 bits x 3 planes: red, green and blue lines", 8, 3, 4, 4, 3, {9, 8, 9, 6, 1, 1, 1, 1, 2, 2, 2, 2}, 2,
         {0, 1, 0, 2}},
        {"1 bit x 8 planes is a byte picture", 1, 8, 3, 3, 1, {200, 100, 50}, 8, {200, 100, 50}},
        {"odd width drops the extra byte", 8, 1, 3, 4, 1, {1, 2, 3, 4}, 8, {1, 2, 3}},
        {"5 bits keep their low 5", 5, 1, 4, 4, 1, {0xFF, 0x20, 0x1F, 0x41}, 5, {0x1F, 0x00, 0x1F, 0x01}},
        {"6 bits keep their low 6", 6, 1, 2, 2, 1, {0xFF, 0x40}, 6, {0x3F, 0x00}},
        {"7 bits keep their low 7", 7, 1, 3, 3, 1, {0xFF, 0x80, 0x7E}, 7, {0x7F, 0x00, 0x7E}},
    };
    // Every form run-length coded (encoding 1), and stored as it is
    // (encoding 0, which some encoders write by default), where a byte
    // with both top bits set is a pixel like any other.
    for (const std::uint8_t encoding : {1, 0})
        for (const Case& c : cases) {
            const std::uint16_t height = 3;
            PcxHeader h = make_header(5, c.bpp, c.planes, c.width, height, c.bytes_per_line);
            h.encoding = encoding;
            Bytes file = header_bytes(h);
            for (int y = 0; y < height; ++y)
                for (std::size_t j = 0; j < c.lines_per_row; ++j) {
                    const Bytes line(c.lines.begin() + static_cast<std::ptrdiff_t>(j * c.bytes_per_line),
                                     c.lines.begin() + static_cast<std::ptrdiff_t>((j + 1) * c.bytes_per_line));
                    const Bytes coded = encoding == 0 ? line : pcx_rle_line(line);
                    file.insert(file.end(), coded.begin(), coded.end());
                }
            const ReadOutcome r = read_pcx_bytes(file);
            ASSERT_EQ(r.exit_status, -1) << c.what << ", encoding " << int{encoding} << ": " << r.console;
            EXPECT_EQ(r.desc.bits, c.bits) << c.what;
            Bytes rows;
            for (int y = 0; y < height; ++y) rows.insert(rows.end(), c.row.begin(), c.row.end());
            EXPECT_EQ(r.pixels, rows) << c.what << ", encoding " << int{encoding};
            // Cut by one byte, a stored file is short of its last line.
            if (encoding == 0) {
                file.pop_back();
                EXPECT_EQ(read_pcx_bytes(file).errors, fatal_line("Can't read image"))
                    << c.what;
            }
        }
}

// A stored 256-colour file takes its palette tail as a coded one does.
TEST(PcxReader, StoredPictureWithPaletteTail)
{
    PcxHeader h = make_header(5, 8, 1, 4, 2, 4);
    h.encoding = 0;
    const Bytes pixels = {0xC1, 12, 0xFF, 0, 1, 0xC0, 12, 12};
    const Bytes palette = ramp(768, 3);
    const ReadOutcome r = read_pcx_bytes(join({header_bytes(h), pixels, palette_tail(palette)}));
    ASSERT_EQ(r.exit_status, -1) << r.console;
    EXPECT_EQ(r.pixels, pixels);
    EXPECT_EQ(r.palette, palette);
}

// Packed pixels: 4 or 2 to a byte, the first in the high bits; the bits after
// the last pixel of a line, and whole bytes after it, are ignored.
TEST(PcxReader, PackedPixelsAtOddWidths)
{
    struct Case {
        const char* what;
        std::uint8_t bpp;
        std::uint16_t width, bytes_per_line;
        Bytes line;  // one decoded line, the same for every row
        Bytes row;
    };
    const Case cases[] = {
        {"2 bits, 7 pixels, padding bits set", 2, 7, 2, {0x1B, 0x93}, {0, 1, 2, 3, 2, 1, 0}},
        {"2 bits, 5 pixels, a spare byte", 2, 5, 3, {0xE4, 0x7F, 0xFF}, {3, 2, 1, 0, 1}},
        {"4 bits, 3 pixels, padding bits set", 4, 3, 2, {0xA5, 0x0F}, {10, 5, 0}},
        {"4 bits, 1 pixel", 4, 1, 1, {0x7C}, {7}},
    };
    for (const Case& c : cases) {
        const std::uint16_t height = 3;
        PcxHeader h = make_header(3, c.bpp, 1, c.width, height, c.bytes_per_line);
        const Bytes map = ramp(48, 40);
        std::copy(map.begin(), map.end(), h.colour_map.begin());
        Bytes file = header_bytes(h);
        for (int y = 0; y < height; ++y) {
            const Bytes coded = pcx_rle_line(c.line);
            file.insert(file.end(), coded.begin(), coded.end());
        }
        const ReadOutcome r = read_pcx_bytes(file);
        ASSERT_EQ(r.exit_status, -1) << c.what << ": " << r.console;
        EXPECT_EQ(r.desc.bits, c.bpp) << c.what;
        Bytes rows;
        for (int y = 0; y < height; ++y) rows.insert(rows.end(), c.row.begin(), c.row.end());
        EXPECT_EQ(r.pixels, rows) << c.what;
        const std::size_t used = std::size_t{3} << c.bpp;
        EXPECT_EQ(Bytes(r.palette.begin(), r.palette.begin() + static_cast<std::ptrdiff_t>(used)),
                  Bytes(map.begin(), map.begin() + static_cast<std::ptrdiff_t>(used)))
            << c.what;
    }
}

// Version 5 packed files with the 769-byte tail take 3 x 2^bits bytes from it.
TEST(PcxReader, PackedPixelsTakeThePaletteTail)
{
    for (std::uint8_t bpp : {2, 4}) {
        PcxHeader h = make_header(5, bpp, 1, 5, 2, bpp == 2 ? 2 : 3);
        const Bytes map = ramp(48, 100);
        std::copy(map.begin(), map.end(), h.colour_map.begin());
        Bytes file = plain_file(h, 1);
        const Bytes tail_palette = ramp(768, 3);
        const Bytes t = palette_tail(tail_palette);
        file.insert(file.end(), t.begin(), t.end());
        const ReadOutcome r = read_pcx_bytes(file);
        ASSERT_EQ(r.exit_status, -1) << int{bpp} << ": " << r.console;
        const auto used = static_cast<std::ptrdiff_t>(std::size_t{3} << bpp);
        EXPECT_EQ(Bytes(r.palette.begin(), r.palette.begin() + used), Bytes(tail_palette.begin(), tail_palette.begin() + used))
            << int{bpp};
    }
}

// Header colours that are all one colour would give a picture of one colour:
// 1-bit pictures get black and white, 2- to 4-bit ones the EGA colours.
TEST(PcxReader, HeaderColoursAllOneColourGetTheStandardOnes)
{
    const Bytes black_white = {0, 0, 0, 255, 255, 255};
    const Bytes ega(pcx_ega_colour_map, pcx_ega_colour_map + 48);
    struct Case {
        const char* what;
        std::uint8_t version, bpp, planes;
        Bytes map;      // the header's colour map (zero-filled to 48)
        bool tail;      // a 769-byte palette tail follows
        Bytes palette;  // the first 3 x 2^bits bytes expected
    };
    Bytes grey_then_red(48, 0x80);
    grey_then_red[12] = 0xFF;  // entry 4: beyond the four a 2-bit picture uses
    Bytes two_colours = {10, 20, 30, 40, 50, 60};
    Bytes last_differs(48, 0);
    last_differs[47] = 1;
    const Case cases[] = {
        {"1 bit, colours zero (as Pillow writes)", 5, 1, 1, Bytes(48, 0), false, black_white},
        {"1 bit, version 2, both colours white", 2, 1, 1, Bytes(48, 0xFF), false, black_white},
        {"1 bit, two different colours kept", 5, 1, 1, two_colours, false, two_colours},
        {"4 planes, colours zero", 5, 1, 4, Bytes(48, 0), false, ega},
        {"4 planes, the last colour differs", 5, 1, 4, last_differs, false, last_differs},
        {"2 planes, the 4 colours used are grey", 5, 1, 2, grey_then_red, false, Bytes(ega.begin(), ega.begin() + 12)},
        {"3 planes, colours zero", 5, 1, 3, Bytes(48, 0), false, Bytes(ega.begin(), ega.begin() + 24)},
        {"packed 2 bits, colours zero", 5, 2, 1, Bytes(48, 0), false, Bytes(ega.begin(), ega.begin() + 12)},
        {"packed 4 bits, colours zero", 5, 4, 1, Bytes(48, 0), false, ega},
        {"1 bit, colours zero, palette tail", 5, 1, 1, Bytes(48, 0), true, ramp(6, 1)},
    };
    for (const Case& c : cases) {
        const std::uint16_t width = 8;
        const std::uint16_t line = c.bpp == 1 ? 1 : static_cast<std::uint16_t>(width * c.bpp / 8);
        PcxHeader h = make_header(c.version, c.bpp, c.planes, width, 2, line);
        std::copy(c.map.begin(), c.map.end(), h.colour_map.begin());
        Bytes file = plain_file(h, c.bpp == 1 ? c.planes : 1);
        if (c.tail) {
            const Bytes t = palette_tail(ramp(768, 1));
            file.insert(file.end(), t.begin(), t.end());
        }
        const ReadOutcome r = read_pcx_bytes(file);
        ASSERT_EQ(r.exit_status, -1) << c.what << ": " << r.console;
        EXPECT_EQ(Bytes(r.palette.begin(), r.palette.begin() + static_cast<std::ptrdiff_t>(c.palette.size())), c.palette)
            << c.what;
    }
}

// ---- 24-bit pictures ----------------------------------------------------------

namespace {

// The colour of every pixel as the reader hands it over.
Bytes colours_of(const ReadOutcome& r)
{
    Bytes rgb;
    rgb.reserve(3 * r.pixels.size());
    for (std::uint8_t index : r.pixels)
        rgb.insert(rgb.end(), r.palette.begin() + std::ptrdiff_t{3} * index,
                   r.palette.begin() + std::ptrdiff_t{3} * index + 3);
    return rgb;
}

} // namespace

// 256 colours or fewer: every pixel keeps its colour, the table lists the
// colours in the order they first appear, black after them, and the depth is
// the smallest that holds them.
TEST(PcxReader, TwentyFourBitPicturesOfFewColoursAreExact)
{
    struct Case {
        std::size_t colours;
        std::uint16_t width, height, bytes_per_line;
        std::uint16_t bits;
    };
    const Case cases[] = {
        {1, 5, 3, 5, 1}, {2, 9, 2, 10, 1}, {3, 31, 7, 31, 2}, {17, 13, 11, 14, 5}, {256, 64, 20, 64, 8},
    };
    for (const Case& c : cases) {
        const Bytes table = distinct_colours(c.colours, static_cast<std::uint32_t>(c.colours));
        const Bytes rgb = rgb_picture(c.width, c.height, table, 7);
        const ReadOutcome r = read_pcx_bytes(rgb_pcx_file(c.width, c.height, rgb, c.bytes_per_line));
        ASSERT_EQ(r.exit_status, -1) << c.colours << ": " << r.console;
        EXPECT_EQ(r.desc.bits, c.bits) << c.colours;
        EXPECT_EQ(r.desc.width, c.width);
        EXPECT_EQ(r.desc.pixel_count, std::uint32_t{c.width} * c.height);
        Bytes want = table;
        want.resize(768, 0);
        EXPECT_EQ(r.palette, want) << c.colours;
        EXPECT_TRUE(colours_of(r) == rgb) << c.colours;
    }
}

TEST(PcxReader, TwentyFourBitGreyRamp)
{
    // Row 0 runs from white to black, row 1 from black to white: the greys
    // appear in descending order.
    const std::uint16_t width = 256;
    Bytes rgb;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < width; ++x) {
            const auto v = static_cast<std::uint8_t>(y == 0 ? 255 - x : x);
            rgb.insert(rgb.end(), {v, v, v});
        }
    const ReadOutcome r = read_pcx_bytes(rgb_pcx_file(width, 2, rgb));
    ASSERT_EQ(r.exit_status, -1) << r.console;
    EXPECT_EQ(r.desc.bits, 8);
    for (int i = 0; i < 256; ++i) {
        const auto e = static_cast<std::size_t>(i);
        ASSERT_EQ(r.palette[3 * e], 255 - i) << i;
        ASSERT_EQ(r.palette[3 * e + 1], 255 - i) << i;
        ASSERT_EQ(r.palette[3 * e + 2], 255 - i) << i;
        ASSERT_EQ(r.pixels[e], i);
        ASSERT_EQ(r.pixels[static_cast<std::size_t>(width + i)], 255 - i);
    }
}

// More than 256 colours: reduced to 256, the same way every time, close to
// the picture. Peers reach 31.5 to 34.6 dB on this gradient; the floor is
// there to catch a reduction gone wrong, not to rank it.
TEST(PcxReader, TwentyFourBitPicturesOfManyColoursAreReduced)
{
    const std::uint16_t width = 96, height = 64;
    Bytes rgb;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            rgb.insert(rgb.end(), {static_cast<std::uint8_t>(x * 8 / 3), static_cast<std::uint8_t>(y * 4),
                                   static_cast<std::uint8_t>((x + y) * 2)});
    const Bytes file = rgb_pcx_file(width, height, rgb);
    const ReadOutcome first = read_pcx_bytes(file);
    ASSERT_EQ(first.exit_status, -1) << first.console;
    EXPECT_EQ(first.desc.bits, 8);
    const Bytes got = colours_of(first);
    double squared = 0;
    for (std::size_t i = 0; i < rgb.size(); ++i) squared += (got[i] - rgb[i]) * (got[i] - rgb[i]);
    const double psnr = 10 * std::log10(255.0 * 255.0 * static_cast<double>(rgb.size()) / std::max(squared, 1.0));
    EXPECT_GE(psnr, 30.0);
    const ReadOutcome second = read_pcx_bytes(file);
    EXPECT_TRUE(second.pixels == first.pixels);
    EXPECT_EQ(second.palette, first.palette);
}

// Encoders of 24-bit files code a row's three colour lines as one: a run may
// go on from the red line into the green one, and from one row into the
// next. The picture is the same as with every run cut at the line ends.
TEST(PcxReader, TwentyFourBitRunsGoOnIntoTheNextLine)
{
    // 3 x 2 pixels, bytes_per_line 4 (one padding byte per colour line).
    // Lines in file order: R0 G0 B0 R1 G1 B1.
    const Bytes lines = {10, 10, 10, 0, /*G0*/ 0, 20, 20, 0, /*B0*/ 30, 30, 30, 0,
                         /*R1*/ 0, 40, 40, 0, /*G1*/ 50, 50, 50, 50, /*B1*/ 60, 60, 60, 60};
    const Bytes spanning = {0xC3, 10,             // R0 pixels
                            0xC2, 0,              // R0 padding and G0's first byte
                            0xC2, 20, 0x00,       // the rest of G0
                            0xC3, 30,             // B0 pixels
                            0xC2, 0,              // B0 padding and R1's first byte: into the next row
                            0xC2, 40, 0x00,       // the rest of R1
                            0xC8, 50,             // all of G1, then on into all of B1
                            0xC0, 0};             // after the last line: never read
    Bytes cut_at_ends;
    for (std::size_t i = 0; i < lines.size(); i += 4) {
        const Bytes line(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.begin() + static_cast<std::ptrdiff_t>(i + 4));
        const Bytes coded = pcx_rle_line(line);
        cut_at_ends.insert(cut_at_ends.end(), coded.begin(), coded.end());
    }
    const PcxHeader h = make_header(5, 8, 3, 3, 2, 4);
    Bytes b1_as_50 = lines;
    std::fill(b1_as_50.begin() + 20, b1_as_50.end(), 50);
    struct Case {
        const char* what;
        Bytes data;
        Bytes colour_lines;
    };
    const Case cases[] = {
        {"runs cut at the line ends", cut_at_ends, lines},
        {"runs across lines and rows", spanning, b1_as_50},
    };
    for (const Case& c : cases) {
        const ReadOutcome r = read_pcx_bytes(join({header_bytes(h), c.data}));
        ASSERT_EQ(r.exit_status, -1) << c.what << ": " << r.console;
        Bytes want;
        for (std::size_t y = 0; y < 2; ++y)
            for (std::size_t x = 0; x < 3; ++x)
                for (std::size_t k = 0; k < 3; ++k) want.push_back(c.colour_lines[(3 * y + k) * 4 + x]);
        EXPECT_TRUE(colours_of(r) == want) << c.what;
    }
    // A run that would go on past the last line does not hide missing data.
    const ReadOutcome short_data = read_pcx_bytes(join({header_bytes(h), {0xC3, 10, 0xC2, 0}}));
    EXPECT_EQ(short_data.exit_status, 4);
    EXPECT_EQ(short_data.errors, fatal_line("Can't read image")) << short_data.errors;
}

// The reduced table fills the whole palette area, which the next file sees
// where it supplies nothing.
TEST(PcxReader, TwentyFourBitTableCarriesOver)
{
    Bytes with_tail = plain_file(make_header(5, 8, 1, 8, 2, 8), 1);
    const Bytes t = palette_tail(ramp(768, 9));
    with_tail.insert(with_tail.end(), t.begin(), t.end());
    ASSERT_EQ(read_pcx_bytes(with_tail).exit_status, -1);

    const Bytes table = distinct_colours(20, 5);
    const ReadOutcome rgb = read_pcx_bytes(rgb_pcx_file(10, 4, rgb_picture(10, 4, table, 3)));
    ASSERT_EQ(rgb.exit_status, -1) << rgb.console;
    Bytes want = table;
    want.resize(768, 0);
    EXPECT_EQ(rgb.palette, want);

    PcxHeader h = make_header(5, 8, 1, 40, 3, 40);
    const Bytes map = ramp(48, 200);
    std::copy(map.begin(), map.end(), h.colour_map.begin());
    const ReadOutcome next = read_pcx_bytes(plain_file(h, 1));
    ASSERT_EQ(next.exit_status, -1) << next.console;
    std::copy(map.begin(), map.end(), want.begin());
    EXPECT_EQ(next.palette, want);
}

TEST(PcxReader, WindowOffsetSetsTheSizeOnly)
{
    PcxHeader h = make_header(5, 8, 1, 320, 2, 320);
    h.x_min = 10;
    h.x_max = 329;
    h.y_min = 100;
    h.y_max = 101;
    const ReadOutcome r = read_pcx_bytes(plain_file(h, 1));
    ASSERT_EQ(r.exit_status, -1) << r.console;
    EXPECT_EQ(r.desc.width, 320);
    EXPECT_EQ(r.desc.height, 2);
    EXPECT_EQ(r.desc.left, 0);
    EXPECT_EQ(r.desc.top, 0);
    EXPECT_EQ(r.desc.pixel_count, 640u);
}

TEST(PcxReader, LongPlaneLinesAreAccepted)
{
    // bytes_per_line above 32767, far more than the width needs.
    const PcxHeader h = make_header(5, 1, 4, 100, 2, 40000);
    const ReadOutcome r = read_pcx_bytes(plain_file(h, 4));
    ASSERT_EQ(r.exit_status, -1) << r.console;
    EXPECT_EQ(r.desc.bits, 4);
    // 0x11 in every plane: pixels 3 and 7 of each byte have all four bits.
    EXPECT_EQ(r.pixels[3], 15);
    EXPECT_EQ(r.pixels[2], 0);
    EXPECT_EQ(r.pixels[199], 15);
}

TEST(PcxReader, PaletteComesFromTheTailOrTheHeader)
{
    const Bytes map = ramp(48, 100);
    const Bytes tail_palette = ramp(768, 1);
    struct Case {
        const char* what;
        std::uint8_t version, bpp, planes;
        std::uint16_t width, height;
        bool tail;
        bool from_tail;  // else the header's colour map
    };
    const Case cases[] = {
        {"version 5, 256 colours, tail", 5, 8, 1, 8, 2, true, true},
        {"version 3, 256 colours, tail ignored", 3, 8, 1, 8, 2, true, false},
        {"version 5, 256 colours, no tail", 5, 8, 1, 40, 30, false, false},
        {"version 5, shorter than 769 bytes", 5, 8, 1, 8, 2, false, false},
        {"version 5, 16 colours with a tail", 5, 1, 4, 8, 2, true, true},
        {"version 5, 2 colours, no tail", 5, 1, 1, 8, 2, false, false},
    };
    for (const Case& c : cases) {
        PcxHeader h = make_header(c.version, c.bpp, c.planes, c.width, c.height,
                                  c.bpp == 8 ? c.width : static_cast<std::uint16_t>((c.width + 7) / 8));
        std::copy(map.begin(), map.end(), h.colour_map.begin());
        Bytes file = plain_file(h, c.bpp == 8 ? 1 : c.planes);
        if (c.tail) {
            const Bytes t = palette_tail(tail_palette);
            file.insert(file.end(), t.begin(), t.end());
        }
        const ReadOutcome r = read_pcx_bytes(file);
        ASSERT_EQ(r.exit_status, -1) << c.what << ": " << r.console;
        const std::size_t used = std::size_t{3} << r.desc.bits;
        const Bytes want = c.from_tail ? Bytes(tail_palette.begin(), tail_palette.begin() + static_cast<std::ptrdiff_t>(used))
                                       : Bytes(map.begin(), map.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(used, 48)));
        EXPECT_EQ(Bytes(r.palette.begin(), r.palette.begin() + static_cast<std::ptrdiff_t>(want.size())), want) << c.what;
    }
}

// What the reader makes of a file from a source that cannot seek (a pipe):
// the result code and the palette area.
struct Unsought {
    std::int16_t result;
    Bytes palette;
};

Unsought read_unsought(const Bytes& file)
{
    struct Pipe {
        const Bytes& bytes;
        std::size_t at = 0;
        static std::int64_t read(void* user, std::uint8_t* buffer, std::size_t size)
        {
            auto& p = *static_cast<Pipe*>(user);
            const std::size_t n = std::min({size, std::size_t{1000}, p.bytes.size() - p.at});
            std::copy_n(p.bytes.begin() + static_cast<std::ptrdiff_t>(p.at), n, buffer);
            p.at += n;
            return static_cast<std::int64_t>(n);
        }
    } pipe{file};
    gifpcx::ByteSource source(gifpcx_reader{Pipe::read, nullptr, &pipe});
    auto context = std::make_unique<PcxReadContext>();
    ImageDesc desc{};
    PcxHeader header{};
    const std::int16_t result = read_pcx(*context, source, desc, header);
    return {result, Bytes(context->palette_area, context->palette_area + 768)};
}

// A 256-colour file cut at every point inside its palette tail. The image
// data is full of 12s, so that the byte 769 from the end of a cut file is
// often a pixel of that value: it is never taken for the marker. Every cut
// leaves a 12 right after the image data with less than a palette behind it;
// cut right at the end of the image data, the file has no tail and takes
// the header's colours.
TEST(PcxReader, CutPaletteTailAtEveryPoint)
{
    const std::uint16_t width = 64;
    const std::uint16_t height = 24;
    Bytes pixels(std::size_t{width} * height);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = i % 3 == 2 ? static_cast<std::uint8_t>(i) : 12;
    PcxHeader h = make_header(5, 8, 1, width, height, width);
    const Bytes map = ramp(48, 100);
    std::copy(map.begin(), map.end(), h.colour_map.begin());
    Bytes image = header_bytes(h);
    for (std::uint16_t y = 0; y < height; ++y) {
        const Bytes coded = pcx_rle_line(Bytes(pixels.begin() + y * width, pixels.begin() + (y + 1) * width));
        image.insert(image.end(), coded.begin(), coded.end());
    }
    ASSERT_GT(image.size(), 2u * 769) << "the tail of every cut file must lie inside the image data";
    const Bytes whole = join({image, palette_tail(ramp(768, 1))});

    const ReadOutcome full = read_pcx_bytes(whole);
    ASSERT_EQ(full.exit_status, -1) << full.console;
    EXPECT_EQ(full.palette, ramp(768, 1));
    EXPECT_EQ(full.pixels, pixels);

    const ReadOutcome no_tail = read_pcx_bytes(image);
    ASSERT_EQ(no_tail.exit_status, -1) << no_tail.console;
    EXPECT_EQ(Bytes(no_tail.palette.begin(), no_tail.palette.begin() + 48), map);

    int wrong = 0;
    int wrong_unsought = 0;
    for (std::size_t size = image.size() + 1; size < whole.size(); ++size) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        const ReadOutcome r = read_pcx_bytes(cut);
        if (r.errors != fatal_line("Can't read palette")) ++wrong;
        if (read_unsought(cut).result != pcx_cant_read_palette) ++wrong_unsought;
    }
    EXPECT_EQ(wrong, 0) << "of " << whole.size() - image.size() - 1 << " cut points";
    EXPECT_EQ(wrong_unsought, 0) << "of " << whole.size() - image.size() - 1 << " cut points, read without seeking";

    // Read without seeking, the whole file and the one without a tail take
    // the same palettes.
    const Unsought whole_unsought = read_unsought(whole);
    ASSERT_EQ(whole_unsought.result, pcx_ok);
    EXPECT_EQ(whole_unsought.palette, full.palette);
    const Unsought image_unsought = read_unsought(image);
    ASSERT_EQ(image_unsought.result, pcx_ok);
    EXPECT_EQ(Bytes(image_unsought.palette.begin(), image_unsought.palette.begin() + 48), map);
}

// A file of version 5 whose last 769 bytes start among the pixels, with a 12
// there and no marker after the image data: it has no tail.
TEST(PcxReader, TwelveAmongThePixelsIsNoMarker)
{
    const std::uint16_t width = 200;
    PcxHeader h = make_header(5, 8, 1, width, 8, width);
    const Bytes map = ramp(48, 100);
    std::copy(map.begin(), map.end(), h.colour_map.begin());
    Bytes pixels(std::size_t{width} * 8);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % 2 == 1 ? 12 : i % 190);
    Bytes file = header_bytes(h);
    file.insert(file.end(), pixels.begin(), pixels.end());  // literals all: below 0xC0
    ASSERT_EQ(file[file.size() - 769], 12);
    const ReadOutcome r = read_pcx_bytes(file);
    ASSERT_EQ(r.exit_status, -1) << r.console;
    EXPECT_EQ(r.pixels, pixels);
    EXPECT_EQ(Bytes(r.palette.begin(), r.palette.begin() + 48), map);
}

// The palette area is never cleared: a file replaces only what it supplies.
TEST(PcxReader, PaletteAreaCarriesOverBetweenFiles)
{
    const Bytes first = ramp(768, 9);
    Bytes with_tail = plain_file(make_header(5, 8, 1, 8, 2, 8), 1);
    const Bytes t = palette_tail(first);
    with_tail.insert(with_tail.end(), t.begin(), t.end());

    PcxHeader h = make_header(5, 8, 1, 40, 30, 40);
    const Bytes map = ramp(48, 200);
    std::copy(map.begin(), map.end(), h.colour_map.begin());
    const Bytes without_tail = plain_file(h, 1);

    ASSERT_EQ(read_pcx_bytes(with_tail).palette, first);
    const ReadOutcome r = read_pcx_bytes(without_tail);
    Bytes want = first;
    std::copy(map.begin(), map.end(), want.begin());
    EXPECT_EQ(r.palette, want);

    // A 16-colour file with the marker 12 at 769 bytes from the end replaces
    // just its 48 bytes.
    Bytes sixteen = plain_file(make_header(5, 1, 4, 8, 2, 1), 4);
    const Bytes t16 = palette_tail(ramp(768, 50));
    sixteen.insert(sixteen.end(), t16.begin(), t16.end());
    const ReadOutcome s = read_pcx_bytes(sixteen);
    Bytes want16 = want;
    const Bytes r48 = ramp(48, 50);
    std::copy(r48.begin(), r48.end(), want16.begin());
    EXPECT_EQ(s.palette, want16);
}

TEST(PcxReader, FatalErrorUnwindsAndTheNextFileReadsNormally)
{
    const ReadOutcome bad = read_pcx_bytes(header_bytes(make_header(5, 8, 1, 4, 2, 4)));
    ASSERT_EQ(bad.exit_status, 4);
    const ReadOutcome good = read_pcx_bytes(plain_file(make_header(5, 8, 1, 4, 2, 4), 1));
    EXPECT_EQ(good.exit_status, -1);
    EXPECT_EQ(good.pixels, Bytes(8, 0x11));
}

TEST(PcxReader, PrintsTheReadingLine)
{
    TempDir dir;
    write_file(dir.file("PIC.PCX"), plain_file(make_header(5, 8, 1, 4, 2, 4), 1));
    const ReadOutcome r = read_pcx_file(dir.file("PIC.PCX"));
    EXPECT_EQ(r.console, "Reading " + dir.file("PIC.PCX") + "\r");

    // A name with directory parts, spelled otherwise than on disk: the line
    // shows the name as given, all its parts, ended by a carriage return and
    // nothing else, and the file it names is read.
    ASSERT_EQ(mkdir(dir.file("My.Pics").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("My.Pics/Sub").c_str(), 0755), 0);
    write_file(dir.file("My.Pics/Sub/Photo.pcx"), plain_file(make_header(5, 8, 1, 4, 2, 4), 1));
    const std::string name = dir.file("MY.PICS/SUB/PHOTO.PCX");
    const ReadOutcome nested = read_pcx_file(name);
    EXPECT_EQ(nested.exit_status, -1) << nested.errors;
    EXPECT_EQ(nested.console, "Reading " + name + "\r");
    EXPECT_EQ(nested.errors, "");
    EXPECT_EQ(nested.pixels, Bytes(8, 0x11));
}

// ---- decode_pcx_line -------------------------------------------------------

namespace {

struct LineResult {
    std::vector<Bytes> lines;
    std::vector<int> results;
};

// Bytes handed out as a file gives them: as many as are asked for, so that
// the source's buffer is refilled at the same places.
struct FileLike {
    const Bytes& bytes;
    std::size_t at = 0;
    static std::int64_t read(void* user, std::uint8_t* buffer, std::size_t size)
    {
        auto& f = *static_cast<FileLike*>(user);
        const std::size_t n = std::min(size, f.bytes.size() - f.at);
        std::copy_n(f.bytes.begin() + static_cast<std::ptrdiff_t>(f.at), n, buffer);
        f.at += n;
        return static_cast<std::int64_t>(n);
    }
};

// Decodes lines of the given lengths, one after another, from `codes`: read
// through a callback as from a file, and from memory, which must agree.
LineResult decode_lines(const Bytes& codes, const std::vector<std::uint16_t>& lengths)
{
    FileLike file{codes};
    gifpcx::ByteSource stream(gifpcx_reader{FileLike::read, nullptr, &file});
    gifpcx::ByteSource memory(codes.data(), codes.size());
    LineResult r;
    for (std::uint16_t n : lengths) {
        Bytes line(n, 0xEE);
        Bytes same(n, 0xEE);
        r.results.push_back(decode_pcx_line(line.data(), stream, n));
        EXPECT_EQ(decode_pcx_line(same.data(), memory, n), r.results.back());
        EXPECT_EQ(same, line);
        r.lines.push_back(line);
    }
    return r;
}

// What a line decoder must produce, byte by byte, straight from the rules.
LineResult decode_lines_slowly(const Bytes& codes, const std::vector<std::uint16_t>& lengths)
{
    LineResult r;
    std::size_t at = 0;
    for (std::uint16_t n : lengths) {
        Bytes line(n, 0xEE);
        std::size_t got = 0;
        int ok = 1;
        while (got < n) {
            if (at >= codes.size()) {
                ok = 0;
                break;
            }
            const std::uint8_t b = codes[at++];
            if (b < 0xC0) {
                line[got++] = b;
                continue;
            }
            if (at >= codes.size()) {
                ok = 0;
                break;
            }
            const std::uint8_t v = codes[at++];
            for (int k = 0; k < (b & 0x3F) && got < n; ++k) line[got++] = v;
        }
        r.results.push_back(ok);
        r.lines.push_back(line);
    }
    return r;
}

} // namespace

TEST(DecodePcxLine, RunsLiteralsAndLineEnds)
{
    struct Case {
        const char* what;
        Bytes codes;
        std::vector<std::uint16_t> lengths;
        std::vector<Bytes> lines;
        std::vector<int> results;
    };
    const Case cases[] = {
        {"run of three", {0xC3, 0x05}, {3}, {{5, 5, 5}}, {1}},
        {"count 0 produces nothing", {0xC0, 0x07, 0xBF}, {1}, {{0xBF}}, {1}},
        {"literal 0xBF", {0xBF, 0x00}, {2}, {{0xBF, 0x00}}, {1}},
        {"escaped high byte", {0xC1, 0xC5, 0xC1, 0xFF}, {2}, {{0xC5, 0xFF}}, {1}},
        {"63 at once", {0xFF, 0x00, 0x01}, {64}, {[] { Bytes b(64, 0); b[63] = 1; return b; }()}, {1}},
        {"run cut at the line end, rest dropped", {0xC5, 0x07, 0x01, 0xC2, 0x02}, {3, 1, 2},
         {{7, 7, 7}, {1}, {2, 2}}, {1, 1, 1}},
        {"end of file within the line", {0x01}, {2}, {{1, 0xEE}}, {0}},
        {"count byte last in the file", {0x01, 0xC3}, {4}, {{1, 0xEE, 0xEE, 0xEE}}, {0}},
        {"end of file after a complete line", {0x01, 0x02}, {2, 1}, {{1, 2}, {0xEE}}, {1, 0}},
    };
    for (const Case& c : cases) {
        const LineResult r = decode_lines(c.codes, c.lengths);
        EXPECT_EQ(r.lines, c.lines) << c.what;
        EXPECT_EQ(r.results, c.results) << c.what;
    }
}

TEST(DecodePcxLine, CodesSpanningTheStreamBufferAreDecodedWhole)
{
    // The first buffer fill ends with a count byte; its value byte comes with
    // the next fill.
    Bytes codes(gifpcx::ByteSource::buffer_size - 1, 0x01);
    codes.push_back(0xC5);
    codes.push_back(0x07);
    codes.push_back(0x02);
    const LineResult r = decode_lines(codes, {static_cast<std::uint16_t>(gifpcx::ByteSource::buffer_size - 1), 4});
    EXPECT_EQ(r.results, (std::vector<int>{1, 1}));
    EXPECT_EQ(r.lines[1], (Bytes{7, 7, 7, 7}));

    // Random codes and line lengths over several buffer fills.
    std::mt19937 rng(42);
    Bytes random_codes;
    while (random_codes.size() < 3 * gifpcx::ByteSource::buffer_size + 100) {
        const std::uint32_t kind = rng() % 4;
        if (kind == 0)
            random_codes.push_back(static_cast<std::uint8_t>(0xC0 + rng() % 64));
        random_codes.push_back(static_cast<std::uint8_t>(kind == 0 ? rng() : rng() % 0xC0));
    }
    std::vector<std::uint16_t> lengths;
    for (int i = 0; i < 3000; ++i) lengths.push_back(static_cast<std::uint16_t>(1 + rng() % 300));
    for (int i = 0; i < 40; ++i) lengths.push_back(65535);
    const LineResult fast = decode_lines(random_codes, lengths);
    const LineResult slow = decode_lines_slowly(random_codes, lengths);
    EXPECT_EQ(fast.results, slow.results);
    // A line cut short by the end of the file holds no defined bytes.
    for (std::size_t i = 0; i < lengths.size(); ++i)
        if (slow.results[i] != 0) {
            ASSERT_TRUE(fast.lines[i] == slow.lines[i]) << "line " << i;
        }
    EXPECT_EQ(fast.results.back(), 0);  // the codes ran out
}

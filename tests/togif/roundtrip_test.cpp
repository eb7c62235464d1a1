// Round trips through the real programs: PCX -> togif -> GIF read back by the
// project's own GIF decoder, and GIF -> topcx -> PCX -> togif -> GIF repeated.
#include "cli/gif_files.h"
#include "pcx_fixture.h"
#include "run.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

const std::string togif = TOGIF_EXE;
const std::string topcx = TOPCX_EXE;

// What one decode_gif call delivered through the callbacks. The -1 and 0 mean that nothing has
// been decoded yet.
struct Decoded {
    int result = -1;
    int images = 0;
    std::uint16_t width = 0, height = 0;
    Bytes pixels;
    Bytes palette;   // the last colour map read, count x 3 bytes
    std::string error;
};

// The callbacks carry no context argument, so they find their target here. decode sets it for the
// length of one call; outside that it is null and the callbacks must not run.
Decoded* decoding = nullptr;

void keep_palette(std::int16_t count, const std::uint8_t* palette)
{
    // assign replaces what an earlier map left, so when a global map is followed by a local one,
    // the local one remains.
    decoding->palette.assign(palette, palette + std::ptrdiff_t{3} * count);
}

void start_image(std::int16_t)
{
    decoding->width = gif_decoder.image_width;
    decoding->height = gif_decoder.image_height;
    // The picture gets its full size before the first line arrives, because keep_line copies into
    // it without growing it. Rows that are not delivered stay 0.
    decoding->pixels.assign(std::size_t{decoding->width} * decoding->height, 0);
}

void keep_line()
{
    // The target comes from the decoder's own row number, not from the order of the calls, so
    // interlaced lines land in their places too.
    std::memcpy(decoding->pixels.data() + std::size_t{gif_decoder.row} * decoding->width,
                gif_decoder.line, decoding->width);
}

void end_image()
{
    ++decoding->images;
}

void note_error(const char* message)
{
    decoding->error = message;
}

Decoded decode(const std::string& path)
{
    Decoded d;
    decoding = &d;
    set_on_palette(keep_palette);
    set_on_image_start(start_image);
    set_on_line(keep_line);
    set_on_image_end(end_image);
    set_on_error(note_error);
    d.result = decode_gif(path.c_str());
    // The callbacks are withdrawn before the pointer is cleared, so nothing registered can still
    // reach the local d after it is given up.
    reset_gif_callbacks();
    decoding = nullptr;
    return d;
}

struct Shape {
    std::uint16_t width, height;
};

// Odd widths, a width of exactly one plane byte, and widths above 4096.
const Shape shapes[] = {{1, 1}, {7, 5}, {8, 3}, {13, 11}, {64, 9}, {333, 17}, {4097, 3}, {5001, 2}};

// Gives names such as P3S5 for 3 bits and shape 5; the same base name serves for the PCX written
// and the GIF read back.
std::string name_of(unsigned bits, std::size_t shape)
{
    std::string name = "P";
    name += std::to_string(bits);
    name += 'S';
    name += std::to_string(shape);
    return name;
}

} // namespace

// All 64 pictures, 8 depths by 8 shapes, go through a single togif run, so state carried from one
// file into the next would show up here.
TEST(RoundTrip, ProjectDecoderReadsBackEveryPixelAndThePalette)
{
    TempDir dir;
    std::vector<std::string> names;
    std::vector<Picture> pictures;
    for (unsigned bits = 1; bits <= 8; ++bits)
        for (std::size_t s = 0; s < std::size(shapes); ++s) {
            const std::string name = name_of(bits, s);
            pictures.push_back(random_picture(shapes[s].width, shapes[s].height, static_cast<std::uint16_t>(bits),
                                              static_cast<std::uint32_t>(std::size_t{100} * bits + s)));
            write_file(dir.file(name + ".PCX"), pcx_file(pictures.back()));
            names.push_back(name);
        }
    const RunResult r = run_program(togif, names, dir.path());
    ASSERT_EQ(r.status, 0) << r.output;

    for (std::size_t i = 0; i < names.size(); ++i) {
        const Picture& p = pictures[i];
        const Decoded d = decode(dir.file(names[i] + ".GIF"));
        EXPECT_EQ(d.result, gif_result_ok) << names[i];
        EXPECT_EQ(d.error, "") << names[i];
        EXPECT_EQ(d.images, 1) << names[i];
        EXPECT_EQ(d.width, p.width) << names[i];
        EXPECT_EQ(d.height, p.height) << names[i];
        EXPECT_TRUE(d.pixels == p.pixels) << names[i];
        EXPECT_EQ(d.palette, p.palette) << names[i];
    }
}

TEST(RoundTrip, RepeatedConversionsReachAFixedPoint)
{
    for (unsigned bits = 1; bits <= 8; ++bits) {
        TempDir dir;
        const std::size_t s = bits % 2 ? 5 : 6;  // 333 x 17, or 4097 x 3
        const Picture p = random_picture(shapes[s].width, shapes[s].height,
                                         static_cast<std::uint16_t>(bits), bits * 7 + 1);
        write_file(dir.file("PIC.PCX"), pcx_file(p));
        std::vector<Bytes> gifs;
        for (int round = 0; round < 3; ++round) {
            ASSERT_EQ(run_program(togif, {"pic"}, dir.path()).status, 0) << "bits " << bits;
            gifs.push_back(read_file(dir.file("PIC.GIF")));
            const Decoded d = decode(dir.file("PIC.GIF"));
            ASSERT_EQ(d.result, gif_result_ok);
            EXPECT_TRUE(d.pixels == p.pixels) << "bits " << bits << " round " << round;
            // Compared over the length of the original palette alone: topcx puts depths 5 to 7
            // into an 8-bit PCX, so the map of a later GIF can be longer.
            EXPECT_TRUE(std::equal(p.palette.begin(), p.palette.end(), d.palette.begin()))
                << "bits " << bits << " round " << round;
            if (round < 2) {
                ASSERT_EQ(run_program(topcx, {"pic"}, dir.path()).status, 0) << "bits " << bits;
            }
        }
        EXPECT_TRUE(gifs[1] == gifs[2]) << "bits " << bits;
        // Pictures the PCX writer keeps in their own depth come back unchanged
        // from the first GIF on.
        if (bits <= 4 || bits == 8) {
            EXPECT_TRUE(gifs[0] == gifs[1]) << "bits " << bits;
        }
    }
}

TEST(RoundTrip, TwentyFourBitPicturesOfFewColoursComeBackExactly)
{
    struct Case {
        std::size_t colours;
        std::uint16_t width, height;
        unsigned table_entries;  // 2^bits
    };
    // table_entries is the smallest power of two that holds the colours, but at least 2: 1 colour
    // gives 2, 3 give 4 and 17 give 32.
    const Case cases[] = {{1, 7, 5, 2}, {2, 64, 9, 2}, {3, 13, 11, 4}, {17, 333, 17, 32}, {255, 4097, 3, 256},
                          {256, 300, 20, 256}};
    TempDir dir;
    std::vector<std::string> names;
    std::vector<Bytes> pictures;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        names.push_back("T");
        names.back() += std::to_string(i);
        pictures.push_back(rgb_picture(c.width, c.height, distinct_colours(c.colours, 70 + i), 71 + i));
        write_file(dir.file(names.back() + ".PCX"), rgb_pcx_file(c.width, c.height, pictures.back()));
    }
    const RunResult r = run_program(togif, names, dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Decoded d = decode(dir.file(names[i] + ".GIF"));
        EXPECT_EQ(d.result, gif_result_ok) << names[i];
        EXPECT_EQ(d.error, "") << names[i];
        EXPECT_EQ(d.width, cases[i].width) << names[i];
        EXPECT_EQ(d.palette.size(), 3 * cases[i].table_entries) << names[i];
        // The test leaves the order of the colour map open, so it looks up each index and compares
        // colours: index 5 stands for palette bytes 15 to 17.
        Bytes rgb;
        for (std::uint8_t index : d.pixels)
            rgb.insert(rgb.end(), d.palette.begin() + std::ptrdiff_t{3} * index,
                       d.palette.begin() + std::ptrdiff_t{3} * index + 3);
        EXPECT_TRUE(rgb == pictures[i]) << names[i];
    }
}

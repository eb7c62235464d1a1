/*
 * Builds the inputs and the call wrappers that the interface tests rest on. The wrappers run a
 * whole conversion in memory, move the library's block into a vector at once and hand back status
 * and bytes together, so a test has nothing to free. The two tables build their files in code from
 * fixed seeds, so each run sees the same bytes; damage is made by cutting, altering or leaving out
 * parts.
 */
#include "api_fixtures.h"

#include "gif_builder.h"
#include "pcx_fixture.h"
#include "pcx_strict.h"

#include <new>
#include <random>

Context::Context() : context_(gifpcx_context_new())
{
    // After this check a Context holds a non-null pointer for its whole life, so tests pass it on
    // unchecked.
    if (context_ == nullptr) throw std::bad_alloc();
}

Bytes take_block(std::uint8_t* data, std::size_t size)
{
    Bytes bytes(data, data + size);
    gifpcx_free(data);
    return bytes;
}

Converted gif_to_pcx(gifpcx_context* context, const Bytes& gif, gifpcx_topcx_state* state, unsigned flags)
{
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    Converted c;
    c.status = gifpcx_gif_to_pcx_memory(context, gif.data(), gif.size(), flags, state, &data, &size);
    // Only a success is taken to have handed over a block; after a failure bytes stays empty and
    // data is not touched.
    if (c.status == GIFPCX_OK) c.bytes = take_block(data, size);
    return c;
}

Converted pcx_to_gif(gifpcx_context* context, const Bytes& pcx, gifpcx_togif_state* state)
{
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    Converted c;
    c.status = gifpcx_pcx_to_gif_memory(context, pcx.data(), pcx.size(), state, &data, &size);
    if (c.status == GIFPCX_OK) c.bytes = take_block(data, size);
    return c;
}

std::vector<Fixture> gif_fixtures()
{
    std::vector<Fixture> f;
    // Each pixel list must hold width times height values: 23 x 7 is 161 here, 9 x 19 is 171 and
    // 31 x 10 is 310 below.
    for (std::uint32_t bits = 1; bits <= 8; ++bits)
        f.push_back({"depth " + std::to_string(bits), simple_gif(23, 7, bits, pattern_pixels(161, bits, bits))});
    f.push_back({"interlaced, 16 colours", simple_gif(9, 19, 4, pattern_pixels(171, 4, 3), true)});
    f.push_back({"interlaced, 256 colours", simple_gif(31, 10, 8, pattern_pixels(310, 8, 4), true)});

    GifBuilder local;
    // In the screen's flag byte bit 7 announces a global map and the low three bits give its depth
    // less one: 0x80 is 2 colours, 0x81 is 4 and 0x82 is 8. The map written next has to agree, or
    // the blocks after it are read from the wrong place.
    local.signature().screen(10, 4, 0x80).raw(test_palette(1));
    local.image(10, 4, pattern_pixels(40, 4, 5), 4, false, test_palette(4, 7), 4).trailer();
    f.push_back({"local colour map deeper than the global one", local.bytes()});

    GifBuilder animation;
    animation.signature("GIF89a").screen(12, 6, 0x82).raw(test_palette(3));
    animation.extension(0xF9, {{0x04, 10, 0, 0}}).image(12, 6, pattern_pixels(72, 3, 1), 3);
    // The second frame is 6 x 3 against 12 x 6, so taking the wrong one changes the size of the
    // result.
    animation.extension(0xF9, {{0x04, 10, 0, 0}}).image(6, 3, pattern_pixels(18, 3, 2), 3).trailer();
    f.push_back({"animation: the first frame", animation.bytes()});

    GifBuilder comment;
    comment.signature("GIF89a").screen(20, 10, 0x81).raw(test_palette(2));
    comment.extension(0xFE, {{'h', 'i'}}).image(8, 5, pattern_pixels(40, 2, 6), 2).trailer();
    f.push_back({"comment, image smaller than the screen", comment.bytes()});

    f.push_back({"300 x 200, more than a buffer", simple_gif(300, 200, 8, pattern_pixels(60000, 8, 9))});

    GifBuilder no_map;
    no_map.signature().screen(5, 2, 0).image(5, 2, pattern_pixels(10, 2, 8), 2).trailer();
    f.push_back({"no colour map", no_map.bytes()});

    f.push_back({"empty", {}});
    f.push_back({"only a G", {'G'}});
    f.push_back({"not a GIF", {'B', 'M', 1, 2, 3}});
    Bytes cut = simple_gif(40, 20, 8, pattern_pixels(800, 8, 2));
    cut.resize(cut.size() * 7 / 10);
    f.push_back({"cut in the raster data", cut});
    GifBuilder raster_error;
    // The raster data is one byte, 0x0C. In 3-bit codes from the low end it reads 4, the clear
    // code, then 1, and two bits are left over, so 1 of the 8 pixels is there when the data ends.
    raster_error.signature().screen(4, 2, 0x81).raw(test_palette(2)).image_descriptor(4, 2, 0).raw({2, 1, 0x0C, 0});
    f.push_back({"unreadable raster data", raster_error.bytes()});
    GifBuilder trailer_first;
    trailer_first.signature().screen(4, 2, 0x81).raw(test_palette(2)).trailer();
    f.push_back({"trailer before any image", trailer_first.bytes()});
    GifBuilder map_only;
    map_only.signature().screen(4, 2, 0x81).raw(test_palette(2));
    f.push_back({"ends before any image", map_only.bytes()});
    GifBuilder zero_width;
    zero_width.signature().screen(4, 2, 0x81).raw(test_palette(2)).image(0, 2, {}, 2).trailer();
    f.push_back({"image of width 0", zero_width.bytes()});
    GifBuilder bad_introducer;
    // A block starts with a comma, an exclamation mark or a semicolon; a slash is none of them.
    bad_introducer.signature().screen(4, 2, 0x81).raw(test_palette(2)).raw({'/'});
    f.push_back({"bad block introducer", bad_introducer.bytes()});
    return f;
}

Bytes pcx_form(std::uint8_t version, std::uint8_t bits_per_pixel, std::uint8_t planes, std::uint16_t width,
               std::uint16_t height, std::uint16_t bytes_per_line, bool stored, bool tail, std::uint32_t seed)
{
    // One generator feeds the header colours, the lines and the tail in that order, so an added or
    // moved draw changes the bytes of everything after it.
    std::mt19937 rng(seed);
    PcxHeader h = make_header(version, bits_per_pixel, planes, width, height, bytes_per_line);
    if (stored) h.encoding = pcx_encoding_stored;
    for (auto& c : h.colour_map) c = static_cast<std::uint8_t>(rng());
    Bytes out = header_bytes(h);
    // 5 to 7 bits a byte: values the depth can hold.
    const bool one_byte_a_pixel = planes == 1 && bits_per_pixel > 4;
    // At 6 bits the mask is 63. With planes or packed pixels it is 0xFF, since each bit of a byte
    // can belong to a pixel.
    const auto mask = static_cast<std::uint8_t>(one_byte_a_pixel ? (1u << bits_per_pixel) - 1 : 0xFF);
    std::uint8_t value = 0;
    for (std::uint32_t y = 0; y < std::uint32_t{height} * planes; ++y) {
        Bytes line(bytes_per_line);
        for (auto& b : line) {
            // About a third of the bytes renew the value and a quarter are one-off strays, so
            // lines mix runs with single bytes. The value lives on across lines.
            if (rng() % 3 == 0) value = static_cast<std::uint8_t>(rng());
            b = static_cast<std::uint8_t>((rng() % 4 == 0 ? rng() : value) & mask);
        }
        const Bytes coded = stored ? line : pcx_rle_line(line);
        out.insert(out.end(), coded.begin(), coded.end());
    }
    if (tail) {
        Bytes palette(768);
        for (auto& c : palette) c = static_cast<std::uint8_t>(rng());
        const Bytes t = palette_tail(palette);
        out.insert(out.end(), t.begin(), t.end());
    }
    return out;
}

namespace {

// At 64 x 30 the red and green values alone differ for every pixel, which gives 1920 colours, far
// beyond the 256 a palette holds.
Bytes gradient_rgb(std::uint16_t width, std::uint16_t height)
{
    Bytes rgb;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            rgb.insert(rgb.end(), {static_cast<std::uint8_t>(x * 255 / width), static_cast<std::uint8_t>(y * 255 / height),
                                   static_cast<std::uint8_t>((x * 7 + y * 3) % 256)});
    return rgb;
}

} // namespace

std::vector<Fixture> pcx_fixtures()
{
    std::vector<Fixture> f;
    for (std::uint8_t planes = 1; planes <= 4; ++planes)
        f.push_back({std::to_string(planes) + " bit planes", pcx_form(5, 1, planes, 13, 5, 2, false, false, planes)});
    // Bytes a line are the width's bits rounded up: 13 pixels take 2 bytes at 1 bit, 4 at 2 bits
    // and 7 at 4 bits.
    f.push_back({"packed 2 bits", pcx_form(5, 2, 1, 13, 5, 4, false, false, 11)});
    f.push_back({"packed 4 bits", pcx_form(5, 4, 1, 13, 5, 7, false, false, 12)});
    f.push_back({"2 bits x 2 planes", pcx_form(5, 2, 2, 4, 3, 1, false, false, 13)});
    f.push_back({"packed 4 bits with a palette tail", pcx_form(5, 4, 1, 9, 3, 5, false, true, 14)});
    f.push_back({"8 bits with the palette tail", pcx_form(5, 8, 1, 17, 6, 18, false, true, 15)});
    f.push_back({"8 bits, version 5 without a tail", pcx_form(5, 8, 1, 17, 6, 18, false, false, 16)});
    f.push_back({"8 bits, version 3", pcx_form(3, 8, 1, 17, 6, 18, false, true, 17)});
    f.push_back({"6 bits a byte with the palette tail", pcx_form(5, 6, 1, 9, 4, 10, false, true, 18)});
    f.push_back({"300 x 200, 8 bits, more than a buffer", pcx_file(random_picture(300, 200, 8, 5))});
    f.push_back({"24 bits, 20 colours", rgb_pcx_file(12, 5, rgb_picture(12, 5, distinct_colours(20, 8), 2))});
    f.push_back({"24 bits, 256 colours", rgb_pcx_file(32, 16, rgb_picture(32, 16, distinct_colours(256, 3), 4))});
    f.push_back({"24 bits, many colours", rgb_pcx_file(64, 30, gradient_rgb(64, 30))});
    f.push_back({"24 bits, padded lines", rgb_pcx_file(7, 3, rgb_picture(7, 3, distinct_colours(5, 1), 1), 9)});
    f.push_back({"RGBA", pcx_form(5, 8, 4, 10, 4, 10, false, false, 19)});
    f.push_back({"stored 4 planes", pcx_form(5, 1, 4, 13, 5, 2, true, false, 20)});
    f.push_back({"stored 8 bits with the palette tail", pcx_form(5, 8, 1, 17, 6, 18, true, true, 21)});
    f.push_back({"stored 24 bits", pcx_form(5, 8, 3, 20, 6, 20, true, false, 22)});

    PcxHeader zero_colours = make_header(5, 1, 1, 16, 2, 2);
    Bytes zero = header_bytes(zero_colours);
    zero.insert(zero.end(), {0xF0, 0x0F, 0xAA, 0x55});
    f.push_back({"1 bit, header colours all zero", zero});

    f.push_back({"empty", {}});
    Bytes not_pcx = pcx_form(5, 8, 1, 4, 2, 4, false, true, 23);
    not_pcx[0] = 11;
    f.push_back({"manufacturer 11, read all the same", not_pcx});
    f.push_back({"header only", header_bytes(make_header(5, 8, 1, 8, 8, 8))});
    Bytes cut_image = pcx_form(5, 1, 4, 40, 20, 5, false, false, 24);
    cut_image.resize(cut_image.size() - 30);
    f.push_back({"image data cut short", cut_image});
    Bytes cut_tail = pcx_file(random_picture(30, 30, 8, 78));
    // The tail is 769 bytes, the byte 12 and 256 colours, so 69 of them stay and the picture data
    // before it is whole.
    cut_tail.resize(cut_tail.size() - 700);
    f.push_back({"palette tail cut short", cut_tail});
    PcxHeader inverted = make_header(5, 8, 1, 8, 8, 8);
    // x_max is 7 for a width of 8, so x_max less x_min comes to -2.
    inverted.x_min = 9;
    f.push_back({"x_min beyond x_max", header_bytes(inverted)});
    f.push_back({"lines shorter than the width", pcx_form(5, 8, 1, 17, 6, 10, false, true, 25)});
    return f;
}

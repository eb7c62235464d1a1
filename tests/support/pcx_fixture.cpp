/*
 * Builds PCX files, and the pictures behind them, in memory. random_picture, distinct_colours and
 * rgb_picture derive their content from a seed; pcx_file and rgb_pcx_file turn such content into a
 * file by packing a header and coding one scan line after another with pcx_rle_line. rgb_of gives
 * the plain colours of an indexed picture. No state is kept between calls, so equal arguments give
 * equal bytes.
 */
#include "pcx_fixture.h"

#include <algorithm>
#include <random>
#include <set>
#include <tuple>

// The window starts at 0, so its inclusive ends are one less than the size: width 320 gives x_max
// 319, which parse_pcx_bytes turns back into 320. Width and height must be at least 1, since 0
// would wrap to 65535.
PcxHeader make_header(std::uint8_t version, std::uint8_t bits_per_pixel, std::uint8_t planes,
                      std::uint16_t width, std::uint16_t height, std::uint16_t bytes_per_line)
{
    PcxHeader h{};
    h.manufacturer = 10;
    h.version = version;
    h.encoding = 1;
    h.bits_per_pixel = bits_per_pixel;
    h.x_max = static_cast<std::uint16_t>(width - 1);
    h.y_max = static_cast<std::uint16_t>(height - 1);
    h.planes = planes;
    h.bytes_per_line = bytes_per_line;
    h.palette_info = 1;
    return h;
}

Bytes header_bytes(const PcxHeader& header)
{
    Bytes out(pcx_header_size);
    pcx_header_pack(header, out.data());
    return out;
}

Bytes palette_tail(const Bytes& palette)
{
    Bytes out(769, 0);
    out[0] = 12;
    // Bytes past 768 are cut off; a 48-byte palette fills bytes 1 to 48 and leaves 49 to 768 at 0.
    std::copy_n(palette.begin(), std::min<std::size_t>(palette.size(), 768), out.begin() + 1);
    return out;
}

Picture random_picture(std::uint16_t width, std::uint16_t height, std::uint16_t bits,
                       std::uint32_t seed)
{
    // The standard fixes the output of mt19937, and plain remainders keep the picture the same
    // with any library. An added or moved draw changes everything after it, the palette included.
    std::mt19937 rng(seed);
    Picture p;
    p.width = width;
    p.height = height;
    p.bits = bits;
    p.pixels.resize(std::size_t{width} * height);
    // Stretches of one colour mixed with noise, so that both runs and literals
    // occur in the PCX data and the LZW table sees long strings.
    std::uint8_t colour = 0;
    for (auto& px : p.pixels) {
        if (rng() % 4 == 0) colour = static_cast<std::uint8_t>(rng() % (1u << bits));
        px = rng() % 3 == 0 ? static_cast<std::uint8_t>(rng() % (1u << bits)) : colour;
    }
    p.palette.resize(std::size_t{3} << bits);
    for (auto& c : p.palette) c = static_cast<std::uint8_t>(rng());
    return p;
}

Bytes pcx_file(const Picture& picture)
{
    const std::uint16_t w = picture.width;
    Bytes out;
    if (picture.bits <= 4) {
        // Rounded up to whole bytes: a width of 9 takes 2.
        const std::uint16_t line = static_cast<std::uint16_t>((w + 7) / 8);
        PcxHeader h = make_header(5, 1, static_cast<std::uint8_t>(picture.bits), w, picture.height, line);
        std::copy_n(picture.palette.begin(), std::min<std::size_t>(picture.palette.size(), 48),
                    h.colour_map.begin());
        out = header_bytes(h);
        for (std::size_t y = 0; y < picture.height; ++y) {
            for (unsigned j = 0; j < picture.bits; ++j) {
                Bytes plane(line, 0);
                // The leftmost pixel is the top bit: x = 10 sets 0x20 in byte 1. Bits past the
                // width stay 0, as parse_pcx_bytes demands.
                for (std::size_t x = 0; x < w; ++x)
                    if ((picture.pixels[y * w + x] >> j) & 1)
                        plane[x / 8] = static_cast<std::uint8_t>(plane[x / 8] | (0x80 >> (x % 8)));
                Bytes coded = pcx_rle_line(plane);
                out.insert(out.end(), coded.begin(), coded.end());
            }
        }
        return out;
    }
    PcxHeader h = make_header(5, static_cast<std::uint8_t>(picture.bits), 1, w, picture.height, w);
    out = header_bytes(h);
    for (std::size_t y = 0; y < picture.height; ++y) {
        Bytes row(picture.pixels.begin() + static_cast<std::ptrdiff_t>(y * w),
                  picture.pixels.begin() + static_cast<std::ptrdiff_t>((y + 1) * w));
        Bytes coded = pcx_rle_line(row);
        out.insert(out.end(), coded.begin(), coded.end());
    }
    // A table of 2^bits colours divides 256 evenly, so whole copies end at exactly 768 bytes: 5
    // bits give 96 bytes, copied 8 times.
    Bytes full;
    while (full.size() < 768) full.insert(full.end(), picture.palette.begin(), picture.palette.end());
    Bytes tail = palette_tail(full);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

Bytes rgb_of(const Picture& picture)
{
    Bytes rgb;
    rgb.reserve(picture.pixels.size() * 3);
    for (std::uint8_t px : picture.pixels)
        for (int c = 0; c < 3; ++c) rgb.push_back(picture.palette[std::size_t{px} * 3 + c]);
    return rgb;
}

Bytes rgb_pcx_file(std::uint16_t width, std::uint16_t height, const Bytes& rgb, std::uint16_t bytes_per_line)
{
    const std::uint16_t line = bytes_per_line != 0 ? bytes_per_line : width;
    Bytes out = header_bytes(make_header(5, 8, 3, width, height, line));
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t c = 0; c < 3; ++c) {
            // A given bytes_per_line must be at least the width, because the next loop writes
            // width bytes into this line.
            Bytes plane(line, 0x5A);
            for (std::size_t x = 0; x < width; ++x) plane[x] = rgb[3 * (y * width + x) + c];
            const Bytes coded = pcx_rle_line(plane);
            out.insert(out.end(), coded.begin(), coded.end());
        }
    return out;
}

Bytes rgb_picture(std::uint16_t width, std::uint16_t height, const Bytes& table, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    const std::size_t colours = table.size() / 3;
    const std::size_t pixels = std::size_t{width} * height;
    Bytes rgb;
    rgb.reserve(3 * pixels);
    // Every colour first in table order, then runs of colours already used.
    std::size_t next_new = 0;
    std::size_t current = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::size_t left = pixels - i;
        // Once the pixels left only just cover the colours not yet used, each must bring a new
        // one: with 4 colours and 6 pixels, none used after 2, the last 4 are all forced. With
        // fewer pixels than colours only the start of the table appears.
        if (next_new < colours && (left <= colours - next_new || rng() % 3 == 0))
            current = next_new++;
        else if (rng() % 4 == 0)
            current = rng() % std::max<std::size_t>(next_new, 1);
        rgb.insert(rgb.end(), table.begin() + static_cast<std::ptrdiff_t>(3 * current),
                   table.begin() + static_cast<std::ptrdiff_t>(3 * current + 3));
    }
    return rgb;
}

Bytes distinct_colours(std::size_t n, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::set<std::tuple<int, int, int>> seen;
    Bytes table;
    // A repeated colour is drawn again. Only 24 bits count, so n can be at most 16777216.
    while (table.size() < 3 * n) {
        const std::uint32_t v = rng();
        const auto colour = std::make_tuple(int(v & 0xFF), int(v >> 8 & 0xFF), int(v >> 16 & 0xFF));
        if (!seen.insert(colour).second) continue;
        table.insert(table.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16)});
    }
    return table;
}

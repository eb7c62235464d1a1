// The lines the PCX writer hands to its run-length coder: whole rows for 8
// bits, otherwise one plane line per bit of each row (plane 0 first, the
// leftmost pixel in bit 7), so that a benchmark times the coder alone.
#pragma once

#include <cstdint>
#include <vector>

struct CodedLines {
    std::uint16_t length = 0;            // bytes per coded line
    std::vector<std::uint8_t> lines;     // every line to code, one after another
};

inline CodedLines scan_lines(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                             std::uint32_t bits)
{
    CodedLines c;
    if (bits > 4) {
        c.length = static_cast<std::uint16_t>(width);
        c.lines.assign(pixels, pixels + std::size_t{width} * height);
        return c;
    }
    c.length = static_cast<std::uint16_t>((width + 7) / 8);
    c.lines.assign(std::size_t{c.length} * bits * height, 0);
    std::uint8_t* out = c.lines.data();
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = pixels + std::size_t{y} * width;
        for (std::uint32_t plane = 0; plane < bits; ++plane, out += c.length) {
            for (std::uint32_t x = 0; x < width; ++x) {
                if (row[x] >> plane & 1) out[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
    }
    return c;
}

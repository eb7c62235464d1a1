/*
 * Turns RGB triples into one-byte indices and a 256-entry palette. A first pass gathers the
 * distinct colours in a hash table and writes no indices. If 256 suffice, a second pass looks each
 * pixel up; otherwise a fixed 3-3-2 grid replaces the palette and pixels are rounded onto it.
 */
#include "quantizer_stub.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Colours fill only the low 24 bits, so this can't equal a real key.
constexpr std::uint32_t no_entry = 0xFFFFFFFF;

std::uint32_t hash_of(std::uint32_t colour, std::uint32_t mask)
{
    return (colour * 2654435761u >> 12) & mask;
}

} // namespace

std::uint16_t reduce_colours(const std::uint8_t* rgb, std::uint32_t pixel_count, std::uint8_t* indices,
                             std::uint8_t* palette)
{
    std::memset(palette, 0, 768);
    // Open addressing over 1024 slots: key = colour, value = index.
    constexpr std::uint32_t slots = 1024;
    std::vector<std::uint32_t> keys(slots, no_entry);
    std::vector<std::uint8_t> values(slots, 0);
    std::uint32_t count = 0;
    bool exact = true;
    for (std::uint32_t i = 0; i < pixel_count && exact; ++i) {
        const std::uint32_t c = std::uint32_t{rgb[3 * i]} << 16 | std::uint32_t{rgb[3 * i + 1]} << 8 | rgb[3 * i + 2];
        std::uint32_t h = hash_of(c, slots - 1);
        while (keys[h] != no_entry && keys[h] != c) h = (h + 1) & (slots - 1);
        if (keys[h] == no_entry) {
            // Tested before inserting, so the 257th distinct colour ends the pass, indices fit a
            // byte and the probing above always finds a free slot.
            if (count == 256) {
                exact = false;
                break;
            }
            keys[h] = c;
            values[h] = static_cast<std::uint8_t>(count);
            std::memcpy(palette + 3 * count, rgb + 3 * i, 3);
            ++count;
        }
    }
    if (exact) {
        for (std::uint32_t i = 0; i < pixel_count; ++i) {
            const std::uint32_t c = std::uint32_t{rgb[3 * i]} << 16 | std::uint32_t{rgb[3 * i + 1]} << 8 | rgb[3 * i + 2];
            std::uint32_t h = hash_of(c, slots - 1);
            while (keys[h] != c) h = (h + 1) & (slots - 1);
            // In place, this byte lies at or before the triple just read, so no later pixel is
            // spoiled.
            indices[i] = values[h];
        }
        return static_cast<std::uint16_t>(count);
    }
    for (std::uint32_t v = 0; v < 256; ++v) {
        palette[3 * v] = static_cast<std::uint8_t>((v >> 5) * 255 / 7);
        palette[3 * v + 1] = static_cast<std::uint8_t>((v >> 2 & 7) * 255 / 7);
        palette[3 * v + 2] = static_cast<std::uint8_t>((v & 3) * 255 / 3);
    }
    for (std::uint32_t i = 0; i < pixel_count; ++i) {
        // Adding 127 rounds to the nearest level: (200, 100, 50) gives levels 5, 3 and 1, index
        // 173, palette colour (182, 109, 85).
        const std::uint32_t r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        indices[i] = static_cast<std::uint8_t>((r * 7 + 127) / 255 << 5 | (g * 7 + 127) / 255 << 2 | (b * 3 + 127) / 255);
    }
    return 256;
}

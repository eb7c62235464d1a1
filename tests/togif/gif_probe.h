// An independent look into the GIF files togif writes: the stream split into
// its parts, and the raster codes read back the way common decoders read
// them (widening as soon as the next free code reaches 2^width).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

struct GifParts {
    std::string signature;
    std::uint16_t screen_width = 0;
    std::uint16_t screen_height = 0;
    std::uint8_t screen_flags = 0;
    std::uint8_t background = 0;
    std::uint8_t aspect = 0;
    Bytes colour_table;
    std::uint16_t left = 0, top = 0, width = 0, height = 0;
    std::uint8_t image_flags = 0;
    std::uint8_t min_code_size = 0;
    std::vector<Bytes> sub_blocks;  // data bytes of each raster sub-block
    bool terminated = false;        // a zero-length block followed the sub-blocks
    bool trailer = false;           // 0x3B came right after it, and nothing else
    std::string error;              // empty when the layout was as expected
};

// Splits a single-image GIF with a global colour table.
GifParts split_gif(const Bytes& file);

// All raster data bytes of the sub-blocks, joined.
Bytes raster_data(const GifParts& parts);

struct LzwTrace {
    std::vector<std::uint16_t> codes;   // every code read, clear and end codes included
    std::vector<std::uint8_t> widths;   // the width each code was read at
    Bytes pixels;                       // the decoded pixels
    std::size_t bits_read = 0;          // bits up to and including the end code
    std::string error;                  // empty when the stream was valid
};

LzwTrace read_lzw(const Bytes& data, unsigned min_code_size);

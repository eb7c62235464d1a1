// The image being converted: kept from the decoder's on_image_start to the
// writer's on_image_end, with the colour depth and palette in force.
#pragma once

#include "platform.h"

#include <cstdint>

namespace topcx {

struct ImageStore {
    Block picture;                     // image_width x image_height colour indexes, top row first
    std::int16_t colour_bits;          // 1..8 from the last colour map; 0 before any
    const std::uint8_t* current_palette;  // the decoder's palette, 2^colour_bits RGB triples
    Block plane_buffer;                // (image_width + 7) / 8 x colour_bits bytes, per image:
                                       // the plane lines of one row, built by the writer
};

extern ImageStore image_store;

// Decoder callbacks.
void on_palette(std::int16_t count, const std::uint8_t* palette);
void on_image_start(std::int16_t background);
void on_line();

} // namespace topcx

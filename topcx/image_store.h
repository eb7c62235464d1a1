// The image being converted: kept from the decoder's on_image_start to the
// writer's on_image_end, with the colour depth and palette in force.
#pragma once

#include "platform.h"

#include <cstdint>

namespace topcx {

struct ImageStore {
    Block picture;                     // image_width x image_height colour indexes, top row first
    Block filled_rows;                 // image_height flags: 1 once on_line has filled the row
    std::int16_t colour_bits;          // 1..8 from the last colour map; 0 before any
    const std::uint8_t* current_palette;  // the decoder's palette, 2^colour_bits RGB triples
    Block plane_buffer;                // (image_width + 7) / 8 x colour_bits bytes, per image:
                                       // the plane lines of one row, built by the writer
};

extern ImageStore image_store;

// The widest row the store holds.
inline constexpr std::uint32_t max_row_width = 32767;

// Row r of the picture for reading. A row that no line filled is read from a
// shared row of zeros instead, so that the picture's untouched pages stay
// unmapped: a file that claims a huge picture and fills little of it costs
// little memory.
const std::uint8_t* picture_row(std::uint32_t r);

// Releases the picture and its buffers.
void release_picture();

// Decoder callbacks.
void on_palette(std::int16_t count, const std::uint8_t* palette);
void on_image_start(std::int16_t background);
void on_line();

} // namespace topcx

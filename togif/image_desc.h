// The one record that hands a loaded picture from the PCX reader to the GIF
// writer. The driver owns a single instance for the whole run; the reader
// clears and fills it for every file; the writer works on a copy.
#pragma once

#include <cstdint>

struct ImageDesc {
    std::uint16_t screen_width;   // logical screen width, equal to width
    std::uint16_t screen_height;  // logical screen height, equal to height
    std::uint16_t left;           // image position on the screen, always 0
    std::uint16_t top;            // always 0
    std::uint16_t width;          // pixels per row, also the row length in memory
    std::uint16_t height;         // number of rows
    std::uint16_t background;     // background colour index; only the low byte is written
    std::uint16_t bits;           // 1 to 8; the palette has 2^bits entries
    std::uint32_t pixel_count;    // width x height, at least 1
    const std::uint8_t* palette;  // 2^bits RGB triples, red first
    const std::uint8_t* pixels;   // pixel_count colour indices, row after row
    const char* out_name;         // NUL-terminated name of the GIF file to write
};

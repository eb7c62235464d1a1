// Variable-width LZW compression of gif_encoder.desc's pixels into GIF raster
// sub-blocks. Works only on the fields of gif_encoder; allocates nothing.
#pragma once

#include <cstdint>

// Compresses all pixel_count pixels: a clear code first, codes from S + 1 up
// to 12 bits wide, the end code last; writes each finished sub-block through
// write_bytes. clear_code, end_code and first_free must be set, the rest of
// gif_encoder zeroed. Requires pixel_count >= 1.
void compress();

// The pieces of compress, for the encoder's own use and its tests.
void reset_table();
// Appends one code at the current code_width to the sub-block being filled,
// writing the sub-block out when it holds 251 or more full bytes.
void put_code(std::uint16_t code);
// Writes the count byte n and the first n data bytes of the sub-block.
void flush_block(std::uint16_t n);

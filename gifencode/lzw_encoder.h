// Variable-width LZW compression of gif_encoder.desc's pixels into GIF raster
// sub-blocks. Works only on the fields of gif_encoder; allocates nothing.
#pragma once

// Compresses all pixel_count pixels: a clear code first, codes from S + 1 up
// to 12 bits wide, the end code last; writes each finished sub-block through
// write_bytes. clear_code, end_code and first_free must be set, the rest of
// gif_encoder zeroed. Requires pixel_count >= 1.
void compress();

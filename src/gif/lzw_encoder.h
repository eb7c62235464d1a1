// Variable-width LZW compression of a record's desc pixels into GIF raster
// sub-blocks. Works only on the record's fields; allocates nothing.
#pragma once

#include "gif_encoder_state.h"

namespace gifpcx {
class ByteSink;
}

// Compresses all pixel_count pixels: a clear code first, codes from S + 1 up
// to 12 bits wide, the end code last; writes each finished sub-block into
// sink. clear_code, end_code and first_free must be set, the rest of the
// record zeroed. Requires pixel_count >= 1.
void compress(GifEncoder& record, gifpcx::ByteSink& sink);

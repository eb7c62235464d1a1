// A plain decoder of one image's raster data, for checking the fast one:
// every string is built by walking its prefix chain, with the decoder's own
// rules for damaged and unusual data spelt out one by one. Slow and simple
// on purpose.
#pragma once

#include "bytes.h"

#include <cstdint>
#include <vector>

struct RasterLine {
    std::uint32_t row;
    Bytes pixels;
};

struct RasterResult {
    std::vector<RasterLine> lines;  // every line handed out, in order
    bool error = false;             // the data cannot be read (after the lines above)
};

// Decodes the codes in `data` (the sub-blocks' bytes joined; nothing after
// them can be read) for an image of width x height, interlaced or not.
RasterResult reference_decode_raster(const Bytes& data, std::uint32_t min_code_size, std::uint32_t width,
                                     std::uint32_t height, bool interlaced);

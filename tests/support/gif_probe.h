// An independent look into GIF files: the stream split into its blocks as
// the format lays them out, and the strict single-image view that the files
// togif writes must fit.
#pragma once

#include "bytes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One extension or one image of a stream.
struct GifBlock {
    bool image = false;
    std::uint8_t label = 0;  // extensions: the function code
    std::uint16_t left = 0, top = 0, width = 0, height = 0;  // images from here on
    std::uint8_t flags = 0;
    Bytes local_table;
    std::uint8_t min_code_size = 0;
    std::vector<Bytes> sub_blocks;  // data bytes of each sub-block
    bool terminated = false;        // a zero-length block followed them
};

// What comes before the first block.
struct GifScreen {
    std::string signature;
    std::uint16_t screen_width = 0;
    std::uint16_t screen_height = 0;
    std::uint8_t screen_flags = 0;
    std::uint8_t background = 0;
    std::uint8_t aspect = 0;
    Bytes colour_table;             // global colour table, if any
};

struct GifStream : GifScreen {
    std::vector<GifBlock> blocks;   // in file order, the last possibly cut short
    bool trailer = false;           // 0x3B after the last block, and nothing else
    std::string error;              // empty when the whole stream was laid out soundly
};

// Walks a GIF stream block by block up to its trailer.
GifStream walk_gif(const Bytes& file);

// A single-image GIF: screen, global colour table, one image, trailer.
struct GifParts : GifScreen {
    std::uint16_t left = 0, top = 0, width = 0, height = 0;
    std::uint8_t image_flags = 0;
    std::uint8_t min_code_size = 0;
    std::vector<Bytes> sub_blocks;  // data bytes of each raster sub-block
    bool terminated = false;        // a zero-length block followed the sub-blocks
    bool trailer = false;           // 0x3B came right after it, and nothing else
    std::string error;              // empty when the layout was as expected
};

// Splits a GIF that must hold one image right after the colour table (no
// extension) and nothing after its trailer.
GifParts split_gif(const Bytes& file);

// All raster data bytes of the sub-blocks, joined.
Bytes raster_data(const GifParts& parts);

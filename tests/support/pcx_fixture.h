// Small PCX files built by the tests themselves: any header, line codes made
// by the plain run-length coder (pcx_rle_line), an optional 769-byte palette
// tail.
#pragma once

#include "bytes.h"
#include "pcx_header.h"
#include "pcx_strict.h"

#include <cstddef>
#include <cstdint>

// A header with the given fields; everything else 0 but manufacturer 10,
// encoding 1 and palette_info 1.
PcxHeader make_header(std::uint8_t version, std::uint8_t bits_per_pixel, std::uint8_t planes,
                      std::uint16_t width, std::uint16_t height, std::uint16_t bytes_per_line);

Bytes header_bytes(const PcxHeader& header);

// The 769-byte tail: 12, then the palette bytes, zero-filled to 768.
Bytes palette_tail(const Bytes& palette);

// A picture as the programs hold it, with its palette (3 x 2^bits bytes).
struct Picture {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t bits = 8;
    Bytes pixels;   // width x height colour indices
    Bytes palette;  // 3 x 2^bits bytes
};

Picture random_picture(std::uint16_t width, std::uint16_t height, std::uint16_t bits,
                       std::uint32_t seed);

// The whole file for a picture: bits 1..4 as 1-bit planes (plane 0 first,
// colour_map from the palette, version 5, no tail), bits 5..8 as one byte per
// pixel with bits_per_pixel = bits (version 5, palette tail of the palette
// repeated to 256 entries).
Bytes pcx_file(const Picture& picture);

// The RGB bytes of a picture, 3 per pixel, rows from the top.
Bytes rgb_of(const Picture& picture);

// A 24-bit file (version 5, 8 bits x 3 planes) of width x height RGB triples:
// each row a red, a green and a blue line of bytes_per_line bytes (the width
// when 0; bytes past the width hold 0x5A).
Bytes rgb_pcx_file(std::uint16_t width, std::uint16_t height, const Bytes& rgb,
                   std::uint16_t bytes_per_line = 0);

// width x height RGB triples that use the colours of `table` (RGB triples),
// each at least once when the picture has room, the first appearances in
// table order.
Bytes rgb_picture(std::uint16_t width, std::uint16_t height, const Bytes& table, std::uint32_t seed);

// n distinct colours, RGB triples.
Bytes distinct_colours(std::size_t n, std::uint32_t seed);

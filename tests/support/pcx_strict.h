// PCX for tests, independent of the programs: the plain run-length coding of
// one line, and a reader that decodes a file and checks every structural rule
// on the way.
#pragma once

#include "bytes.h"

#include <cstdint>
#include <string>
#include <vector>

// Run-length codes one line: runs of 2 to 63 equal bytes as count and value,
// single bytes below 0xC0 as themselves, others behind a count of 1.
Bytes pcx_rle_line(const Bytes& line);

// A PCX file as this system writes it, decoded with every structural rule
// checked: a line holds at least the picture's width, no run is empty or
// crosses a line, fill bits are 0, the scan-line data ends exactly where the
// trailing palette begins (8-bit forms), nothing else follows.
struct PcxImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bits_per_pixel = 0;
    std::uint32_t planes = 0;
    std::uint32_t bytes_per_line = 0;
    Bytes header;                 // the 128 raw bytes
    Bytes indexes;                // width x height colour indexes
    Bytes trailing_palette;       // 768 bytes, 8-bit forms only
    std::vector<Bytes> coded_lines;  // the coded bytes of each plane line / row
    std::string error;            // empty when the file is sound
};
PcxImage parse_pcx_bytes(const Bytes& file);

// PCX writer: the decoder's on_image_end. Writes the picture of the image
// store as a PCX file (version 5, run-length encoding 1) under output_name.
//
//   128-byte header (see pcx_header.h), then one coded scan line per row from
//   the top, then for the 8-bit forms a 769-byte trailing palette.
//
//   colour bits  form    bits/pixel  planes  bytes_per_line  palette
//   1..4         planar  1           bits    (W + 7) / 8     header, 2^bits triples
//   5..8         8-bit   8           1       W               12 + 768 bytes at the end,
//                                                            2^bits triples repeated
//
//   Planar scan line: plane 0 first; plane j holds bit j of each colour index,
//   leftmost pixel in the most significant bit, unused bits 0.
//   Run-length code: 0xC0 + n (n = 1..63) then the byte to repeat; bytes below
//   0xC0 stand for themselves; no run crosses from one plane line or row into
//   the next.
#pragma once

#include "platform.h"

#include <cstdint>

namespace topcx {

// Writes the file and releases the picture; every failure is fatal, and
// leaves any earlier file of that name as it was.
void write_pcx();

// After a failure anywhere in a name: the file being written, if any, is
// discarded and the picture released.
void abandon_pcx();

// Run-length codes length (>= 1) bytes of line onto stream. Returns the number
// of bytes written, or 0 when the stream is in its error state afterwards.
std::uint32_t encode_pcx_line(const std::uint8_t* line, ByteStream& stream, std::uint16_t length);

} // namespace topcx

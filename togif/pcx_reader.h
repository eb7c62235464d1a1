// PCX reader: loads a PCX file (run-length coded, or stored as it is with
// encoding 0) into one picture block of
// colour indices and describes it in an ImageDesc.
//
// Rows by bits_per_pixel x planes, each line bytes_per_line bytes:
//   1 x 1..4      plane picture: `planes` one-bit plane lines per row, plane 0
//                 first (bit 0 of the index), leftmost pixel in the high bit
//   2 x 1, 4 x 1  packed: one line per row, 4 or 2 pixels a byte, the first
//                 in the high bits
//   8 x 3         24-bit: a red, a green and a blue line per row, reduced to
//                 at most 256 colours (exact at 256 or fewer, the colours in
//                 the order they first appear); the table fills the palette
//   otherwise     bits = bits_per_pixel: byte picture (5..8 bits, one line per
//                 row, values masked to `bits`) or plane picture (1..4 bits)
// The palette of the others comes from the 769-byte tail (marker 12, then
// 3 x 2^bits bytes) of files of version 5 or more that have one, otherwise
// from the header's 48-byte colour map; header colours of a 1- to 4-bit
// picture that are all one colour give way to black and white or the EGA
// colours.
#pragma once

#include "gif_encoder.h"
#include "pcx_header.h"
#include "platform.h"

#include <cstdint>

namespace togif {

// Reads the file `name` into a picture block held by the reader and fills desc
// (palette: the reader's static palette area; out_name stays null for the
// caller to set) and header. Returns only on success: every failure goes
// through fatal_error, which ends the name; the palette area and the
// picture are then as before the call (no picture). A picture still held
// from an earlier call is released first.
void read_pcx(const char* name, ImageDesc& desc, PcxHeader& header);

// The reader's palette area: 256 RGB triples that each file replaces only as
// far as it supplies colours, so the rest carries over from earlier files.
const std::uint8_t* reader_palette();

// Releases the picture of the last read_pcx call (desc.pixels then dangles).
void release_picture();

// Decodes one run-length coded line of `length` bytes into destination. A run
// reaching past the end of the line is cut there. Returns 0 when the end of
// the file came within the line, otherwise 1.
int decode_pcx_line(std::uint8_t* destination, ByteStream& stream, std::uint16_t length);

} // namespace togif

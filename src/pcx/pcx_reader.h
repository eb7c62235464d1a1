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
#include "memory.h"

#include <cstdint>

namespace gifpcx {
class ByteSource;
}

namespace togif {

// read_pcx results, each with its text (pcx_result_text).
inline constexpr std::int16_t pcx_ok = 0;
inline constexpr std::int16_t pcx_corrupted = 1;          // "File corrupted"
inline constexpr std::int16_t pcx_no_memory = 2;          // "Can't allocate memory"
inline constexpr std::int16_t pcx_cant_read_image = 3;    // "Can't read image"
inline constexpr std::int16_t pcx_cant_read_palette = 4;  // "Can't read palette"
inline constexpr std::int16_t pcx_too_large = 5;          // beyond the context's limits
const char* pcx_result_text(std::int16_t result);

// A reader: the palette area, which carries over from file to file, and the
// picture of the last file read.
struct PcxReadContext {
    // 256 RGB triples, zero when the context is made and never cleared: each
    // file replaces only the bytes it supplies, the rest carries over from
    // earlier files.
    std::uint8_t palette_area[768] = {};
    // The picture of the last file; ImageDesc::pixels points into it.
    gifpcx::Block picture;
    // Where pictures come from (null: calloc).
    gifpcx::ZeroAllocator allocator = nullptr;
    // The largest picture a read may allocate, in pixels and in bytes (0: no
    // limit); a larger one is refused before anything is allocated.
    std::uint64_t max_pixels = 0;
    std::uint64_t max_bytes = 0;
    // 24-bit files: keep the RGB triples (3 bytes a pixel, desc.bits 24)
    // instead of reducing them to 256 colours.
    bool keep_rgb = false;
};

// Reads the PCX file that `source` gives into the context's picture and
// fills desc (palette: the context's palette area; out_name stays null) and
// header. The palette tail is found with the source's seek where it has one;
// otherwise the bytes after the image data are read to their end. On a
// failure the palette area is as before the call and no picture is held.
std::int16_t read_pcx(PcxReadContext& context, gifpcx::ByteSource& source, ImageDesc& desc, PcxHeader& header);

// Decodes one run-length coded line of `length` bytes into destination. A run
// reaching past the end of the line is cut there. Returns 0 when the end of
// the bytes came within the line, otherwise 1.
int decode_pcx_line(std::uint8_t* destination, gifpcx::ByteSource& stream, std::uint16_t length);

} // namespace togif

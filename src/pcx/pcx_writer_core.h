// PCX writer: a picture of colour indices as the PCX file topcx writes
// (version 5, run-length encoding 1).
//
//   128-byte header (see pcx_header.h), then one coded scan line per row from
//   the top, then for the 8-bit forms a 769-byte trailing palette.
//
//   colour bits  form    bits/pixel  planes  bytes_per_line  palette
//   1..4         planar  1           bits    (W + 7) / 8     header, 2^bits triples
//   5..8         8-bit   8           1       W               12 + 768 bytes at the end,
//                                                            2^bits triples repeated
//
//   On request (eight_bit) every depth takes the 8-bit form, which the
//   readers in use today all show (many show the planar forms wrongly); its
//   tail holds the 2^bits triples once and black after them, since every
//   pixel is below 2^bits. At 8 bits the two are the same file. The 8-bit
//   forms' header colour map is the EGA table.
//
//   Planar scan line: plane 0 first; plane j holds bit j of each colour index,
//   leftmost pixel in the most significant bit, unused bits 0.
//   Run-length code: 0xC0 + n (n = 1..63) then the byte to repeat; bytes below
//   0xC0 stand for themselves; no run crosses from one plane line or row into
//   the next.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gifpcx {

class ByteSink;

// The widest row that filled_rows can leave unread.
inline constexpr std::uint32_t pcx_zero_row_width = 32768;

struct PcxPicture {
    std::uint32_t width;               // 1..65535
    std::uint32_t height;              // 1..65535
    std::uint32_t bits;                // 1..8
    const std::uint8_t* palette;       // 2^bits RGB triples
    const std::uint8_t* pixels;        // width x height colour indices, top row first
    // Null, or a flag per row: rows whose flag is 0 (and which must hold
    // zeros) are written without being read, in pictures up to
    // pcx_zero_row_width wide, so that pages of a picture that nothing
    // filled are never touched.
    const std::uint8_t* filled_rows;
    // The 8-bit form whatever the depth (every pixel below 2^bits).
    bool eight_bit;
};

// The bytes the planar forms need for the plane lines of one row.
inline std::size_t pcx_plane_lines_size(std::uint32_t width, std::uint32_t bits)
{
    return std::size_t{(width + 7) / 8} * bits;
}

// Writes the whole file into sink, then flushes it; plane_lines (see
// pcx_plane_lines_size) is the planar forms' work area. false when a write
// failed.
bool write_pcx(const PcxPicture& picture, ByteSink& sink, std::uint8_t* plane_lines);

// Run-length codes length (>= 1) bytes of line into sink. Returns the number
// of bytes written, or 0 when the sink is in its error state afterwards.
std::uint32_t encode_pcx_line(const std::uint8_t* line, ByteSink& sink, std::uint16_t length);

} // namespace gifpcx

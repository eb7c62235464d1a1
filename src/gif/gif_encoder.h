// GIF87a writer: one picture described by an ImageDesc becomes a file with a
// single image and a global colour table.
//
// Stream written (16-bit numbers little-endian, B = bits, T = 3 x 2^B):
//
//   off      len  content
//   0        6    "GIF87a"
//   6        2    screen width
//   8        2    screen height
//   10       1    screen flags 0x90 + (B - 1): global table, colour resolution 1
//   11       1    background colour index (low byte of `background`)
//   12       1    0 (no aspect ratio)
//   13       T    global colour table, 2^B RGB triples
//   13+T     1    0x2C image separator
//   14+T     8    left, top, width, height
//   22+T     1    image flags B - 1: no local table, not interlaced
//   23+T     1    LZW minimum code size S: B, or 2 when B is 1
//   24+T     ...  raster data sub-blocks: count n, n data bytes (251 or 252
//                 in every sub-block but the last, which holds 1 to 252)
//   then     1    0x00 block terminator
//   last     1    0x3B trailer
//
// The writer puts its output into a byte sink, whose buffer hands it on in
// large writes: the header goes out on its own before any raster data, so
// that a failure is still reported with the stage it belongs to; the raster
// sub-blocks, the terminator and the trailer follow in writes of up to
// 32 KiB, the last of them after the trailer.
//
// The encoder's state record and its LZW steps are private to this library
// (gif_encoder_state.h, lzw_encoder.h).
#pragma once

#include <cstdint>

// The one record that hands a loaded picture from its reader to the GIF
// writer: the reader fills it, the writer works on a copy.
struct ImageDesc {
    std::uint16_t screen_width;   // logical screen width, equal to width
    std::uint16_t screen_height;  // logical screen height, equal to height
    std::uint16_t left;           // image position on the screen, always 0
    std::uint16_t top;            // always 0
    std::uint16_t width;          // pixels per row, also the row length in memory
    std::uint16_t height;         // number of rows
    std::uint16_t background;     // background colour index; only the low byte is written
    std::uint16_t bits;           // 1 to 8; the palette has 2^bits entries
    std::uint32_t pixel_count;    // width x height, at least 1
    const std::uint8_t* palette;  // 2^bits RGB triples, red first
    const std::uint8_t* pixels;   // pixel_count colour indices, row after row
    const char* out_name;         // NUL-terminated name of the GIF file to write
};

// Results of encode_gif.
inline constexpr std::int16_t gif_ok = 0;
inline constexpr std::int16_t gif_create_failed = 1;  // file not created, nothing written (files only)
inline constexpr std::int16_t gif_header_failed = 2;  // a header write failed; file closed
inline constexpr std::int16_t gif_data_failed = 3;    // a raster, terminator or trailer write failed
inline constexpr std::int16_t gif_close_failed = 4;   // the system reported an error at the close (files only)

struct GifEncodeContext;  // gif_encoder_state.h
namespace gifpcx {
class ByteSink;
}

// Writes desc into sink with the context's record. desc must hold
// 1 <= bits <= 8, pixel_count >= 1, every pixel below 2^bits and 3 x 2^bits
// palette bytes (out_name is not used). Returns gif_ok, gif_header_failed or
// gif_data_failed; the sink is flushed after the header and at the end.
std::int16_t encode_gif(GifEncodeContext& context, const ImageDesc& desc, gifpcx::ByteSink& sink);


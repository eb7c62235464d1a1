// The two conversions of the programs, on the codecs' contexts: GIF bytes to
// the PCX bytes topcx writes, PCX bytes to the GIF bytes togif writes. The
// state the programs carry from file to file is the caller's, passed in and
// given back; a failure leaves it as it was.
#pragma once

#include "gifpcx/gifpcx.h"
#include "memory.h"

#include <cstdint>

struct GifDecodeContext;
struct GifEncodeContext;
namespace togif {
struct PcxReadContext;
}

namespace gifpcx {

class ByteSink;
class ByteSource;

// The largest picture a call may allocate (0: no limit of its own).
struct Limits {
    std::uint64_t max_pixels = 0;
    std::uint64_t max_bytes = 0;

    bool allow(std::uint64_t pixels, std::uint64_t bytes) const
    {
        return (max_pixels == 0 || pixels <= max_pixels) && (max_bytes == 0 || bytes <= max_bytes);
    }
};

// GIF to PCX as topcx converts a file: the first image, written in the
// planar form up to 16 colours and the 8-bit form above, with the colour
// depth of the last colour map (colour_bits, carried from file to file for
// a GIF without one). eight_bit: the 8-bit form at every depth, pixels kept
// to the depth's bits as the planar form keeps them. Returns a
// gifpcx_status: GIFPCX_NO_IMAGE when the trailer comes before any image
// (nothing is written; colour_bits takes the stream's colour map, as after a
// success). events: the console moments (gifpcx_events), or null.
int gif_to_pcx(GifDecodeContext& decoder, ByteSource& in, std::int16_t& colour_bits, bool eight_bit, ByteSink& out,
               const Limits& limits, ZeroAllocator allocator, const gifpcx_events* events,
               gifpcx_conversion_info* info);

// PCX to GIF as togif converts a file, the palette area carried from file to
// file. Returns a gifpcx_status; a failed write is GIFPCX_HEADER_WRITE_FAILED
// (before any raster data) or GIFPCX_WRITE_FAILED.
int pcx_to_gif(togif::PcxReadContext& reader, GifEncodeContext& encoder, ByteSource& in, ByteSink& out,
               const gifpcx_events* events, gifpcx_conversion_info* info);

// The status of a PCX reader's result code.
int pcx_status(std::int16_t pcx_result);

// The depth a colour map of `count` entries sets: only whole powers of two
// from 2 to 256 set one; any other count leaves `current`.
std::int16_t colour_bits_of(std::int16_t count, std::int16_t current);

// Whether a GIF image of this size is one the programs hold: a side of 0
// leaves nothing to hold, one of 32768 or more is out of the 16-bit signed
// range the picture arithmetic was made for ("Can't allocate memory").
bool gif_picture_size_ok(std::uint32_t width, std::uint32_t height);

// The status of a decode_gif result, given whether an image was completed
// and whether on_error reported unreadable raster data.
int gif_status(std::int16_t result, bool image_done, bool raster_error);

} // namespace gifpcx

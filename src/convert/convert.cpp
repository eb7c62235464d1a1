#include "convert.h"

#include "byte_sink.h"
#include "byte_source.h"
#include "gif_decoder.h"
#include "gif_encoder.h"
#include "gif_encoder_state.h"
#include "pcx_reader.h"
#include "pcx_writer_core.h"

#include <bit>
#include <cstring>
#include <new>

namespace gifpcx {

namespace {

// What a callback found that ends the conversion; caught where the
// conversion was called, never beyond.
struct Stop {
    int status;
};

// The first image of a GIF as topcx holds it until it is written.
struct GifStore {
    GifDecodeContext& decoder;
    const Limits& limits;
    ZeroAllocator allocator;
    const gifpcx_events* events;
    ByteSink* out;
    std::int16_t colour_bits;  // of the last colour map
    bool eight_bit;            // every depth in the 8-bit form
    Block picture;
    Block filled_rows;  // a flag per row, set once a line filled it
    Block plane_lines;
    // What of a pixel the file keeps: a plane file only its low colour_bits
    // bits, the 8-bit form the whole byte, so that on request (when values
    // beyond the colour map would show black instead of their colour) each
    // line is masked as it comes in. 0xFF: kept as it is.
    std::uint8_t pixel_mask = 0xFF;
    bool raster_error = false;
    bool image_written = false;
    gifpcx_conversion_info info{};
};

void store_palette(void* user, std::int16_t count, const std::uint8_t*)
{
    auto& s = *static_cast<GifStore*>(user);
    s.colour_bits = colour_bits_of(count, s.colour_bits);
}

void store_image_start(void* user, std::int16_t)
{
    auto& s = *static_cast<GifStore*>(user);
    const std::uint32_t width = s.decoder.record.image_width;
    const std::uint32_t height = s.decoder.record.image_height;
    if (!gif_picture_size_ok(width, height)) throw Stop{GIFPCX_NO_MEMORY};
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (!s.limits.allow(pixels, pixels)) throw Stop{GIFPCX_TOO_LARGE};
    s.picture = alloc_zeroed(s.allocator, static_cast<std::size_t>(pixels));
    s.filled_rows = alloc_zeroed(s.allocator, height);
    if (!s.picture || !s.filled_rows) throw Stop{GIFPCX_NO_MEMORY};
    // Intended: the line buffer is sized with the depth in force, which for
    // a file without a colour map is the previous file's; a first file
    // without one has depth 0 and stops here.
    s.plane_lines = alloc_zeroed(s.allocator, pcx_plane_lines_size(width, static_cast<std::uint32_t>(s.colour_bits)));
    if (!s.plane_lines) throw Stop{GIFPCX_NO_LINE_BUFFER};
    if (s.eight_bit && s.colour_bits < 8) s.pixel_mask = static_cast<std::uint8_t>((1u << s.colour_bits) - 1);
    if (s.events != nullptr && s.events->on_reading != nullptr) s.events->on_reading(s.events->user);
}

void store_line(void* user)
{
    auto& s = *static_cast<GifStore*>(user);
    const GifDecoder& d = s.decoder.record;
    std::uint8_t* const row = s.picture.get() + std::size_t{d.row} * d.image_width;
    if (s.pixel_mask == 0xFF) {
        std::memcpy(row, d.line, d.image_width);
    } else {
        for (std::uint32_t x = 0; x < d.image_width; ++x) row[x] = static_cast<std::uint8_t>(d.line[x] & s.pixel_mask);
    }
    s.filled_rows[d.row] = 1;
}

void store_error(void* user, const char*)
{
    static_cast<GifStore*>(user)->raster_error = true;
}

void store_image_end(void* user)
{
    auto& s = *static_cast<GifStore*>(user);
    const GifDecoder& d = s.decoder.record;
    const auto bits = static_cast<std::uint32_t>(s.colour_bits);
    s.info = gifpcx_conversion_info{d.image_width, d.image_height, 1u << bits};
    if (s.events != nullptr && s.events->on_writing != nullptr) s.events->on_writing(s.events->user, &s.info);
    const PcxPicture picture{d.image_width,   d.image_height,      bits,       d.palette,
                             s.picture.get(), s.filled_rows.get(), s.eight_bit};
    if (!write_pcx(picture, *s.out, s.plane_lines.get()))
        throw Stop{s.out->out_of_memory() ? GIFPCX_NO_MEMORY : GIFPCX_WRITE_FAILED};
    s.image_written = true;
    s.picture.reset();
    s.filled_rows.reset();
    s.plane_lines.reset();
}

} // namespace

int gif_to_pcx(GifDecodeContext& decoder, ByteSource& in, std::int16_t& colour_bits, bool eight_bit, ByteSink& out,
               const Limits& limits, ZeroAllocator allocator, const gifpcx_events* events, gifpcx_conversion_info* info)
{
    GifStore store{decoder, limits, allocator, events, &out, colour_bits, eight_bit, {}, {}, {}};
    decoder.callbacks = GifCallbacks{store_line, store_palette, store_error, store_image_end, store_image_start};
    decoder.user = &store;
    int status = GIFPCX_OK;
    try {
        const std::int16_t result = decode_gif(decoder, in);
        status = gif_status(result, store.image_written, store.raster_error);
    } catch (const Stop& stop) {
        status = stop.status;
    } catch (const std::bad_alloc&) {
        status = GIFPCX_NO_MEMORY;
    }
    decoder.callbacks = GifCallbacks{};
    decoder.user = nullptr;
    if (status == GIFPCX_OK || status == GIFPCX_NO_IMAGE) colour_bits = store.colour_bits;
    if (status == GIFPCX_OK && info != nullptr) *info = store.info;
    return status;
}

std::int16_t colour_bits_of(std::int16_t count, std::int16_t current)
{
    if (count >= 2 && count <= 256 && (count & (count - 1)) == 0)
        return static_cast<std::int16_t>(std::countr_zero(static_cast<unsigned>(count)));
    return current;
}

bool gif_picture_size_ok(std::uint32_t width, std::uint32_t height)
{
    return width != 0 && height != 0 && width <= 32767 && height <= 32767;
}

int gif_status(std::int16_t result, bool image_done, bool raster_error)
{
    if (result == gif_result_ok) return image_done ? GIFPCX_OK : GIFPCX_NO_IMAGE;
    if (result == gif_result_not_gif) return GIFPCX_NOT_GIF;
    return raster_error ? GIFPCX_BAD_DATA : GIFPCX_CORRUPTED;
}

int pcx_status(std::int16_t pcx_result)
{
    switch (pcx_result) {
    case togif::pcx_ok: return GIFPCX_OK;
    case togif::pcx_corrupted: return GIFPCX_CORRUPTED;
    case togif::pcx_no_memory: return GIFPCX_NO_MEMORY;
    case togif::pcx_cant_read_image: return GIFPCX_CANT_READ_IMAGE;
    case togif::pcx_too_large: return GIFPCX_TOO_LARGE;
    default: return GIFPCX_CANT_READ_PALETTE;
    }
}

int pcx_to_gif(togif::PcxReadContext& reader, GifEncodeContext& encoder, ByteSource& in, ByteSink& out,
               const gifpcx_events* events, gifpcx_conversion_info* info)
{
    if (events != nullptr && events->on_reading != nullptr) events->on_reading(events->user);
    ImageDesc desc{};
    PcxHeader header{};
    const std::int16_t read = togif::read_pcx(reader, in, desc, header);
    if (read != togif::pcx_ok) return pcx_status(read);
    const gifpcx_conversion_info found{desc.width, desc.height, 1u << desc.bits};
    if (events != nullptr && events->on_writing != nullptr) events->on_writing(events->user, &found);
    const std::int16_t written = encode_gif(encoder, desc, out);
    reader.picture.reset();
    if (written == gif_header_failed) return out.out_of_memory() ? GIFPCX_NO_MEMORY : GIFPCX_HEADER_WRITE_FAILED;
    if (written != gif_ok) return out.out_of_memory() ? GIFPCX_NO_MEMORY : GIFPCX_WRITE_FAILED;
    if (info != nullptr) *info = found;
    return GIFPCX_OK;
}

} // namespace gifpcx

// The C interface: contexts, statuses and memory hand-over around the
// codecs. Nothing thrown inside gets out: every entry point catches.
#include "gifpcx/gifpcx.h"

#include "byte_sink.h"
#include "byte_source.h"
#include "convert.h"
#include "gif_decoder.h"
#include "gif_encoder.h"
#include "gif_encoder_state.h"
#include "pcx_reader.h"
#include "pcx_writer_core.h"
#include "quantizer.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

// Working state that the calls reuse, so a context serves one call at a time. A callback running
// inside a call must not pass the same context back in: the nested call would overwrite the read
// buffer and the decoder's callbacks that the outer call still depends on. The two buffers are
// separate because a conversion reads and writes at the same time.
struct gifpcx_context {
    GifDecodeContext decoder;
    GifEncodeContext encoder;
    togif::PcxReadContext reader;
    gifpcx::Limits limits;
    gifpcx::ZeroAllocator allocator = nullptr;
    gifpcx_events events{};
    // The buffers of callback sources and sinks, kept from call to call, so
    // that a batch of files costs no allocation for them.
    std::uint8_t read_buffer[gifpcx::ByteSource::buffer_size];
    std::uint8_t write_buffer[gifpcx::ByteSink::buffer_size];
};

namespace {

using gifpcx::ByteSink;
using gifpcx::ByteSource;

// The programs' own limits: a GIF side below 32768 (both, checked by the
// conversion itself), a PCX side up to 65535.
constexpr gifpcx_limits default_limits{0, 0};

// Runs an entry point's body: no exception leaves the library.
template <class Body>
int guarded(Body&& body) noexcept
{
    // The function is noexcept, so an exception that passed both handlers would end the process
    // instead of reaching the C caller. An exception of unknown type is reported as
    // GIFPCX_NO_MEMORY too. Stopped does not get this far from a decode, because run_decoder
    // catches it first.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return GIFPCX_NO_MEMORY;
    } catch (...) {
        return GIFPCX_NO_MEMORY;
    }
}

// A source over the caller's reader, through the context's buffer.
std::unique_ptr<ByteSource> source_of(gifpcx_context& context, const gifpcx_reader* in)
{
    return std::make_unique<ByteSource>(*in, context.read_buffer, sizeof context.read_buffer);
}

// A sink to the caller's writer through the context's buffer, or (out null)
// into memory that grows.
std::unique_ptr<ByteSink> sink_of(gifpcx_context& context, const gifpcx_writer* out)
{
    // The memory sink takes no part of the context's write buffer. Its bytes stay inside the sink
    // until hand_over takes them out.
    if (out == nullptr) return std::make_unique<ByteSink>();
    return std::make_unique<ByteSink>(*out, context.write_buffer);
}

// Hands a memory sink's bytes to the caller.
int hand_over(ByteSink& sink, const gifpcx_writer* out, std::uint8_t** data, std::size_t* size)
{
    // With a writer the bytes have already gone to the caller, so data and size are left alone and
    // may be null. Without one, output_args_ok must have accepted both pointers beforehand, since
    // they are written here unchecked.
    if (out != nullptr) return GIFPCX_OK;
    std::size_t n = 0;
    std::uint8_t* block = sink.take(n);
    // A null block counts as a failed allocation. The caller's pointer and size then keep the null
    // and zero that output_args_ok gave them.
    if (block == nullptr) return GIFPCX_NO_MEMORY;
    *data = block;
    *size = n;
    return GIFPCX_OK;
}

// Accepts either a writer with a write function or a pair of places for a memory result. The
// results are cleared at once, so a call that fails later leaves null and 0 rather than stale
// values. The entry points test this last, so when an earlier argument is refused the two places
// are not touched.
bool output_args_ok(const gifpcx_writer* out, std::uint8_t** data, std::size_t* size)
{
    if (out != nullptr) return out->write != nullptr;
    if (data == nullptr || size == nullptr) return false;
    *data = nullptr;
    *size = 0;
    return true;
}

// Memory input without a copy: a source straight over the caller's block.
std::unique_ptr<ByteSource> memory_source(const std::uint8_t* data, std::size_t size)
{
    // The source reads the caller's block in place, so the block must stay valid and unchanged
    // until the call returns.
    return std::make_unique<ByteSource>(data, size);
}

// ---- GIF decoding into a picture -----------------------------------------------

struct PictureBuilder {
    gifpcx_context& context;
    gifpcx_picture picture{};
    // Kept between palettes, because build_palette passes the previous value to colour_bits_of
    // along with the new count.
    std::uint32_t bits = 0;
    bool image_started = false;
    bool image_done = false;
    bool raster_error = false;
    // The status to report when a callback throws Stopped. It has to be set before the throw, or
    // run_decoder would return GIFPCX_OK for an abandoned decode.
    int stop = GIFPCX_OK;
};

// Thrown by a callback to leave decode_gif from any depth. It carries nothing: the reason travels
// in the stop field of the callback's own object.
struct Stopped {};

void build_palette(void* user, std::int16_t count, const std::uint8_t* palette)
{
    auto& b = *static_cast<PictureBuilder*>(user);
    b.bits = static_cast<std::uint32_t>(gifpcx::colour_bits_of(count, static_cast<std::int16_t>(b.bits)));
    // Copies three bytes a colour, so a count of 16 replaces 48 bytes and leaves the entries above
    // as they were. A full palette of 256 colours is 768 bytes.
    std::memcpy(b.picture.palette, palette, std::size_t{3} * static_cast<std::size_t>(count));
}

// Checks the size and allocates the pixels before the first line arrives. The palette callback has
// to run earlier, because the bit depth is copied into the picture here and a later palette would
// not update it.
void build_image_start(void* user, std::int16_t)
{
    auto& b = *static_cast<PictureBuilder*>(user);
    const GifDecoder& d = b.context.decoder.record;
    // A size refused by this check is reported as GIFPCX_NO_MEMORY, while one over the caller's
    // limits gives GIFPCX_TOO_LARGE.
    if (!gifpcx::gif_picture_size_ok(d.image_width, d.image_height)) {
        b.stop = GIFPCX_NO_MEMORY;
        throw Stopped{};
    }
    // Multiplied in 64 bits so that the product cannot wrap before the limits see it. The count is
    // passed twice because an indexed picture takes one byte a pixel: 640 by 480 is 307200 pixels
    // and 307200 bytes.
    const std::uint64_t pixels = std::uint64_t{d.image_width} * d.image_height;
    if (!b.context.limits.allow(pixels, pixels)) {
        b.stop = GIFPCX_TOO_LARGE;
        throw Stopped{};
    }
    // Zeroed, so a row that has not been delivered holds index 0 instead of stray memory. The
    // pointer goes straight into the builder, where decode_picture finds it to free if decoding
    // fails later.
    b.picture.pixels = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(pixels), 1));
    if (b.picture.pixels == nullptr) {
        b.stop = GIFPCX_NO_MEMORY;
        throw Stopped{};
    }
    b.picture.width = d.image_width;
    b.picture.height = d.image_height;
    b.picture.bits = b.bits;
    b.image_started = true;
}

void build_line(void* user)
{
    auto& b = *static_cast<PictureBuilder*>(user);
    const GifDecoder& d = b.context.decoder.record;
    // The row number decides the place, so lines may arrive in any order: with a width of 320, row
    // 2 starts at offset 640. The block was sized from the same record, so the width must not
    // change after the image start and the row must stay below the height.
    std::memcpy(b.picture.pixels + std::size_t{d.row} * d.image_width, d.line, d.image_width);
}

// Only notes the error and lets the decoder go on. What it means for the result is settled in
// gif_status, together with whether the image was finished.
void build_error(void* user, const char*)
{
    static_cast<PictureBuilder*>(user)->raster_error = true;
}

void build_image_end(void* user)
{
    static_cast<PictureBuilder*>(user)->image_done = true;
}

// Runs the decoder over `source` with the builder's callbacks (or the line
// callbacks' forwarders) and gives the status.
int run_decoder(gifpcx_context& context, ByteSource& source, const GifCallbacks& callbacks, void* user,
                const bool* image_done, const bool* raster_error, const int* stop)
{
    // Shared by the picture builder and the line forwarder. The outcome is passed as pointers
    // because the callbacks change those fields while the decoder runs, and they are read only
    // after it returns or is stopped.
    context.decoder.callbacks = callbacks;
    context.decoder.user = user;
    int status;
    try {
        const std::int16_t result = decode_gif(context.decoder, source);
        status = gifpcx::gif_status(result, *image_done, *raster_error);
    } catch (const Stopped&) {
        // The callback's own reason replaces the decoder's result, which does not exist when
        // decode_gif was left by an exception.
        status = *stop;
    }
    // The user pointer refers to an object on the calling function's stack, while the decoder
    // lives on in the context. Clearing both keeps a later use of the decoder from calling into an
    // object that is gone.
    context.decoder.callbacks = GifCallbacks{};
    context.decoder.user = nullptr;
    return status;
}

int decode_picture(gifpcx_context* context, ByteSource& source, gifpcx_picture* picture)
{
    PictureBuilder b{*context};
    const GifCallbacks callbacks{build_line, build_palette, build_error, build_image_end, build_image_start};
    const int status = run_decoder(*context, source, callbacks, &b, &b.image_done, &b.raster_error, &b.stop);
    if (status != GIFPCX_OK) {
        // The builder may have allocated before the failure, and freeing null is harmless if it
        // had not. The caller's picture is written only on success, so after an error it still
        // holds what it held before.
        std::free(b.picture.pixels);
        return status;
    }
    *picture = b.picture;
    return GIFPCX_OK;
}

// ---- GIF decoding line by line ----------------------------------------------------

struct LineForwarder {
    gifpcx_context& context;
    gifpcx_gif_start_fn on_start;
    gifpcx_gif_line_fn on_line;
    void* user;
    std::uint32_t bits = 0;
    std::uint8_t palette[768] = {};
    bool image_done = false;
    bool raster_error = false;
    int stop = GIFPCX_OK;
};

void forward_palette(void* user, std::int16_t count, const std::uint8_t* palette)
{
    auto& f = *static_cast<LineForwarder*>(user);
    f.bits = static_cast<std::uint32_t>(gifpcx::colour_bits_of(count, static_cast<std::int16_t>(f.bits)));
    // Copied rather than forwarded at once, since the caller receives the palette only with the
    // image start, together with the size and depth.
    std::memcpy(f.palette, palette, std::size_t{3} * static_cast<std::size_t>(count));
}

void forward_image_start(void* user, std::int16_t)
{
    auto& f = *static_cast<LineForwarder*>(user);
    const GifDecoder& d = f.context.decoder.record;
    // Both caller functions are optional. Without a start function the decode simply continues,
    // and without a line function the file is still decoded through to its status.
    if (f.on_start == nullptr) return;
    // The palette handed over belongs to the forwarder and disappears when the call returns, so a
    // caller who needs it longer must copy it.
    const int r = f.on_start(f.user, d.image_width, d.image_height, f.bits, f.palette);
    if (r != 0) {
        // Any nonzero answer stops the decode and becomes the return value of
        // gifpcx_gif_decode_lines unchanged. If a caller returns 5, the call returns 5, so values
        // equal to a GIFPCX status cannot be told apart from one.
        f.stop = r;
        throw Stopped{};
    }
}

void forward_line(void* user)
{
    auto& f = *static_cast<LineForwarder*>(user);
    const GifDecoder& d = f.context.decoder.record;
    if (f.on_line == nullptr) return;
    // Lines are identified by the row passed with them, and the caller should place them by that
    // number rather than by counting calls.
    const int r = f.on_line(f.user, d.row, d.line, d.image_width);
    if (r != 0) {
        f.stop = r;
        throw Stopped{};
    }
}

void forward_error(void* user, const char*)
{
    static_cast<LineForwarder*>(user)->raster_error = true;
}

void forward_image_end(void* user)
{
    static_cast<LineForwarder*>(user)->image_done = true;
}

// ---- PCX reading ----------------------------------------------------------------------

// The context's reader, set up for a call: the carried palette (or a fresh
// one), the limits and the allocator in force.
togif::PcxReadContext& prepare_reader(gifpcx_context* context, const std::uint8_t* palette)
{
    togif::PcxReadContext& r = context->reader;
    // Clearing matters because the reader is reused: without it, the colours of the picture read
    // before would show through in one that brings no palette of its own.
    if (palette != nullptr)
        std::memcpy(r.palette_area, palette, sizeof r.palette_area);
    else
        std::memset(r.palette_area, 0, sizeof r.palette_area);
    // Set again on each call, as read_picture may lower the pixel limit for an RGB read and that
    // cap must not outlast it.
    r.max_pixels = context->limits.max_pixels;
    r.max_bytes = context->limits.max_bytes;
    r.allocator = context->allocator;
    return r;
}

// Reads into the context's reader; the carried palette (or a fresh one) in
// and out.
int read_picture(gifpcx_context* context, ByteSource& source, gifpcx_picture* picture, std::uint8_t* palette,
                 bool rgb)
{
    togif::PcxReadContext& r = prepare_reader(context, palette);
    // As RGB every form takes 3 bytes a pixel, which the reader counts for
    // 24-bit files only: the byte limit caps the pixels of the others.
    const gifpcx::Limits& limits = context->limits;
    // Turns the byte limit into a pixel limit when it is the tighter one, with 0 in max_pixels
    // meaning no limit. With 3000 bytes allowed, a pixel limit of 5000 or 0 becomes 1000, while
    // one of 500 stays. A quotient of 0 is skipped, because storing it would lift the limit
    // instead of closing it.
    if (rgb && limits.max_bytes / 3 != 0 && (r.max_pixels == 0 || limits.max_bytes / 3 < r.max_pixels))
        r.max_pixels = limits.max_bytes / 3;
    r.keep_rgb = rgb;
    ImageDesc desc{};
    PcxHeader header{};
    const std::int16_t result = togif::read_pcx(r, source, desc, header);
    // Put back before the result is looked at, so that it happens on failure too. The same reader
    // serves pcx_to_gif_from, which does not set this field.
    r.keep_rgb = false;
    if (result != togif::pcx_ok) return gifpcx::pcx_status(result);

    gifpcx_picture out{};
    out.width = desc.width;
    out.height = desc.height;
    const std::size_t pixels = desc.pixel_count;
    if (rgb && desc.bits != 24) {
        // An indexed picture's colours, pixel by pixel (a byte limit below 3
        // admits no pixel, which the cap above cannot say).
        if (!limits.allow(pixels, std::uint64_t{3} * pixels)) {
            r.picture.reset();
            return GIFPCX_TOO_LARGE;
        }
        out.pixels = static_cast<std::uint8_t*>(std::malloc(3 * pixels));
        if (out.pixels == nullptr) {
            r.picture.reset();
            return GIFPCX_NO_MEMORY;
        }
        // Each index selects three palette bytes, so index 5 copies bytes 15 to 17. The reader's
        // picture is dropped only after this loop, once the indices are no longer needed.
        for (std::size_t i = 0; i < pixels; ++i) std::memcpy(out.pixels + 3 * i, r.palette_area + 3 * desc.pixels[i], 3);
        out.bits = 24;
        r.picture.reset();
    } else {
        out.bits = desc.bits;
        // Passes ownership of the reader's block to the caller without a copy. gifpcx_picture_free
        // will hand it to std::free, so it must be a block that std::free accepts.
        out.pixels = r.picture.release();
        std::memcpy(out.palette, r.palette_area, sizeof out.palette);
    }
    // Reached only after a successful read, so a failed one leaves the caller's carried palette
    // intact for the next file.
    if (palette != nullptr && !rgb) std::memcpy(palette, r.palette_area, sizeof r.palette_area);
    *picture = out;
    return GIFPCX_OK;
}

// Only the flags defined are taken; any other bit is refused.
bool pcx_flags_ok(unsigned flags)
{
    // Clears the one known bit and expects nothing to remain, so 0 and GIFPCX_PCX_8BIT are the two
    // values that pass.
    return (flags & ~unsigned{GIFPCX_PCX_8BIT}) == 0;
}

// Guards the writers, which index the palette and narrow the sizes to 16 bits without checks of
// their own here. It reads each pixel once, so the caller's block must really hold width times
// height bytes.
bool indexed_picture_ok(const gifpcx_picture* p)
{
    if (p == nullptr || p->pixels == nullptr || p->bits < 1 || p->bits > 8) return false;
    if (p->width < 1 || p->width > 65535 || p->height < 1 || p->height > 65535) return false;
    if (std::uint64_t{p->width} * p->height > UINT32_MAX) return false;
    const std::size_t count = std::size_t{p->width} * p->height;
    // At 4 bits the limit is 16, so index 15 passes and 16 is refused. At 8 bits the limit is 256,
    // which no byte reaches.
    const unsigned limit = 1u << p->bits;
    for (std::size_t i = 0; i < count; ++i)
        if (p->pixels[i] >= limit) return false;
    return true;
}

// PCX to GIF from a source: the carried palette in, and out when the
// picture was read.
int pcx_to_gif_from(gifpcx_context* context, ByteSource& source, gifpcx_togif_state* state, const gifpcx_writer* out,
                    std::uint8_t** data, std::size_t* size, gifpcx_conversion_info* info)
{
    auto sink = sink_of(*context, out);
    // A null state starts from a cleared palette, and nothing is carried on afterwards.
    togif::PcxReadContext& r = prepare_reader(context, state != nullptr ? state->palette : nullptr);
    const int status = gifpcx::pcx_to_gif(r, context->encoder, source, *sink, &context->events, info);
    // A picture that was read carries its palette on, even when its GIF
    // could not be written (togif's run goes on from there).
    const bool read = status == GIFPCX_OK || status == GIFPCX_HEADER_WRITE_FAILED || status == GIFPCX_WRITE_FAILED;
    // Done before the status is returned and before the bytes are handed over, so the state has
    // moved on even if the write or the hand-over fails. Other failures leave the state as it was.
    if (state != nullptr && read) std::memcpy(state->palette, r.palette_area, sizeof state->palette);
    if (status != GIFPCX_OK) return status;
    return hand_over(*sink, out, data, size);
}

} // namespace

extern "C" {

const char* gifpcx_version(void)
{
    return "1.0.0";
}

// Gives a string literal for any value, known or not, so the result is never null and must not be
// freed. The two write failures share one text and can be told apart only by their codes.
const char* gifpcx_status_text(int status)
{
    switch (status) {
    case GIFPCX_OK: return "Ok";
    case GIFPCX_NOT_GIF: return "Not a GIF file";
    case GIFPCX_CORRUPTED: return "File corrupted";
    case GIFPCX_BAD_DATA: return "Error reading data";
    case GIFPCX_NO_MEMORY: return "Can't allocate memory";
    case GIFPCX_NO_LINE_BUFFER: return "Can't allocate line buffer";
    case GIFPCX_CANT_READ_IMAGE: return "Can't read image";
    case GIFPCX_CANT_READ_PALETTE: return "Can't read palette";
    case GIFPCX_WRITE_FAILED:
    case GIFPCX_HEADER_WRITE_FAILED: return "Can't write file";
    case GIFPCX_NO_IMAGE: return "No image";
    case GIFPCX_TOO_LARGE: return "Picture too large";
    case GIFPCX_INVALID_ARGUMENT: return "Invalid argument";
    default: return "Unknown error";
    }
}

void gifpcx_free(void* block)
{
    // Releases the blocks the memory variants hand out. Going through the library returns them to
    // the same C runtime that allocated them, which may not be the caller's. Null is accepted.
    std::free(block);
}

gifpcx_limits gifpcx_default_limits(void)
{
    return default_limits;
}

void gifpcx_picture_free(gifpcx_picture* picture)
{
    if (picture == nullptr) return;
    // Frees the pixels but not the structure, which is the caller's. Resetting it afterwards
    // leaves a null pointer, so a second call on the same picture does nothing.
    std::free(picture->pixels);
    *picture = gifpcx_picture{};
}

gifpcx_context* gifpcx_context_new(void)
{
    // Not value-initialised: the work areas are written before they are
    // read, and clearing them would make their pages resident.
    return new (std::nothrow) gifpcx_context;
}

void gifpcx_context_free(gifpcx_context* context)
{
    delete context;
}

int gifpcx_context_set_limits(gifpcx_context* context, const gifpcx_limits* limits)
{
    if (context == nullptr) return GIFPCX_INVALID_ARGUMENT;
    // Null brings the defaults back. The limits are read when a later call starts its work, so a
    // change applies from the next call on.
    const gifpcx_limits l = limits != nullptr ? *limits : default_limits;
    context->limits = gifpcx::Limits{l.max_pixels, l.max_bytes};
    return GIFPCX_OK;
}

int gifpcx_context_set_allocator(gifpcx_context* context, gifpcx_zalloc_fn zalloc)
{
    if (context == nullptr) return GIFPCX_INVALID_ARGUMENT;
    // Null is accepted and returns the context to the state it was created in.
    context->allocator = zalloc;
    return GIFPCX_OK;
}

int gifpcx_context_set_events(gifpcx_context* context, const gifpcx_events* events)
{
    if (context == nullptr) return GIFPCX_INVALID_ARGUMENT;
    // The structure is copied, so the caller's own may go away after this call. Whatever its
    // members point to must remain valid for as long as conversions use the context.
    context->events = events != nullptr ? *events : gifpcx_events{};
    return GIFPCX_OK;
}

int gifpcx_gif_decode(gifpcx_context* context, const gifpcx_reader* in, gifpcx_picture* picture)
{
    if (context == nullptr || in == nullptr || picture == nullptr) return GIFPCX_INVALID_ARGUMENT;
    return guarded([&] {
        auto source = source_of(*context, in);
        return decode_picture(context, *source, picture);
    });
}

int gifpcx_gif_decode_memory(gifpcx_context* context, const uint8_t* data, size_t size, gifpcx_picture* picture)
{
    // Null data is allowed when the size is 0: such an input goes to the decoder as an empty
    // source and gets its status there.
    if (context == nullptr || (data == nullptr && size != 0) || picture == nullptr) return GIFPCX_INVALID_ARGUMENT;
    return guarded([&] {
        auto source = memory_source(data, size);
        return decode_picture(context, *source, picture);
    });
}

int gifpcx_gif_decode_lines(gifpcx_context* context, const gifpcx_reader* in, gifpcx_gif_start_fn on_start,
                            gifpcx_gif_line_fn on_line, void* user)
{
    if (context == nullptr || in == nullptr) return GIFPCX_INVALID_ARGUMENT;
    return guarded([&] {
        auto source = source_of(*context, in);
        // Lives on this stack frame for the length of the decode, which is enough because
        // run_decoder detaches it from the context before returning.
        LineForwarder f{*context, on_start, on_line, user};
        const GifCallbacks callbacks{forward_line, forward_palette, forward_error, forward_image_end,
                                     forward_image_start};
        return run_decoder(*context, *source, callbacks, &f, &f.image_done, &f.raster_error, &f.stop);
    });
}

// The palette is optional and works in both directions: it supplies the colours in force before
// the file and, after a successful read, receives those in force after it. Passing the same array
// for a series of files carries colours from one to the next.
int gifpcx_pcx_read(gifpcx_context* context, const gifpcx_reader* in, gifpcx_picture* picture, uint8_t palette[768])
{
    if (context == nullptr || in == nullptr || picture == nullptr) return GIFPCX_INVALID_ARGUMENT;
    return guarded([&] {
        auto source = source_of(*context, in);
        return read_picture(context, *source, picture, palette, false);
    });
}

int gifpcx_pcx_read_memory(gifpcx_context* context, const uint8_t* data, size_t size, gifpcx_picture* picture,
                           uint8_t palette[768])
{
    if (context == nullptr || (data == nullptr && size != 0) || picture == nullptr) return GIFPCX_INVALID_ARGUMENT;
    return guarded([&] {
        auto source = memory_source(data, size);
        return read_picture(context, *source, picture, palette, false);
    });
}

int gifpcx_pcx_read_rgb(gifpcx_context* context, const gifpcx_reader* in, gifpcx_picture* picture)
{
    if (context == nullptr || in == nullptr || picture == nullptr) return GIFPCX_INVALID_ARGUMENT;
    return guarded([&] {
        auto source = source_of(*context, in);
        // The carried palette is null here, so an RGB read starts from cleared colours and reports
        // none back.
        return read_picture(context, *source, picture, nullptr, true);
    });
}

int gifpcx_gif_write(gifpcx_context* context, const gifpcx_picture* picture, const gifpcx_writer* out,
                     uint8_t** data, size_t* size)
{
    if (context == nullptr || !indexed_picture_ok(picture) || !output_args_ok(out, data, size))
        return GIFPCX_INVALID_ARGUMENT;
    return guarded([&] {
        auto sink = sink_of(*context, out);
        ImageDesc desc{};
        // The screen is made exactly as large as the image. The casts lose nothing, since
        // indexed_picture_ok has limited both sides to 65535 and the depth to 8.
        desc.screen_width = desc.width = static_cast<std::uint16_t>(picture->width);
        desc.screen_height = desc.height = static_cast<std::uint16_t>(picture->height);
        desc.bits = static_cast<std::uint16_t>(picture->bits);
        // Cannot overflow 32 bits: the largest accepted picture, 65535 by 65535, has 4294836225
        // pixels.
        desc.pixel_count = picture->width * picture->height;
        desc.palette = picture->palette;
        desc.pixels = picture->pixels;
        const std::int16_t result = encode_gif(context->encoder, desc, *sink);
        if (result != gif_ok) {
            // Asked first, because a memory sink that could not grow also shows up as a failed
            // write, and the caller should learn the real cause. The casts give the lambda's
            // returns one type, which its deduced return type requires.
            if (sink->out_of_memory()) return static_cast<int>(GIFPCX_NO_MEMORY);
            return static_cast<int>(result == gif_header_failed ? GIFPCX_HEADER_WRITE_FAILED : GIFPCX_WRITE_FAILED);
        }
        return hand_over(*sink, out, data, size);
    });
}

int gifpcx_pcx_write(const gifpcx_picture* picture, unsigned flags, const gifpcx_writer* out, uint8_t** data,
                     size_t* size)
{
    if (!pcx_flags_ok(flags) || !indexed_picture_ok(picture) || !output_args_ok(out, data, size))
        return GIFPCX_INVALID_ARGUMENT;
    return guarded([&] {
        // No context here: a sink with a buffer of its own.
        auto sink = out != nullptr ? std::make_unique<ByteSink>(*out) : std::make_unique<ByteSink>();
        // A sink that is not ready is turned into the exception that guarded maps to
        // GIFPCX_NO_MEMORY, the same way a failed allocation of the line area below is reported.
        if (!sink->ready()) throw std::bad_alloc();
        std::unique_ptr<std::uint8_t[]> lines(new std::uint8_t[gifpcx::pcx_plane_lines_size(picture->width, picture->bits)]);
        const bool eight_bit = (flags & GIFPCX_PCX_8BIT) != 0;
        const gifpcx::PcxPicture p{picture->width,  picture->height, picture->bits, picture->palette,
                                   picture->pixels, nullptr,         eight_bit};
        if (!gifpcx::write_pcx(p, *sink, lines.get()))
            return static_cast<int>(sink->out_of_memory() ? GIFPCX_NO_MEMORY : GIFPCX_WRITE_FAILED);
        return hand_over(*sink, out, data, size);
    });
}

int gifpcx_reduce_colours(const uint8_t* rgb, uint32_t width, uint32_t height, uint8_t* indices, uint8_t palette[768],
                          uint32_t* colours)
{
    // The product is taken in 64 bits and may reach 4294967295 but not exceed it: 65535 by 65537
    // is accepted and 65536 by 65536 is refused. Empty pictures are refused as well.
    if (rgb == nullptr || indices == nullptr || palette == nullptr || width == 0 || height == 0 ||
        std::uint64_t{width} * height > UINT32_MAX)
        return GIFPCX_INVALID_ARGUMENT;
    return guarded([&] {
        const std::uint16_t used = togif::reduce_colours(rgb, width, height, indices, palette);
        // The count is optional and is written only when the reduction has finished without an
        // exception.
        if (colours != nullptr) *colours = used;
        return static_cast<int>(GIFPCX_OK);
    });
}

int gifpcx_gif_to_pcx(gifpcx_context* context, const gifpcx_reader* in, unsigned flags, gifpcx_topcx_state* state,
                      const gifpcx_writer* out, uint8_t** data, size_t* size, gifpcx_conversion_info* info)
{
    if (context == nullptr || in == nullptr || !pcx_flags_ok(flags) || !output_args_ok(out, data, size))
        return GIFPCX_INVALID_ARGUMENT;
    return guarded([&] {
        auto source = source_of(*context, in);
        auto sink = sink_of(*context, out);
        // The depth carried from the previous file goes in here, or 0 when there is no state. The
        // conversion works on this local copy, so the caller's state changes only if the line
        // after it allows.
        std::int16_t bits = state != nullptr ? state->colour_bits : 0;
        const int status = gifpcx::gif_to_pcx(context->decoder, *source, bits, (flags & GIFPCX_PCX_8BIT) != 0, *sink,
                                              context->limits, context->allocator, &context->events, info);
        // A file without an image still updates the carried depth, although the call then returns
        // GIFPCX_NO_IMAGE and hands over no bytes. Other failures leave the state alone.
        if (state != nullptr && (status == GIFPCX_OK || status == GIFPCX_NO_IMAGE)) state->colour_bits = bits;
        if (status != GIFPCX_OK) return status;
        return hand_over(*sink, out, data, size);
    });
}

int gifpcx_gif_to_pcx_memory(gifpcx_context* context, const uint8_t* gif, size_t gif_size, unsigned flags,
                             gifpcx_topcx_state* state, uint8_t** pcx, size_t* pcx_size)
{
    if (context == nullptr || (gif == nullptr && gif_size != 0) || !pcx_flags_ok(flags)
        || !output_args_ok(nullptr, pcx, pcx_size))
        return GIFPCX_INVALID_ARGUMENT;
    return guarded([&] {
        auto source = memory_source(gif, gif_size);
        // The null writer selects the growing memory sink, and output_args_ok has been given the
        // same null, so both result pointers are known to be present.
        auto sink = sink_of(*context, nullptr);
        std::int16_t bits = state != nullptr ? state->colour_bits : 0;
        const int status = gifpcx::gif_to_pcx(context->decoder, *source, bits, (flags & GIFPCX_PCX_8BIT) != 0, *sink,
                                              context->limits, context->allocator, &context->events, nullptr);
        if (state != nullptr && (status == GIFPCX_OK || status == GIFPCX_NO_IMAGE)) state->colour_bits = bits;
        if (status != GIFPCX_OK) return status;
        return hand_over(*sink, nullptr, pcx, pcx_size);
    });
}

int gifpcx_pcx_to_gif(gifpcx_context* context, const gifpcx_reader* in, gifpcx_togif_state* state,
                      const gifpcx_writer* out, uint8_t** data, size_t* size, gifpcx_conversion_info* info)
{
    if (context == nullptr || in == nullptr || !output_args_ok(out, data, size)) return GIFPCX_INVALID_ARGUMENT;
    return guarded([&] {
        auto source = source_of(*context, in);
        return pcx_to_gif_from(context, *source, state, out, data, size, info);
    });
}

int gifpcx_pcx_to_gif_memory(gifpcx_context* context, const uint8_t* pcx, size_t pcx_size, gifpcx_togif_state* state,
                             uint8_t** gif, size_t* gif_size)
{
    if (context == nullptr || (pcx == nullptr && pcx_size != 0) || !output_args_ok(nullptr, gif, gif_size))
        return GIFPCX_INVALID_ARGUMENT;
    return guarded([&] {
        auto source = memory_source(pcx, pcx_size);
        // No conversion info is offered by this variant, so null is passed for it. The events set
        // on the context still apply.
        return pcx_to_gif_from(context, *source, state, nullptr, gif, gif_size, nullptr);
    });
}

} // extern "C"

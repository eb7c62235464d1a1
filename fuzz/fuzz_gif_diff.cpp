// The decoder against a plain one: the input is an image's raster data
// with a few bytes in front that choose the image, put into a GIF stream in
// memory and decoded by decode_gif on a context of the harness's own; every line it hands out, its error or its end, and
// its result must be those of reference_decode_raster (tests/support), which
// builds every string from its prefix chain.
//
// Input: byte 0 the minimum code size (taken modulo 16, so that bad ones
// come too), byte 1 the width, byte 2 the height, byte 3 flags: 0x01
// interlaced, 0x02 no zero-length sub-block after the data (the file just
// ends), 0x80 width = byte 1 x 256 + 255 (lines up to the longest), bits 2-6
// the sub-block size (1 + 8 x value, at most 255); the rest the raster data.
#include "bytes.h"
#include "fuzz_support.h"
#include "byte_source.h"
#include "gif_decoder.h"
#include "gif_raster_reference.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// What one decode saw, handed to the callbacks as their user pointer.
struct Seen {
    const GifDecodeContext& decoder;
    const RasterResult& expected;
    std::size_t lines = 0;
    bool error = false;
    bool end = false;
};

void on_line(void* user)
{
    Seen& seen = *static_cast<Seen*>(user);
    const RasterResult& expected = seen.expected;
    std::size_t& lines_seen = seen.lines;
    const GifDecoder& d = seen.decoder.record;
    if (lines_seen >= expected.lines.size()) fuzz_fail("a line more than the reference");
    const RasterLine& want = expected.lines[lines_seen++];
    if (d.row != want.row) fuzz_fail("a line's row differs from the reference");
    if (want.pixels.size() != d.image_width || std::memcmp(d.line, want.pixels.data(), want.pixels.size()) != 0)
        fuzz_fail("a line's pixels differ from the reference");
}

void on_error(void* user, const char*)
{
    Seen& seen = *static_cast<Seen*>(user);
    if (seen.error || seen.end) fuzz_fail("an error after the image's end or error");
    seen.error = true;
}

void on_image_end(void* user)
{
    Seen& seen = *static_cast<Seen*>(user);
    if (seen.error || seen.end) fuzz_fail("an image end after the image's end or error");
    seen.end = true;
}

Bytes gif_file(const std::uint8_t* data, std::size_t size, std::uint32_t width, std::uint32_t height)
{
    const std::uint32_t flags = data[3];
    Bytes gif{'G', 'I', 'F', '8', '9', 'a'};
    auto word = [&gif](std::uint32_t v) {
        gif.push_back(static_cast<std::uint8_t>(v));
        gif.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    word(width);
    word(height);
    gif.insert(gif.end(), {0x87, 0, 0});
    for (std::uint32_t i = 0; i < 768; ++i) gif.push_back(static_cast<std::uint8_t>(i * 7));
    gif.push_back(',');
    word(0);
    word(0);
    word(width);
    word(height);
    gif.push_back((flags & 1) != 0 ? 0x40 : 0);
    gif.push_back(data[0] & 15);
    const std::size_t block = std::min<std::size_t>(255, 1 + 8 * ((flags >> 2) & 31));
    for (std::size_t at = 4; at < size; at += block) {
        const std::size_t n = std::min(block, size - at);
        gif.push_back(static_cast<std::uint8_t>(n));
        gif.insert(gif.end(), data + at, data + at + n);
    }
    if ((flags & 2) == 0) gif.insert(gif.end(), {0, ';'});
    return gif;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4) return 0;
    const std::uint32_t width = (data[3] & 0x80) != 0 ? data[1] * 256u + 255 : data[1];
    const std::uint32_t height = data[2];
    const Bytes gif = gif_file(data, size, width, height);

    const RasterResult expected = reference_decode_raster(Bytes(data + 4, data + size), data[0] & 15, width, height,
                                                          (data[3] & 1) != 0);
    // One decoder for the process, as a caller that keeps it for a batch.
    static const std::unique_ptr<GifDecodeContext> decoder = std::make_unique<GifDecodeContext>();
    Seen seen{*decoder, expected};
    decoder->callbacks = GifCallbacks{on_line, nullptr, on_error, on_image_end, nullptr};
    decoder->user = &seen;
    gifpcx::ByteSource source(gif.data(), gif.size());
    const std::int16_t result = decode_gif(*decoder, source);

    if (seen.lines != expected.lines.size()) fuzz_fail("fewer lines than the reference");
    if (seen.error != expected.error) fuzz_fail("the error differs from the reference");
    if (seen.end == expected.error) fuzz_fail("the image end differs from the reference");
    if (result != (expected.error ? gif_result_corrupted : gif_result_ok)) fuzz_fail("the result differs");
    return 0;
}

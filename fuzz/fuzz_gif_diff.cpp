// The decoder against a plain one: the input is an image's raster data
// with a few bytes in front that choose the image, put into a GIF file and
// decoded by decode_gif; every line it hands out, its error or its end, and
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
#include "gif_files.h"
#include "gif_raster_reference.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

std::string input_name;
RasterResult expected;
std::size_t lines_seen;
bool error_seen;
bool end_seen;

void on_line()
{
    const GifDecoder& d = gif_decoder;
    if (lines_seen >= expected.lines.size()) fuzz_fail("a line more than the reference");
    const RasterLine& want = expected.lines[lines_seen++];
    if (d.row != want.row) fuzz_fail("a line's row differs from the reference");
    if (want.pixels.size() != d.image_width || std::memcmp(d.line, want.pixels.data(), want.pixels.size()) != 0)
        fuzz_fail("a line's pixels differ from the reference");
}

void on_error(const char*)
{
    if (error_seen || end_seen) fuzz_fail("an error after the image's end or error");
    error_seen = true;
}

void on_image_end()
{
    if (error_seen || end_seen) fuzz_fail("an image end after the image's end or error");
    end_seen = true;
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
    input_name = scratch_path("DIFF.GIF");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4) return 0;
    const std::uint32_t width = (data[3] & 0x80) != 0 ? data[1] * 256u + 255 : data[1];
    const std::uint32_t height = data[2];
    const Bytes gif = gif_file(data, size, width, height);
    write_scratch_file(input_name, gif.data(), gif.size());

    expected = reference_decode_raster(Bytes(data + 4, data + size), data[0] & 15, width, height,
                                       (data[3] & 1) != 0);
    lines_seen = 0;
    error_seen = false;
    end_seen = false;
    reset_gif_callbacks();
    set_on_line(on_line);
    set_on_error(on_error);
    set_on_image_end(on_image_end);
    const std::int16_t result = decode_gif(input_name.c_str());

    if (lines_seen != expected.lines.size()) fuzz_fail("fewer lines than the reference");
    if (error_seen != expected.error) fuzz_fail("the error differs from the reference");
    if (end_seen == expected.error) fuzz_fail("the image end differs from the reference");
    if (result != (expected.error ? gif_result_corrupted : gif_result_ok)) fuzz_fail("the result differs");
    check_no_open_files();
    return 0;
}

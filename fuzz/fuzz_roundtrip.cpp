// GIF writer followed by GIF decoder: whatever picture the input describes,
// decoding the written file must give back exactly its pixels and palette.
//
// Input: depth byte (depth = byte % 8 + 1), width and height as 16-bit
// little-endian numbers (width = 1 + value % 5000, height = 1 + value % 65535,
// then cut so that the picture stays within 65536 pixels), a fill mode byte,
// then bytes that the mode turns into palette and pixels (values masked to
// the depth).
//
// With bit 7 of the depth byte set, the picture's colours (at most 2^depth of
// them) become a 24-bit PCX file (a red, a green and a blue line per row; one
// spare byte per line when (mode byte / 3) is odd), which goes through the
// PCX reader before the writer: the GIF must then show every pixel in its
// colour, with the colours in the order they first appear, in the smallest
// table that holds them.
#include "byte_sink.h"
#include "byte_source.h"
#include "fuzz_support.h"
#include "gif_decoder.h"
#include "gif_encoder.h"
#include "gif_encoder_state.h"
#include "gif_probe.h"
#include "pcx_header.h"
#include "pcx_reader.h"
#include "pcx_strict.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

using namespace togif;

namespace {

constexpr std::uint32_t max_pixels = 1u << 16;

struct Picture {
    std::uint16_t bits = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t palette[768] = {};
    std::vector<std::uint8_t> pixels;
};

bool make_picture(const std::uint8_t* data, std::size_t size, Picture& pic)
{
    if (size < 6) return false;
    pic.bits = static_cast<std::uint16_t>(data[0] % 8 + 1);
    const std::uint32_t w = 1 + (data[1] | data[2] << 8) % 5000u;
    std::uint32_t h = 1 + (data[3] | data[4] << 8) % 65535u;
    if (w * h > max_pixels) h = max_pixels / w;
    pic.width = static_cast<std::uint16_t>(w);
    pic.height = static_cast<std::uint16_t>(h);
    const std::uint8_t mode = data[5] % 3;
    const std::uint8_t* rest = data + 6;
    const std::size_t n = size - 6;

    std::uint32_t seed = 2166136261u;
    for (std::size_t i = 0; i < n; ++i) seed = (seed ^ rest[i]) * 16777619u;
    for (std::size_t i = 0; i < sizeof pic.palette; ++i)
        pic.palette[i] = static_cast<std::uint8_t>(i * 73 + 41 + (n ? rest[i % n] : 0));

    const std::uint8_t mask = static_cast<std::uint8_t>((1u << pic.bits) - 1);
    pic.pixels.resize(std::size_t{w} * h);
    std::uint32_t state = seed | 1;
    for (std::size_t i = 0; i < pic.pixels.size(); ++i) {
        std::uint8_t v = 0;
        switch (mode) {
        case 0: v = n ? rest[i % n] : 0; break;  // the bytes over and over
        case 1:                                  // noise: fills the string table
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            v = static_cast<std::uint8_t>(state >> 11);
            break;
        default: v = i < n ? rest[i] : 0; break;  // the bytes, then one long run
        }
        pic.pixels[i] = v & mask;
    }
    return true;
}

// What the decoder hands out for the file just written.
struct Decoded {
    int palettes = 0;
    int images = 0;
    int ends = 0;
    std::int16_t count = 0;
    std::uint8_t palette[768] = {};
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t interlaced = 0;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint32_t> row_hits;
};
Decoded decoded;

GifDecodeContext& decoder();

void got_palette(void*, std::int16_t count, const std::uint8_t* palette)
{
    ++decoded.palettes;
    decoded.count = count;
    std::memcpy(decoded.palette, palette, sizeof decoded.palette);
}

void got_image_start(void*, std::int16_t)
{
    ++decoded.images;
    const GifDecoder& d = decoder().record;
    decoded.width = d.image_width;
    decoded.height = d.image_height;
    decoded.interlaced = d.interlaced;
    decoded.pixels.assign(std::size_t{decoded.width} * decoded.height, 0);
    decoded.row_hits.assign(decoded.height, 0);
}

void got_line(void*)
{
    const GifDecoder& d = decoder().record;
    const std::uint16_t row = d.row;
    if (row >= decoded.height) fuzz_fail("line for a row outside the image");
    ++decoded.row_hits[row];
    std::memcpy(decoded.pixels.data() + std::size_t{row} * decoded.width, d.line,
                decoded.width);
}

void got_image_end(void*)
{
    ++decoded.ends;
}

void got_error(void*, const char*)
{
    fuzz_fail("the decoder cannot read the written raster data");
}

// The layout of the file: the colour table, one image, its raster data in
// sub-blocks of 1..253 bytes, all but the last of 251 or 252, then the
// terminator and the trailer, nothing after.
void check_layout(const std::vector<std::uint8_t>& file, std::size_t table)
{
    const GifParts parts = split_gif(file);
    if (!parts.error.empty()) fuzz_fail(("GIF layout: " + parts.error).c_str());
    if (parts.colour_table.size() != table) fuzz_fail("colour table of the wrong size in the file");
    for (std::size_t i = 0; i < parts.sub_blocks.size(); ++i) {
        const std::size_t n = parts.sub_blocks[i].size();
        if (n > 253) fuzz_fail("sub-block longer than 253 bytes");
        if (i + 1 < parts.sub_blocks.size() && n != 251 && n != 252)
            fuzz_fail("sub-block other than the last not of 251 or 252 bytes");
    }
}

// The decoder of the run, a context the harness owns; its callbacks read its
// record.
GifDecodeContext& decoder()
{
    static const std::unique_ptr<GifDecodeContext> context = [] {
        auto made = std::make_unique<GifDecodeContext>();
        made->callbacks = GifCallbacks{got_line, got_palette, got_error, got_image_end, got_image_start};
        return made;
    }();
    return *context;
}

// The GIF bytes decoded from memory.
std::int16_t decode(const std::vector<std::uint8_t>& gif)
{
    gifpcx::ByteSource source(gif.data(), gif.size());
    return decode_gif(decoder(), source);
}

// The picture written as a GIF into memory, with the run's writer context.
std::vector<std::uint8_t> encode(const ImageDesc& desc)
{
    static const std::unique_ptr<GifEncodeContext> writer = std::make_unique<GifEncodeContext>();
    gifpcx::ByteSink sink;
    if (encode_gif(*writer, desc, sink) != gif_ok) fuzz_fail("encode_gif failed");
    std::size_t size = 0;
    std::uint8_t* block = sink.take(size);
    std::vector<std::uint8_t> bytes(block, block + size);
    std::free(block);
    return bytes;
}

std::vector<std::uint8_t> rgb_pcx(const Picture& pic, const std::vector<std::uint8_t>& rgb, std::uint16_t line)
{
    PcxHeader h{};
    h.manufacturer = 10;
    h.version = 5;
    h.encoding = 1;
    h.bits_per_pixel = 8;
    h.x_max = static_cast<std::uint16_t>(pic.width - 1);
    h.y_max = static_cast<std::uint16_t>(pic.height - 1);
    h.planes = 3;
    h.bytes_per_line = line;
    std::vector<std::uint8_t> file(pcx_header_size);
    pcx_header_pack(h, file.data());
    std::vector<std::uint8_t> plane(line, 0);
    for (std::size_t y = 0; y < pic.height; ++y)
        for (std::size_t c = 0; c < 3; ++c) {
            for (std::size_t x = 0; x < pic.width; ++x) plane[x] = rgb[3 * (y * pic.width + x) + c];
            const std::vector<std::uint8_t> coded = pcx_rle_line(plane);
            file.insert(file.end(), coded.begin(), coded.end());
        }
    return file;
}

// The 24-bit round trip: PCX file -> read_pcx -> encode_gif -> decode_gif.
void rgb_round_trip(const Picture& pic, bool spare_byte)
{
    std::vector<std::uint8_t> rgb(3 * pic.pixels.size());
    for (std::size_t i = 0; i < pic.pixels.size(); ++i)
        std::memcpy(rgb.data() + 3 * i, pic.palette + 3 * std::size_t{pic.pixels[i]}, 3);
    // The colours in the order they first appear.
    std::unordered_map<std::uint32_t, std::uint8_t> index_of;
    std::vector<std::uint8_t> table;
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        const std::uint32_t c = std::uint32_t{rgb[i]} << 16 | std::uint32_t{rgb[i + 1]} << 8 | rgb[i + 2];
        if (index_of.emplace(c, static_cast<std::uint8_t>(index_of.size())).second)
            table.insert(table.end(), rgb.begin() + static_cast<std::ptrdiff_t>(i), rgb.begin() + static_cast<std::ptrdiff_t>(i + 3));
    }
    unsigned bits = 1;
    while ((std::size_t{1} << bits) < index_of.size()) ++bits;
    table.resize(std::size_t{3} << bits, 0);

    const std::vector<std::uint8_t> file = rgb_pcx(pic, rgb, static_cast<std::uint16_t>(pic.width + (spare_byte ? 1 : 0)));
    static const std::unique_ptr<togif::PcxReadContext> reader = std::make_unique<togif::PcxReadContext>();
    gifpcx::ByteSource source(file.data(), file.size());
    ImageDesc desc{};
    PcxHeader header{};
    if (togif::read_pcx(*reader, source, desc, header) != togif::pcx_ok)
        fuzz_fail("the PCX reader refused a sound 24-bit file");
    if (desc.bits != bits) fuzz_fail("24-bit picture: depth not the smallest that holds its colours");
    const std::vector<std::uint8_t> gif = encode(desc);
    reader->picture.reset();

    decoded = Decoded{};
    if (decode(gif) != gif_result_ok) fuzz_fail("decode_gif did not return 0");
    if (decoded.palettes != 1 || decoded.images != 1 || decoded.ends != 1)
        fuzz_fail("not exactly one colour table and one image");
    if (decoded.count != (1 << bits) || std::memcmp(decoded.palette, table.data(), table.size()) != 0)
        fuzz_fail("24-bit picture: colour table not in order of first appearance, black after");
    if (decoded.width != pic.width || decoded.height != pic.height) fuzz_fail("image descriptor differs");
    for (std::size_t i = 0; i < decoded.pixels.size(); ++i)
        if (std::memcmp(decoded.palette + 3 * std::size_t{decoded.pixels[i]}, rgb.data() + 3 * i, 3) != 0)
            fuzz_fail("24-bit picture: a pixel's colour differs");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Picture pic;
    if (!make_picture(data, size, pic)) return -1;
    if (data[0] & 0x80) {
        rgb_round_trip(pic, data[5] / 3 % 2 != 0);
        return 0;
    }

    ImageDesc desc{};
    desc.screen_width = desc.width = pic.width;
    desc.screen_height = desc.height = pic.height;
    desc.bits = pic.bits;
    desc.pixel_count = static_cast<std::uint32_t>(pic.pixels.size());
    desc.palette = pic.palette;
    desc.pixels = pic.pixels.data();
    const std::vector<std::uint8_t> file = encode(desc);
    const std::size_t table = 3u << pic.bits;
    check_layout(file, table);

    decoded = Decoded{};
    if (decode(file) != gif_result_ok) fuzz_fail("decode_gif did not return 0");

    if (decoded.palettes != 1 || decoded.images != 1 || decoded.ends != 1)
        fuzz_fail("not exactly one colour table and one image");
    if (decoded.count != (1 << pic.bits)) fuzz_fail("colour table of the wrong size");
    if (std::memcmp(decoded.palette, pic.palette, table) != 0) fuzz_fail("palette differs");
    if (decoded.width != pic.width || decoded.height != pic.height || decoded.interlaced != 0)
        fuzz_fail("image descriptor differs");
    for (std::uint32_t hits : decoded.row_hits)
        if (hits != 1) fuzz_fail("a row was not handed out exactly once");
    if (decoded.pixels != pic.pixels) fuzz_fail("pixels differ");
    return 0;
}

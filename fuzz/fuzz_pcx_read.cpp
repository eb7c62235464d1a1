// PCX reader over whole files in memory, with the GIF writer behind it, as
// togif runs them for its names: up to four files through one reader and
// one writer, so that a file that fails is followed by others. A file that
// fails must leave nothing behind (no picture, no description) and the
// palette carried to the next file as it was. The picture and palette the reader
// hands over are compared with a plain reading of the same file here; a
// 24-bit picture of 256 colours or fewer must keep every pixel's colour,
// with its colours in the order they first appear.
//
// The first filler byte of the header (offset 70), which the reader never
// looks at, steers the harness: 'S' repeats the image data until the file
// passes 70,000 bytes, so that codes meet the ends of the source's 32 KiB
// buffer, which a read callback refills as a file would.
#include "fuzz_support.h"
#include "gif_encoder.h"
#include "gif_encoder_state.h"
#include "pcx_header.h"
#include "byte_sink.h"
#include "byte_source.h"
#include "pcx_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <string>
#include <vector>


using namespace togif;

namespace {

constexpr std::size_t stretch_to = 70000;

std::uint16_t word(const std::vector<std::uint8_t>& f, std::size_t at)
{
    return static_cast<std::uint16_t>(f[at] | f[at + 1] << 8);
}

std::uint64_t header_pixels(const std::uint8_t* data, std::size_t size)
{
    if (size < pcx_header_size) return 0;
    auto w = [&](std::size_t at) { return std::uint16_t(data[at] | data[at + 1] << 8); };
    const std::uint16_t width = std::uint16_t(w(8) + 1 - w(4));
    const std::uint16_t height = std::uint16_t(w(10) + 1 - w(6));
    return std::uint64_t{width} * height;
}

std::vector<std::uint8_t> file_for(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> file(data, data + size);
    if (size > pcx_header_size && data[70] == 'S')
        while (file.size() < stretch_to) file.insert(file.end(), data + pcx_header_size, data + size);
    return file;
}

// What the writer relies on (it checks none of it itself).
void check_description(const ImageDesc& desc)
{
    if (desc.bits < 1 || desc.bits > 8) fuzz_fail("bits out of 1..8");
    if (desc.pixel_count == 0 || desc.pixel_count != std::uint32_t{desc.width} * desc.height)
        fuzz_fail("pixel_count is not width x height");
    if (desc.screen_width != desc.width || desc.screen_height != desc.height)
        fuzz_fail("screen size differs from the image size");
    if (desc.palette == nullptr || desc.pixels == nullptr || desc.out_name != nullptr)
        fuzz_fail("description incomplete");
    const unsigned limit = 1u << desc.bits;
    for (std::uint32_t i = 0; i < desc.pixel_count; ++i)
        if (desc.pixels[i] >= limit) fuzz_fail("pixel value of 2^bits or more");
}

// The exact reduction of a 24-bit picture of 256 colours or fewer: the
// colours in the order they first appear. Empty when there are more.
std::vector<std::uint32_t> first_appearance(const std::vector<std::uint8_t>& rgb)
{
    std::vector<std::uint32_t> table;
    std::unordered_set<std::uint32_t> seen;
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        const std::uint32_t c = std::uint32_t{rgb[i]} << 16 | std::uint32_t{rgb[i + 1]} << 8 | rgb[i + 2];
        if (seen.count(c) != 0) continue;
        if (table.size() == 256) return {};
        seen.insert(c);
        table.push_back(c);
    }
    return table;
}

void check_rgb_picture(const std::vector<std::uint8_t>& rgb, const ImageDesc& desc)
{
    const std::vector<std::uint32_t> table = first_appearance(rgb);
    if (table.empty()) {
        // Quantized: only the depth is known.
        if (desc.bits != 8) fuzz_fail("a picture of more than 256 colours not of 8 bits");
        return;
    }
    unsigned bits = 1;
    while ((1u << bits) < table.size()) ++bits;
    if (desc.bits != bits) fuzz_fail("24-bit picture: depth not the smallest that holds its colours");
    for (std::size_t i = 0; i < 256; ++i) {
        const std::uint32_t c = i < table.size() ? table[i] : 0;
        const std::uint8_t want[3] = {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c)};
        if (std::memcmp(desc.palette + 3 * i, want, 3) != 0)
            fuzz_fail("24-bit picture: colour table not in order of first appearance, black after");
    }
    for (std::uint32_t i = 0; i < desc.pixel_count; ++i)
        if (std::memcmp(desc.palette + 3 * std::size_t{desc.pixels[i]}, rgb.data() + 3 * std::size_t{i}, 3) != 0)
            fuzz_fail("24-bit picture: a pixel's colour changed");
}

// The palette of a picture of 1 to 8 bits, from the file whose image data
// ends at image_end. A tail counts only behind the image data; a marker
// right after it with less than a palette behind it is a cut tail.
void check_palette(const std::vector<std::uint8_t>& f, std::size_t image_end, const ImageDesc& desc)
{
    const std::size_t size = f.size();
    const std::size_t used = std::size_t{3} << desc.bits;
    if (f[1] >= 5 && size >= 769 && size - 769 >= image_end && f[size - 769] == 12) {
        if (std::memcmp(desc.palette, f.data() + size - 768, used) != 0)
            fuzz_fail("palette differs from the file's palette tail");
        return;
    }
    if (f[1] >= 5 && image_end < size && f[image_end] == 12 && size - image_end < 769)
        fuzz_fail("the reader accepted a cut palette tail");
    std::vector<std::uint8_t> want(f.data() + 16, f.data() + 64);
    bool one_colour = true;
    for (std::size_t i = 3; i < std::min<std::size_t>(used, 48); ++i) one_colour = one_colour && f[16 + i] == f[16 + i % 3];
    if (desc.bits == 1 && one_colour) {
        const std::uint8_t black_white[6] = {0, 0, 0, 255, 255, 255};
        std::copy(black_white, black_white + 6, want.begin());
    } else if (desc.bits <= 4 && one_colour) {
        std::copy(pcx_ega_colour_map, pcx_ega_colour_map + used, want.begin());
    }
    if (std::memcmp(desc.palette, want.data(), 48) != 0) fuzz_fail("palette differs from the header's colour map");
}

// The file read the plain way, one code at a time, compared with what the
// reader made of it.
void check_picture(const std::vector<std::uint8_t>& f, const ImageDesc& desc)
{
    const std::uint16_t width = static_cast<std::uint16_t>(word(f, 8) + 1 - word(f, 4));
    const std::uint16_t height = static_cast<std::uint16_t>(word(f, 10) + 1 - word(f, 6));
    const unsigned bpp = f[3];
    const unsigned planes = f[65];
    const bool rgb_form = bpp == 8 && (planes == 3 || planes == 4);
    const bool packed_form = (bpp == 2 || bpp == 4) && planes == 1;
    const unsigned bits = bpp == 1 ? planes : bpp;
    const std::uint32_t line = word(f, 66);
    if (desc.width != width || desc.height != height || (!rgb_form && desc.bits != bits))
        fuzz_fail("header read wrongly");

    std::size_t at = pcx_header_size;
    std::vector<std::uint8_t> decoded(line);
    // Encoding 0: the lines are stored as they are.
    const bool stored = f[2] == 0;
    // In 24-bit data a run goes on into the next line; elsewhere it is cut.
    std::uint32_t carried = 0;
    std::uint8_t carried_value = 0;
    auto decode_line = [&]() {
        std::uint32_t n = 0;
        if (stored) {
            if (f.size() - at < line) fuzz_fail("the reader accepted image data that runs out");
            std::copy_n(f.begin() + static_cast<std::ptrdiff_t>(at), line, decoded.begin());
            at += line;
            return;
        }
        for (; carried > 0 && n < line; --carried) decoded[n++] = carried_value;
        while (n < line) {
            if (at >= f.size()) fuzz_fail("the reader accepted image data that runs out");
            std::uint8_t b = f[at++];
            std::uint32_t count = 1;
            if (b >= 0xC0) {
                count = b & 0x3F;
                if (at >= f.size()) fuzz_fail("the reader accepted image data that runs out");
                b = f[at++];
            }
            for (; count > 0 && n < line; --count) decoded[n++] = b;
            if (rgb_form) {
                carried = count;
                carried_value = b;
            }
        }
    };
    if (rgb_form) {
        std::vector<std::uint8_t> rgb(std::size_t{3} * width * height);
        for (std::uint32_t y = 0; y < height; ++y)
            for (unsigned c = 0; c < planes; ++c) {
                decode_line();
                if (c < 3)  // an alpha line is read and dropped
                    for (std::uint32_t x = 0; x < width; ++x) rgb[3 * (std::size_t{y} * width + x) + c] = decoded[x];
            }
        check_rgb_picture(rgb, desc);
        return;
    }
    std::vector<std::uint8_t> row(width);
    for (std::uint32_t y = 0; y < height; ++y) {
        if (packed_form) {
            decode_line();
            const unsigned per_byte = 8 / bpp;
            for (std::uint32_t x = 0; x < width; ++x)
                row[x] = static_cast<std::uint8_t>(decoded[x / per_byte] >> (8 - bpp * (1 + x % per_byte)) & ((1u << bpp) - 1));
        } else if (bits > 4) {
            decode_line();
            for (std::uint32_t x = 0; x < width; ++x)
                row[x] = static_cast<std::uint8_t>(decoded[x] & ((1u << bits) - 1));
        } else {
            std::fill(row.begin(), row.end(), 0);
            for (unsigned j = 0; j < bits; ++j) {
                decode_line();
                for (std::uint32_t x = 0; x < width; ++x)
                    if (decoded[x / 8] >> (7 - x % 8) & 1) row[x] = static_cast<std::uint8_t>(row[x] | 1u << j);
            }
        }
        if (std::memcmp(desc.pixels + std::size_t{y} * width, row.data(), width) != 0)
            fuzz_fail("picture differs from the file's image data");
    }
    check_palette(f, at, desc);
}

// The file's bytes through a read and a seek callback, as a file gives
// them: the source's buffer is refilled every 32 KiB, so that codes meet
// its ends.
struct FileLike {
    const std::vector<std::uint8_t>& bytes;
    std::size_t at = 0;

    static std::int64_t read(void* user, std::uint8_t* buffer, std::size_t size)
    {
        auto& f = *static_cast<FileLike*>(user);
        const std::size_t n = std::min(size, f.bytes.size() - f.at);
        std::copy_n(f.bytes.begin() + static_cast<std::ptrdiff_t>(f.at), n, buffer);
        f.at += n;
        return static_cast<std::int64_t>(n);
    }
    static std::int64_t seek_end(void* user, std::int64_t offset)
    {
        auto& f = *static_cast<FileLike*>(user);
        if (offset > 0 || static_cast<std::uint64_t>(-offset) > f.bytes.size()) return -1;
        f.at = f.bytes.size() - static_cast<std::size_t>(-offset);
        return static_cast<std::int64_t>(f.at);
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<FilePiece> pieces = split_files(data, size);
    for (const FilePiece& piece : pieces)
        if (header_pixels(piece.data, piece.size) > fuzz_max_pixels) return -1;
    // A reader and a writer for the run, as the programs keep them for a
    // batch: the palette area carries over from file to file.
    auto reader = std::make_unique<PcxReadContext>();
    auto writer = std::make_unique<GifEncodeContext>();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::vector<std::uint8_t> file = file_for(pieces[i].data, pieces[i].size);
        std::uint8_t palette_before[768];
        std::memcpy(palette_before, reader->palette_area, sizeof palette_before);
        ImageDesc desc{};
        PcxHeader header{};
        FileLike feed{file};
        gifpcx::ByteSource source(gifpcx_reader{FileLike::read, FileLike::seek_end, &feed});
        const std::int16_t result = read_pcx(*reader, source, desc, header);
        if (result != pcx_ok) {
            if (std::memcmp(palette_before, reader->palette_area, sizeof palette_before) != 0)
                fuzz_fail("a failed file changed the palette carried to the next");
            if (reader->picture) fuzz_fail("a failed file kept its picture");
            if (desc.pixels != nullptr) fuzz_fail("a failed file left a description");
            continue;
        }
        check_description(desc);
        check_picture(file, desc);
        auto sink = std::make_unique<gifpcx::ByteSink>();
        if (encode_gif(*writer, desc, *sink) != gif_ok) fuzz_fail("the GIF of a picture read could not be written");
        std::size_t gif_size = 0;
        std::free(sink->take(gif_size));
        if (gif_size == 0) fuzz_fail("an empty GIF");
        reader->picture.reset();
    }
    return 0;
}

#include "pcx_writer.h"

#include "bytes.h"
#include "fatal.h"
#include "file_names.h"
#include "gif_decoder.h"
#include "image.h"
#include "image_store.h"
#include "pcx_header.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace topcx {

namespace {

// Writer state: the output stream (static, so that the process exit of a
// fatal error still closes it) and the plane-line work area, sized per image.
struct PcxWriter {
    ByteStream stream;
    std::vector<std::uint8_t> work_area;
};
PcxWriter pcx_writer;

// Bit j of eight pixels, the first pixel in the most significant bit: after
// the mask, pixel i's bit sits at bit 8i; the multiplier moves it to bit
// 63 - i, and no two partial products meet, so nothing carries.
inline std::uint8_t plane_byte(std::uint64_t eight_pixels, unsigned j)
{
    std::uint64_t bits = (eight_pixels >> j) & 0x0101010101010101ULL;
    return static_cast<std::uint8_t>((bits * 0x8040201008040201ULL) >> 56);
}

// Plane lines of one row: plane j at work + j * bytes_per_line.
void build_plane_lines(const std::uint8_t* row, std::uint32_t width, std::uint32_t planes,
                       std::uint32_t bytes_per_line, std::uint8_t* work)
{
    std::uint32_t whole = width / 8;
    for (std::uint32_t b = 0; b < whole; ++b) {
        std::uint64_t pixels = load_le64(row + 8 * b);
        for (std::uint32_t j = 0; j < planes; ++j) work[j * bytes_per_line + b] = plane_byte(pixels, j);
    }
    if (whole < bytes_per_line) {
        std::uint8_t tail[8] = {};
        std::memcpy(tail, row + 8 * whole, width - 8 * whole);
        std::uint64_t pixels = load_le64(tail);
        for (std::uint32_t j = 0; j < planes; ++j) work[j * bytes_per_line + whole] = plane_byte(pixels, j);
    }
}

void write_failed()
{
    fatal_error("Can't write file");
}

} // namespace

std::uint32_t encode_pcx_line(const std::uint8_t* line, ByteStream& stream, std::uint16_t length)
{
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    std::uint32_t written = 0;
    std::uint32_t p = 0;
    const std::uint32_t end = length;
    // k: equal neighbour pairs from `at` on, at most 63; bytes outside the
    // line are never read. Eight pairs are compared at a time where the line
    // holds them.
    auto measure_run = [line, end](std::uint32_t at) __attribute__((always_inline)) {
        const std::uint32_t limit = std::min<std::uint32_t>(63, end - 1 - at);
        const std::uint8_t value = line[at];
        const std::uint64_t spread = value * ones;
        std::uint32_t k = 0;
        while (k < limit) {
            if (at + k + 9 > end) {
                while (k < limit && line[at + k + 1] == value) ++k;
                break;
            }
            const std::uint64_t differ = load_le64(line + at + k + 1) ^ spread;
            if (differ != 0) {
                k += static_cast<std::uint32_t>(std::countr_zero(differ)) / 8;
                break;
            }
            k += 8;
        }
        return std::min(k, limit);
    };
    while (p < end) {
        // Every step writes at most two bytes per byte of the line.
        std::size_t room = std::min<std::size_t>(2 * std::size_t{end - p}, ByteStream::buffer_size);
        std::uint8_t* const out = stream.reserve_write(room);
        std::uint8_t* o = out;
        std::uint8_t* const o_end = out + room;
        while (p < end && o + 2 <= o_end) {
            if (p + 9 <= end && o + 16 <= o_end) {
                // The bytes before the first one that equals its right
                // neighbour are single bytes, each with 0xC1 ahead of it when
                // it is 0xC0 or above.
                const std::uint64_t eight = load_le64(line + p);
                const std::uint64_t differ = eight ^ load_le64(line + p + 1);
                // Bit 7 of the lowest byte of differ that is 0 (bits above it
                // may be wrong, the lowest is exact).
                const std::uint64_t equal = (differ - ones) & ~differ & highs;
                if (equal == 0) {
                    for (std::uint32_t i = 0; i < 8; ++i) {
                        const auto value = static_cast<std::uint8_t>(eight >> (8 * i));
                        *o = 0xC1;
                        o += value >= 0xC0;
                        *o++ = value;
                    }
                    p += 8;
                    continue;
                }
                const std::uint32_t singles = static_cast<std::uint32_t>(std::countr_zero(equal)) / 8;
                // The singles before the pair, without a loop of their number:
                // all eight are stored, but the output moves on only over the
                // singles; the rest is overwritten by what follows.
                for (std::uint32_t i = 0; i < 8; ++i) {
                    const auto value = static_cast<std::uint8_t>(eight >> (8 * i));
                    const std::uint32_t keep = i < singles;
                    *o = 0xC1;
                    o += keep & (value >= 0xC0);
                    *o = value;
                    o += keep;
                }
                p += singles;
                // A run of at least one pair starts at p.
                const std::uint32_t k = measure_run(p);
                *o++ = static_cast<std::uint8_t>(0xC0 + k);
                *o++ = line[p];
                p += k;
                continue;
            }
            const std::uint8_t value = line[p];
            const std::uint32_t k = p + 1 < end ? measure_run(p) : 0;
            if (k > 0) {
                *o++ = static_cast<std::uint8_t>(0xC0 + k);
                *o++ = value;
                p += k;
            } else {
                if (value >= 0xC0) *o++ = 0xC1;
                *o++ = value;
                ++p;
            }
        }
        auto n = static_cast<std::size_t>(o - out);
        stream.commit_write(n);
        written += static_cast<std::uint32_t>(n);
    }
    return stream.error() ? 0 : written;
}

void write_pcx()
{
    const std::uint32_t width = gif_decoder.image_width;
    const std::uint32_t height = gif_decoder.image_height;
    const auto bits = static_cast<std::uint32_t>(image_store.colour_bits);
    const bool planar = bits <= 4;
    const std::uint32_t plane_bytes = (width + 7) / 8;
    const std::uint32_t colours = 1u << bits;

    PcxHeader header{};
    header.manufacturer = pcx_manufacturer;
    header.version = pcx_version;
    header.encoding = pcx_encoding_rle;
    header.bits_per_pixel = planar ? 1 : 8;
    header.x_max = static_cast<std::uint16_t>(width - 1);
    header.y_max = static_cast<std::uint16_t>(height - 1);
    if (planar)
        std::memcpy(header.colour_map.data(), image_store.current_palette, 3 * colours);
    else
        std::memcpy(header.colour_map.data(), pcx_ega_colour_map, sizeof pcx_ega_colour_map);
    header.planes = static_cast<std::uint8_t>(planar ? bits : 1);
    header.bytes_per_line = static_cast<std::uint16_t>(planar ? plane_bytes : width);
    header.palette_info = 1;
    std::uint8_t raw_header[pcx_header_size];
    pcx_header_pack(header, raw_header);

    console_print("Writing %s\n", output_name.c_str());
    console_print("Image size: %u x %u, %u colours\nWait...\n", width, height, colours);

    ByteStream& stream = pcx_writer.stream;
    if (!stream.create(output_name.c_str())) fatal_error("Can't create destination file.");
    stream.write_block(raw_header, sizeof raw_header);

    const std::uint8_t* picture = image_store.picture.get();
    if (planar) {
        pcx_writer.work_area.assign(std::size_t{plane_bytes} * bits, 0);
        std::uint8_t* work = pcx_writer.work_area.data();
        for (std::uint32_t r = 0; r < height; ++r) {
            build_plane_lines(byte_address(picture, r * width), width, bits, plane_bytes, work);
            for (std::uint32_t j = 0; j < bits; ++j)
                if (encode_pcx_line(work + j * plane_bytes, stream, static_cast<std::uint16_t>(plane_bytes)) == 0)
                    write_failed();
        }
    } else {
        for (std::uint32_t r = 0; r < height; ++r)
            if (encode_pcx_line(byte_address(picture, r * width), stream, static_cast<std::uint16_t>(width)) == 0)
                write_failed();

        stream.write_byte(pcx_palette_marker);
        for (std::uint32_t copy = 0; copy < (256u >> bits); ++copy)
            stream.write_block(image_store.current_palette, 3 * colours);
        if (stream.error()) write_failed();
    }
    if (!stream.close()) write_failed();

    image_store.picture.reset();
    image_store.plane_buffer.reset();
}

} // namespace topcx

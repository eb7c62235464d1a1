// PCX writer: a picture of colour indices as the PCX file topcx writes
// (version 5, run-length encoding 1).
#include "pcx_writer_core.h"

#include "byte_sink.h"
#include "little_endian.h"
#include "pcx_header.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace gifpcx {

namespace {

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

// Bit j of eight pixels, the first pixel in the most significant bit: after
// the mask, pixel i's bit sits at bit 8i; the multiplier moves it to bit
// 63 - i, and no two partial products meet, so nothing carries.
inline std::uint8_t plane_byte(std::uint64_t eight_pixels, unsigned j)
{
    std::uint64_t bits = (eight_pixels >> j) & ones;
    return static_cast<std::uint8_t>((bits * 0x8040201008040201ULL) >> 56);
}

// Plane lines of one row: plane j at lines + j * bytes_per_line. The plane
// count is a template argument so that the planes of a group are unrolled.
template <unsigned planes>
void build_plane_lines(const std::uint8_t* row, std::uint32_t width, std::uint32_t bytes_per_line,
                       std::uint8_t* lines)
{
    auto put_group = [&](std::uint32_t b, std::uint64_t pixels) {
        for (unsigned j = 0; j < planes; ++j) lines[j * bytes_per_line + b] = plane_byte(pixels, j);
    };
    const std::uint32_t whole = width / 8;
    for (std::uint32_t b = 0; b < whole; ++b) put_group(b, load_le64(row + std::size_t{8} * b));
    if (whole < bytes_per_line) {
        std::uint8_t tail[8] = {};
        std::memcpy(tail, row + std::size_t{8} * whole, width - 8 * whole);
        put_group(whole, load_le64(tail));
    }
}

void build_plane_lines(const std::uint8_t* row, std::uint32_t width, std::uint32_t planes,
                       std::uint32_t bytes_per_line, std::uint8_t* lines)
{
    switch (planes) {
    case 1: build_plane_lines<1>(row, width, bytes_per_line, lines); break;
    case 2: build_plane_lines<2>(row, width, bytes_per_line, lines); break;
    case 3: build_plane_lines<3>(row, width, bytes_per_line, lines); break;
    default: build_plane_lines<4>(row, width, bytes_per_line, lines); break;
    }
}

// The run-length coder's output cursor. A step writes at most two bytes per
// byte of the line it covers, and the group steps store up to sixteen bytes
// ahead of what they keep.
struct LineCoder {
    const std::uint8_t* const line;
    const std::uint32_t end;  // the line's length
    std::uint8_t* o;          // next output byte

    // A byte standing for itself, with a run of one ahead of it when it would
    // read as a count byte.
    [[gnu::always_inline]] inline void put_single(std::uint8_t value)
    {
        if (value >= pcx_run_flag) *o++ = pcx_run_flag + 1;
        *o++ = value;
    }

    // Bit 7 set in each byte of eight that is 0xC0 or above (both top bits set).
    static std::uint64_t count_like(std::uint64_t eight) { return eight & (eight << 1) & highs; }

    // Eight single bytes: one store when none needs a 0xC1; otherwise,
    // without a branch per byte, the 0xC1 is always stored and kept only
    // ahead of a byte that needs it.
    [[gnu::always_inline]] inline void put_eight_singles(std::uint64_t eight)
    {
        if (count_like(eight) == 0) {
            store_le64(o, eight);
            o += 8;
            return;
        }
        for (std::uint32_t i = 0; i < 8; ++i) {
            const auto value = static_cast<std::uint8_t>(eight >> (8 * i));
            *o = pcx_run_flag + 1;
            o += value >= pcx_run_flag;
            *o++ = value;
        }
    }

    // The first `count` (< 8) bytes of eight as singles, without a loop of
    // their number: all eight are stored, but the output moves on only over
    // the first `count`; the rest is overwritten by what follows.
    [[gnu::always_inline]] inline void put_first_singles(std::uint64_t eight, std::uint32_t count)
    {
        if ((count_like(eight) & ((std::uint64_t{1} << (8 * count)) - 1)) == 0) {
            store_le64(o, eight);
            o += count;
            return;
        }
        for (std::uint32_t i = 0; i < 8; ++i) {
            const auto value = static_cast<std::uint8_t>(eight >> (8 * i));
            const std::uint32_t keep = i < count;
            *o = pcx_run_flag + 1;
            o += keep & (value >= pcx_run_flag);
            *o = value;
            o += keep;
        }
    }

    // 0xC0 + k, then the byte: the byte and k more copies of it follow in
    // the line, and the coder moves on by k only. Intended: the code covers
    // one byte fewer than the stretch it measured (the last copy is coded
    // again), as the program has always written its files; the outputs are
    // byte for byte those files, and readers see the same pixels.
    [[gnu::always_inline]] inline void put_run(std::uint8_t value, std::uint32_t k)
    {
        *o++ = static_cast<std::uint8_t>(pcx_run_flag + k);
        *o++ = value;
    }

    // Equal neighbour pairs from `at` on, at most 63; bytes outside the line
    // are never read. Eight pairs are compared at a time where the line holds
    // them.
    [[gnu::always_inline]] inline std::uint32_t measure_run(std::uint32_t at) const
    {
        const std::uint32_t limit = std::min<std::uint32_t>(pcx_max_run, end - 1 - at);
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
    }

    // Codes eight bytes from p on, where nine are in the line: the singles
    // before the first byte that equals its right neighbour, then that run.
    // Returns how far p moves.
    [[gnu::always_inline]] inline std::uint32_t code_group(std::uint32_t p)
    {
        const std::uint64_t eight = load_le64(line + p);
        // Byte i is 0 where byte p + i equals byte p + i + 1.
        const std::uint64_t differ = eight ^ load_le64(line + p + 1);
        // Bit 7 of the lowest zero byte of differ (bits above it may be
        // wrong, the lowest is exact).
        const std::uint64_t equal = (differ - ones) & ~differ & highs;
        if (equal == 0) {
            put_eight_singles(eight);
            return 8;
        }
        const std::uint32_t singles = static_cast<std::uint32_t>(std::countr_zero(equal)) / 8;
        put_first_singles(eight, singles);
        // A run starts at p + singles. When it ends inside these eight
        // pairs, differ already says where; only a longer one is measured.
        const std::uint64_t beyond = differ >> (8 * singles);
        const std::uint32_t k = beyond != 0 ? static_cast<std::uint32_t>(std::countr_zero(beyond)) / 8
                                            : measure_run(p + singles);
        put_run(static_cast<std::uint8_t>(eight >> (8 * singles)), k);
        return singles + k;
    }

    // One byte at p the plain way, near the end of the line.
    [[gnu::always_inline]] inline std::uint32_t code_byte(std::uint32_t p)
    {
        const std::uint8_t value = line[p];
        const std::uint32_t k = p + 1 < end ? measure_run(p) : 0;
        if (k == 0) {
            put_single(value);
            return 1;
        }
        put_run(value, k);
        return k;
    }
};

} // namespace

std::uint32_t encode_pcx_line(const std::uint8_t* line, ByteSink& stream, std::uint16_t length)
{
    std::uint32_t written = 0;
    std::uint32_t p = 0;
    LineCoder coder{line, length, nullptr};
    while (p < coder.end) {
        const std::size_t room = std::min<std::size_t>(2 * std::size_t{coder.end - p}, ByteSink::buffer_size);
        std::uint8_t* const out = stream.reserve_write(room);
        std::uint8_t* const out_end = out + room;
        coder.o = out;
        while (p < coder.end && coder.o + 2 <= out_end) {
            if (p + 9 <= coder.end && coder.o + 16 <= out_end)
                p += coder.code_group(p);
            else
                p += coder.code_byte(p);
        }
        const auto n = static_cast<std::size_t>(coder.o - out);
        stream.commit_write(n);
        written += static_cast<std::uint32_t>(n);
    }
    return stream.error() ? 0 : written;
}

namespace {

bool is_planar(const PcxPicture& p)
{
    return p.bits <= 4 && !p.eight_bit;
}

PcxHeader header_for(const PcxPicture& p)
{
    const std::uint32_t width = p.width;
    const std::uint32_t height = p.height;
    const std::uint32_t bits = p.bits;
    const bool planar = is_planar(p);
    PcxHeader header{};
    header.manufacturer = pcx_manufacturer;
    header.version = pcx_version;
    header.encoding = pcx_encoding_rle;
    header.bits_per_pixel = planar ? 1 : 8;
    header.x_max = static_cast<std::uint16_t>(width - 1);
    header.y_max = static_cast<std::uint16_t>(height - 1);
    if (planar)
        std::memcpy(header.colour_map.data(), p.palette, 3u << bits);
    else
        std::memcpy(header.colour_map.data(), pcx_ega_colour_map, sizeof pcx_ega_colour_map);
    header.planes = static_cast<std::uint8_t>(planar ? bits : 1);
    header.bytes_per_line = static_cast<std::uint16_t>(planar ? (width + 7) / 8 : width);
    header.palette_info = 1;
    return header;
}

// A row of zeros, read-only data of the program.
constexpr std::uint8_t zero_row[pcx_zero_row_width] = {};

// Row r of the picture; a row that nothing filled is read from the shared row
// of zeros instead, so that the picture's untouched pages stay untouched.
const std::uint8_t* row_of(const PcxPicture& p, std::uint32_t r)
{
    if (p.filled_rows != nullptr && p.filled_rows[r] == 0 && p.width <= pcx_zero_row_width) return zero_row;
    return p.pixels + std::size_t{r} * p.width;
}

bool write_planar_rows(const PcxPicture& p, ByteSink& sink, std::uint8_t* lines)
{
    const std::uint32_t plane_bytes = (p.width + 7) / 8;
    for (std::uint32_t r = 0; r < p.height; ++r) {
        build_plane_lines(row_of(p, r), p.width, p.bits, plane_bytes, lines);
        for (std::uint32_t j = 0; j < p.bits; ++j)
            if (encode_pcx_line(lines + std::size_t{j} * plane_bytes, sink, static_cast<std::uint16_t>(plane_bytes)) == 0)
                return false;
    }
    return true;
}

bool write_byte_rows(const PcxPicture& p, ByteSink& sink)
{
    for (std::uint32_t r = 0; r < p.height; ++r)
        if (encode_pcx_line(row_of(p, r), sink, static_cast<std::uint16_t>(p.width)) == 0) return false;
    return true;
}

// The marker, then the palette repeated to 256 entries; on request the
// palette once and black after it.
bool write_palette_tail(const PcxPicture& p, ByteSink& sink)
{
    sink.write_byte(pcx_palette_marker);
    const std::size_t size = std::size_t{3} << p.bits;
    if (p.eight_bit) {
        static constexpr std::uint8_t black[768] = {};
        sink.write_block(p.palette, size);
        sink.write_block(black, sizeof black - size);
    } else {
        for (std::uint32_t copy = 0; copy < (256u >> p.bits); ++copy) sink.write_block(p.palette, size);
    }
    return !sink.error();
}

} // namespace

bool write_pcx(const PcxPicture& picture, ByteSink& sink, std::uint8_t* plane_lines)
{
    std::uint8_t raw_header[pcx_header_size];
    pcx_header_pack(header_for(picture), raw_header);
    sink.write_block(raw_header, sizeof raw_header);
    const bool rows = is_planar(picture) ? write_planar_rows(picture, sink, plane_lines)
                                         : write_byte_rows(picture, sink) && write_palette_tail(picture, sink);
    return rows && sink.flush();
}

} // namespace gifpcx

#include "pcx_reader.h"

#include "little_endian.h"
#include "quantizer.h"

#include "byte_source.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace togif {

namespace {

using gifpcx::ByteSource;

// How the rows of a file are laid out, from bits_per_pixel and planes.
enum class PcxForm {
    planes,  // 1 to 4 one-bit plane lines per row, combined into colour indices
    packed,  // 2 or 4 bits per pixel in one line, 4 or 2 pixels a byte
    bytes,   // one byte per pixel in one line (5 to 8 bits)
    rgb,     // 8 bits x 3 planes: a red, a green and a blue line of bytes;
             // x 4 planes: an alpha line follows, read and ignored
    none,    // 8 bits x 2 or more than 4 planes: no encoder writes these
};

PcxForm form_of(const PcxHeader& header, std::uint16_t bits)
{
    if (header.bits_per_pixel == 8 && (header.planes == 3 || header.planes == 4)) return PcxForm::rgb;
    if (header.bits_per_pixel == 8 && (header.planes == 2 || header.planes > 4)) return PcxForm::none;
    if ((header.bits_per_pixel == 2 || header.bits_per_pixel == 4) && header.planes == 1)
        return PcxForm::packed;
    return bits > 4 ? PcxForm::bytes : PcxForm::planes;
}

// spread[b] holds, in memory order, the eight pixels of plane byte b as 0 or
// 1, the leftmost pixel (the byte's most significant bit) first. Shifted left
// by j it gives each pixel's bit j, so a plane is combined eight pixels at a
// time.
constexpr std::array<std::uint64_t, 256> make_spread()
{
    std::array<std::uint64_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        std::uint64_t v = 0;
        for (unsigned k = 0; k < 8; ++k) {
            const std::uint64_t bit = (b >> (7 - k)) & 1u;
            const unsigned byte = std::endian::native == std::endian::little ? k : 7 - k;
            v |= bit << (8 * byte);
        }
        table[b] = v;
    }
    return table;
}
constexpr std::array<std::uint64_t, 256> spread = make_spread();

struct RunCarry;
bool decode_line(std::uint8_t* destination, ByteSource& stream, std::uint16_t length, RunCarry* carry);

// One plane line of `length` bytes. Files of encoding 0 hold their lines as
// they are, with no run-length codes; every other encoding is run-length
// coded. false when the file ends within the line.
bool read_line(std::uint8_t* destination, ByteSource& stream, std::uint16_t length, bool stored)
{
    if (stored) return stream.read_block(destination, length) == length;
    return decode_line(destination, stream, length, nullptr);
}

bool is_stored(const PcxHeader& header)
{
    return header.encoding == pcx_encoding_stored;
}

// The header checks that come before anything is allocated: the palette area
// holds 256 entries and the writer takes 1 to 8 bits; a line must hold every
// pixel of the row (a bit per plane pixel, bits_per_pixel bits per packed
// pixel, a byte per pixel and colour otherwise).
bool header_fits(const PcxHeader& header, const ImageDesc& desc, PcxForm form)
{
    const std::uint32_t line = header.bytes_per_line;
    bool bad = desc.bits == 0 || desc.bits > 8 || line == 0;
    switch (form) {
    case PcxForm::planes: bad = bad || desc.width > 8 * line; break;
    case PcxForm::packed: bad = bad || desc.width > 8 * line / header.bits_per_pixel; break;
    case PcxForm::bytes:
    case PcxForm::rgb: bad = bad || line < desc.width; break;
    case PcxForm::none: bad = true; break;
    }
    return !bad;
}

// Combines `planes` plane lines (each `line` bytes, plane 0 first) into the
// colour indices of one row of `width` pixels.
template <unsigned planes>
void combine_planes(std::uint8_t* row, const std::uint8_t* lines, std::size_t line, std::size_t width)
{
    auto group = [&](std::size_t i) {
        std::uint64_t v = spread[lines[i]];
        if constexpr (planes > 1) v |= spread[lines[line + i]] << 1;
        if constexpr (planes > 2) v |= spread[lines[2 * line + i]] << 2;
        if constexpr (planes > 3) v |= spread[lines[3 * line + i]] << 3;
        return v;
    };
    const std::size_t full = width / 8;
    for (std::size_t i = 0; i < full; ++i) {
        const std::uint64_t v = group(i);
        std::memcpy(row + 8 * i, &v, 8);
    }
    if (const std::size_t rest = width % 8; rest != 0) {
        const std::uint64_t v = group(full);
        std::memcpy(row + 8 * full, &v, rest);
    }
}

std::int16_t read_plane_rows(PcxReadContext& r, ByteSource& stream, const PcxHeader& header, const ImageDesc& desc)
{
    const std::uint16_t line = header.bytes_per_line;
    const unsigned planes = desc.bits;
    const bool stored = is_stored(header);
    std::vector<std::uint8_t> lines(std::size_t{line} * planes);
    for (std::uint32_t y = 0; y < desc.height; ++y) {
        for (unsigned j = 0; j < planes; ++j)
            if (!read_line(lines.data() + std::size_t{j} * line, stream, line, stored)) return pcx_cant_read_image;
        std::uint8_t* row = r.picture.get() + std::size_t{y} * desc.width;
        switch (planes) {
        case 1: combine_planes<1>(row, lines.data(), line, desc.width); break;
        case 2: combine_planes<2>(row, lines.data(), line, desc.width); break;
        case 3: combine_planes<3>(row, lines.data(), line, desc.width); break;
        default: combine_planes<4>(row, lines.data(), line, desc.width); break;
        }
    }
    return pcx_ok;
}

std::int16_t read_byte_rows(PcxReadContext& r, ByteSource& stream, const PcxHeader& header, const ImageDesc& desc)
{
    const std::uint16_t line = header.bytes_per_line;
    // Lines longer than the row go through a buffer, so the extra bytes are
    // dropped without reaching past the picture's end.
    std::vector<std::uint8_t> spare(line > desc.width ? line : 0);
    // Values must stay below 2^bits, the encoder's table has no other roots.
    const std::uint8_t mask = static_cast<std::uint8_t>((1u << desc.bits) - 1);
    const bool stored = is_stored(header);
    for (std::uint32_t y = 0; y < desc.height; ++y) {
        std::uint8_t* row = r.picture.get() + std::size_t{y} * desc.width;
        std::uint8_t* target = spare.empty() ? row : spare.data();
        if (!read_line(target, stream, line, stored)) return pcx_cant_read_image;
        if (!spare.empty()) std::memcpy(row, spare.data(), desc.width);
        if (desc.bits < 8)
            for (std::uint32_t x = 0; x < desc.width; ++x) row[x] &= mask;
    }
    return pcx_ok;
}

// Packed pixels: the first pixel of each byte in its high bits.
std::int16_t read_packed_rows(PcxReadContext& r, ByteSource& stream, const PcxHeader& header, const ImageDesc& desc)
{
    const std::uint16_t line = header.bytes_per_line;
    const unsigned bpp = header.bits_per_pixel;
    const unsigned per_byte = 8 / bpp;
    const unsigned mask = (1u << bpp) - 1;
    const bool stored = is_stored(header);
    std::vector<std::uint8_t> packed(line);
    for (std::uint32_t y = 0; y < desc.height; ++y) {
        if (!read_line(packed.data(), stream, line, stored)) return pcx_cant_read_image;
        std::uint8_t* row = r.picture.get() + std::size_t{y} * desc.width;
        for (std::uint32_t x = 0; x < desc.width; ++x) {
            const unsigned shift = 8 - bpp * (1 + x % per_byte);
            row[x] = static_cast<std::uint8_t>(packed[x / per_byte] >> shift & mask);
        }
    }
    return pcx_ok;
}

// What is left of a run that reached past the end of a line.
struct RunCarry {
    std::uint32_t count = 0;
    std::uint8_t value = 0;
};

// A line of run-length codes, the fast way: whole words of literals at once.
// A run that reaches past the end of the line is cut short, or with carry,
// what is left of it goes there. false when the file ends within the line.
bool decode_line(std::uint8_t* destination, ByteSource& stream, std::uint16_t length, RunCarry* carry)
{
    std::uint8_t* out = destination;
    std::uint8_t* const out_end = destination + length;
    while (out < out_end) {
        std::size_t available;
        const std::uint8_t* const in = stream.peek_read(available);
        if (available == 0) return false;
        const std::uint8_t* const in_end = in + available;
        const std::uint8_t* p = in;
        // While the line has room for eight literals and a whole run, and
        // the buffered bytes hold eight codes and the value after them: take
        // eight bytes at once; those before the first count byte are
        // literals, stored together (the bytes stored beyond them are
        // overwritten by what follows). Then the run, if there is one: 16
        // bytes of its value are stored whatever its count, and only runs
        // longer than that need more.
        while (out_end - out >= 72 && in_end - p >= 9) {
            const std::uint64_t eight = load_le64(p);
            // Bit 7 of each byte whose two top bits are both set.
            const std::uint64_t counts = eight & (eight << 1) & 0x8080808080808080ull;
            store_le64(out, eight);
            if (counts == 0) {
                out += 8;
                p += 8;
                continue;
            }
            const std::size_t literals = static_cast<std::size_t>(std::countr_zero(counts)) / 8;
            out += literals;
            p += literals;
            const std::size_t count = p[0] & pcx_run_count_mask;
            const std::uint64_t fill = p[1] * 0x0101010101010101ull;
            std::memcpy(out, &fill, 8);
            std::memcpy(out + 8, &fill, 8);
            if (count > 16) std::memset(out + 16, p[1], count - 16);
            out += count;
            p += 2;
        }
        // The end of the line, or the end of the buffered bytes.
        while (out < out_end && p < in_end) {
            const std::uint8_t b = *p;
            if (b < pcx_run_flag) {
                *out++ = b;
                ++p;
                continue;
            }
            if (in_end - p < 2) break;
            const std::size_t run = b & pcx_run_count_mask;
            const std::size_t count = std::min<std::size_t>(run, out_end - out);
            std::memset(out, p[1], count);
            out += count;
            if (carry != nullptr) *carry = RunCarry{static_cast<std::uint32_t>(run - count), p[1]};
            p += 2;
        }
        stream.consume_read(static_cast<std::size_t>(p - in));
        if (out < out_end && p < in_end) {
            // A count byte is the last byte buffered: its value byte comes
            // with the next refill.
            const std::size_t run = *p & pcx_run_count_mask;
            stream.consume_read(1);
            const int value = stream.read_byte();
            if (value == ByteSource::end_of_file) return false;
            const std::size_t count = std::min<std::size_t>(run, out_end - out);
            std::memset(out, value, count);
            out += count;
            if (carry != nullptr) *carry = RunCarry{static_cast<std::uint32_t>(run - count), static_cast<std::uint8_t>(value)};
        }
    }
    return true;
}

// A line of 24-bit data. Unlike the older forms, a run that reaches past the
// end of a colour line goes on into the next line: encoders of these files
// code a row's three lines as one, and the readers in use take them that way.
// false when the file ends within the line.
bool decode_carried_line(std::uint8_t* destination, ByteSource& stream, std::uint16_t length, RunCarry& carry)
{
    const std::uint32_t done = std::min<std::uint32_t>(carry.count, length);
    std::memset(destination, carry.value, done);
    carry.count -= done;
    return decode_line(destination + done, stream, static_cast<std::uint16_t>(length - done), &carry);
}

// 24-bit pictures: the three colour lines of each row (and the alpha line
// of RGBA files, which is read and dropped) are interleaved into RGB
// triples, and the whole picture is then reduced, in place, to colour
// indices and a table of at most 256 colours, which fills the whole palette
// area. The block then shrinks to the picture's one byte per pixel, so the
// peak is 3 bytes per pixel and the writer runs beside 1.
std::int16_t read_rgb_rows(PcxReadContext& r, ByteSource& stream, const PcxHeader& header, ImageDesc& desc)
{
    const std::uint16_t line = header.bytes_per_line;
    const std::uint32_t width = desc.width;
    // 3 bytes for each pixel must be a size; where size_t has 32 bits
    // (WebAssembly) the largest pictures cannot be held.
    if constexpr (SIZE_MAX / 3 < UINT32_MAX) {
        if (desc.pixel_count > SIZE_MAX / 3) return pcx_no_memory;
    }
    // The picture block reserved for the other forms is untouched: give it back.
    r.picture.reset();
    gifpcx::Block rgb = gifpcx::alloc_zeroed(r.allocator, std::size_t{3} * desc.pixel_count);
    if (!rgb) return pcx_no_memory;
    const unsigned planes = header.planes;
    std::vector<std::uint8_t> lines(std::size_t{planes} * line);
    const std::uint8_t* const red = lines.data();
    const std::uint8_t* const green = red + line;
    const std::uint8_t* const blue = green + line;
    const bool stored = is_stored(header);
    RunCarry carry;
    for (std::uint32_t y = 0; y < desc.height; ++y) {
        for (unsigned c = 0; c < planes; ++c) {
            std::uint8_t* const target = lines.data() + std::size_t{c} * line;
            const bool whole = stored ? stream.read_block(target, line) == line
                                      : decode_carried_line(target, stream, line, carry);
            if (!whole) return pcx_cant_read_image;
        }
        std::uint8_t* out = rgb.get() + std::size_t{3} * y * width;
        for (std::uint32_t x = 0; x < width; ++x) {
            out[std::size_t{3} * x] = red[x];
            out[3 * x + 1] = green[x];
            out[3 * x + 2] = blue[x];
        }
    }
    if (r.keep_rgb) {
        r.picture = std::move(rgb);
        desc.pixels = r.picture.get();
        desc.bits = 24;
        return pcx_ok;
    }
    const std::uint16_t colours =
        reduce_colours(rgb.get(), width, desc.height, rgb.get(), r.palette_area);
    // Shrinking a block keeps its bytes; should it fail, the whole block stays.
    if (auto* smaller = static_cast<std::uint8_t*>(std::realloc(rgb.get(), desc.pixel_count))) {
        static_cast<void>(rgb.release());
        rgb.reset(smaller);
    }
    r.picture = std::move(rgb);
    desc.pixels = r.picture.get();
    // The smallest depth whose table holds them all; a GIF has at least 1 bit.
    const auto depth = static_cast<std::uint16_t>(std::bit_width(static_cast<unsigned>(colours - 1)));
    desc.bits = std::max<std::uint16_t>(depth, 1);
    return pcx_ok;
}

bool all_one_colour(const std::uint8_t* colours, std::size_t count)
{
    for (std::size_t i = 1; i < count; ++i)
        if (std::memcmp(colours, colours + 3 * i, 3) != 0) return false;
    return true;
}

// The end of a file, seen from the end of its image data: the byte there,
// the file's size, and the 769 bytes at its end. A source that cannot seek
// is read to its end instead, keeping only what is needed.
struct FileEnd {
    int after = ByteSource::end_of_file;  // the byte right after the image data
    std::uint64_t image_end = 0;
    std::uint64_t size = 0;
    std::uint8_t tail[pcx_palette_tail_size];  // valid when size - image_end >= 769
};

bool look_at_end(ByteSource& stream, FileEnd& end)
{
    end.image_end = stream.position();
    constexpr auto tail = static_cast<std::size_t>(pcx_palette_tail_size);
    if (stream.can_seek()) {
        end.after = stream.read_byte();
        if (stream.error() || !stream.seek_end(0)) return false;
        end.size = stream.position();
        if (end.size >= tail && end.size - tail >= end.image_end) {
            if (!stream.seek_end(-pcx_palette_tail_size)) return false;
            if (stream.read_block(end.tail, tail) < tail) return false;
        }
        return true;
    }
    // The last 769 bytes read so far, kept as a sliding window.
    std::uint8_t window[2 * tail];
    std::size_t kept = 0;
    std::uint64_t count = 0;
    for (;;) {
        std::size_t available;
        const std::uint8_t* bytes = stream.peek_read(available);
        if (available == 0) break;
        if (count == 0) end.after = bytes[0];
        count += available;
        while (available > 0) {
            if (kept == sizeof window) {
                std::memmove(window, window + tail, tail);
                kept = tail;
            }
            const std::size_t take = std::min(available, sizeof window - kept);
            std::memcpy(window + kept, bytes, take);
            kept += take;
            bytes += take;
            available -= take;
            stream.consume_read(take);
        }
    }
    if (stream.error()) return false;
    end.size = end.image_end + count;
    if (kept >= tail) std::memcpy(end.tail, window + kept - tail, tail);
    return true;
}

// The palette of pictures of 1 to 8 bits: the 769-byte tail of a version 5
// file, else the header's colour map. Header colours of a 1- to 4-bit
// picture that are all one colour would make it one solid colour (Pillow
// writes 1-bit files with all of them zero): such a picture gets black and
// white, or the first 2^bits EGA colours. The stream stands right after the
// image data.
std::int16_t choose_palette(PcxReadContext& r, ByteSource& stream, const PcxHeader& header, std::uint16_t bits)
{
    std::uint8_t* const area = r.palette_area;
    if (header.version >= pcx_version) {
        // The tail counts only where it lies wholly behind the image data: a
        // 12 among the pixels is a pixel. A marker right after the image data
        // with less than a palette behind it is a tail that was cut: its
        // colours are lost, and the header's would be wrong.
        FileEnd end;
        if (!look_at_end(stream, end)) return pcx_cant_read_palette;
        constexpr auto tail = static_cast<std::uint64_t>(pcx_palette_tail_size);
        if (end.size >= tail && end.size - tail >= end.image_end) {
            if (end.tail[0] == pcx_palette_marker) {
                std::memcpy(area, end.tail + 1, std::size_t{3} << bits);
                return pcx_ok;
            }
        } else if (end.after == pcx_palette_marker) {
            return pcx_cant_read_palette;
        }
    }
    std::memcpy(area, header.colour_map.data(), header.colour_map.size());
    if (bits > 4 || !all_one_colour(area, std::size_t{1} << bits)) return pcx_ok;
    if (bits == 1) {
        constexpr std::uint8_t black_white[6] = {0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF};
        std::memcpy(area, black_white, sizeof black_white);
    } else {
        std::memcpy(area, pcx_ega_colour_map, std::size_t{3} << bits);
    }
    return pcx_ok;
}

std::int16_t read_picture(PcxReadContext& r, ByteSource& stream, ImageDesc& desc, PcxHeader& header)
{
    desc = ImageDesc{};
    header = PcxHeader{};
    std::uint8_t raw[pcx_header_size];
    if (stream.read_block(raw, pcx_header_size) < pcx_header_size) return pcx_corrupted;
    pcx_header_unpack(raw, header);

    desc.width = static_cast<std::uint16_t>(header.x_max + 1 - header.x_min);
    desc.height = static_cast<std::uint16_t>(header.y_max + 1 - header.y_min);
    desc.screen_width = desc.width;
    desc.screen_height = desc.height;
    desc.bits = header.bits_per_pixel == 1 ? header.planes : header.bits_per_pixel;
    const PcxForm form = form_of(header, desc.bits);
    if (!header_fits(header, desc, form)) return pcx_corrupted;

    desc.pixel_count = std::uint32_t{desc.width} * desc.height;
    const std::uint64_t bytes = std::uint64_t{desc.pixel_count} * (form == PcxForm::rgb ? 3 : 1);
    if ((r.max_pixels != 0 && desc.pixel_count > r.max_pixels) || (r.max_bytes != 0 && bytes > r.max_bytes))
        return pcx_too_large;
    if (desc.pixel_count != 0) r.picture = gifpcx::alloc_zeroed(r.allocator, desc.pixel_count);
    if (!r.picture) return pcx_no_memory;
    desc.pixels = r.picture.get();
    desc.palette = r.palette_area;

    std::int16_t result = pcx_ok;
    switch (form) {
    case PcxForm::planes: result = read_plane_rows(r, stream, header, desc); break;
    case PcxForm::packed: result = read_packed_rows(r, stream, header, desc); break;
    case PcxForm::bytes: result = read_byte_rows(r, stream, header, desc); break;
    case PcxForm::rgb: result = read_rgb_rows(r, stream, header, desc); break;
    case PcxForm::none: break;
    }
    if (result == pcx_ok && form != PcxForm::rgb) result = choose_palette(r, stream, header, desc.bits);
    return result;
}

} // namespace

const char* pcx_result_text(std::int16_t result)
{
    switch (result) {
    case pcx_ok: return "";
    case pcx_corrupted: return "File corrupted";
    case pcx_no_memory: return "Can't allocate memory";
    case pcx_cant_read_image: return "Can't read image";
    case pcx_too_large: return "Picture too large";
    default: return "Can't read palette";
    }
}

std::int16_t read_pcx(PcxReadContext& context, ByteSource& source, ImageDesc& desc, PcxHeader& header)
{
    context.picture.reset();
    // A file that fails leaves the palette that carries over to the next
    // file as it found it, and holds no picture.
    std::uint8_t saved[sizeof context.palette_area];
    std::memcpy(saved, context.palette_area, sizeof saved);
    std::int16_t result = pcx_no_memory;
    try {
        result = read_picture(context, source, desc, header);
    } catch (const std::bad_alloc&) {
        // A line buffer, or the colour reduction's work areas.
    }
    if (result != pcx_ok) {
        std::memcpy(context.palette_area, saved, sizeof saved);
        context.picture.reset();
        desc = ImageDesc{};
    }
    return result;
}

int decode_pcx_line(std::uint8_t* destination, ByteSource& stream, std::uint16_t length)
{
    return decode_line(destination, stream, length, nullptr) ? 1 : 0;
}

} // namespace togif

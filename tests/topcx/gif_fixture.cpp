/*
 * Builds GIF files in memory for the tests and takes PCX files apart again. Pixels pass through
 * lzw_encode, which gives each code the width a decoder will read it with, then pack_codes and
 * sub_blocks, and GifBuilder appends the result to its byte buffer. The builder's calls write
 * strictly in the order they are made, so a caller must follow the GIF layout: signature, screen,
 * colour map, images, trailer. It does not check that order, which lets tests assemble unusual
 * files. parse_pcx_bytes works in the other direction and reports the structural errors it finds
 * through its error text.
 */
#include "gif_fixture.h"

#include <algorithm>
#include <map>
#include <utility>

Bytes pack_codes(const std::vector<Code>& codes)
{
    Bytes out;
    std::uint64_t bits = 0;
    std::uint32_t count = 0;
    for (const Code& c : codes) {
        // A new code goes in above the bits still waiting. Codes 4, 1, 5 of 3 bits each add up to
        // 4 + 8 + 320 = 332 in 9 bits: byte 0x4C goes out, one bit stays, and the final byte is
        // 0x01.
        bits |= std::uint64_t{c.value} << count;
        count += c.width;
        while (count >= 8) {
            out.push_back(static_cast<std::uint8_t>(bits));
            bits >>= 8;
            count -= 8;
        }
    }
    // Leftover bits are flushed with zeros above them. An empty code list gives no bytes.
    if (count > 0) out.push_back(static_cast<std::uint8_t>(bits));
    return out;
}

namespace {

// Width of the next code as the decoder reads it, given its next free entry.
std::uint32_t width_for(std::uint32_t next_entry, std::uint32_t min_code_size)
{
    // With a minimum code size of 2, codes start at 3 bits and widen to 4 once the next free entry
    // is 8. Growth stops at 12 bits, the limit of GIF codes.
    std::uint32_t width = min_code_size + 1;
    while (width < 12 && next_entry >= (1u << width)) ++width;
    return width;
}

} // namespace

// Finds the longest known string, emits its code and adds that string plus the next pixel to the
// table. Pixels must be below 1 << min_code_size, or they would be mistaken for control codes. For
// pixels 1, 1, 1 and size 2 the codes are 4 (clear), 1, 6, 5 (end), where 6 stands for the pair 1,
// 1.
std::vector<Code> lzw_encode(const Bytes& pixels, std::uint32_t min_code_size, LzwOptions options)
{
    const std::uint32_t clear = 1u << min_code_size;
    std::vector<Code> codes;
    std::map<std::pair<std::uint32_t, std::uint8_t>, std::uint32_t> table;
    std::uint32_t next = clear + 2;         // encoder's next entry
    std::uint32_t decoder_next = clear + 2; // decoder's next entry when it reads the next code
    bool first = true;
    // Tracks the decoder's table separately, because a decoder adds an entry one code later than
    // the encoder. Using the encoder's counter would widen the codes one step too early.
    auto emit = [&](std::uint32_t value) {
        codes.push_back({value, width_for(decoder_next, min_code_size)});
        if (value == clear) {
            decoder_next = clear + 2;
            first = true;
            return;
        }
        // The first code after a clear has no predecessor to extend, so the decoder adds nothing
        // for it.
        if (!first && decoder_next < 4096) ++decoder_next;
        first = false;
    };
    auto reset = [&] {
        table.clear();
        next = clear + 2;
    };
    if (options.leading_clear) emit(clear);
    // Without pixels there is no first string to start from, so the stream is just the optional
    // clear and the end code.
    if (pixels.empty()) {
        codes.push_back({clear + 1, width_for(decoder_next, min_code_size)});
        return codes;
    }
    std::uint32_t current = pixels[0];
    for (std::size_t i = 1; i < pixels.size(); ++i) {
        auto key = std::make_pair(current, pixels[i]);
        auto found = table.find(key);
        if (found != table.end()) {
            current = found->second;
            continue;
        }
        emit(current);
        if (next < 4096) {
            table[key] = next++;
        } else if (options.clear_when_full) {
            // emit(clear) writes the clear at the current width and restarts the decoder's count;
            // reset() then restarts the encoder's side. Both must happen together or the two
            // tables drift apart.
            emit(clear);
            reset();
        }
        // The pixel that broke the match begins the next string, also after a clear.
        current = pixels[i];
    }
    emit(current);
    // The end code skips emit, since it adds no table entry.
    codes.push_back({clear + 1, width_for(decoder_next, min_code_size)});
    return codes;
}

// Sizes must lie in 1 to 255: zero would never advance, and a larger one does not fit the length
// byte. For 20 bytes and sizes 10, 3 the blocks hold 10, 3, 3, 3 and 1 bytes.
Bytes sub_blocks(const Bytes& data, std::vector<std::size_t> sizes, bool terminator)
{
    if (sizes.empty()) sizes.push_back(255);
    Bytes out;
    std::size_t pos = 0;
    std::size_t index = 0;
    while (pos < data.size()) {
        std::size_t n = std::min(sizes[std::min(index, sizes.size() - 1)], data.size() - pos);
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(pos),
                   data.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
        ++index;
    }
    if (terminator) out.push_back(0);
    return out;
}

Bytes test_palette(std::uint32_t bits, std::uint32_t seed)
{
    Bytes p;
    for (std::uint32_t i = 0; i < (1u << bits); ++i) {
        p.push_back(static_cast<std::uint8_t>(i * 3 + 1 + seed * 17));
        // Green falls by one per entry, which makes the up to 256 entries distinct even where the
        // other components wrap.
        p.push_back(static_cast<std::uint8_t>(255 - i + seed * 5));
        p.push_back(static_cast<std::uint8_t>(i * 37 + 11 + seed));
    }
    return p;
}

std::vector<std::uint32_t> interlaced_rows(std::uint32_t height)
{
    std::vector<std::uint32_t> rows;
    // Four passes: for height 10 they give rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9. Low
    // pictures simply leave later passes empty.
    for (std::uint32_t r = 0; r < height; r += 8) rows.push_back(r);
    for (std::uint32_t r = 4; r < height; r += 8) rows.push_back(r);
    for (std::uint32_t r = 2; r < height; r += 4) rows.push_back(r);
    for (std::uint32_t r = 1; r < height; r += 2) rows.push_back(r);
    return rows;
}

GifBuilder& GifBuilder::raw(const Bytes& bytes)
{
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return *this;
}

GifBuilder& GifBuilder::raw(std::initializer_list<std::uint8_t> bytes)
{
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return *this;
}

GifBuilder& GifBuilder::word(std::uint16_t value)
{
    // GIF words are little-endian: 640 is stored as 0x80, 0x02.
    return raw({static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8)});
}

GifBuilder& GifBuilder::signature(const std::string& text)
{
    return raw(Bytes(text.begin(), text.end()));
}

GifBuilder& GifBuilder::screen(std::uint16_t width, std::uint16_t height, std::uint8_t flags,
                               std::uint8_t background, std::uint8_t last)
{
    word(width).word(height);
    return raw({flags, background, last});
}

GifBuilder& GifBuilder::image_descriptor(std::uint16_t width, std::uint16_t height, std::uint8_t flags,
                                         std::uint16_t left, std::uint16_t top)
{
    raw({','});
    word(left).word(top).word(width).word(height);
    return raw({flags});
}

GifBuilder& GifBuilder::extension(std::uint8_t function, const std::vector<Bytes>& blocks)
{
    raw({'!', function});
    for (const Bytes& b : blocks) {
        // A block may hold at most 255 bytes, and an empty one would read as the terminator that
        // is added after the loop.
        data_.push_back(static_cast<std::uint8_t>(b.size()));
        raw(b);
    }
    return raw({0});
}

GifBuilder& GifBuilder::raster(std::uint32_t min_code_size, const std::vector<Code>& codes,
                               std::vector<std::size_t> sizes)
{
    data_.push_back(static_cast<std::uint8_t>(min_code_size));
    return raw(sub_blocks(pack_codes(codes), std::move(sizes)));
}

GifBuilder& GifBuilder::image(std::uint16_t width, std::uint16_t height, const Bytes& pixels,
                              std::uint32_t min_code_size, bool interlaced, const Bytes& local_map,
                              std::uint32_t local_bits)
{
    std::uint8_t flags = interlaced ? 0x40 : 0;
    // A local map sets the top flag and stores its depth minus one in the low three bits, so
    // local_bits must be 1 to 8 whenever a map is given.
    if (!local_map.empty()) flags = static_cast<std::uint8_t>(flags | 0x80 | (local_bits - 1));
    image_descriptor(width, height, flags);
    raw(local_map);
    // Rows are rearranged before compression, because the LZW strings run across row ends in
    // stored order.
    Bytes stored = pixels;
    if (interlaced) {
        stored.clear();
        for (std::uint32_t r : interlaced_rows(height))
            stored.insert(stored.end(), pixels.begin() + static_cast<std::ptrdiff_t>(std::size_t{r} * width),
                          pixels.begin() + static_cast<std::ptrdiff_t>(std::size_t{r + 1} * width));
    }
    return raster(min_code_size, lzw_encode(stored, min_code_size));
}

GifBuilder& GifBuilder::trailer()
{
    return raw({';'});
}

Bytes simple_gif(std::uint16_t width, std::uint16_t height, std::uint32_t bits, const Bytes& pixels,
                 bool interlaced, const Bytes& palette)
{
    GifBuilder g;
    g.signature().screen(width, height, static_cast<std::uint8_t>(0x80 | (bits - 1)));
    g.raw(palette.empty() ? test_palette(bits) : palette);
    // GIF has no minimum code size below 2, so 1-bit pictures are coded with 2.
    g.image(width, height, pixels, std::max<std::uint32_t>(bits, 2), interlaced);
    return g.trailer().bytes();
}

Bytes pattern_pixels(std::size_t count, std::uint32_t bits, std::uint32_t seed)
{
    Bytes p(count);
    std::uint32_t state = seed * 2654435761u + 12345;
    std::uint8_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // The state wraps modulo 2^32, so the same seed gives the same pixels on each run.
        state = state * 1103515245u + 12345;
        // Mostly short runs, now and then a long one.
        if ((state >> 16) % 4 != 0) value = static_cast<std::uint8_t>((state >> 8) & ((1u << bits) - 1));
        p[i] = value;
    }
    return p;
}

PcxImage parse_pcx_bytes(const Bytes& file)
{
    PcxImage img;
    if (file.size() < 128) {
        img.error = "shorter than a header";
        return img;
    }
    img.header.assign(file.begin(), file.begin() + 128);
    auto word = [&](std::size_t at) { return static_cast<std::uint32_t>(file[at] | (file[at + 1] << 8)); };
    // The header holds the first and last column, not a width: columns 0 to 12 make 13 pixels.
    img.width = word(8) - word(4) + 1;
    img.height = word(10) - word(6) + 1;
    img.bits_per_pixel = file[3];
    img.planes = file[65];
    img.bytes_per_line = word(66);
    std::size_t end = file.size();
    if (img.bits_per_pixel == 8) {
        // The palette block is a marker byte of 12 followed by 768 colour bytes. Moving end in
        // front of it keeps the line decoder from reading palette bytes as pixels.
        if (file.size() < 128 + 769 || file[file.size() - 769] != 12) {
            img.error = "no trailing palette";
            return img;
        }
        end = file.size() - 769;
        img.trailing_palette.assign(file.end() - 768, file.end());
    }
    std::size_t pos = 128;
    std::vector<Bytes> plane_lines;
    auto decode_line = [&](Bytes& line) {
        std::size_t start = pos;
        line.clear();
        while (line.size() < img.bytes_per_line) {
            if (pos >= end) return false;
            std::uint8_t b = file[pos++];
            if (b >= 0xC0) {
                if (pos >= end) return false;
                line.insert(line.end(), b & 0x3F, file[pos++]);
            } else {
                line.push_back(b);
            }
        }
        img.coded_lines.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(start),
                                     file.begin() + static_cast<std::ptrdiff_t>(pos));
        // A run that crosses the line's end makes the line too long, so the loop stops but this
        // test fails.
        return line.size() == img.bytes_per_line;
    };
    img.indexes.assign(std::size_t{img.width} * img.height, 0);
    Bytes line;
    for (std::uint32_t y = 0; y < img.height; ++y) {
        if (img.bits_per_pixel == 8) {
            if (!decode_line(line)) {
                img.error = "bad scan line at row " + std::to_string(y);
                return img;
            }
            std::copy(line.begin(), line.begin() + img.width, img.indexes.begin() + std::ptrdiff_t{y} * img.width);
            continue;
        }
        // Plane j supplies bit j of each index, so an index builds up over the planes of one row.
        for (std::uint32_t j = 0; j < img.planes; ++j) {
            if (!decode_line(line)) {
                img.error = "bad plane line at row " + std::to_string(y);
                return img;
            }
            for (std::uint32_t x = 0; x < img.width; ++x)
                if (line[x / 8] & (0x80 >> (x % 8))) img.indexes[std::size_t{y} * img.width + x] |= 1 << j;
            // With 13 pixels in two bytes this checks bits 13 to 15. The error is recorded, but
            // decoding carries on.
            for (std::uint32_t x = img.width; x < 8 * img.bytes_per_line; ++x)
                if (line[x / 8] & (0x80 >> (x % 8))) img.error = "padding bits set";
        }
    }
    if (pos != end) img.error = "extra bytes after the scan lines";
    return img;
}

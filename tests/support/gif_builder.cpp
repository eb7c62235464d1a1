/*
 * Assembles GIF byte streams for tests. Each GifBuilder call appends to data_ and returns the
 * builder, so the order of calls is the order of the bytes, and neither that order nor the values
 * are checked. An image passes through three steps: its rows are put in storage order, LZW-encoded
 * into codes, then packed and cut into sub-blocks by raster. simple_gif chains these calls into a
 * complete one-image stream.
 */
#include "gif_builder.h"

#include <algorithm>
#include <utility>

Bytes sub_blocks(const Bytes& data, std::vector<std::size_t> sizes, bool terminator)
{
    if (sizes.empty()) sizes.push_back(255);
    Bytes out;
    std::size_t pos = 0;
    std::size_t index = 0;
    while (pos < data.size()) {
        // Once the listed sizes run out the last one repeats: 10 bytes with sizes {4, 2} are cut
        // into 4, 2, 2 and 2. The last size must be above 0 for pos to reach the end, and sizes
        // must stay within 255 to fit the length byte.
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
        // The sums wrap modulo 256. The middle byte, 255 - i plus a constant, differs for every i
        // below 256, which keeps the entries distinct. With seed 0, entry 1 is 4, 254, 48.
        p.push_back(static_cast<std::uint8_t>(i * 3 + 1 + seed * 17));
        p.push_back(static_cast<std::uint8_t>(255 - i + seed * 5));
        p.push_back(static_cast<std::uint8_t>(i * 37 + 11 + seed));
    }
    return p;
}

std::vector<std::uint32_t> interlaced_rows(std::uint32_t height)
{
    std::vector<std::uint32_t> rows;
    // Four passes that together name every row once. Height 10 gives 0 8, then 4, then 2 6, then 1
    // 3 5 7 9.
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
    // Low byte first, as GIF stores its 16-bit numbers: 320 (0x0140) becomes 0x40, 0x01.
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
        // Blocks are written as given, not split, so one must hold at most 255 bytes. An empty one
        // writes a zero length, which a reader takes for the terminator.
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
    // local_bits counts from 1, while the low three bits hold it less one: an interlaced image
    // with a 2-bit map gets 0x40 | 0x80 | 1 = 0xC1. The map is expected to hold 3 * 2^local_bits
    // bytes.
    if (!local_map.empty()) flags = static_cast<std::uint8_t>(flags | 0x80 | (local_bits - 1));
    image_descriptor(width, height, flags);
    raw(local_map);
    Bytes stored = pixels;
    if (interlaced) {
        // Rows are copied whole from picture order into storage order, so pixels must hold width *
        // height bytes.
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
    // GIF has no minimum code size below 2, so a 1-bit picture is encoded with 2 as well.
    g.image(width, height, pixels, std::max<std::uint32_t>(bits, 2), interlaced);
    // bytes() refers to a member of the local builder; returning by value copies it before the
    // builder is destroyed.
    return g.trailer().bytes();
}

Bytes pattern_pixels(std::size_t count, std::uint32_t bits, std::uint32_t seed)
{
    Bytes p(count);
    std::uint32_t state = seed * 2654435761u + 12345;
    std::uint8_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Unsigned arithmetic wraps the same way everywhere, so a seed gives the same pixels on
        // every platform. Bits 16 and 17 decide whether the value changes, and the bits from 8 up
        // supply the new one.
        state = state * 1103515245u + 12345;
        // Mostly short runs, now and then a long one.
        if ((state >> 16) % 4 != 0) value = static_cast<std::uint8_t>((state >> 8) & ((1u << bits) - 1));
        p[i] = value;
    }
    return p;
}

/*
 * Takes a GIF byte stream apart and decodes its raster, so that tests can compare layout and
 * pixels with what they expect. The file's bytes pass through split_gif, then raster_data, whose
 * joined result is what read_lzw decodes. Malformed input is reported through the error string of
 * the result, next to whatever was gathered before the problem, so callers look at error before
 * relying on the other fields. Nothing is kept between calls.
 */
#include "gif_probe.h"

namespace {

// Low byte first: 0x40 0x01 gives 0x140, or 320. The caller has already checked that at + 1 is
// inside the data.
std::uint16_t word(const Bytes& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

} // namespace

GifParts split_gif(const Bytes& file)
{
    GifParts g;
    if (file.size() < 13) {
        g.error = "shorter than a screen descriptor";
        return g;
    }
    g.signature.assign(file.begin(), file.begin() + 6);
    g.screen_width = word(file, 6);
    g.screen_height = word(file, 8);
    g.screen_flags = file[10];
    g.background = file[11];
    g.aspect = file[12];
    std::size_t at = 13;
    if (g.screen_flags & 0x80) {
        // The low three flag bits n stand for 2^(n+1) entries of three bytes: n = 7 gives 3 << 8 =
        // 768.
        const std::size_t table = std::size_t{3} << ((g.screen_flags & 7) + 1);
        if (file.size() < at + table) {
            g.error = "colour table cut short";
            return g;
        }
        g.colour_table.assign(file.begin() + 13, file.begin() + static_cast<std::ptrdiff_t>(13 + table));
        at += table;
    }
    // Eleven bytes are the ten of the descriptor and the code size after it. An extension block at
    // this place is refused too.
    if (file.size() < at + 11 || file[at] != 0x2C) {
        g.error = "no image descriptor after the colour table";
        return g;
    }
    g.left = word(file, at + 1);
    g.top = word(file, at + 3);
    g.width = word(file, at + 5);
    g.height = word(file, at + 7);
    g.image_flags = file[at + 9];
    g.min_code_size = file[at + 10];
    at += 11;
    while (at < file.size()) {
        const std::size_t n = file[at++];
        if (n == 0) {
            g.terminated = true;
            break;
        }
        if (file.size() < at + n) {
            g.error = "sub-block cut short";
            return g;
        }
        g.sub_blocks.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                                  file.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    }
    // The size test comes before file[at], so the index exists when it is read.
    g.trailer = g.terminated && at + 1 == file.size() && file[at] == 0x3B;
    if (!g.trailer) g.error = "no terminator and trailer at the end";
    return g;
}

Bytes raster_data(const GifParts& parts)
{
    Bytes all;
    for (const Bytes& b : parts.sub_blocks) all.insert(all.end(), b.begin(), b.end());
    return all;
}

LzwTrace read_lzw(const Bytes& data, unsigned min_code_size)
{
    LzwTrace t;
    const unsigned clear = 1u << min_code_size;
    const unsigned end = clear + 1;
    // A prefix of -1 ends a chain; the single-pixel codes keep it.
    std::vector<int> prefix(4096, -1);
    std::vector<std::uint8_t> suffix(4096, 0);
    for (unsigned c = 0; c < clear; ++c) suffix[c] = static_cast<std::uint8_t>(c);
    unsigned width = min_code_size + 1;
    unsigned next = clear + 2;
    int old = -1;
    std::size_t bit = 0;

    // The chain runs from the last pixel back to the first, hence the reversal.
    auto string_of = [&](unsigned code) {
        Bytes s;
        for (int c = static_cast<int>(code); c >= 0; c = prefix[static_cast<std::size_t>(c)])
            s.push_back(suffix[static_cast<std::size_t>(c)]);
        return Bytes(s.rbegin(), s.rend());
    };

    for (;;) {
        if (bit + width > data.size() * 8) {
            t.error = "raster data ended before the end code";
            return t;
        }
        unsigned code = 0;
        for (unsigned k = 0; k < width; ++k, ++bit)
            code |= ((data[bit / 8] >> (bit % 8)) & 1u) << k;
        t.codes.push_back(static_cast<std::uint16_t>(code));
        t.widths.push_back(static_cast<std::uint8_t>(width));
        if (code == clear) {
            width = min_code_size + 1;
            next = clear + 2;
            old = -1;
            continue;
        }
        if (code == end) break;
        Bytes s;
        if (old < 0) {
            if (code >= clear) {
                t.error = "first code after a clear is not a pixel";
                return t;
            }
            s = string_of(code);
        } else if (code < next) {
            s = string_of(code);
        } else if (code == next) {
            // The code names the entry about to be added: with code size 2, codes 4, 1, 6 reach
            // here at 6, which yields 1, 1.
            s = string_of(static_cast<unsigned>(old));
            s.push_back(s[0]);
        } else {
            t.error = "code beyond the table";
            return t;
        }
        // The first code after a clear has no predecessor and adds nothing. Once 4096 entries
        // exist the table stays as it is, at width 12, until a clear.
        if (old >= 0 && next < 4096) {
            prefix[next] = old;
            suffix[next] = s[0];
            ++next;
            if (next == (1u << width) && width < 12) ++width;
        }
        t.pixels.insert(t.pixels.end(), s.begin(), s.end());
        old = static_cast<int>(code);
    }
    t.bits_read = bit;
    return t;
}

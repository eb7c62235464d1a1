/*
 * Turns pixels into GIF LZW codes and reads such data back. lzw_encode pairs each code with its
 * bit width, and pack_codes joins them into bytes, lowest bit first. read_lzw works from the bytes
 * alone, rebuilding the table and recording codes, widths and pixels as it goes. Encoder and
 * reader agree only because the encoder tracks how many entries the decoder has when it reads each
 * code.
 */
#include "lzw_reference.h"

namespace {

// Width of the next code as the decoder reads it, given its next free entry.
std::uint32_t width_for(std::uint32_t next_entry, std::uint32_t min_code_size)
{
    std::uint32_t width = min_code_size + 1;
    while (width < 12 && next_entry >= (1u << width)) ++width;
    return width;
}

} // namespace

Bytes pack_codes(const std::vector<Code>& codes)
{
    Bytes out;
    std::uint64_t bits = 0;
    std::uint32_t count = 0;
    for (const Code& c : codes) {
        // Fewer than 8 bits are left over from earlier codes, so the new one goes above them. The
        // 3-bit codes 4, 1, 5 add up to 4 + 8 + 320 = 0x14C, written as 0x4C, 0x01. A value must
        // fit its width or it would spill into the next code.
        bits |= std::uint64_t{c.value} << count;
        count += c.width;
        while (count >= 8) {
            out.push_back(static_cast<std::uint8_t>(bits));
            bits >>= 8;
            count -= 8;
        }
    }
    if (count > 0) out.push_back(static_cast<std::uint8_t>(bits));
    return out;
}

std::vector<Code> lzw_encode(const Bytes& pixels, std::uint32_t min_code_size, LzwOptions options)
{
    const std::uint32_t clear = 1u << min_code_size;
    std::vector<Code> codes;
    // The strings in a plain array indexed by prefix code and pixel (0: none),
    // with the entries made since the last clear, so that a clear is cheap.
    std::vector<std::uint16_t> table(std::size_t{4096} * 256, 0);
    std::vector<std::uint32_t> made;
    std::uint32_t next = clear + 2;         // encoder's next entry
    // The decoder completes an entry only when it reads the following code, so it runs one behind
    // the encoder. Widths must follow this counter, not next.
    std::uint32_t decoder_next = clear + 2; // decoder's next entry when it reads the next code
    bool first = true;
    auto emit = [&](std::uint32_t value) {
        // The width is taken before the counters change, so a clear code still goes out at the old
        // width.
        codes.push_back({value, width_for(decoder_next, min_code_size)});
        if (value == clear) {
            decoder_next = clear + 2;
            first = true;
            return;
        }
        // The first code after a clear has no previous string to extend and makes no entry.
        if (!first && decoder_next < 4096) ++decoder_next;
        first = false;
    };
    auto reset = [&] {
        for (const std::uint32_t key : made) table[key] = 0;
        made.clear();
        next = clear + 2;
    };
    if (options.leading_clear) emit(clear);
    if (pixels.empty()) {
        codes.push_back({clear + 1, width_for(decoder_next, min_code_size)});
        return codes;
    }
    std::uint32_t current = pixels[0];
    for (std::size_t i = 1; i < pixels.size(); ++i) {
        // Entries start at clear + 2, which leaves 0 free to mean none. Pixels serve as codes
        // themselves and so must be below clear.
        const std::uint32_t key = current << 8 | pixels[i];
        if (table[key] != 0) {
            current = table[key];
            continue;
        }
        emit(current);
        // The pixel that ended the match starts the next string. Once the table is full it is
        // either cleared or used on unchanged.
        if (next < 4096) {
            table[key] = static_cast<std::uint16_t>(next++);
            made.push_back(key);
        } else if (options.clear_when_full) {
            emit(clear);
            reset();
        }
        current = pixels[i];
    }
    emit(current);
    // Pixels 1 1 1 1 at minimum code size 2 give 1, 6, 1 and then the end code 5. By then the
    // decoder's next entry is 8, so the end code takes 4 bits.
    codes.push_back({clear + 1, width_for(decoder_next, min_code_size)});
    return codes;
}

LzwTrace read_lzw(const Bytes& data, unsigned min_code_size)
{
    LzwTrace t;
    const unsigned clear = 1u << min_code_size;
    const unsigned end = clear + 1;
    std::vector<int> prefix(4096, -1);
    std::vector<std::uint8_t> suffix(4096, 0);
    for (unsigned c = 0; c < clear; ++c) suffix[c] = static_cast<std::uint8_t>(c);
    unsigned width = min_code_size + 1;
    unsigned next = clear + 2;
    int old = -1;
    std::size_t bit = 0;

    auto string_of = [&](unsigned code) {
        Bytes s;
        // The chain runs from the last pixel to the first, where a prefix of -1 stops it, so the
        // result is reversed.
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
            // The code names the entry about to be made, which must be the previous string plus
            // its own first pixel. In codes 1, 6 at minimum code size 2, the 6 stands for 1 1.
            s = string_of(static_cast<unsigned>(old));
            s.push_back(s[0]);
        } else {
            t.error = "code beyond the table";
            return t;
        }
        if (old >= 0 && next < 4096) {
            prefix[next] = old;
            suffix[next] = s[0];
            ++next;
            // The wider size applies from the very next code. A full table adds nothing more, and
            // the width stays at 12 until a clear.
            if (next == (1u << width) && width < 12) ++width;
        }
        t.pixels.insert(t.pixels.end(), s.begin(), s.end());
        old = static_cast<int>(code);
    }
    // Set only when the end code was reached, whose own bits are included.
    t.bits_read = bit;
    return t;
}

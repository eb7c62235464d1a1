// LZW encoder and code packer.
//
// The string table is a tree held in gif_encoder.nodes: codes below clear_code
// are the roots (single pixels); every later code hangs on its parent's child
// chain, appended at the end, and the chain is searched oldest child first.
// There is no hashing.
//
// Codes are packed least significant bit first into the data bytes of the
// sub-block being filled. A code starting in data byte 251 or later flushes
// the full bytes before it, so every sub-block but the last carries 251 or 252
// data bytes, and a store of four bytes never leaves the 255-byte buffer.
#include "lzw_encoder.h"

#include "gif_encoder.h"

#include <bit>
#include <cstring>

namespace {

constexpr std::uint32_t max_code_width = 12;
constexpr std::uint32_t flush_at_byte = 251;

// Places code at bit position `bit_pos` of the sub-block data, flushing the
// full bytes first when the code would start in byte 251 or later. Bits of
// the start byte above the position are 0 (the store that placed the code
// before wrote zeros above its last bit), and so are the bytes written above
// the code's last bit.
inline __attribute__((always_inline)) void place_code(std::uint32_t code, std::uint32_t width,
                                                       std::uint32_t& bit_pos)
{
    std::uint8_t* const data = gif_encoder.block + 1;
    std::uint32_t i = bit_pos >> 3;
    const std::uint32_t o = bit_pos & 7;
    if (i >= flush_at_byte) [[unlikely]] {
        flush_block(static_cast<std::uint16_t>(i));
        data[0] = data[i];
        bit_pos = o;
        i = 0;
    }
    bit_pos += width;
    const std::uint32_t v = data[i] | (code << o);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(data + i, &v, sizeof v);
    } else {
        data[i] = static_cast<std::uint8_t>(v);
        data[i + 1] = static_cast<std::uint8_t>(v >> 8);
        data[i + 2] = static_cast<std::uint8_t>(v >> 16);
        data[i + 3] = 0;
    }
}

} // namespace

void reset_table()
{
    GifEncoder& g = gif_encoder;
    g.code_width = static_cast<std::uint16_t>(std::countr_zero(g.clear_code) + 1);
    g.width_limit = static_cast<std::uint16_t>(2 * g.clear_code);
    for (std::uint32_t code = 0; code < g.clear_code; ++code) {
        g.nodes.first_child[code] = lzw_no_code;
        g.nodes.next_sibling[code] = lzw_no_code;
    }
    g.next_code = g.first_free;
}

void flush_block(std::uint16_t n)
{
    gif_encoder.block[0] = static_cast<std::uint8_t>(n);
    write_bytes(gif_encoder.block, std::size_t{n} + 1);
}

void put_code(std::uint16_t code)
{
    std::uint32_t bit_pos = gif_encoder.bit_pos;
    place_code(code, gif_encoder.code_width, bit_pos);
    gif_encoder.bit_pos = static_cast<std::uint16_t>(bit_pos);
}

// The state that changes per pixel lives in locals while the pixels are
// walked: the nodes are written through computed addresses, which the
// compiler would otherwise have to assume alias the record's counters.
//
// A search is a walk along a chain, one dependent load per step, so its cost
// is the latency of those loads. The search that follows a miss is known
// before the miss is: it looks for the next pixel among the children of the
// current one. So two searches run side by side, each oldest child first:
// the current one, and the one that follows if it misses; the second is
// finished (or set right) once the first has missed and added its string, and
// dropped when the first hits.
void compress()
{
    GifEncoder& g = gif_encoder;
    reset_table();
    std::uint16_t* const first_child = g.nodes.first_child;
    std::uint16_t* const next_sibling = g.nodes.next_sibling;
    std::uint8_t* const suffix = g.nodes.suffix;
    const std::uint32_t clear_code = g.clear_code;
    const std::uint32_t first_free = g.first_free;
    const std::uint32_t reset_width = g.code_width;
    const std::uint32_t reset_limit = g.width_limit;
    std::uint32_t code_width = reset_width;
    std::uint32_t width_limit = reset_limit;
    std::uint32_t next_code = first_free;
    std::uint32_t bit_pos = g.bit_pos;
    place_code(clear_code, code_width, bit_pos);

    // find_child from k, the first child of the parent: the child whose
    // suffix is value, or lzw_no_code with `last` the last child of the
    // chain (lzw_no_code when there is none), whose next_sibling a new child
    // hangs on, else the parent's first_child.
    auto walk = [&](std::uint32_t k, std::uint32_t value, std::uint32_t& last)
                    __attribute__((always_inline)) {
        while (k != lzw_no_code && suffix[k] != value) {
            last = k;
            k = next_sibling[k];
        }
        return k;
    };
    // add_node for (prefix's string) + pixel, hung as `last` says, then
    // put_code(prefix); prefix becomes pixel. Returns true when the table was
    // full and has been started over.
    std::uint32_t prefix = 0;
    auto miss = [&](std::uint32_t last, std::uint32_t pixel) __attribute__((always_inline)) {
        const std::uint32_t c = next_code;
        if (c != lzw_max_codes) {
            std::uint16_t& link = last == lzw_no_code ? first_child[prefix] : next_sibling[last];
            link = static_cast<std::uint16_t>(c);
            first_child[c] = lzw_no_code;
            next_sibling[c] = lzw_no_code;
            suffix[c] = static_cast<std::uint8_t>(pixel);
            next_code = c + 1;
        }
        place_code(prefix, code_width, bit_pos);
        prefix = pixel;
        if (c < width_limit) return false;
        if (code_width < max_code_width) {
            ++code_width;
            width_limit *= 2;
            return false;
        }
        // Table full at 12 bits: start over.
        place_code(clear_code, code_width, bit_pos);
        for (std::uint32_t root = 0; root < clear_code; ++root) {
            first_child[root] = lzw_no_code;
            next_sibling[root] = lzw_no_code;
        }
        code_width = reset_width;
        width_limit = reset_limit;
        next_code = first_free;
        return true;
    };

    // The pixels are walked with a pointer; pixel_count, not the row sizes,
    // says where they end.
    const std::uint8_t* next = g.desc.pixels;
    const std::uint8_t* const end = next + g.desc.pixel_count;
    prefix = *next++;
    while (end - next >= 2) {
        const std::uint32_t x = next[0];
        const std::uint32_t y = next[1];
        // A: find_child(prefix, x). B, alongside, without branches of its
        // own: find_child(x, y), the search that follows if A misses.
        std::uint32_t a = first_child[prefix];
        std::uint32_t a_last = lzw_no_code;
        std::uint32_t b = first_child[x];
        std::uint32_t b_last = lzw_no_code;
        while (a != lzw_no_code && suffix[a] != x) {
            a_last = a;
            a = next_sibling[a];
            const bool b_on = (b != lzw_no_code) & (suffix[b & (lzw_max_codes - 1)] != y);
            b_last = b_on ? b : b_last;
            b = b_on ? next_sibling[b & (lzw_max_codes - 1)] : b;
        }
        if (a != lzw_no_code) {
            prefix = a;
            next += 1;
            continue;
        }
        if (miss(a_last, x)) {
            // A new table: x, a root, has no child.
            b = lzw_no_code;
            b_last = lzw_no_code;
        } else if (b == lzw_no_code) {
            // B ended before A's new string was hung on a chain; if that was
            // x's own, the walk goes on over it.
            b = b_last == lzw_no_code ? first_child[x] : next_sibling[b_last];
        }
        b = walk(b, y, b_last);
        next += 2;
        if (b != lzw_no_code) {
            prefix = b;
        } else {
            miss(b_last, y);
        }
    }
    if (next != end) {
        const std::uint32_t pixel = *next++;
        std::uint32_t last = lzw_no_code;
        const std::uint32_t k = walk(first_child[prefix], pixel, last);
        if (k != lzw_no_code) {
            prefix = k;
        } else {
            miss(last, pixel);
        }
    }
    g.pixel = end[-1];
    g.desc.pixels = end;
    g.desc.pixel_count = 0;
    g.prefix = static_cast<std::uint16_t>(prefix);

    place_code(prefix, code_width, bit_pos);
    // A decoder that widens its codes as soon as its own next free code
    // reaches 2^width adds one more entry after reading the pending code; when
    // that entry is 2^code_width, it expects the end code one bit wider.
    // Writing it so costs decoders that don't widen early nothing: the extra
    // top bit is 0.
    if (next_code > first_free && next_code == width_limit && code_width < max_code_width) ++code_width;
    place_code(g.end_code, code_width, bit_pos);
    g.code_width = static_cast<std::uint16_t>(code_width);
    g.width_limit = static_cast<std::uint16_t>(width_limit);
    g.next_code = static_cast<std::uint16_t>(next_code);
    g.bit_pos = static_cast<std::uint16_t>(bit_pos);
    flush_block(static_cast<std::uint16_t>((bit_pos + 7) / 8));
}

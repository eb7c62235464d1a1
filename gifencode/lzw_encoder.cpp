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
// data bytes, and a store of three bytes never leaves the 255-byte buffer.
#include "lzw_encoder.h"

#include "gif_encoder.h"

#include <bit>

namespace {

constexpr std::uint16_t max_code_width = 12;
constexpr std::uint16_t flush_at_byte = 251;

// The child of code whose suffix is value; or, when there is none,
// lzw_no_code with `link` set to the field a new child must be hung on: the
// first_child field of code when it has no child yet, else the next_sibling
// field of its last child.
inline std::uint16_t find_child(std::uint16_t code, std::uint8_t value, std::uint16_t*& link)
{
    LzwNodes& nodes = gif_encoder.nodes;
    std::uint16_t k = nodes.first_child[code];
    if (k == lzw_no_code) {
        link = &nodes.first_child[code];
        return lzw_no_code;
    }
    for (;;) {
        if (nodes.suffix[k] == value) return k;
        const std::uint16_t next = nodes.next_sibling[k];
        if (next == lzw_no_code) {
            link = &nodes.next_sibling[k];
            return lzw_no_code;
        }
        k = next;
    }
}

// Gives the next code to the string (parent's string) + value, hung on link;
// returns the code, or lzw_max_codes when the table is full and nothing was
// added.
inline std::uint16_t add_node(std::uint16_t* link, std::uint8_t value)
{
    const std::uint16_t c = gif_encoder.next_code;
    if (c == lzw_max_codes) return c;
    *link = c;
    LzwNodes& nodes = gif_encoder.nodes;
    nodes.first_child[c] = lzw_no_code;
    nodes.next_sibling[c] = lzw_no_code;
    nodes.suffix[c] = value;
    gif_encoder.next_code = static_cast<std::uint16_t>(c + 1);
    return c;
}

inline void place_code(std::uint16_t code)
{
    GifEncoder& g = gif_encoder;
    std::uint32_t p = g.bit_pos;
    std::uint32_t i = p >> 3;
    const std::uint32_t o = p & 7;
    std::uint8_t* const data = g.block + 1;
    if (i >= flush_at_byte) [[unlikely]] {
        flush_block(static_cast<std::uint16_t>(i));
        data[0] = data[i];
        p = o;
        i = 0;
    }
    g.bit_pos = static_cast<std::uint16_t>(p + g.code_width);
    // Bits of data[i] above o are still 0: the store that placed the code
    // before wrote zeros above its last bit.
    const std::uint32_t v = std::uint32_t{code} << o;
    data[i] = static_cast<std::uint8_t>(data[i] | v);
    data[i + 1] = static_cast<std::uint8_t>(v >> 8);
    data[i + 2] = static_cast<std::uint8_t>(v >> 16);
}

} // namespace

void reset_table()
{
    GifEncoder& g = gif_encoder;
    g.code_width = static_cast<std::uint16_t>(std::countr_zero(g.clear_code) + 1);
    g.width_limit = static_cast<std::uint16_t>(2 * g.clear_code);
    for (std::uint16_t code = 0; code < g.clear_code; ++code) {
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
    place_code(code);
}

void compress()
{
    GifEncoder& g = gif_encoder;
    reset_table();
    place_code(g.clear_code);

    // The pixels are walked with a pointer; pixel_count, not the row sizes,
    // says where they end.
    const std::uint8_t* next = g.desc.pixels;
    const std::uint8_t* const end = next + g.desc.pixel_count;
    std::uint16_t prefix = *next++;
    while (next != end) {
        const std::uint8_t pixel = *next++;
        std::uint16_t* link;
        const std::uint16_t child = find_child(prefix, pixel, link);
        if (child != lzw_no_code) {
            prefix = child;
            continue;
        }
        const std::uint16_t c = add_node(link, pixel);
        place_code(prefix);
        prefix = pixel;
        if (c < g.width_limit) continue;
        if (g.code_width < max_code_width) {
            ++g.code_width;
            g.width_limit = static_cast<std::uint16_t>(g.width_limit * 2);
            continue;
        }
        // Table full at 12 bits: start over.
        place_code(g.clear_code);
        reset_table();
    }
    g.pixel = end[-1];
    g.desc.pixels = end;
    g.desc.pixel_count = 0;
    g.prefix = prefix;

    place_code(prefix);
    // A decoder that widens its codes as soon as its own next free code
    // reaches 2^width adds one more entry after reading the pending code; when
    // that entry is 2^code_width, it expects the end code one bit wider.
    // Writing it so costs decoders that don't widen early nothing: the extra
    // top bit is 0.
    if (g.next_code > g.first_free && g.next_code == g.width_limit && g.code_width < max_code_width)
        ++g.code_width;
    place_code(g.end_code);
    flush_block(static_cast<std::uint16_t>((g.bit_pos + 7) / 8));
}

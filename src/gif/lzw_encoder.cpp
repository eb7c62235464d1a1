// LZW encoder and code packer.
//
// Greedy matching: the pending string grows by one pixel while the table
// holds the longer string; when it does not, the longer string gets the next
// code, the pending string's code is written and the pixel starts a new one.
// The codes written depend only on which strings the table holds and their
// numbering, not on how a string is found (see LzwTable).
//
// Codes are packed least significant bit first into the data bytes of the
// sub-block being filled. A code starting in data byte 251 or later flushes
// the full bytes before it, so every sub-block but the last carries 251 or 252
// data bytes, and a store of four bytes never leaves the 255-byte buffer.
#include "lzw_encoder.h"

#include "byte_sink.h"
#include "gif_encoder_state.h"

#include <bit>
#include <cstring>

namespace {

constexpr std::uint32_t max_code_width = 12;
constexpr std::uint32_t flush_at_byte = 251;
constexpr std::uint32_t slot_mask = lzw_table_slots - 1;
constexpr std::uint32_t slot_shift = 32 - std::countr_zero(lzw_table_slots);
// Above the prefix name (a slot or a root, one bit wider than a slot number)
// and the 8-bit pixel.
constexpr std::uint32_t generation_shift = std::countr_zero(lzw_table_slots) + 1 + 8;
static_assert(generation_shift == 24);
constexpr std::uint32_t last_generation = (1u << (32 - generation_shift)) - 1;

// Writes the count byte n and the first n data bytes of the sub-block.
// Out of line: the loop that packs codes has no registers to spare.
[[gnu::noinline]] void flush_block(GifEncoder& g, gifpcx::ByteSink& sink, std::uint32_t n)
{
    g.block[0] = static_cast<std::uint8_t>(n);
    sink.write_block(g.block, std::size_t{n} + 1);
}

// The code packer: bit_pos counts the bits filled in the sub-block's data.
struct Packer {
    GifEncoder& g;
    gifpcx::ByteSink& sink;
    std::uint8_t* data;  // g.block after its count byte
    std::uint32_t bit_pos;

    // Places code at bit_pos, flushing the full bytes first when the code
    // would start in byte 251 or later. Bits of the start byte above the
    // position are 0 (the store that placed the code before wrote zeros above
    // its last bit), and so are the bytes written above the code's last bit.
    [[gnu::always_inline]] inline void put_code(std::uint32_t code, std::uint32_t width)
    {
        std::uint32_t i = bit_pos >> 3;
        const std::uint32_t o = bit_pos & 7;
        if (i >= flush_at_byte) [[unlikely]] {
            flush_block(g, sink, i);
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

    // Writes the last sub-block: every byte begun so far.
    void finish() { flush_block(g, sink, (bit_pos + 7) / 8); }
};

// Where the string (prefix name, pixel) is, or goes when it is new.
struct Child {
    std::uint32_t slot;
    std::uint32_t key;
};

// The string table and the numbering of the codes it gives out. Strings are
// handled by name (see LzwTable); code_of turns a name into its code.
struct StringTable {
    LzwTable& table;
    std::uint32_t first_free;
    std::uint32_t reset_width;      // S + 1
    std::uint32_t generation_key;   // the current generation, shifted into place
    std::uint32_t next_code;
    std::uint32_t width_limit;      // 2^code_width
    std::uint32_t code_width;

    static std::uint32_t root(std::uint32_t pixel) { return lzw_root_names + pixel; }

    // Names the roots once per call: their codes are their values.
    void name_roots(std::uint32_t clear_code)
    {
        for (std::uint32_t value = 0; value < clear_code; ++value) {
            table.code[root(value)] = static_cast<std::uint16_t>(value);
        }
    }

    // Starts a new table: only the roots are strings, and codes go out from
    // first_free at S + 1 bits. The slots of the old table count as free from
    // now on; only when the generations run out are they cleared.
    void reset_table()
    {
        if (++table.generation > last_generation) {
            std::memset(table.key, 0, sizeof table.key);
            table.generation = 1;
        }
        generation_key = table.generation << generation_shift;
        next_code = first_free;
        code_width = reset_width;
        width_limit = 1u << reset_width;
    }

    // Probes from a slot made of both halves of the key: the pixel well mixed
    // by a multiplication (the pixel is read long before it is needed), XOR
    // the prefix name times 5. While a match goes on, each search starts from
    // the slot the one before ended in, so that one add-and-shift is all it
    // waits for; the carries of the multiplication by 5 and the mixed pixel
    // spread the strings that grow from one root over the whole table.
    [[gnu::always_inline]] inline Child lookup_child(std::uint32_t prefix, std::uint32_t pixel) const
    {
        const std::uint32_t key = generation_key | prefix << 8 | pixel;
        std::uint32_t slot = ((prefix * 5) ^ ((pixel * 0x9E3779B1u) >> slot_shift)) & slot_mask;
        while (table.key[slot] != key && table.key[slot] >= generation_key) {
            slot = (slot + 1) & slot_mask;
        }
        return {slot, key};
    }

    bool holds(Child child) const { return table.key[child.slot] == child.key; }

    // Gives the next code to a new string and returns it; when the table is
    // full, adds nothing and returns lzw_max_codes.
    [[gnu::always_inline]] inline std::uint32_t add_child(Child child)
    {
        const std::uint32_t code = next_code;
        if (code == lzw_max_codes) return code;
        table.key[child.slot] = child.key;
        table.code[child.slot] = static_cast<std::uint16_t>(code);
        next_code = code + 1;
        return code;
    }

    std::uint32_t code_of(std::uint32_t name) const { return table.code[name]; }

    // A decoder that widens its codes as soon as its own next free code
    // reaches 2^width adds one more entry after reading the pending code; when
    // that entry is 2^code_width, it expects the end code one bit wider.
    // Writing it so costs decoders that don't widen early nothing: the extra
    // top bit is 0.
    std::uint32_t end_code_width() const
    {
        const bool last_code_filled_width = next_code > first_free && next_code == width_limit;
        return last_code_filled_width && code_width < max_code_width ? code_width + 1 : code_width;
    }
};

} // namespace

void compress(GifEncoder& g, gifpcx::ByteSink& sink)
{
    const std::uint32_t clear_code = g.clear_code;
    const auto reset_width = static_cast<std::uint32_t>(std::countr_zero(clear_code)) + 1;
    StringTable strings{g.table, g.first_free, reset_width, 0, 0, 0, 0};
    Packer packer{g, sink, g.block + 1, g.bit_pos};
    strings.name_roots(clear_code);
    strings.reset_table();
    packer.put_code(clear_code, strings.code_width);

    // pixel_count, not the row sizes, says where the pixels end.
    const std::uint8_t* next = g.desc.pixels;
    const std::uint8_t* const end = next + g.desc.pixel_count;
    std::uint32_t prefix = StringTable::root(*next++);  // name of the pending string
    while (next != end) {
        const std::uint32_t pixel = *next++;
        const Child child = strings.lookup_child(prefix, pixel);
        if (strings.holds(child)) {
            prefix = child.slot;
            continue;
        }
        const std::uint32_t assigned = strings.add_child(child);
        packer.put_code(strings.code_of(prefix), strings.code_width);
        prefix = StringTable::root(pixel);
        if (assigned < strings.width_limit) continue;
        if (strings.code_width < max_code_width) {
            ++strings.code_width;
            strings.width_limit *= 2;
            continue;
        }
        // Table full at 12 bits: the clear code, then a new table.
        packer.put_code(clear_code, strings.code_width);
        strings.reset_table();
    }
    packer.put_code(strings.code_of(prefix), strings.code_width);
    strings.code_width = strings.end_code_width();
    packer.put_code(g.end_code, strings.code_width);
    packer.finish();

    g.desc.pixels = end;
    g.desc.pixel_count = 0;
    g.prefix = static_cast<std::uint16_t>(strings.code_of(prefix));
    g.pixel = end[-1];
    g.next_code = static_cast<std::uint16_t>(strings.next_code);
    g.width_limit = static_cast<std::uint16_t>(strings.width_limit);
    g.code_width = static_cast<std::uint16_t>(strings.code_width);
    g.bit_pos = static_cast<std::uint16_t>(packer.bit_pos);
}

// The decoder as it was before codes' strings were copied from the decoded
// output, kept in its own namespace so that decode_speed times old and new
// side by side in one run.
#include "old_gif_decoder.h"

#include "little_endian.h"
#include "platform.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

namespace old_gif {

GifDecoder gif_decoder;

namespace {

// ---- Callback slots ------------------------------------------------------------

void no_line() {}
void no_palette(std::int16_t, const std::uint8_t*) {}
void no_error(const char*) {}
void no_image_end() {}
void no_image_start(std::int16_t) {}

struct Callbacks {
    GifLineCallback on_line = no_line;
    GifPaletteCallback on_palette = no_palette;
    GifErrorCallback on_error = no_error;
    GifImageEndCallback on_image_end = no_image_end;
    GifImageStartCallback on_image_start = no_image_start;
};
Callbacks callbacks;

constexpr const char* read_error_text = "Error reading data";

// Bit masks for codes of 0..12 bits.
constexpr std::uint32_t mask_of(std::uint32_t width) { return (1u << width) - 1; }

// Interlace passes: first row and row step; pass 4 is the state after the
// last pass, where every further line goes to row 0.
constexpr std::uint16_t pass_start[5] = {0, 4, 2, 1, 0};
constexpr std::uint16_t pass_step[5] = {8, 8, 4, 2, 0};

constexpr std::uint32_t table_size = 4096;
constexpr std::int16_t root_prefix = -1;
constexpr std::int16_t unused_prefix = -2;

// ---- File layer ------------------------------------------------------------------

bool gif_open(const char* name)
{
    gif_decoder.buffer_next = 0;
    gif_decoder.buffer_count = 0;
    gif_decoder.handle = os_open_read(name);
    return gif_decoder.handle >= 0;
}

// Refills an empty buffer; false when the file gives nothing more.
bool gif_fill()
{
    std::int32_t got = os_read(gif_decoder.handle, gif_decoder.buffer, sizeof gif_decoder.buffer);
    gif_decoder.buffer_next = 0;
    gif_decoder.buffer_count = got > 0 ? static_cast<std::uint16_t>(got) : 0;
    return got > 0;
}

// 0..255, or -1 at the end of the file or on a failed read.
inline int gif_read_byte()
{
    if (gif_decoder.buffer_count == 0 && !gif_fill()) return -1;
    --gif_decoder.buffer_count;
    return gif_decoder.buffer[gif_decoder.buffer_next++];
}

// Discards n bytes; false when the file ends first.
bool gif_skip(std::uint32_t n)
{
    while (n > 0) {
        if (gif_decoder.buffer_count == 0 && !gif_fill()) return false;
        std::uint32_t take = std::min<std::uint32_t>(n, gif_decoder.buffer_count);
        gif_decoder.buffer_next = static_cast<std::uint16_t>(gif_decoder.buffer_next + take);
        gif_decoder.buffer_count = static_cast<std::uint16_t>(gif_decoder.buffer_count - take);
        n -= take;
    }
    return true;
}

void gif_close()
{
    os_close(gif_decoder.handle);
    gif_decoder.handle = -1;
}

// Closes the file when decode_gif is left by a callback that throws.
struct CloseGuard {
    int handle;
    ~CloseGuard()
    {
        if (handle >= 0) os_close(handle);
    }
};

// Clears the record for a new file: every field but the work areas (the
// line, the file buffer, the stack and the string tables), which are always
// written before they are read. They come to 128 KiB; clearing them for every
// file would cost a batch of small pictures time, and resident memory, for
// nothing.
void clear_record()
{
    auto* const base = reinterpret_cast<unsigned char*>(&gif_decoder);
    auto clear = [base](std::size_t from, std::size_t to) { std::memset(base + from, 0, to - from); };
    clear(0, offsetof(GifDecoder, line));
    clear(offsetof(GifDecoder, buffer_next), offsetof(GifDecoder, buffer));
    clear(offsetof(GifDecoder, handle), offsetof(GifDecoder, stack));
}

// Reads n bytes into out, a stretch at a time from the buffer; false when
// the file ends first.
bool gif_read_block(std::uint8_t* out, std::uint32_t n)
{
    GifDecoder& d = gif_decoder;
    std::uint32_t i = 0;
    while (i < n) {
        if (d.buffer_count == 0 && !gif_fill()) return false;
        const std::uint32_t take = std::min<std::uint32_t>(n - i, d.buffer_count);
        std::memcpy(out + i, d.buffer + d.buffer_next, take);
        d.buffer_next = static_cast<std::uint16_t>(d.buffer_next + take);
        d.buffer_count = static_cast<std::uint16_t>(d.buffer_count - take);
        i += take;
    }
    return true;
}

// A colour map of 2^bits entries into the palette, then on_palette; false
// (and no on_palette) when the file ends inside it.
bool read_colour_map(std::uint32_t bits)
{
    if (!gif_read_block(gif_decoder.palette, 3u << bits)) return false;
    callbacks.on_palette(static_cast<std::int16_t>(1 << bits), gif_decoder.palette);
    return true;
}

// ---- LZW raster decoder -----------------------------------------------------------

// The exact byte source of the raster data: a byte is fetched only when the
// bits in hand do not suffice. -1 when the data cannot be read (length byte
// missing, a zero-length sub-block before the end code, data byte missing).
int next_raster_byte()
{
    GifDecoder& d = gif_decoder;
    if (d.block_left == 0) {
        int length = gif_read_byte();
        if (length <= 0) return -1;
        d.block_left = static_cast<std::uint16_t>(length);
    }
    int value = gif_read_byte();
    if (value < 0) return -1;
    --d.block_left;
    return value;
}

// Discards the rest of the raster data up to and including its zero-length
// sub-block. The end of the file here still leaves the image complete.
void skip_sub_blocks()
{
    if (!gif_skip(gif_decoder.block_left)) return;
    gif_decoder.block_left = 0;
    for (;;) {
        int length = gif_read_byte();
        if (length <= 0) return;
        if (!gif_skip(static_cast<std::uint32_t>(length))) return;
    }
}

// Hands out the completed line and moves to the picture row of the next.
void hand_out_line()
{
    GifDecoder& d = gif_decoder;
    d.column = d.image_width;
    d.line_left = 0;
    callbacks.on_line();
    std::uint32_t row = d.row;
    std::uint32_t pass = d.pass;
    if (d.interlaced != 0) {
        row += pass_step[pass];
        while (row >= d.image_height && pass < 4) {
            ++pass;
            row = pass_start[pass];
        }
    } else if (++row >= d.image_height) {
        row = 0;
    }
    d.row = static_cast<std::uint16_t>(row);
    d.pass = static_cast<std::uint16_t>(pass);
    d.column = 0;
    d.line_left = d.image_width;
    if (d.lines_out < d.image_height) ++d.lines_out;
}

// The raster decoder's working parts. decode_raster keeps each in a local
// while it runs: the tables and the line are byte arrays that the compiler
// must assume alias everything else in the record, so state read from the
// record on every code would be reloaded after every store. Every step is
// inlined: a part whose address reached a call would have to live in memory
// too, and the loop would load and store it for every code.

// The bits of the raster data, least significant first. It takes several
// bytes at a time, but only bytes of the current sub-block that are already
// in the file buffer; a new sub-block or a file read is started only when a
// code needs it. So the data bytes consumed, the point where an error is met
// and what is left for skip_sub_blocks are those of a reader that fetches one
// byte whenever its bits run short.
struct CodeReader {
    std::uint64_t bits = 0;     // bits read but not yet used, next bit in bit 0
    std::uint32_t bit_count = 0;
    const std::uint8_t* in;     // next byte of the sub-block in the file buffer
    std::uint32_t in_left;      // of those bytes

    CodeReader() { take_buffer(); }

    // Where the record's file buffer and sub-block stand.
    [[gnu::always_inline]] inline void take_buffer()
    {
        const GifDecoder& d = gif_decoder;
        in = d.buffer + d.buffer_next;
        in_left = std::min<std::uint32_t>(d.block_left, d.buffer_count);
    }

    // Gives the bytes taken from the buffer back to the record's counts.
    [[gnu::always_inline]] inline void sync_input() const
    {
        GifDecoder& d = gif_decoder;
        const auto used = static_cast<std::uint32_t>(in - (d.buffer + d.buffer_next));
        d.buffer_next = static_cast<std::uint16_t>(d.buffer_next + used);
        d.buffer_count = static_cast<std::uint16_t>(d.buffer_count - used);
        d.block_left = static_cast<std::uint16_t>(d.block_left - used);
    }

    // At least `width` bits in hand; false when the raster data ends first
    // (the position is then in the record: next_raster_byte took it there).
    [[gnu::always_inline]] inline bool read_bits(std::uint32_t width)
    {
        if (bit_count >= width) return true;
        if (in_left >= 8) {
            const std::uint32_t n = (63 - bit_count) >> 3;
            bits |= (load_le64(in) & ((std::uint64_t{1} << (8 * n)) - 1)) << bit_count;
            in += n;
            in_left -= n;
            bit_count += 8 * n;
            return true;
        }
        do {
            if (in_left == 0) {
                sync_input();
                const int value = next_raster_byte();
                if (value < 0) return false;
                bits |= static_cast<std::uint64_t>(value) << bit_count;
                take_buffer();
            } else {
                bits |= static_cast<std::uint64_t>(*in++) << bit_count;
                --in_left;
            }
            bit_count += 8;
        } while (bit_count < width);
        return true;
    }

    // One code of `width` bits; read_bits(width) must have succeeded.
    [[gnu::always_inline]] inline std::uint32_t read_code(std::uint32_t width)
    {
        const std::uint32_t code = static_cast<std::uint32_t>(bits) & mask_of(width);
        bits >>= width;
        bit_count -= width;
        return code;
    }
};

// Makes the roots the only strings: entries from clear_code up to used_end
// are marked unused. Out of line: the loop it sits in has no registers to
// spare.
[[gnu::noinline]] void init_table(std::uint32_t clear_code, std::uint32_t used_end)
{
    GifDecoder& d = gif_decoder;
    for (std::uint32_t r = 0; r < clear_code; ++r) {
        d.first_char[r] = static_cast<std::uint8_t>(r);
        d.suffix[r] = static_cast<std::uint8_t>(r);
        d.prefix_code[r] = root_prefix;
        d.string_length[r] = 1;
        d.short_string[r] = r;
    }
    std::fill(d.prefix_code + clear_code, d.prefix_code + used_end, unused_prefix);
}

// The string table: the record's tables (named through the record, so that
// their addresses stay constants and take no register), and the numbering of
// new entries.
struct StringTable {
    static constexpr std::uint8_t* suffix = gif_decoder.suffix;
    static constexpr std::uint8_t* first_char = gif_decoder.first_char;
    static constexpr std::int16_t* prefix_code = gif_decoder.prefix_code;
    static constexpr std::uint16_t* string_length = gif_decoder.string_length;
    static constexpr std::uint64_t* short_string = gif_decoder.short_string;
    const std::uint32_t min_code_size;
    const std::uint32_t clear_code;
    std::uint32_t next_code;
    std::uint32_t width_limit;   // next_code value at which code_width grows
    std::uint32_t code_width;

    explicit StringTable(std::uint32_t size) : min_code_size(size), clear_code(1u << size)
    {
        reset(table_size);
    }

    // Only the roots are strings again (entries up to used_end were in use).
    [[gnu::always_inline]] inline void reset(std::uint32_t used_end)
    {
        init_table(clear_code, used_end);
        next_code = clear_code + 2;
        code_width = min_code_size + 1;
        width_limit = 2 * clear_code;
    }

    // The next entry: string p followed by the first pixel of string s.
    [[gnu::always_inline]] inline void add_entry(std::uint32_t s, std::uint32_t p)
    {
        const std::uint32_t last = first_char[s];
        const std::uint32_t length = string_length[p];
        prefix_code[next_code] = static_cast<std::int16_t>(p);
        suffix[next_code] = static_cast<std::uint8_t>(last);
        first_char[next_code] = first_char[p];
        string_length[next_code] = static_cast<std::uint16_t>(length + 1);
        // The new pixel joins the first eight only behind a shorter prefix.
        short_string[next_code] = short_string[p] | (length < 8 ? std::uint64_t{last} << (8 * length) : 0);
        if (++next_code == width_limit && code_width < 12) {
            ++code_width;
            width_limit *= 2;
        }
    }
};

// The line being assembled: strings are written into it in place, and it is
// handed out each time it is full. Only the column is kept: the pixels still
// missing are the width less the column.
struct LineWriter {
    static constexpr std::uint8_t* line = gif_decoder.line;
    const std::uint32_t width = gif_decoder.image_width;
    std::uint32_t column = 0;

    // Puts the string of `code` into the line, handing out each line it fills.
    [[gnu::always_inline]] inline void emit_string(const StringTable& t, std::uint32_t code)
    {
        std::uint32_t length = t.string_length[code];
        if (column + length <= width) [[likely]] {
            if (column <= sizeof gif_decoder.line - 8) {
                put_short_string(t, code);
                if (length > 8) put_string_tail(t, code, line + column + length, length - 8);
            } else {
                put_string(t, code, line + column + length);
            }
            column += length;
            if (column == width) {
                hand_out_line();
                column = 0;
            }
            return;
        }
        // The string runs over the end of the line: reverse it on the stack,
        // then hand it out line by line.
        std::uint8_t* const stack_top = gif_decoder.stack + table_size;
        const std::uint8_t* sp = stack_top - length;
        put_string(t, code, stack_top);
        while (column + length >= width) {
            const std::uint32_t fill = width - column;
            std::memcpy(line + column, sp, fill);
            sp += fill;
            length -= fill;
            hand_out_line();
            column = 0;
        }
        std::memcpy(line + column, sp, length);
        column += length;
    }

    // The string ending just before `end`, written backwards from its last pixel.
    [[gnu::always_inline]] static inline void put_string(const StringTable& t, std::uint32_t code, std::uint8_t* end)
    {
        std::int32_t c = static_cast<std::int32_t>(code);
        do {
            *--end = t.suffix[c];
            c = t.prefix_code[c];
        } while (c >= 0);
    }

    // The last `count` pixels of the string ending just before `end`; count
    // is less than its length, so the walk never reaches its root.
    [[gnu::always_inline]] static inline void put_string_tail(const StringTable& t, std::uint32_t code,
                                                              std::uint8_t* end, std::uint32_t count)
    {
        std::uint32_t c = code;
        do {
            *--end = t.suffix[c];
            c = static_cast<std::uint32_t>(t.prefix_code[c]);
        } while (--count != 0);
    }

    // The first eight pixels of the string at the column, in one store: all
    // of a short string, the bulk of a busy picture, whose bytes beyond it
    // are overwritten by what follows.
    [[gnu::always_inline]] inline void put_short_string(const StringTable& t, std::uint32_t code)
    {
        store_le64(line + column, t.short_string[code]);
    }
};

// Writes the working state back into the record, where the error callback
// or a debugger finds where decoding stopped.
[[gnu::always_inline]] inline void save_state(const CodeReader& reader, const StringTable& table, const LineWriter& writer,
                std::int32_t old_code, std::uint32_t code)
{
    GifDecoder& d = gif_decoder;
    d.clear_code = static_cast<std::uint16_t>(table.clear_code);
    d.end_code = static_cast<std::uint16_t>(table.clear_code + 1);
    d.code_width = static_cast<std::uint16_t>(table.code_width);
    d.width_limit = static_cast<std::uint16_t>(table.width_limit);
    d.next_code = static_cast<std::uint16_t>(table.next_code);
    d.old_code = static_cast<std::int16_t>(old_code);
    d.code = static_cast<std::uint16_t>(code);
    d.bit_buffer = reader.bits;
    d.bit_count = static_cast<std::uint16_t>(reader.bit_count);
    d.column = static_cast<std::uint16_t>(writer.column);
    d.line_left = static_cast<std::uint16_t>(writer.width - writer.column);
}

// The code loop of decode_raster, made twice: with no columns or no rows
// there is nowhere to put a line, and the pixels are not kept.
template <bool keep_pixels>
bool decode_codes(std::uint32_t min_code_size)
{
    GifDecoder& d = gif_decoder;
    StringTable table(min_code_size);
    CodeReader reader;
    LineWriter writer;
    const std::uint32_t clear_code = table.clear_code;
    const std::uint32_t end_code = clear_code + 1;
    std::int32_t old_code = -1;
    std::uint32_t code = 0;

    for (;;) {
        if (!reader.read_bits(table.code_width)) {
            save_state(reader, table, writer, old_code, code);
            // Encoders that leave the end code out stop the data right after
            // the last line; before it the picture is incomplete.
            if (d.lines_out < d.image_height) {
                callbacks.on_error(read_error_text);
                return false;
            }
            d.raster_done = 1;
            return true;
        }
        code = reader.read_code(table.code_width);

        // An entry not in use is the clear code, the end code or a code not
        // in the table yet; tested in this order: clear code, end code, then
        // the table.
        if (table.prefix_code[code] == unused_prefix) [[unlikely]] {
            if (code == clear_code) {
                table.reset(table.next_code);
                old_code = -1;
                continue;
            }
            if (code == end_code) break;
            // Beyond the next free entry, or the entry about to be made with
            // no previous string to make it from (right after a reset every
            // non-root code is one of the two): damaged data.
            if (code > table.next_code || old_code < 0) {
                reader.sync_input();
                save_state(reader, table, writer, old_code, code);
                callbacks.on_error(read_error_text);
                return false;
            }
            // The entry about to be made: the previous string plus its own
            // first pixel.
            table.add_entry(static_cast<std::uint32_t>(old_code), static_cast<std::uint32_t>(old_code));
        } else if (old_code >= 0 && table.next_code < table_size) {
            table.add_entry(code, static_cast<std::uint32_t>(old_code));
        }
        old_code = static_cast<std::int32_t>(code);
        if constexpr (keep_pixels) writer.emit_string(table, code);
    }

    reader.sync_input();
    d.raster_done = 1;
    save_state(reader, table, writer, old_code, code);
    skip_sub_blocks();
    return true;
}

// Decodes one image's raster data, handing out every completed line. The
// line fields (row, column, line_left, pass) are in the record whenever
// on_line runs. Returns false after on_error.
bool decode_raster(std::uint32_t min_code_size)
{
    GifDecoder& d = gif_decoder;
    d.pass = 0;
    d.line_left = d.image_width;
    d.column = 0;
    d.row = 0;
    d.lines_out = 0;
    if (min_code_size < 2 || min_code_size > 11) {
        callbacks.on_error(read_error_text);
        return false;
    }
    if (d.image_width != 0 && d.image_height != 0) return decode_codes<true>(min_code_size);
    return decode_codes<false>(min_code_size);
}

} // namespace

// ---- Interface ---------------------------------------------------------------------

void set_on_line(GifLineCallback callback) { callbacks.on_line = callback; }
void set_on_palette(GifPaletteCallback callback) { callbacks.on_palette = callback; }
void set_on_error(GifErrorCallback callback) { callbacks.on_error = callback; }
void set_on_image_end(GifImageEndCallback callback) { callbacks.on_image_end = callback; }
void set_on_image_start(GifImageStartCallback callback) { callbacks.on_image_start = callback; }
void reset_gif_callbacks() { callbacks = Callbacks{}; }

std::int16_t decode_gif(const char* name)
{
    GifDecoder& d = gif_decoder;
    clear_record();
    if (!gif_open(name)) return gif_result_not_found;
    CloseGuard guard{d.handle};
    auto finish = [&](std::int16_t result) {
        guard.handle = -1;
        gif_close();
        return result;
    };

    if (gif_read_byte() != 'G') return finish(gif_result_not_gif);
    // The rest of the signature and the screen descriptor. The pixel aspect
    // ratio of GIF89a (0 in GIF87a files) means nothing to a picture of
    // square pixels; a file that ends before it is corrupted.
    std::uint8_t screen[5 + 7];
    if (!gif_read_block(screen, sizeof screen)) return finish(gif_result_corrupted);
    d.screen_width = load_le16(screen + 5);
    d.screen_height = load_le16(screen + 7);
    const std::uint32_t screen_flags = screen[9];
    d.background = screen[10];
    if ((screen_flags & 0x80) != 0 && !read_colour_map((screen_flags & 7) + 1))
        return finish(gif_result_corrupted);

    for (;;) {
        // The end of the file here comes before any image (the first one
        // ends the file's reading): the stream was cut.
        int introducer = gif_read_byte();
        if (introducer < 0) return finish(gif_result_corrupted);
        if (introducer == ';') return finish(gif_result_ok);
        if (introducer == '!') {
            gif_read_byte();  // function code: every extension is skipped alike
            for (;;) {
                int length = gif_read_byte();
                if (length < 0) return finish(gif_result_corrupted);
                if (length == 0) break;
                gif_skip(static_cast<std::uint32_t>(length));
            }
            continue;
        }
        if (introducer != ',') return finish(gif_result_corrupted);

        std::uint8_t descriptor[9];
        if (!gif_read_block(descriptor, sizeof descriptor)) return finish(gif_result_corrupted);
        d.image_left = load_le16(descriptor);
        d.image_top = load_le16(descriptor + 2);
        d.image_width = load_le16(descriptor + 4);
        d.image_height = load_le16(descriptor + 6);
        const std::uint32_t image_flags = descriptor[8];
        d.interlaced = static_cast<std::uint16_t>(image_flags & 0x40);
        if ((image_flags & 0x80) != 0 && !read_colour_map((image_flags & 7) + 1))
            return finish(gif_result_corrupted);
        callbacks.on_image_start(static_cast<std::int16_t>(d.background));

        d.block_left = 0;
        int min_code_size = gif_read_byte();
        if (!decode_raster(static_cast<std::uint32_t>(min_code_size)))
            return finish(gif_result_corrupted);
        callbacks.on_image_end();
        // The first image is the picture (later ones are an animation's
        // frames): nothing after it is read.
        return finish(gif_result_ok);
    }
}

} // namespace old_gif

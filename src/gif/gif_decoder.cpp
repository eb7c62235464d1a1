#include "gif_decoder.h"

#include "byte_source.h"
#include "little_endian.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

namespace {

using Context = GifDecodeContext;

// ---- Callback slots ------------------------------------------------------------

// A slot never set does nothing.
void call_on_line(Context& c)
{
    if (c.callbacks.on_line != nullptr) c.callbacks.on_line(c.user);
}
void call_on_palette(Context& c, std::int16_t count)
{
    if (c.callbacks.on_palette != nullptr) c.callbacks.on_palette(c.user, count, c.record.palette);
}
void call_on_error(Context& c, const char* message)
{
    if (c.callbacks.on_error != nullptr) c.callbacks.on_error(c.user, message);
}
void call_on_image_end(Context& c)
{
    if (c.callbacks.on_image_end != nullptr) c.callbacks.on_image_end(c.user);
}
void call_on_image_start(Context& c, std::int16_t background)
{
    if (c.callbacks.on_image_start != nullptr) c.callbacks.on_image_start(c.user, background);
}

constexpr const char* read_error_text = "Error reading data";

// Bit masks for codes of 0..12 bits.
constexpr std::uint32_t mask_of(std::uint32_t width) { return (1u << width) - 1; }

// Interlace passes: first row and row step; pass 4 is the state after the
// last pass (no line is handed out there: decoding ends with the last row).
constexpr std::uint16_t pass_start[5] = {0, 4, 2, 1, 0};
constexpr std::uint16_t pass_step[5] = {8, 8, 4, 2, 0};

constexpr std::uint32_t table_size = 4096;
// The string_start of a string that has left the window: past every place
// in it, with room to add the 16 bytes of a copy without wrapping.
constexpr std::uint32_t string_gone = 0xFFFFFFFF - 16;
constexpr std::int16_t root_prefix = -1;
constexpr std::int16_t unused_prefix = -2;

// ---- Input layer -----------------------------------------------------------------

// Refills an empty buffer from the source; false when it gives nothing more.
bool gif_fill(Context& c)
{
    GifDecoder& d = c.record;
    const std::size_t got = c.source->read_block(d.buffer, sizeof d.buffer);
    d.buffer_next = 0;
    d.buffer_count = static_cast<std::uint16_t>(got);
    return got > 0;
}

// 0..255, or -1 at the end of the bytes or on a failed read.
inline int gif_read_byte(Context& c)
{
    GifDecoder& d = c.record;
    if (d.buffer_count == 0 && !gif_fill(c)) return -1;
    --d.buffer_count;
    return d.buffer[d.buffer_next++];
}

// Discards n bytes; false when the bytes end first.
bool gif_skip(Context& c, std::uint32_t n)
{
    GifDecoder& d = c.record;
    while (n > 0) {
        if (d.buffer_count == 0 && !gif_fill(c)) return false;
        std::uint32_t take = std::min<std::uint32_t>(n, d.buffer_count);
        d.buffer_next = static_cast<std::uint16_t>(d.buffer_next + take);
        d.buffer_count = static_cast<std::uint16_t>(d.buffer_count - take);
        n -= take;
    }
    return true;
}

// The work areas of the record: always written before they are read, and
// together far too large to clear for every file (a batch of small pictures
// would pay for it in time and in resident memory). Listed in record order.
struct WorkArea {
    std::size_t offset;
    std::size_t size;
};
constexpr WorkArea work_areas[] = {
    {offsetof(GifDecoder, line), sizeof(GifDecoder::line)},
    {offsetof(GifDecoder, buffer), sizeof(GifDecoder::buffer)},
    {offsetof(GifDecoder, first_char), sizeof(GifDecoder::first_char)},
    {offsetof(GifDecoder, suffix), sizeof(GifDecoder::suffix)},
    {offsetof(GifDecoder, prefix_code), sizeof(GifDecoder::prefix_code)},
    {offsetof(GifDecoder, string_length), sizeof(GifDecoder::string_length)},
    {offsetof(GifDecoder, short_string), sizeof(GifDecoder::short_string)},
    {offsetof(GifDecoder, string_start), sizeof(GifDecoder::string_start)},
    {offsetof(GifDecoder, window), sizeof(GifDecoder::window)},
};
constexpr bool in_record_order()
{
    std::size_t end = 0;
    for (const WorkArea& area : work_areas) {
        if (area.offset < end) return false;
        end = area.offset + area.size;
    }
    return end <= sizeof(GifDecoder);
}
static_assert(in_record_order(), "work areas must be listed in record order");

// Clears the record for a new file: every byte but the work areas', so a
// field added anywhere is cleared without a word here; only a new work area
// is named above.
void clear_record(GifDecoder& record)
{
    auto* const base = reinterpret_cast<unsigned char*>(&record);
    std::size_t from = 0;
    for (const WorkArea& area : work_areas) {
        std::memset(base + from, 0, area.offset - from);
        from = area.offset + area.size;
    }
    std::memset(base + from, 0, sizeof(GifDecoder) - from);
}

// Reads n bytes into out, a stretch at a time from the buffer; false when
// the file ends first.
bool gif_read_block(Context& c, std::uint8_t* out, std::uint32_t n)
{
    GifDecoder& d = c.record;
    std::uint32_t i = 0;
    while (i < n) {
        if (d.buffer_count == 0 && !gif_fill(c)) return false;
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
bool read_colour_map(Context& c, std::uint32_t bits)
{
    if (!gif_read_block(c, c.record.palette, 3u << bits)) return false;
    call_on_palette(c, static_cast<std::int16_t>(1 << bits));
    return true;
}

// ---- LZW raster decoder -----------------------------------------------------------

// The exact byte source of the raster data: a byte is fetched only when the
// bits in hand do not suffice. -1 when the data cannot be read (length byte
// missing, a zero-length sub-block before the end code, data byte missing).
int next_raster_byte(Context& c)
{
    GifDecoder& d = c.record;
    if (d.block_left == 0) {
        int length = gif_read_byte(c);
        if (length <= 0) return -1;
        d.block_left = static_cast<std::uint16_t>(length);
    }
    int value = gif_read_byte(c);
    if (value < 0) return -1;
    --d.block_left;
    return value;
}

// Discards the rest of the raster data up to and including its zero-length
// sub-block. The end of the file here still leaves the image complete.
void skip_sub_blocks(Context& c)
{
    if (!gif_skip(c, c.record.block_left)) return;
    c.record.block_left = 0;
    for (;;) {
        int length = gif_read_byte(c);
        if (length <= 0) return;
        if (!gif_skip(c, static_cast<std::uint32_t>(length))) return;
    }
}

// Hands out the completed line and moves to the picture row of the next.
void hand_out_line(Context& c)
{
    GifDecoder& d = c.record;
    d.column = d.image_width;
    d.line_left = 0;
    call_on_line(c);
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
    Context& c;
    std::uint64_t bits = 0;     // bits read but not yet used, next bit in bit 0
    std::uint32_t bit_count = 0;
    const std::uint8_t* in;     // next byte of the sub-block in the file buffer
    std::uint32_t in_left;      // of those bytes

    explicit CodeReader(Context& context) : c(context) { take_buffer(); }

    // Where the record's file buffer and sub-block stand.
    [[gnu::always_inline]] inline void take_buffer()
    {
        const GifDecoder& d = c.record;
        in = d.buffer + d.buffer_next;
        in_left = std::min<std::uint32_t>(d.block_left, d.buffer_count);
    }

    // Gives the bytes taken from the buffer back to the record's counts.
    [[gnu::always_inline]] inline void sync_input() const
    {
        GifDecoder& d = c.record;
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
                const int value = next_raster_byte(c);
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

    // One code of `width` bits, `mask` their mask (kept by the table, which
    // changes it only when the width grows); read_bits(width) must have
    // succeeded.
    [[gnu::always_inline]] inline std::uint32_t read_code(std::uint32_t width, std::uint32_t mask)
    {
        const std::uint32_t code = static_cast<std::uint32_t>(bits) & mask;
        bits >>= width;
        bit_count -= width;
        return code;
    }
};

// Makes the roots the only strings: entries from clear_code up to used_end
// are marked unused. Out of line: the loop it sits in has no registers to
// spare.
[[gnu::noinline]] void init_table(GifDecoder& d, std::uint32_t clear_code, std::uint32_t used_end)
{
    for (std::uint32_t r = 0; r < clear_code; ++r) {
        d.first_char[r] = static_cast<std::uint8_t>(r);
        d.suffix[r] = static_cast<std::uint8_t>(r);
        d.prefix_code[r] = root_prefix;
        d.string_length[r] = 1;
        d.short_string[r] = r;
    }
    std::fill(d.prefix_code + clear_code, d.prefix_code + used_end, unused_prefix);
}

// The string table: the record's tables (reached through the record, so
// that one register holds the place of them all), and the numbering of new
// entries.
struct StringTable {
    GifDecoder& d;
    const std::uint32_t min_code_size;
    const std::uint32_t clear_code;
    std::uint32_t next_code;
    std::uint32_t width_limit;   // next_code value at which code_width grows
    std::uint32_t code_width;
    std::uint32_t code_mask;     // of code_width bits

    StringTable(GifDecoder& record, std::uint32_t size) : d(record), min_code_size(size), clear_code(1u << size)
    {
        reset(table_size);
    }

    std::uint8_t* suffix() const { return d.suffix; }
    std::uint8_t* first_char() const { return d.first_char; }
    std::int16_t* prefix_code() const { return d.prefix_code; }
    std::uint16_t* string_length() const { return d.string_length; }
    std::uint64_t* short_string() const { return d.short_string; }
    std::uint32_t* string_start() const { return d.string_start; }

    // Only the roots are strings again (entries up to used_end were in use).
    [[gnu::always_inline]] inline void reset(std::uint32_t used_end)
    {
        init_table(d, clear_code, used_end);
        next_code = clear_code + 2;
        code_width = min_code_size + 1;
        code_mask = mask_of(code_width);
        width_limit = 2 * clear_code;
    }

    // The next entry: string p followed by the first pixel of string s. p's
    // string was the last put out, at `start` in the window, and s's string
    // (or the entry itself) came right after it: the entry stands there.
    [[gnu::always_inline]] inline void add_entry(std::uint32_t s, std::uint32_t p, std::uint32_t start)
    {
        const std::uint32_t last = d.first_char[s];
        const std::uint32_t length = d.string_length[p];
        d.string_start[next_code] = start;
        d.prefix_code[next_code] = static_cast<std::int16_t>(p);
        d.suffix[next_code] = static_cast<std::uint8_t>(last);
        d.first_char[next_code] = d.first_char[p];
        d.string_length[next_code] = static_cast<std::uint16_t>(length + 1);
        // The new pixel joins the first eight only behind a shorter prefix.
        d.short_string[next_code] = d.short_string[p] | (length < 8 ? std::uint64_t{last} << (8 * length) : 0);
        if (++next_code == width_limit && code_width < 12) {
            ++code_width;
            code_mask = mask_of(code_width);
            width_limit *= 2;
        }
    }
};

// Where the next string goes in the record's window, and the end of the line
// being assembled there.
struct WindowPlace {
    std::uint32_t out;
    std::uint32_t line_end;
    bool complete = false;  // the last row of the image has been handed out
};

// Hands out every complete line in the window, then makes room for the next
// line and the longest string (4096 pixels) after it, keeping the partial
// line and the 64 KiB before it. Out of line, and given the places as
// values: the writer whose places they are stays in registers.
[[gnu::noinline]] WindowPlace hand_out_window_lines(Context& c, WindowPlace place, std::uint32_t width)
{
    GifDecoder& d = c.record;
    std::uint8_t* const window = d.window;
    constexpr std::uint32_t window_size = sizeof d.window - 64;
    while (place.out >= place.line_end) {
        std::memcpy(d.line, window + place.line_end - width, width);
        hand_out_line(c);
        place.line_end += width;
        // More data than the image holds: the picture keeps its first rows,
        // as readers show it, and what is left is dropped.
        if (d.lines_out >= d.image_height) {
            place.out = place.line_end - width;
            place.complete = true;
            return place;
        }
    }
    if (place.out + width + 4096 + 16 > window_size) {
        const std::uint32_t keep = width + 64 * 1024;
        const std::uint32_t shift = place.out - keep;
        std::memmove(window, window + shift, keep);
        place.out = keep;
        place.line_end -= shift;
        for (std::uint32_t& start : d.string_start) start = start >= shift ? start - shift : string_gone;
    }
    return place;
}

// The decoded output, in the record's window: strings are written at its
// end, and each line is copied into the record's line and handed out as soon
// as its pixels are all there. A string longer than eight pixels is copied
// from where it stood before, 16 bytes at a time, while that is still in the
// window; one that has left it is read from the string table.
//
// Roots of 256 and above (minimum code sizes 9 to 11) have always been
// their low byte in the string table but their whole value in the first
// eight pixels of short_string, and a string put out whole in the line took
// its first pixels from there, a string running over the end of the line
// from the table. Those pixels stay as they were: for such data, which no
// encoder of 8-bit pictures makes, the strings are put out as before and
// nothing is copied.
template <bool wide_roots>
struct LineWriter {
    Context& c;
    std::uint8_t* const window = c.record.window;
    const std::uint32_t width = c.record.image_width;
    // Offsets in the window, so that the window's address stays a constant
    // in every access and an entry's start costs nothing to work out.
    std::uint32_t out = 0;          // where the next string goes
    std::uint32_t line_end = width; // just past the line being assembled
    bool complete = false;          // every row is filled: decoding ends

    // Pixels of the line being assembled that are in place.
    [[gnu::always_inline]] inline std::uint32_t column() const { return out - (line_end - width); }

    // Puts the string of `code` out, handing out each line it fills.
    [[gnu::always_inline]] inline void emit_string(const StringTable& t, std::uint32_t code)
    {
        const std::uint32_t length = t.d.string_length[code];
        if constexpr (wide_roots) {
            put_string_as_before(t, code, length);
            out += length;
            if (out >= line_end) hand_out_lines();
            return;
        }
        // The first eight pixels in one store: all of a short string, the
        // bulk of a busy picture, whose bytes beyond it are overwritten by
        // what follows.
        if (length <= 8) [[likely]] {
            store_le64(window + out, t.d.short_string[code]);
        } else {
            put_long_string(t, code, length);
        }
        out += length;
        if (out >= line_end) [[unlikely]] hand_out_lines();
    }

    [[gnu::always_inline]] inline void put_long_string(const StringTable& t, std::uint32_t code,
                                                       std::uint32_t length)
    {
        const std::uint32_t start = t.d.string_start[code];
        // Copies are made 16 bytes at a time, forwards, so a source that
        // ends at least 16 bytes before the string's place has every byte
        // read already written (the entry just made, whose source ends one
        // pixel into the string itself, included).
        if (start + 16 <= out) {
            const std::uint8_t* from = window + start;
            for (std::uint32_t i = 0; i < length; i += 16) std::memcpy(window + out + i, from + i, 16);
            return;
        }
        store_le64(window + out, t.d.short_string[code]);
        std::uint8_t* end = window + out + length;
        std::uint32_t c = code;
        for (std::uint32_t count = length - 8; count != 0; --count) {
            *--end = t.d.suffix[c];
            c = static_cast<std::uint32_t>(t.d.prefix_code[c]);
        }
    }

    [[gnu::always_inline]] inline void put_string_as_before(const StringTable& t, std::uint32_t code,
                                                            std::uint32_t length)
    {
        const std::uint32_t column = this->column();
        std::uint32_t count = length;
        if (column + length <= width && column <= sizeof c.record.line - 8) {
            store_le64(window + out, t.d.short_string[code]);
            if (length <= 8) return;
            count = length - 8;
        }
        std::uint8_t* end = window + out + length;
        std::int32_t c = static_cast<std::int32_t>(code);
        for (; count != 0; --count) {
            *--end = t.d.suffix[c];
            c = t.d.prefix_code[c];
        }
    }

    [[gnu::always_inline]] inline void hand_out_lines()
    {
        const WindowPlace place = hand_out_window_lines(c, {out, line_end}, width);
        out = place.out;
        line_end = place.line_end;
        complete = place.complete;
    }

    // The partial line into the record's line, where it stood before the
    // window existed, for the error callback.
    void copy_partial_line() const { std::memcpy(c.record.line, window + line_end - width, column()); }
};

// Writes the working state back into the record, where the error callback
// or a debugger finds where decoding stopped.
template <bool wide_roots>
[[gnu::always_inline]] inline void save_state(const CodeReader& reader, const StringTable& table,
                                              const LineWriter<wide_roots>& writer,
                std::int32_t old_code, std::uint32_t code)
{
    GifDecoder& d = reader.c.record;
    d.clear_code = static_cast<std::uint16_t>(table.clear_code);
    d.end_code = static_cast<std::uint16_t>(table.clear_code + 1);
    d.code_width = static_cast<std::uint16_t>(table.code_width);
    d.width_limit = static_cast<std::uint16_t>(table.width_limit);
    d.next_code = static_cast<std::uint16_t>(table.next_code);
    d.old_code = static_cast<std::int16_t>(old_code);
    d.code = static_cast<std::uint16_t>(code);
    d.bit_buffer = reader.bits;
    d.bit_count = static_cast<std::uint16_t>(reader.bit_count);
    d.column = static_cast<std::uint16_t>(writer.column());
    d.line_left = static_cast<std::uint16_t>(writer.width - writer.column());
    writer.copy_partial_line();
}

// The code loop of decode_raster, made three times: with no columns or no
// rows there is nowhere to put a line, and the pixels are not kept; roots of
// 256 and above are put out as they always were (see LineWriter). Each is a
// function of its own: inlined together into decode_gif, their loops kept
// the bit buffer and the window places on the stack.
template <bool keep_pixels, bool wide_roots>
[[gnu::noinline]] bool decode_codes(Context& c, std::uint32_t min_code_size)
{
    GifDecoder& d = c.record;
    StringTable table(d, min_code_size);
    CodeReader reader(c);
    LineWriter<wide_roots> writer{c};
    const std::uint32_t clear_code = table.clear_code;
    const std::uint32_t end_code = clear_code + 1;
    std::int32_t old_code = -1;
    std::uint32_t code = 0;
    std::uint32_t old_start = 0;  // where old_code's string was put out in the window

    for (;;) {
        if (!reader.read_bits(table.code_width)) {
            save_state(reader, table, writer, old_code, code);
            // Encoders that leave the end code out stop the data right after
            // the last line; before it the picture is incomplete.
            if (d.lines_out < d.image_height) {
                call_on_error(c, read_error_text);
                return false;
            }
            d.raster_done = 1;
            return true;
        }
        code = reader.read_code(table.code_width, table.code_mask);

        // An entry not in use is the clear code, the end code or a code not
        // in the table yet; tested in this order: clear code, end code, then
        // the table.
        if (d.prefix_code[code] == unused_prefix) [[unlikely]] {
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
                call_on_error(c, read_error_text);
                return false;
            }
            // The entry about to be made: the previous string plus its own
            // first pixel.
            table.add_entry(static_cast<std::uint32_t>(old_code), static_cast<std::uint32_t>(old_code), old_start);
        } else if (old_code >= 0 && table.next_code < table_size) {
            table.add_entry(code, static_cast<std::uint32_t>(old_code), old_start);
        }
        old_code = static_cast<std::int32_t>(code);
        if constexpr (keep_pixels) {
            writer.emit_string(table, code);
            // Where the string now stands: putting it out may have moved
            // the window's contents back (and the out place with them).
            old_start = writer.out - d.string_length[code];
            // The last row is filled: the rest of the data is skipped as
            // after an end code.
            if (writer.complete) [[unlikely]] break;
        }
    }

    reader.sync_input();
    d.raster_done = 1;
    save_state(reader, table, writer, old_code, code);
    skip_sub_blocks(c);
    return true;
}

// Decodes one image's raster data, handing out every completed line. The
// line fields (row, column, line_left, pass) are in the record whenever
// on_line runs. Returns false after on_error.
bool decode_raster(Context& c, std::uint32_t min_code_size)
{
    GifDecoder& d = c.record;
    d.pass = 0;
    d.line_left = d.image_width;
    d.column = 0;
    d.row = 0;
    d.lines_out = 0;
    if (min_code_size < 2 || min_code_size > 11) {
        call_on_error(c, read_error_text);
        return false;
    }
    if (d.image_width == 0 || d.image_height == 0) return decode_codes<false, false>(c, min_code_size);
    if (min_code_size > 8) return decode_codes<true, true>(c, min_code_size);
    return decode_codes<true, false>(c, min_code_size);
}

} // namespace

// ---- Interface ---------------------------------------------------------------------

std::int16_t decode_gif(GifDecodeContext& c, gifpcx::ByteSource& source)
{
    GifDecoder& d = c.record;
    clear_record(d);
    c.source = &source;
    struct Detach {
        Context& c;
        ~Detach() { c.source = nullptr; }
    } detach{c};

    if (gif_read_byte(c) != 'G') return gif_result_not_gif;
    // The rest of the signature and the screen descriptor. The pixel aspect
    // ratio of GIF89a (0 in GIF87a files) means nothing to a picture of
    // square pixels; a stream that ends before it is corrupted.
    std::uint8_t screen[5 + 7];
    if (!gif_read_block(c, screen, sizeof screen)) return gif_result_corrupted;
    d.screen_width = load_le16(screen + 5);
    d.screen_height = load_le16(screen + 7);
    const std::uint32_t screen_flags = screen[9];
    d.background = screen[10];
    if ((screen_flags & 0x80) != 0 && !read_colour_map(c, (screen_flags & 7) + 1)) return gif_result_corrupted;

    for (;;) {
        // The end of the bytes here comes before any image (the first one
        // ends the reading): the stream was cut.
        int introducer = gif_read_byte(c);
        if (introducer < 0) return gif_result_corrupted;
        if (introducer == ';') return gif_result_ok;
        if (introducer == '!') {
            gif_read_byte(c);  // function code: every extension is skipped alike
            for (;;) {
                int length = gif_read_byte(c);
                if (length < 0) return gif_result_corrupted;
                if (length == 0) break;
                gif_skip(c, static_cast<std::uint32_t>(length));
            }
            continue;
        }
        if (introducer != ',') return gif_result_corrupted;

        std::uint8_t descriptor[9];
        if (!gif_read_block(c, descriptor, sizeof descriptor)) return gif_result_corrupted;
        d.image_left = load_le16(descriptor);
        d.image_top = load_le16(descriptor + 2);
        d.image_width = load_le16(descriptor + 4);
        d.image_height = load_le16(descriptor + 6);
        const std::uint32_t image_flags = descriptor[8];
        d.interlaced = static_cast<std::uint16_t>(image_flags & 0x40);
        if ((image_flags & 0x80) != 0 && !read_colour_map(c, (image_flags & 7) + 1)) return gif_result_corrupted;
        call_on_image_start(c, static_cast<std::int16_t>(d.background));

        d.block_left = 0;
        int min_code_size = gif_read_byte(c);
        if (!decode_raster(c, static_cast<std::uint32_t>(min_code_size))) return gif_result_corrupted;
        call_on_image_end(c);
        // The first image is the picture (later ones are an animation's
        // frames): nothing after it is read.
        return gif_result_ok;
    }
}

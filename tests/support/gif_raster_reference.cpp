#include "gif_raster_reference.h"

namespace {

struct Entry {
    std::int32_t prefix;  // -1 for a root
    std::uint8_t pixel;   // last pixel of the string
    std::uint32_t length;
    // A root of 256 and above keeps its whole value in the first pixels of
    // a string that is put out whole in its line: the low byte of the root
    // and, ORed into the pixel after it, the high bits. A string that runs
    // over the end of the line, or starts in the last 8 bytes of the largest
    // line, is built from the pixels alone. Only minimum code sizes of 9 and
    // more have such roots.
    std::uint64_t first_eight;
};

std::uint32_t row_after(std::uint32_t row, std::uint32_t& pass, std::uint32_t height, bool interlaced)
{
    static constexpr std::uint32_t start[5] = {0, 4, 2, 1, 0};
    static constexpr std::uint32_t step[5] = {8, 8, 4, 2, 0};
    if (!interlaced) return row + 1 >= height ? 0 : row + 1;
    row += step[pass];
    while (row >= height && pass < 4) row = start[++pass];
    return row;
}

} // namespace

RasterResult reference_decode_raster(const Bytes& data, std::uint32_t min_code_size, std::uint32_t width,
                                     std::uint32_t height, bool interlaced)
{
    RasterResult result;
    if (min_code_size < 2 || min_code_size > 11) {
        result.error = true;
        return result;
    }
    const std::uint32_t clear = 1u << min_code_size;
    const std::uint32_t end = clear + 1;
    std::vector<Entry> table;
    std::uint32_t code_width = 0;
    auto reset = [&] {
        table.clear();
        for (std::uint32_t r = 0; r < clear; ++r) table.push_back({-1, static_cast<std::uint8_t>(r), 1, r});
        table.push_back({});  // clear code
        table.push_back({});  // end code
        code_width = min_code_size + 1;
    };
    reset();

    const bool keep = width != 0 && height != 0;
    Bytes line;
    std::uint32_t row = 0;
    std::uint32_t pass = 0;
    std::uint32_t lines_out = 0;
    // Puts a string out; true once the last row is filled, which ends the
    // image: whatever data follows is dropped.
    auto put = [&](const Bytes& string, std::uint64_t first_eight) {
        // Whether the decoder puts it out whole in the line: then its first
        // eight pixels come from first_eight.
        const bool whole = line.size() + string.size() <= width && line.size() <= 65535 - 8;
        for (std::size_t i = 0; i < string.size(); ++i) {
            line.push_back(whole && i < 8 ? static_cast<std::uint8_t>(first_eight >> (8 * i)) : string[i]);
            if (line.size() == width) {
                result.lines.push_back({row, line});
                line.clear();
                row = row_after(row, pass, height, interlaced);
                if (++lines_out == height) return true;
            }
        }
        return false;
    };
    auto string_of = [&](std::uint32_t code) {
        Bytes s(table[code].length);
        for (std::int32_t c = static_cast<std::int32_t>(code); c >= 0; c = table[static_cast<std::uint32_t>(c)].prefix)
            s[table[static_cast<std::uint32_t>(c)].length - 1] = table[static_cast<std::uint32_t>(c)].pixel;
        return s;
    };

    std::size_t bit = 0;
    std::int32_t old = -1;
    for (;;) {
        if (bit + code_width > 8 * data.size()) {
            // The data ends without an end code: complete only after the last line.
            result.error = lines_out < height;
            return result;
        }
        std::uint32_t code = 0;
        for (std::uint32_t i = 0; i < code_width; ++i, ++bit)
            code |= ((data[bit / 8] >> (bit % 8)) & 1u) << i;

        if (code == clear) {
            reset();
            old = -1;
            continue;
        }
        if (code == end) return result;
        const std::uint32_t next = static_cast<std::uint32_t>(table.size());
        if (code > next || (code == next && old < 0)) {
            result.error = true;
            return result;
        }
        // A new entry while there is a previous string and room: the
        // previous string and the first pixel of this one (of itself when
        // this code is the entry being made). A full table takes no more
        // entries, and the codes stay 12 bits wide until a clear.
        if (old >= 0 && next < 4096) {
            const Entry& p = table[static_cast<std::uint32_t>(old)];
            const std::uint8_t first = string_of(code == next ? static_cast<std::uint32_t>(old) : code)[0];
            std::uint64_t first_eight = p.first_eight;
            if (p.length < 8) first_eight |= std::uint64_t{first} << (8 * p.length);
            table.push_back({old, first, p.length + 1, first_eight});
            if (table.size() == (1u << code_width) && code_width < 12) ++code_width;
        }
        if (keep && put(string_of(code), table[code].first_eight)) return result;
        old = static_cast<std::int32_t>(code);
    }
}

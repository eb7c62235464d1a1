/*
 * Codes single scan lines and decodes whole files in memory. pcx_rle_line sees one line alone, so
 * its runs cannot cross a line end. parse_pcx_bytes checks the size and the header first, then
 * fixes where the scan-line data must end, then decodes line by line up to that point. A failure
 * that stops the decoding returns at once, with error set and the fields filled so far.
 */
#include "pcx_strict.h"

#include <algorithm>
#include <cstddef>

Bytes pcx_rle_line(const Bytes& line)
{
    Bytes out;
    std::size_t p = 0;
    while (p < line.size()) {
        // The count shares its byte with two marker bits, which leaves 6 bits and a limit of 63.
        // Seventy bytes of 07 become FF 07 C7 07. A lone C5 becomes C1 C5, since bare it would
        // read as a count.
        std::size_t run = 1;
        while (run < 63 && p + run < line.size() && line[p + run] == line[p]) ++run;
        if (run > 1 || line[p] >= 0xC0) out.push_back(static_cast<std::uint8_t>(0xC0 + run));
        out.push_back(line[p]);
        p += run;
    }
    return out;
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
    if (word(8) < word(4) || word(10) < word(6)) {
        img.error = "window ends before it starts";
        return img;
    }
    img.width = word(8) - word(4) + 1;
    img.height = word(10) - word(6) + 1;
    img.bits_per_pixel = file[3];
    img.planes = file[65];
    img.bytes_per_line = word(66);
    if (img.bits_per_pixel != 1 && img.bits_per_pixel != 8) {
        img.error = "neither 1-bit planes nor 8-bit pixels";
        return img;
    }
    if (std::uint64_t{img.bytes_per_line} * (img.bits_per_pixel == 8 ? 1 : 8) < img.width) {
        img.error = "lines shorter than the picture's width";
        return img;
    }
    std::size_t end = file.size();
    if (img.bits_per_pixel == 8) {
        if (file.size() < 128 + 769 || file[file.size() - 769] != 12) {
            img.error = "no trailing palette";
            return img;
        }
        end = file.size() - 769;
        img.trailing_palette.assign(file.end() - 768, file.end());
    }
    std::size_t pos = 128;
    // Stops as soon as the line is full. A run that overshoots is caught by the size check at the
    // end: with 4 bytes per line, C5 07 yields 5 bytes and fails.
    auto decode_line = [&](Bytes& line) {
        std::size_t start = pos;
        line.clear();
        while (line.size() < img.bytes_per_line) {
            if (pos >= end) return false;
            std::uint8_t b = file[pos++];
            if (b >= 0xC0) {
                if (b == 0xC0 || pos >= end) return false;
                line.insert(line.end(), b & 0x3F, file[pos++]);
            } else {
                line.push_back(b);
            }
        }
        img.coded_lines.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(start),
                                     file.begin() + static_cast<std::ptrdiff_t>(pos));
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
        for (std::uint32_t j = 0; j < img.planes; ++j) {
            if (!decode_line(line)) {
                img.error = "bad plane line at row " + std::to_string(y);
                return img;
            }
            // Plane j supplies bit j of the index, so a pixel set in planes 0 and 2 becomes 5.
            for (std::uint32_t x = 0; x < img.width; ++x)
                if (line[x / 8] & (0x80 >> (x % 8))) img.indexes[std::size_t{y} * img.width + x] |= 1 << j;
            // A width of 10 in 2-byte lines leaves bits 10 to 15 to check. Decoding goes on
            // afterwards, so the remaining indexes are still filled.
            for (std::uint32_t x = img.width; x < 8 * img.bytes_per_line; ++x)
                if (line[x / 8] & (0x80 >> (x % 8))) img.error = "padding bits set";
        }
    }
    if (pos != end) img.error = "extra bytes after the scan lines";
    return img;
}

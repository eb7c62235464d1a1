// Small GIF and PCX tools for the tests: a byte-level GIF assembler, an LZW
// code packer, a plain reference LZW encoder and a PCX reader that checks the
// structure of what it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// One LZW code and the number of bits it is written with.
struct Code {
    std::uint32_t value;
    std::uint32_t width;
};

// Codes packed least significant bit first, as GIF stores them.
Bytes pack_codes(const std::vector<Code>& codes);

struct LzwOptions {
    bool leading_clear = true;    // start with a clear code
    bool clear_when_full = true;  // clear when the table is full; else go on at 12 bits
};

// Greedy LZW of the pixels with the code widths a GIF decoder expects,
// ending with the end code.
std::vector<Code> lzw_encode(const Bytes& pixels, std::uint32_t min_code_size, LzwOptions options = {});

// Splits data into sub-blocks of the given sizes (repeating the last size;
// 255 when none given), followed by the zero-length terminator if asked.
Bytes sub_blocks(const Bytes& data, std::vector<std::size_t> sizes = {}, bool terminator = true);

// A distinct, recognisable palette of 2^bits entries.
Bytes test_palette(std::uint32_t bits, std::uint32_t seed = 0);

// Picture rows in the order an interlaced GIF stores them.
std::vector<std::uint32_t> interlaced_rows(std::uint32_t height);

class GifBuilder {
public:
    GifBuilder& raw(const Bytes& bytes);
    GifBuilder& raw(std::initializer_list<std::uint8_t> bytes);
    GifBuilder& word(std::uint16_t value);
    GifBuilder& signature(const std::string& text = "GIF87a");
    // flags: 0x80 global map, low 3 bits colour bits - 1.
    GifBuilder& screen(std::uint16_t width, std::uint16_t height, std::uint8_t flags,
                       std::uint8_t background = 0, std::uint8_t last = 0);
    GifBuilder& image_descriptor(std::uint16_t width, std::uint16_t height, std::uint8_t flags,
                                 std::uint16_t left = 0, std::uint16_t top = 0);
    GifBuilder& extension(std::uint8_t function, const std::vector<Bytes>& blocks);
    // Minimum code size byte, then the packed codes as sub-blocks.
    GifBuilder& raster(std::uint32_t min_code_size, const std::vector<Code>& codes,
                       std::vector<std::size_t> sizes = {});
    // A whole image: descriptor, optional local map, LZW data of pixels given
    // in picture order (rearranged here when interlaced).
    GifBuilder& image(std::uint16_t width, std::uint16_t height, const Bytes& pixels,
                      std::uint32_t min_code_size, bool interlaced = false,
                      const Bytes& local_map = {}, std::uint32_t local_bits = 0);
    GifBuilder& trailer();
    const Bytes& bytes() const { return data_; }

private:
    Bytes data_;
};

// A complete one-image GIF87a with a global colour map of 2^bits entries.
Bytes simple_gif(std::uint16_t width, std::uint16_t height, std::uint32_t bits, const Bytes& pixels,
                 bool interlaced = false, const Bytes& palette = {});

// Pixels whose values run through 0 .. 2^bits - 1 in a pattern with runs and
// changes, different for every seed.
Bytes pattern_pixels(std::size_t count, std::uint32_t bits, std::uint32_t seed = 1);

// A PCX file as this system writes it, decoded with every structural rule
// checked: no run crosses a line, the scan-line data ends exactly where the
// trailing palette begins (8-bit forms), nothing else follows.
struct PcxImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bits_per_pixel = 0;
    std::uint32_t planes = 0;
    std::uint32_t bytes_per_line = 0;
    Bytes header;                 // the 128 raw bytes
    Bytes indexes;                // width x height colour indexes
    Bytes trailing_palette;       // 768 bytes, 8-bit forms only
    std::vector<Bytes> coded_lines;  // the coded bytes of each plane line / row
    std::string error;            // empty when the file is sound
};
PcxImage parse_pcx_bytes(const Bytes& file);

// A byte-level GIF assembler for tests: any stream, sound or broken, built
// piece by piece, with the raster data from the reference LZW encoder.
#pragma once

#include "bytes.h"
#include "lzw_reference.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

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

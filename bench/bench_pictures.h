// Deterministic pictures for the micro-benchmarks: one byte (a colour index)
// per pixel, rows from the top, and a palette of 2^bits RGB triples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class Content {
    photo,  // smooth gradients, soft blobs and grain, reduced to 2^bits levels
    noise,  // uniformly random indices
    flat,   // one index everywhere
};

struct BenchPicture {
    std::string name;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t bits = 8;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> palette;  // 3 x 2^bits bytes

    std::uint32_t pixel_count() const { return std::uint32_t{width} * height; }
};

BenchPicture make_picture(const std::string& name, Content content, std::uint16_t width,
                          std::uint16_t height, std::uint16_t bits);

// The set every micro-benchmark runs on: the sizes of the large inputs of
// run_bench.py (4000 x 3000 photo at 8, 4 and 1 bits; 2000 x 2000 noise;
// 4000 x 3000 flat).
const std::vector<BenchPicture>& standard_pictures();

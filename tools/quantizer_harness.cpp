// Runs reduce_colours on a binary PPM picture for tools/quantizer_psnr.py:
//   quantizer_harness in.ppm out.ppm [repeats]
// writes the reduced picture (palette colours, as a PPM) and prints
// "colours N ms T", T the fastest of `repeats` runs (default 1). Built by the
// script, not by the project.
#include "quantizer.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool read_token(std::FILE* f, unsigned& value)
{
    int c = std::fgetc(f);
    while (c == '#' || c == ' ' || c == '\n' || c == '\r' || c == '\t') {
        if (c == '#')
            while (c != '\n' && c != EOF) c = std::fgetc(f);
        c = std::fgetc(f);
    }
    if (c < '0' || c > '9') return false;
    value = 0;
    while (c >= '0' && c <= '9') {
        value = value * 10 + static_cast<unsigned>(c - '0');
        c = std::fgetc(f);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: quantizer_harness in.ppm out.ppm [repeats]\n");
        return 2;
    }
    const int repeats = argc > 3 ? std::atoi(argv[3]) : 1;
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) return 2;
    char magic[2];
    unsigned width = 0, height = 0, maxval = 0;
    if (std::fread(magic, 1, 2, in) != 2 || magic[0] != 'P' || magic[1] != '6' || !read_token(in, width) ||
        !read_token(in, height) || !read_token(in, maxval) || maxval != 255) {
        std::fprintf(stderr, "not a binary 8-bit PPM\n");
        return 2;
    }
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    std::vector<std::uint8_t> source(3 * pixels);
    if (std::fread(source.data(), 1, source.size(), in) != source.size()) return 2;
    std::fclose(in);

    std::vector<std::uint8_t> work(3 * pixels);
    std::uint8_t palette[768];
    std::uint16_t colours = 0;
    double best_ms = 1e30;
    for (int r = 0; r < (repeats < 1 ? 1 : repeats); ++r) {
        work = source;
        const auto t0 = std::chrono::steady_clock::now();
        colours = reduce_colours(work.data(), static_cast<std::uint32_t>(pixels), work.data(), palette);
        const auto t1 = std::chrono::steady_clock::now();
        const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        if (ms < best_ms) best_ms = ms;
    }
    std::vector<std::uint8_t> result(3 * pixels);
    for (std::size_t i = 0; i < pixels; ++i) std::memcpy(&result[3 * i], palette + 3 * work[i], 3);
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) return 2;
    std::fprintf(out, "P6\n%u %u\n255\n", width, height);
    std::fwrite(result.data(), 1, result.size(), out);
    std::fclose(out);
    std::printf("colours %u ms %.1f\n", colours, best_ms);
    return 0;
}

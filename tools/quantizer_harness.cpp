// Runs reduce_colours on a binary PPM picture for tools/quantizer_psnr.py:
//   quantizer_harness in.ppm out.ppm [repeats [context]]
// writes the reduced picture (palette colours, as a PPM) and prints
// "colours N ms T psnr P", T the fastest of `repeats` runs (default 1), P
// the PSNR of the result against the source. Last come "heap_kib H", the most heap memory
// reduce_colours held at once, and "cpu_ms C", its fastest processor time
// (closer to an idle machine's wall time when the machine is busy). With "context" the repeats go
// through one QuantizeContext, which keeps its work areas from run to run.
// Built by the script, not by the project.
#include "quantizer.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <new>
#include <vector>

using namespace togif;

// Heap bytes in use, and the most since the last reset, to report the
// quantizer's working memory.
namespace {
std::size_t heap_now = 0;
std::size_t heap_peak = 0;
}

void* operator new(std::size_t n)
{
    void* p = std::malloc(n + 16);
    if (p == nullptr) throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = n;
    heap_now += n;
    if (heap_now > heap_peak) heap_peak = heap_now;
    return static_cast<char*>(p) + 16;
}

void operator delete(void* p) noexcept
{
    if (p == nullptr) return;
    char* block = static_cast<char*>(p) - 16;
    heap_now -= *reinterpret_cast<std::size_t*>(block);
    std::free(block);
}

void operator delete(void* p, std::size_t) noexcept
{
    operator delete(p);
}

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
        std::fprintf(stderr, "usage: quantizer_harness in.ppm out.ppm [repeats [context]]\n");
        return 2;
    }
    const int repeats = argc > 3 ? std::atoi(argv[3]) : 1;
    const bool use_context = argc > 4 && std::strcmp(argv[4], "context") == 0;
    QuantizeContext context;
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
    double best_cpu_ms = 1e30;
    std::size_t heap_used = 0;
    for (int r = 0; r < (repeats < 1 ? 1 : repeats); ++r) {
        work = source;
        heap_peak = heap_now;
        const std::size_t before = heap_now;
        const auto t0 = std::chrono::steady_clock::now();
        const std::clock_t c0 = std::clock();
        colours = use_context ? reduce_colours(context, work.data(), width, height, work.data(), palette)
                              : reduce_colours(work.data(), width, height, work.data(), palette);
        const auto t1 = std::chrono::steady_clock::now();
        const double cpu = 1000.0 * static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
        if (cpu < best_cpu_ms) best_cpu_ms = cpu;
        if (heap_peak - before > heap_used) heap_used = heap_peak - before;
        const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        if (ms < best_ms) best_ms = ms;
    }
    std::vector<std::uint8_t> result(3 * pixels);
    double error = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
        std::memcpy(&result[3 * i], palette + 3 * work[i], 3);
        for (std::size_t k = 0; k < 3; ++k) {
            const double d = static_cast<double>(result[3 * i + k]) - source[3 * i + k];
            error += d * d;
        }
    }
    const double mse = error / (3.0 * static_cast<double>(pixels));
    const double psnr = mse == 0 ? 99.99 : 10 * std::log10(255.0 * 255.0 / mse);
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) return 2;
    std::fprintf(out, "P6\n%u %u\n255\n", width, height);
    std::fwrite(result.data(), 1, result.size(), out);
    std::fclose(out);
    std::printf("colours %u ms %.1f psnr %.3f", colours, best_ms, psnr);
    std::printf(" heap_kib %zu cpu_ms %.1f\n", heap_used / 1024, best_cpu_ms);
    return 0;
}

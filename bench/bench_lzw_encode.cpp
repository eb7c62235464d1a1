// LZW encoding: encode_gif on pictures held in memory, written to /dev/null
// so that the disk stays out of the figure. Rate: MB/s of pixels.
#include "bench_pictures.h"
#include "cli/gif_files.h"
#include "gif_encoder_state.h"

#include <benchmark/benchmark.h>

namespace {

void encode_picture(benchmark::State& state, const BenchPicture* picture)
{
    // Filled once, before the timed loop. It borrows the picture's palette and pixel storage, so
    // the picture must outlive the run.
    ImageDesc desc{};
    desc.screen_width = desc.width = picture->width;
    desc.screen_height = desc.height = picture->height;
    desc.bits = picture->bits;
    desc.pixel_count = picture->pixel_count();
    desc.palette = picture->palette.data();
    desc.pixels = picture->pixels.data();
    desc.out_name = "/dev/null";
    for (auto _ : state) {
        std::int16_t result = encode_gif(desc);
        if (result != gif_ok) {
            state.SkipWithError("encode_gif failed");
            break;
        }
    }
    // One byte counts per pixel whatever the bit depth, so rates compare across depths. The
    // product needs 64 bits: at 4000 x 3000 pixels, 358 iterations already pass 2^32.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * picture->pixel_count());
}

}  // namespace

int main(int argc, char** argv)
{
    for (const BenchPicture& p : standard_pictures()) {
        // Only the address is kept until the benchmarks run below, so p must refer to the element
        // itself; a loop copy would dangle.
        benchmark::RegisterBenchmark(("encode_gif/" + p.name).c_str(), encode_picture, &p)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows, so whatever remains is an error.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

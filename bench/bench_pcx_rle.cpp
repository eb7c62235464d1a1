// PCX run-length coding: encode_pcx_line over every scan line of a picture,
// as the PCX writer calls it, into a buffered stream on /dev/null. 8-bit
// pictures are coded row by row; pictures of 1 to 4 bits as bit-plane lines
// prepared beforehand, so only the coder is timed. Rate: MB/s of pixels.
#include "bench_pictures.h"
#include "byte_sink.h"
#include "pcx_writer_core.h"
#include "scan_lines.h"

#include <benchmark/benchmark.h>

#include <memory>


namespace {

void code_picture(benchmark::State& state, const BenchPicture* picture)
{
    const CodedLines c = scan_lines(picture->pixels.data(), picture->width, picture->height, picture->bits);
    const std::size_t count = c.lines.size() / c.length;
    // The coded bytes go nowhere: what is timed is the coding.
    auto discard = [](void*, const std::uint8_t*, std::size_t) { return 0; };
    auto stream = std::make_unique<gifpcx::ByteSink>(gifpcx_writer{discard, nullptr});
    std::uint64_t coded = 0;
    for (auto _ : state) {
        const std::uint8_t* line = c.lines.data();
        for (std::size_t i = 0; i < count; ++i, line += c.length) {
            std::uint32_t n = gifpcx::encode_pcx_line(line, *stream, c.length);
            if (n == 0) {
                state.SkipWithError("encode_pcx_line failed");
                return;
            }
            coded += n;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * picture->pixel_count());
    if (state.iterations() > 0) {
        state.counters["coded_bytes"] = static_cast<double>(coded) / static_cast<double>(state.iterations());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    for (const BenchPicture& p : standard_pictures()) {
        benchmark::RegisterBenchmark(("encode_pcx_line/" + p.name).c_str(), code_picture, &p)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// LZW decoding: decode_gif over whole GIF files (page-cached), with line and
// error callbacks that only count. Inputs: the standard pictures written by
// this project's GIF writer into a temporary directory, and any file named
// with --gif=PATH (run_bench.py passes its large GIFs, written by other
// encoders, sequential and interlaced). Rate: MB/s of pixels.
#include "bench_pictures.h"
#include "cli/gif_files.h"
#include "gif_encoder_state.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::uint64_t pixels_seen;
bool decode_failed;

void count_line() { pixels_seen += gif_decoder.image_width; }
void note_error(const char*) { decode_failed = true; }

void decode_file(benchmark::State& state, const std::string& path)
{
    set_on_line(count_line);
    set_on_error(note_error);
    std::uint64_t pixels = 0;
    for (auto _ : state) {
        pixels_seen = 0;
        decode_failed = false;
        std::int16_t result = decode_gif(path.c_str());
        if (result != gif_result_ok || decode_failed) {
            state.SkipWithError(("decode_gif failed on " + path).c_str());
            break;
        }
        pixels += pixels_seen;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(pixels));
}

bool write_gif(const BenchPicture& p, const std::string& path)
{
    ImageDesc desc{};
    desc.screen_width = desc.width = p.width;
    desc.screen_height = desc.height = p.height;
    desc.bits = p.bits;
    desc.pixel_count = p.pixel_count();
    desc.palette = p.palette.data();
    desc.pixels = p.pixels.data();
    desc.out_name = path.c_str();
    return encode_gif(desc) == gif_ok;
}

}  // namespace

int main(int argc, char** argv)
{
    // Our own option first; Google Benchmark rejects what it does not know.
    std::vector<std::string> files;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--gif=", 6) == 0) {
            files.emplace_back(argv[i] + 6);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;

    const char* tmp = std::getenv("TMPDIR");
    std::string dir_template = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_lzw_decode.XXXXXX";
    std::vector<char> dir(dir_template.begin(), dir_template.end());
    dir.push_back('\0');
    if (mkdtemp(dir.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::vector<std::string> written;
    for (const BenchPicture& p : standard_pictures()) {
        std::string path = std::string(dir.data()) + "/" + p.name + ".gif";
        if (!write_gif(p, path)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        written.push_back(path);
        benchmark::RegisterBenchmark(("decode_gif/" + p.name).c_str(), decode_file, path)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (const std::string& f : files) {
        std::string base = f.substr(f.find_last_of('/') + 1);
        benchmark::RegisterBenchmark(("file/" + base).c_str(), decode_file, f)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }

    benchmark::Initialize(&argc, argv);
    int status = 0;
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        status = 1;
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    for (const std::string& path : written) std::remove(path.c_str());
    rmdir(dir.data());
    return status;
}

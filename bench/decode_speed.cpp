// GIF decoding speed, in nanoseconds per pixel, of this project's decoder,
// giflib (DGifOpen on the bytes in memory, then DGifSlurp) and stb_image
// (stbi_load_from_memory), next to the floor of a memcpy of one byte per
// pixel. Each picture's lines go into a picture of its size, as topcx keeps
// them. Our decoder reads the file, which is in the page cache after the
// first round. Each time is the minimum of the rounds;
// the ways are run interleaved, so that a busy machine slows them alike.
//
//   decode_speed [--rounds N] [--way NAME] NAME.GIF...
//
// --way runs that way alone (new, giflib, stb_image, memcpy), for perf stat
// or callgrind, or for timing this decoder against an earlier commit's
// decode_speed run the same way (run_bench.py --before-commit builds one).
#include "cli/gif_files.h"

#ifdef HAVE_GIFLIB
#include <gif_lib.h>
#endif
#ifdef HAVE_STB_IMAGE
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_GIF
#include <stb/stb_image.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Input {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::size_t pixels = 0;
};

std::vector<std::uint8_t> picture;
std::vector<std::uint8_t> copy_target;
bool failed;

void on_start(std::int16_t)
{
    picture.resize(std::size_t{gif_decoder.image_width} * gif_decoder.image_height);
}

void on_line()
{
    const std::size_t width = gif_decoder.image_width;
    std::memcpy(picture.data() + gif_decoder.row * width, gif_decoder.line, width);
}

void on_error(const char*) { failed = true; }

bool ours(const Input& in)
{
    failed = false;
    return decode_gif(in.name) == gif_result_ok && !failed;
}

bool memcpy_floor(const Input& in)
{
    copy_target.resize(in.pixels);
    // The source is the picture just decoded: the bytes a decoder writes.
    std::memcpy(copy_target.data(), picture.data(), std::min(in.pixels, picture.size()));
    return true;
}

#ifdef HAVE_GIFLIB
struct Reader {
    const std::uint8_t* at;
    std::size_t left;
};

int read_memory(GifFileType* gif, GifByteType* out, int n)
{
    auto* r = static_cast<Reader*>(gif->UserData);
    const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), r->left);
    std::memcpy(out, r->at, take);
    r->at += take;
    r->left -= take;
    return static_cast<int>(take);
}

bool giflib(const Input& in)
{
    Reader reader{in.bytes.data(), in.bytes.size()};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, read_memory, &error);
    if (gif == nullptr) return false;
    const bool ok = DGifSlurp(gif) == GIF_OK;
    DGifCloseFile(gif, &error);
    return ok;
}
#endif

#ifdef HAVE_STB_IMAGE
bool stb(const Input& in)
{
    int width = 0;
    int height = 0;
    int channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(in.bytes.data(), static_cast<int>(in.bytes.size()), &width, &height,
                                            &channels, 0);
    if (pixels == nullptr) return false;
    stbi_image_free(pixels);
    return true;
}
#endif

} // namespace

int main(int argc, char** argv)
{
    int rounds = 5;
    int first = 1;
    const char* only = nullptr;
    for (;;) {
        if (first + 1 < argc && std::strcmp(argv[first], "--rounds") == 0) {
            rounds = std::max(1, std::atoi(argv[first + 1]));
        } else if (first + 1 < argc && std::strcmp(argv[first], "--way") == 0) {
            only = argv[first + 1];
        } else {
            break;
        }
        first += 2;
    }
    if (first >= argc) {
        std::fputs("usage: decode_speed [--rounds N] [--way NAME] NAME.GIF...\n", stderr);
        return 2;
    }
    set_on_image_start(on_start);
    set_on_line(on_line);
    set_on_error(on_error);

    std::vector<Input> inputs;
    for (int i = first; i < argc; ++i) {
        Input in{argv[i], {}, 0};
        std::ifstream file(argv[i], std::ios::binary);
        in.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        if (!ours(in)) {
            std::fprintf(stderr, "decode_speed: %s: cannot be decoded\n", argv[i]);
            return 1;
        }
        in.pixels = std::size_t{gif_decoder.image_width} * gif_decoder.image_height;
        inputs.push_back(std::move(in));
    }

    struct Way {
        const char* label;
        bool (*run)(const Input&);
    };
    std::vector<Way> ways{{"new", ours}};
#ifdef HAVE_GIFLIB
    ways.push_back({"giflib", giflib});
#endif
#ifdef HAVE_STB_IMAGE
    ways.push_back({"stb_image", stb});
#endif
    ways.push_back({"memcpy", memcpy_floor});
    if (only != nullptr) {
        std::erase_if(ways, [only](const Way& way) { return std::strcmp(way.label, only) != 0; });
        if (ways.empty()) {
            std::fprintf(stderr, "decode_speed: no way named %s\n", only);
            return 2;
        }
    }

    std::vector<double> best(inputs.size() * ways.size(), 1e30);
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            for (std::size_t w = 0; w < ways.size(); ++w) {
                const auto start = std::chrono::steady_clock::now();
                if (!ways[w].run(inputs[i])) {
                    std::fprintf(stderr, "decode_speed: %s: %s failed\n", inputs[i].name, ways[w].label);
                    return 1;
                }
                const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
                double& b = best[i * ways.size() + w];
                b = std::min(b, took.count() / static_cast<double>(inputs[i].pixels));
            }
        }
    }
    std::printf("ns/px, best of %d rounds\n%-28s", rounds, "input");
    for (const Way& way : ways) std::printf(" %10s", way.label);
    std::printf("\n");
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const char* base = std::strrchr(inputs[i].name, '/');
        std::printf("%-28s", base != nullptr ? base + 1 : inputs[i].name);
        for (std::size_t w = 0; w < ways.size(); ++w) std::printf(" %10.3f", best[i * ways.size() + w]);
        std::printf("\n");
    }
    return 0;
}

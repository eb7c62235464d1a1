// The decoding floor of a GIF -> PCX batch: for the GIF files named, the
// time of
//
//   input_calls  the input's system calls alone, as decode_gif makes them
//                (stat, open, fstat, 4096-byte reads, close), nothing read
//                is looked at;
//   decode_gif   this project's decoder, each picture's lines copied into a
//                picture as topcx does, file calls included;
//   giflib       giflib's DGifOpenFileName + DGifSlurp, when the program was
//                built with giflib (Debian: libgif-dev).
//
// decode_gif less input_calls is what LZW decoding alone costs. A converter
// on one thread spends at least the batch's system-call floor (syscall_floor)
// plus that, so run_bench.py shows how far the batch can come below the
// fastest peer with the fastest decoder measured here. Each time is the
// minimum of the rounds, the three run interleaved.
//
//   decode_floor [--rounds N] NAME.GIF...
#include "gif_decoder.h"

#ifdef HAVE_GIFLIB
#include <gif_lib.h>
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> picture;
bool decode_failed;

void on_start(std::int16_t)
{
    picture.resize(std::size_t{gif_decoder.image_width} * gif_decoder.image_height);
}

void on_line()
{
    const std::size_t width = gif_decoder.image_width;
    std::memcpy(picture.data() + gif_decoder.row * width, gif_decoder.line, width);
}

void on_error(const char*) { decode_failed = true; }

bool input_calls(const char* name)
{
    struct stat info {};
    if (stat(name, &info) != 0) return false;
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fstat(fd, &info) == 0;
    std::uint8_t block[4096];
    for (;;) {
        const ssize_t n = read(fd, block, sizeof block);
        if (n < 0) ok = false;
        if (n < static_cast<ssize_t>(sizeof block)) break;
    }
    close(fd);
    return ok;
}

bool ours(const char* name)
{
    decode_failed = false;
    return decode_gif(name) == gif_result_ok && !decode_failed;
}

#ifdef HAVE_GIFLIB
bool giflib(const char* name)
{
    int error = 0;
    GifFileType* gif = DGifOpenFileName(name, &error);
    if (gif == nullptr) return false;
    const bool ok = DGifSlurp(gif) == GIF_OK;
    DGifCloseFile(gif, &error);
    return ok;
}
#endif

} // namespace

int main(int argc, char** argv)
{
    int rounds = 15;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--rounds") == 0) {
        rounds = std::max(1, std::atoi(argv[2]));
        first = 3;
    }
    if (first >= argc) {
        std::fputs("usage: decode_floor [--rounds N] NAME.GIF...\n", stderr);
        return 2;
    }
    set_on_image_start(on_start);
    set_on_line(on_line);
    set_on_error(on_error);

    struct Way {
        const char* label;
        bool (*run)(const char*);
        double best = 1e30;
    };
    std::vector<Way> ways{{"input_calls_ms", input_calls}, {"decode_gif_ms", ours}};
#ifdef HAVE_GIFLIB
    ways.push_back({"giflib_ms", giflib});
#endif
    for (int round = 0; round < rounds; ++round) {
        for (Way& way : ways) {
            const auto start = std::chrono::steady_clock::now();
            for (int i = first; i < argc; ++i) {
                if (!way.run(argv[i])) {
                    std::fprintf(stderr, "decode_floor: %s: %s failed\n", argv[i], way.label);
                    return 1;
                }
            }
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            way.best = std::min(way.best, took.count());
        }
    }
    std::printf("files %d rounds %d", argc - first, rounds);
    for (const Way& way : ways) std::printf(" %s %.3f", way.label, way.best);
    std::printf("\n");
    return 0;
}

// The decoding floor of a GIF -> PCX batch: for the GIF files named, the
// time of
//
//   input_calls  the input's system calls alone, as decode_gif makes them
//                (stat, open, fstat, 4096-byte reads, close); the bytes are
//                only kept;
//   decode_gif   this project's decoder, each picture's lines copied into a
//                picture as topcx does, file calls included;
//   giflib       giflib's DGifOpenFileName + DGifSlurp, when the program was
//                built with giflib (Debian: libgif-dev);
//   pcx_coding   topcx's run-length coder over the lines of every picture
//                (decoded once beforehand), into a stream on /dev/null.
//
// decode_gif less input_calls is what LZW decoding alone costs. A converter
// on one thread spends at least the batch's system-call floor (syscall_floor)
// plus that, so run_bench.py shows how far the batch can come below the
// fastest peer with the fastest decoder measured here; with the coding too,
// how much of topcx's time its parts account for. Each time is the minimum
// of the rounds, the ways run interleaved.
//
//   decode_floor [--rounds N] NAME.GIF...
#include "cli/gif_files.h"
#include "input_calls.h"
#include "pcx_writer_core.h"
#include "byte_sink.h"
#include "scan_lines.h"

#ifdef HAVE_GIFLIB
#include <gif_lib.h>
#endif

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> picture;
std::uint32_t colour_bits;  // of the last colour map, as topcx takes it
bool decode_failed;
std::vector<const char*> names;
std::vector<CodedLines> coded_lines;  // each file's lines for the coder
// The coder's output goes nowhere: the floor is the coding alone.
int discard(void*, const std::uint8_t*, std::size_t) { return 0; }
gifpcx::ByteSink sink{gifpcx_writer{discard, nullptr}};
std::vector<char> input_bytes;  // what input_calls read, like the programs' buffer

void on_palette(std::int16_t count, const std::uint8_t*)
{
    if (count >= 2 && count <= 256 && (count & (count - 1)) == 0)
        colour_bits = static_cast<std::uint32_t>(std::countr_zero(static_cast<unsigned>(count)));
}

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

bool input_calls(std::size_t file)
{
    bool ok = true;
    const int fd = read_input(names[file], input_bytes, ok);
    if (fd < 0) return false;
    close(fd);
    return ok;
}

bool ours(std::size_t file)
{
    decode_failed = false;
    return decode_gif(names[file]) == gif_result_ok && !decode_failed;
}

bool pcx_coding(std::size_t file)
{
    const CodedLines& c = coded_lines[file];
    for (std::size_t at = 0; at < c.lines.size(); at += c.length)
        if (gifpcx::encode_pcx_line(c.lines.data() + at, sink, c.length) == 0) return false;
    return true;
}

#ifdef HAVE_GIFLIB
bool giflib(std::size_t file)
{
    int error = 0;
    GifFileType* gif = DGifOpenFileName(names[file], &error);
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
    names.assign(argv + first, argv + argc);
    set_on_image_start(on_start);
    set_on_line(on_line);
    set_on_error(on_error);
    set_on_palette(on_palette);
    // Each picture once, for the coder: the last image of each file, as the
    // one topcx's output keeps.
    for (std::size_t file = 0; file < names.size(); ++file) {
        if (!ours(file) || colour_bits == 0) {
            std::fprintf(stderr, "decode_floor: %s: cannot be decoded\n", names[file]);
            return 1;
        }
        coded_lines.push_back(scan_lines(picture.data(), gif_decoder.image_width, gif_decoder.image_height, colour_bits));
    }

    struct Way {
        const char* label;
        bool (*run)(std::size_t);
        double best = 1e30;
    };
    std::vector<Way> ways{{"input_calls_ms", input_calls}, {"decode_gif_ms", ours}, {"pcx_coding_ms", pcx_coding}};
#ifdef HAVE_GIFLIB
    ways.push_back({"giflib_ms", giflib});
#endif
    for (int round = 0; round < rounds; ++round) {
        for (Way& way : ways) {
            const auto start = std::chrono::steady_clock::now();
            for (std::size_t file = 0; file < names.size(); ++file) {
                if (!way.run(file)) {
                    std::fprintf(stderr, "decode_floor: %s: %s failed\n", names[file], way.label);
                    return 1;
                }
            }
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            way.best = std::min(way.best, took.count());
        }
    }
    std::printf("files %zu rounds %d", names.size(), rounds);
    for (const Way& way : ways) std::printf(" %s %.3f", way.label, way.best);
    std::printf("\n");
    return 0;
}

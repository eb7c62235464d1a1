// The programs' file-level target: topcx's conversion of up to four GIF
// files in one run, as its driver converts its names, through its files,
// its whole-or-nothing outputs and the library's C interface. Every PCX file
// written is read back here and must hold exactly the picture and palette
// that the library's own decoding of the file gives, at the depth carried
// from file to file. A file that fails must leave nothing behind: no
// output, no temporary file, no open file, and the colour depth that the
// next file may be written with as it was before. Every other file is
// written in the 8-bit form that -8 asks for.
#include "driver.h"
#include "fuzz_support.h"
#include "gifpcx/gifpcx.h"
#include "pcx_strict.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

std::vector<std::uint8_t> read_whole(const std::string& path)
{
    std::vector<std::uint8_t> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) fuzz_fail("the PCX file was not created");
    std::uint8_t chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(f);
    return bytes;
}

// Reads the PCX file back, independently of the writer, and compares.
void check_pcx(const std::string& path, const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
               std::uint32_t bits, const std::uint8_t* palette, bool eight_bit)
{
    const PcxImage pcx = parse_pcx_bytes(read_whole(path));
    if (!pcx.error.empty()) fuzz_fail(("PCX structure: " + pcx.error).c_str());
    const std::vector<std::uint8_t>& f = pcx.header;
    auto word = [&](std::size_t at) { return std::uint32_t(f[at] | f[at + 1] << 8); };
    const bool planar = bits <= 4 && !eight_bit;
    const std::uint32_t line = planar ? (width + 7) / 8 : width;
    const std::uint32_t planes = planar ? bits : 1;
    if (f[0] != 10 || f[1] != 5 || f[2] != 1 || f[3] != (planar ? 1 : 8) || word(4) != 0 || word(6) != 0
        || word(8) != width - 1 || word(10) != height - 1 || f[65] != planes || word(66) != line || word(68) != 1)
        fuzz_fail("PCX header fields");
    const std::size_t colours = std::size_t{1} << bits;
    if (planar) {
        for (std::size_t i = 0; i < 48; ++i)
            if (f[16 + i] != (i < 3 * colours ? palette[i] : 0)) fuzz_fail("PCX header palette");
    }
    // The 8-bit form on request keeps each pixel to its depth, as the
    // planes do.
    const std::uint32_t mask = planar || eight_bit ? (1u << bits) - 1 : 0xFF;
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i)
        if (pcx.indexes[i] != (pixels[i] & mask)) fuzz_fail("PCX pixels differ from the picture");
    if (planar) return;
    // The tail: the colours of the map, then over again (the plain 8-bit
    // form) or black (on request).
    for (std::size_t i = 0; i < 768; ++i) {
        const std::uint8_t expected = i < 3 * colours ? palette[i] : eight_bit ? 0 : palette[i % (3 * colours)];
        if (pcx.trailing_palette[i] != expected) fuzz_fail("PCX palette tail contents");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Every input starts the way a run of the program starts.
    static gifpcx_context* context = nullptr;
    static gifpcx_context* checker = [] {
        gifpcx_context* c = gifpcx_context_new();
        const gifpcx_limits limits{fuzz_max_pixels, 0};
        gifpcx_context_set_limits(c, &limits);
        return c;
    }();
    static Options options{};
    gifpcx_topcx_state state{};
    const std::vector<FilePiece> pieces = split_files(data, size);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // The picture as the library decodes it; a picture too large for the
        // harness ends the input.
        gifpcx_picture picture{};
        const int decoded = gifpcx_gif_decode_memory(checker, pieces[i].data, pieces[i].size, &picture);
        if (decoded == GIFPCX_TOO_LARGE) break;

        const std::string base = scratch_path(("IN" + std::to_string(i)).c_str());
        write_scratch_file(base + ".GIF", pieces[i].data, pieces[i].size);
        const std::int16_t depth = state.colour_bits;
        // Every other file (by the parity of its size) in the 8-bit form.
        options.eight_bit = (pieces[i].size & 1) != 0;
        const bool converted = topcx::convert_gif(base.c_str(), options, context, state);
        check_no_open_files();
        check_no_temporary_files();
        const std::string output = base + ".PCX";
        const bool written = access(output.c_str(), F_OK) == 0;
        if (!converted) {
            if (state.colour_bits != depth) fuzz_fail("a failed file changed the colour depth");
            if (written) fuzz_fail("a failed file left an output");
        } else if (decoded == GIFPCX_OK) {
            if (!written) fuzz_fail("a converted picture left no output");
            const auto bits = static_cast<std::uint32_t>(state.colour_bits);
            check_pcx(output, picture.pixels, picture.width, picture.height, bits, picture.palette, options.eight_bit);
        } else if (written) {
            fuzz_fail("an output for a stream the library does not decode");
        }
        gifpcx_picture_free(&picture);
        if (written) unlink(output.c_str());
    }
    clear_scratch();
    return 0;
}

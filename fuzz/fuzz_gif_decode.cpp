// topcx's conversion of up to four GIF files in one run, as its driver
// converts its names: decoder, image store and PCX writer. Every PCX file
// written is read back here and must hold exactly the picture and palette of
// the store. A file that fails must leave nothing behind: no output, no
// temporary file, no open file, no picture, and the colour depth that the
// next file may be written with as it was before.
#include "driver.h"
#include "file_names.h"
#include "fatal.h"
#include "fuzz_support.h"
#include "gif_files.h"
#include "image_store.h"
#include "pcx_strict.h"
#include "pcx_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

using namespace topcx;

namespace {

void image_start_within_limit(std::int16_t background)
{
    const std::uint32_t width = gif_decoder.image_width;
    const std::uint32_t height = gif_decoder.image_height;
    // The store refuses dimensions of 32768 and more itself, without allocating.
    if (width < 32768 && height < 32768 && std::uint64_t{width} * height > fuzz_max_pixels)
        throw FuzzStop{-1};
    on_image_start(background);
}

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
void check_pcx(const std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t height,
               std::uint32_t bits, const std::uint8_t* palette)
{
    const PcxImage pcx = parse_pcx_bytes(read_whole(resolve_path(output_name.c_str(), true)));
    if (!pcx.error.empty()) fuzz_fail(("PCX structure: " + pcx.error).c_str());
    const std::vector<std::uint8_t>& f = pcx.header;
    auto word = [&](std::size_t at) { return std::uint32_t(f[at] | f[at + 1] << 8); };
    const bool planar = bits <= 4;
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
    const std::uint32_t mask = planar ? (1u << bits) - 1 : 0xFF;
    for (std::size_t i = 0; i < pixels.size(); ++i)
        if (pcx.indexes[i] != (pixels[i] & mask)) fuzz_fail("PCX pixels differ from the picture");
    if (planar) return;
    for (std::size_t i = 0; i < 768; ++i)
        if (pcx.trailing_palette[i] != palette[i % (3 * colours)]) fuzz_fail("PCX palette tail contents");
}

void write_and_check()
{
    const std::uint32_t width = gif_decoder.image_width;
    const std::uint32_t height = gif_decoder.image_height;
    const std::uint32_t bits = static_cast<std::uint32_t>(image_store.colour_bits);
    const std::uint8_t* data = image_store.picture.get();
    const std::vector<std::uint8_t> pixels(data, data + std::size_t{width} * height);
    std::uint8_t palette[768];
    std::memcpy(palette, image_store.current_palette, 3u << bits);
    write_pcx();
    if (image_store.picture || image_store.plane_buffer) fuzz_fail("picture kept after writing");
    check_pcx(pixels, width, height, bits, palette);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    install_callbacks();
    set_on_image_end(write_and_check);
    set_on_image_start(image_start_within_limit);
    // Every input starts the way a run of the program starts.
    image_store.colour_bits = 0;
    image_store.current_palette = nullptr;
    const std::vector<FilePiece> pieces = split_files(data, size);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string base = scratch_path(("IN" + std::to_string(i)).c_str());
        write_scratch_file(base + ".GIF", pieces[i].data, pieces[i].size);
        const std::int16_t depth = image_store.colour_bits;
        bool converted = false;
        try {
            converted = convert_gif(base.c_str());
        } catch (const FuzzStop&) {
            abandon_pcx();  // a picture too large for the harness: skipped
            break;
        }
        if (image_store.picture || image_store.plane_buffer) fuzz_fail("picture kept after the file");
        check_no_open_files();
        check_no_temporary_files();
        if (!converted) {
            if (image_store.colour_bits != depth) fuzz_fail("a failed file changed the colour depth");
            if (access((base + ".PCX").c_str(), F_OK) == 0) fuzz_fail("a failed file left an output");
        }
    }
    clear_scratch();
    return 0;
}

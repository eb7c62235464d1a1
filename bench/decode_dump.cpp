// Writes everything decode_gif reports for each GIF named into a dump file,
// so that two builds of the decoder can be compared byte for byte with cmp:
// every callback in order with the record fields it can see (a line's row,
// pass, counts and pixels; the LZW state and the partial line at an error),
// then the result code.
//
//   decode_dump OUT_DIR NAME.GIF...   (OUT_DIR/<name with '/' as '_'>.dump)
#include "cli/gif_files.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

namespace {

std::FILE* out;

void put(const char* tag, std::initializer_list<long long> values)
{
    std::fprintf(out, "%s", tag);
    for (long long v : values) std::fprintf(out, " %lld", v);
    std::fputc('\n', out);
}

void on_line()
{
    const GifDecoder& d = gif_decoder;
    put("line", {d.row, d.pass, d.lines_out, d.column, d.line_left, d.image_width});
    std::fwrite(d.line, 1, d.image_width, out);
    std::fputc('\n', out);
}

void on_palette(std::int16_t count, const std::uint8_t* palette)
{
    put("palette", {count});
    std::fwrite(palette, 1, 3 * static_cast<std::size_t>(count), out);
    std::fputc('\n', out);
}

void on_error(const char* message)
{
    const GifDecoder& d = gif_decoder;
    std::fprintf(out, "error %s\n", message);
    put("state", {d.row, d.pass, d.lines_out, d.column, d.line_left, d.code, d.old_code, d.next_code,
                  d.code_width, d.width_limit, d.clear_code, d.end_code, d.bit_count,
                  static_cast<long long>(d.bit_buffer & ((1ull << d.bit_count) - 1)), d.block_left});
    std::fwrite(d.line, 1, d.column, out);
    std::fputc('\n', out);
}

void on_image_end()
{
    const GifDecoder& d = gif_decoder;
    put("image_end", {d.row, d.pass, d.lines_out, d.raster_done});
}

void on_image_start(std::int16_t background)
{
    const GifDecoder& d = gif_decoder;
    put("image_start", {background, d.image_left, d.image_top, d.image_width, d.image_height, d.interlaced});
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: decode_dump OUT_DIR NAME.GIF...\n");
        return 2;
    }
    set_on_line(on_line);
    set_on_palette(on_palette);
    set_on_error(on_error);
    set_on_image_end(on_image_end);
    set_on_image_start(on_image_start);
    for (int i = 2; i < argc; ++i) {
        std::string name = argv[i];
        for (char& c : name)
            if (c == '/') c = '_';
        const std::string path = std::string(argv[1]) + "/" + name + ".dump";
        out = std::fopen(path.c_str(), "wb");
        if (out == nullptr) {
            std::perror(path.c_str());
            return 1;
        }
        const int result = decode_gif(argv[i]);
        put("result", {result});
        std::fclose(out);
    }
    return 0;
}

#include "encode_util.h"

#include "cli/gif_files.h"
#include "run.h"

std::int16_t encode_to(const std::string& name, std::uint16_t bits, const Bytes& pixels,
                       const Bytes& palette, std::uint16_t width, std::uint16_t height,
                       std::uint16_t background)
{
    Bytes table = palette;
    // Resizes to three bytes per colour, zero-filling or truncating: bits = 2 gives 3 << 2 = 12
    // bytes, four entries.
    table.resize(std::size_t{3} << bits, 0);
    ImageDesc d{};
    // Zero width puts every pixel in one row; the cast wraps above 65535 pixels.
    d.width = d.screen_width = width != 0 ? width : static_cast<std::uint16_t>(pixels.size());
    d.height = d.screen_height = height != 0 ? height : 1;
    d.background = background;
    d.bits = bits;
    d.pixel_count = static_cast<std::uint32_t>(pixels.size());
    d.palette = table.data();
    d.pixels = pixels.data();
    d.out_name = name.c_str();
    return encode_gif(d);
}

Encoded encode_pixels(std::uint16_t bits, const Bytes& pixels, const Bytes& palette,
                      std::uint16_t width, std::uint16_t height, std::uint16_t background)
{
    TempDir dir;
    const std::string name = dir.file("OUT.GIF");
    Encoded e;
    e.result = encode_to(name, bits, pixels, palette, width, height, background);
    // Runs whatever the result code, while dir is still in scope.
    e.file = read_file(name);
    return e;
}

#include "image_store.h"

#include "fatal.h"
#include "file_names.h"
#include "gif_files.h"
#include "image.h"

#include <bit>
#include <cstring>

namespace topcx {

ImageStore image_store;

namespace {

// Read, never written: its pages stay the system's shared zero page.
std::uint8_t zero_row[max_row_width + 1];

} // namespace

const std::uint8_t* picture_row(std::uint32_t r)
{
    if (image_store.filled_rows[r] == 0) return zero_row;
    return byte_address(image_store.picture.get(), r * gif_decoder.image_width);
}

void release_picture()
{
    image_store.picture.reset();
    image_store.filled_rows.reset();
    image_store.plane_buffer.reset();
}

void on_palette(std::int16_t count, const std::uint8_t* palette)
{
    // Only whole powers of two from 2 to 256 set the depth.
    if (count >= 2 && count <= 256 && (count & (count - 1)) == 0)
        image_store.colour_bits = static_cast<std::int16_t>(std::countr_zero(static_cast<unsigned>(count)));
    image_store.current_palette = palette;
}

void on_image_start(std::int16_t)
{
    const std::uint32_t width = gif_decoder.image_width;
    const std::uint32_t height = gif_decoder.image_height;
    // A dimension of 0 leaves nothing to hold; one of 32768 or more is out of
    // the 16-bit signed range the picture arithmetic is made for.
    release_picture();
    if (width == 0 || height == 0 || width > max_row_width || height > max_row_width)
        fatal_error("Can't allocate memory");
    image_store.picture = mem_alloc(std::size_t{width} * height);
    image_store.filled_rows = mem_alloc(height);
    if (!image_store.picture || !image_store.filled_rows) fatal_error("Can't allocate memory");

    // Intended: the line buffer is sized with the depth in force, which for
    // a file without a colour map is the previous file's; a first file
    // without one has depth 0 and stops with "Can't allocate line buffer".
    image_store.plane_buffer =
        mem_alloc(std::size_t{(width + 7) / 8} * static_cast<std::uint32_t>(image_store.colour_bits));
    if (!image_store.plane_buffer) fatal_error("Can't allocate line buffer");

    console_print("Reading %s\r", input_name.c_str());
}

void on_line()
{
    const std::uint32_t width = gif_decoder.image_width;
    std::memcpy(byte_address(image_store.picture.get(), gif_decoder.row * width), gif_decoder.line, width);
    image_store.filled_rows[gif_decoder.row] = 1;
}

} // namespace topcx

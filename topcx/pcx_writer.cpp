#include "pcx_writer.h"

#include "byte_sink.h"
#include "fatal.h"
#include "file_names.h"
#include "gif_decoder.h"
#include "image.h"
#include "image_store.h"
#include "pcx_header.h"
#include "pcx_writer_core.h"

#include <new>

namespace topcx {

namespace {

struct PcxWriter {
    ByteStream stream;
};
PcxWriter pcx_writer;

int write_stream(void* user, const std::uint8_t* data, std::size_t size)
{
    auto& stream = *static_cast<ByteStream*>(user);
    stream.write_block(data, size);
    return stream.error() ? 1 : 0;
}

void write_failed()
{
    pcx_writer.stream.discard();
    fatal_error("Can't write file");
}

} // namespace

void write_pcx()
{
    const std::uint32_t width = gif_decoder.image_width;
    const std::uint32_t height = gif_decoder.image_height;
    const auto bits = static_cast<std::uint32_t>(image_store.colour_bits);

    console_print("Writing %s\n", output_name.c_str());
    console_print("Image size: %u x %u, %u colours\nWait...\n", width, height, 1u << bits);

    set_failing_name(output_name.c_str());
    ByteStream& stream = pcx_writer.stream;
    // Intended: the text keeps its own full stop and the error line adds
    // another ("file.."), as the program has always printed it.
    if (!stream.create(output_name.c_str())) fatal_error("Can't create destination file.");
    gifpcx::ByteSink sink(gifpcx_writer{write_stream, &stream});
    if (!sink.ready()) throw std::bad_alloc();
    const gifpcx::PcxPicture picture{width, height, bits, image_store.current_palette, image_store.picture.get(),
                                     image_store.filled_rows.get()};
    if (!gifpcx::write_pcx(picture, sink, image_store.plane_buffer.get())) write_failed();
    if (!stream.close()) write_failed();

    release_picture();
}

void abandon_pcx()
{
    pcx_writer.stream.discard();
    release_picture();
}

} // namespace topcx

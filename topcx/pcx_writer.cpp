#include "pcx_writer.h"

#include "file_io.h"
#include "fatal.h"
#include "file_names.h"
#include "gif_files.h"
#include "image.h"
#include "image_store.h"
#include "pcx_header.h"
#include "pcx_writer_core.h"


namespace topcx {

namespace {

// The output being written: a handle of the platform's whole-or-nothing
// outputs, from creation to close.
int output_handle = -1;

void discard_output()
{
    if (output_handle >= 0) os_discard(output_handle);
    output_handle = -1;
}

void write_failed()
{
    discard_output();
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
    output_handle = os_create(output_name.c_str());
    // Intended: the text keeps its own full stop and the error line adds
    // another ("file.."), as the program has always printed it.
    if (output_handle < 0) fatal_error("Can't create destination file.");
    gifpcx::ByteSink sink = file_sink(output_handle);
    const gifpcx::PcxPicture picture{width, height, bits, image_store.current_palette, image_store.picture.get(),
                                     image_store.filled_rows.get()};
    if (!gifpcx::write_pcx(picture, sink, image_store.plane_buffer.get())) write_failed();
    const bool closed = os_close(output_handle);
    output_handle = -1;
    if (!closed) fatal_error("Can't write file");

    release_picture();
}

void abandon_pcx()
{
    discard_output();
    release_picture();
}

} // namespace topcx

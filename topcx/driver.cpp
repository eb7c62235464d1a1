#include "driver.h"

#include "banner.h"
#include "fatal.h"
#include "file_names.h"
#include "gif_decoder.h"
#include "image_store.h"
#include "names.h"
#include "options.h"
#include "pcx_writer.h"
#include "platform.h"

#include <cstdint>

namespace topcx {

namespace {

// decode_gif's result codes as the user reads them.
constexpr char result_texts[4][16] = {"Ok", "File not found", "Not a GIF file", "File corrupted"};

} // namespace

int topcx_main(int argc, char** argv)
{
    process_start();
    if (answer_options(argc, argv, "topcx", "GIF to PCX translator version 1.0", "GIF", "PCX")) return exit_ok;
    set_on_line(on_line);
    set_on_palette(on_palette);
    set_on_image_end(write_pcx);
    set_on_error(fatal_error);
    set_on_image_start(on_image_start);

    std::int16_t result = gif_result_ok;
    if (argc <= 1) {
        console_print("I need the path to at least one GIF file.\n");
    } else {
        for (int i = 1; i < argc; ++i) {
            derive_name(input_name, argv[i], "GIF");
            derive_name(output_name, argv[i], "PCX");
            upper_case(input_name);
            upper_case(output_name);
            result = decode_gif(input_name.c_str());
            if (result != gif_result_ok) break;
        }
    }
    if (result != gif_result_ok) fatal_error(result_texts[result]);
    print_closing_notice();
    return exit_ok;
}

} // namespace topcx

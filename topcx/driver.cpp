#include "driver.h"

#include "banner.h"
#include "fatal.h"
#include "file_names.h"
#include "gif_files.h"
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

void install_callbacks()
{
    set_on_line(on_line);
    set_on_palette(on_palette);
    set_on_image_end(write_pcx);
    set_on_error(fatal_error);
    set_on_image_start(on_image_start);
}

bool convert_gif(const char* argument)
{
    // A failed name leaves the depth that the next file without a colour
    // map is written with as it found it.
    const std::int16_t depth = image_store.colour_bits;
    set_failing_name(argument);
    const bool converted = run_name([argument] {
        derive_name(input_name, argument, "GIF");
        derive_name(output_name, argument, "PCX");
        upper_case(input_name);
        upper_case(output_name);
        set_failing_name(input_name.c_str());
        // "" and "dir/" would otherwise read a hidden ".GIF".
        if (names_no_file(argument)) fatal_error(result_texts[gif_result_not_found]);
        const std::int16_t result = decode_gif(input_name.c_str());
        if (result != gif_result_ok) fatal_error(result_texts[result]);
    });
    if (!converted) {
        abandon_pcx();
        image_store.colour_bits = depth;
    }
    return converted;
}

int topcx_main(int argc, char** argv)
{
    process_start();
    set_program_name("topcx");
    // Held before anything is allocated, so that running out of memory in
    // the options can be reported as well.
    if (!hold_failure_reserve()) {
        report_fatal("Can't allocate memory");
        return exit_fatal;
    }
    const Options options = parse_options(argc, argv);
    if (answer_options(options, "topcx", "GIF to PCX translator version 1.0", "GIF", "PCX")) return exit_ok;
    install_callbacks();

    if (options.names.empty()) console_print("I need the path to at least one GIF file.\n");
    bool any_failed = false;
    for (const char* name : options.names)
        if (!convert_gif(name)) any_failed = true;
    print_closing_notice();
    return any_failed ? exit_fatal : exit_ok;
}

} // namespace topcx

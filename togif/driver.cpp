#include "driver.h"

#include "banner.h"
#include "fatal.h"
#include "gif_files.h"
#include "names.h"
#include "options.h"
#include "pcx_header.h"
#include "pcx_file_reader.h"
#include "platform.h"

namespace togif {

std::string input_name;
std::string output_name;

NameResult convert_pcx(const char* argument, ImageDesc& desc, PcxHeader& header)
{
    NameResult outcome = NameResult::converted;
    set_failing_name(argument);
    const bool read = run_name([&] {
        derive_name(input_name, argument, "PCX");
        derive_name(output_name, argument, "GIF");
        upper_case(output_name);
        upper_case(input_name);
        set_failing_name(input_name.c_str());
        // "" and "dir/" would otherwise read a hidden ".PCX".
        if (names_no_file(argument)) fatal_error("File not found");

        read_pcx(input_name.c_str(), desc, header);
        desc.out_name = output_name.c_str();
        console_print("Writing %s\n", output_name.c_str());
        console_print("Image size: %u x %u, %u colours\nWait...\n", unsigned{desc.width},
                      unsigned{desc.height}, 1u << desc.bits);
        // From here a failure, running out of memory included, is the output's.
        set_failing_name(output_name.c_str());
        const std::int16_t result = encode_gif(desc);
        if (result != gif_ok) {
            console_error("togif: %s: Error %d writing GIF file\n", output_name.c_str(), int{result});
            outcome = NameResult::not_written;
        }
    });
    release_picture();
    return read ? outcome : NameResult::failed;
}

int togif_main(int argc, char** argv)
{
    process_start();
    set_program_name("togif");
    // Held before anything is allocated, so that running out of memory in
    // the options can be reported as well.
    if (!hold_failure_reserve()) {
        report_fatal("Can't allocate memory");
        return exit_fatal;
    }
    const Options options = parse_options(argc, argv);
    if (answer_options(options, "togif", "PCX to GIF translator version 1.0", "PCX", "GIF")) return exit_ok;
    if (options.names.empty()) console_print("I need the path to at least one PCX file.\n");

    ImageDesc desc{};
    PcxHeader header{};
    bool any_failed = false;
    bool all_written = true;
    for (const char* name : options.names) {
        switch (convert_pcx(name, desc, header)) {
        case NameResult::converted: break;
        case NameResult::not_written: all_written = false; break;
        case NameResult::failed: any_failed = true; break;
        }
    }

    print_closing_notice();
    if (any_failed) return exit_fatal;
    return all_written ? exit_ok : exit_not_written;
}

} // namespace togif

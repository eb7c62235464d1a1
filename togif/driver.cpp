#include "driver.h"

#include "banner.h"
#include "fatal.h"
#include "gif_encoder.h"
#include "names.h"
#include "options.h"
#include "pcx_header.h"
#include "pcx_reader.h"
#include "platform.h"

namespace togif {

std::string input_name;
std::string output_name;

int togif_main(int argc, char** argv)
{
    process_start();
    if (answer_options(argc, argv, "togif", "PCX to GIF translator version 1.0", "PCX", "GIF")) return exit_ok;
    if (argc <= 1) console_print("I need the path to at least one PCX file.\n");

    ImageDesc desc{};
    PcxHeader header{};
    bool all_written = true;
    for (int index = 1; index < argc; ++index) {
        derive_name(input_name, argv[index], "PCX");
        derive_name(output_name, argv[index], "GIF");
        upper_case(output_name);
        upper_case(input_name);

        read_pcx(input_name.c_str(), desc, header);
        desc.out_name = output_name.c_str();
        console_print("Writing %s\n", output_name.c_str());
        console_print("Image size: %u x %u, %u colours\nWait...\n", unsigned{desc.width},
                      unsigned{desc.height}, 1u << desc.bits);
        const std::int16_t result = encode_gif(desc);
        if (result != gif_ok) {
            console_error("Error %d writing GIF file\n", int{result});
            all_written = false;
        }
        release_picture();
    }

    print_closing_notice();
    return all_written ? exit_ok : exit_not_written;
}

} // namespace togif

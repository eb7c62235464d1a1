#include "driver.h"

#include "cli/banner.h"
#include "cli/conversion.h"
#include "cli/fatal.h"
#include "cli/file_io.h"
#include "cli/names.h"
#include "cli/options.h"
#include "cli/console.h"
#include "cli/files.h"
#include "cli/process.h"

namespace togif {

std::string input_name;
std::string output_name;

namespace {

void show_writing_output(void*, const gifpcx_conversion_info* info)
{
    show_writing(output_name, *info);
}

} // namespace

gifpcx_context* make_context()
{
    const gifpcx_events events{nullptr, show_writing_output, nullptr};
    return make_program_context(events);
}

NameResult convert_pcx(const char* argument, gifpcx_context*& context, gifpcx_togif_state& state)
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
        if (context == nullptr) context = make_context();
        if (context == nullptr) fatal_error("Can't allocate memory");

        console_print("Reading %s\r", input_name.c_str());
        InputFile input{os_open_read(input_name.c_str())};
        if (input.handle < 0) fatal_error("File not found");
        const gifpcx_reader reader = file_reader(input.handle);
        OutputFile output(output_name.c_str());
        const gifpcx_writer writer = output.writer();
        const int status = gifpcx_pcx_to_gif(context, &reader, &state, &writer, nullptr, nullptr, nullptr);
        // Write errors: 1 create, 2 header, 3 data, 4 close or rename.
        int error = 0;
        if (status == GIFPCX_OK)
            error = output.close() ? 0 : 4;
        else if (status == GIFPCX_HEADER_WRITE_FAILED)
            error = output.create_failed() ? 1 : 2;
        else if (status == GIFPCX_WRITE_FAILED)
            error = 3;
        else
            fatal_error(gifpcx_status_text(status));
        if (error != 0) {
            output.discard();
            console_error("togif: %s: Error %d writing GIF file\n", output_name.c_str(), error);
            outcome = NameResult::not_written;
        }
    });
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

    gifpcx_context* context = nullptr;
    gifpcx_togif_state state{};
    bool any_failed = false;
    bool all_written = true;
    for (const char* name : options.names) {
        switch (convert_pcx(name, context, state)) {
        case NameResult::converted: break;
        case NameResult::not_written: all_written = false; break;
        case NameResult::failed: any_failed = true; break;
        }
    }

    gifpcx_context_free(context);
    print_closing_notice();
    if (any_failed) return exit_fatal;
    return all_written ? exit_ok : exit_not_written;
}

} // namespace togif

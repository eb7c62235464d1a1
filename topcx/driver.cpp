#include "driver.h"

#include "cli/banner.h"
#include "cli/console.h"
#include "cli/conversion.h"
#include "cli/fatal.h"
#include "cli/file_io.h"
#include "cli/files.h"
#include "cli/names.h"
#include "cli/options.h"
#include "cli/process.h"

#include <string>

namespace topcx {

NamePlan names;

namespace {

const ProgramOptions program{"topcx", "GIF to PCX translator version 1.0", "GIF", "PCX", true, false};

// The image descriptor is read and its picture allocated.
void show_reading(void*)
{
    console_print("Reading %s\r", names.shown_input.c_str());
}

void show_writing_output(void*, const gifpcx_conversion_info* info)
{
    show_writing(names, *info);
}

} // namespace

gifpcx_context* make_context()
{
    const gifpcx_events events{show_reading, show_writing_output, nullptr};
    return make_program_context(events);
}

bool convert_gif(const char* argument, const Options& options, gifpcx_context*& context, gifpcx_topcx_state& state)
{
    set_failing_name(argument);
    return run_name([&] {
        clear_failure_reason();
        plan_names(names, argument, "GIF", "PCX", options);
        set_failing_name(names.typed_input.c_str());
        // "" and "dir/" would otherwise read a hidden ".gif".
        if (names_no_file(argument)) fatal_error("File not found");
        if (context == nullptr) context = make_context();
        if (context == nullptr) fatal_error("Can't allocate memory");
        find_output(names, options);

        InputFile input(names);
        const gifpcx_reader reader = input.reader();
        const unsigned flags = options.eight_bit ? GIFPCX_PCX_8BIT : 0u;
        // A failed name leaves the depth that the next file without a colour
        // map is written with as it found it (the library keeps it so).
        if (options.to_stdout) {
            // Built whole in memory first: a failure sends nothing down the pipe.
            LibraryBlock pcx;
            const int status =
                gifpcx_gif_to_pcx(context, &reader, flags, &state, nullptr, &pcx.data, &pcx.size, nullptr);
            if (status == GIFPCX_NO_IMAGE) return;
            if (status != GIFPCX_OK) fatal_error(gifpcx_status_text(status));
            set_failing_name("-");
            if (write_standard_output(pcx.data, pcx.size) != 0) fatal_error("Can't write file");
            return;
        }
        OutputFile output(names.created.c_str());
        const gifpcx_writer writer = output.writer();
        const int status = gifpcx_gif_to_pcx(context, &reader, flags, &state, &writer, nullptr, nullptr, nullptr);
        switch (status) {
        case GIFPCX_OK:
            if (!output.close()) fatal_error("Can't write file");
            break;
        case GIFPCX_NO_IMAGE: break;  // a stream without an image: nothing to write
        case GIFPCX_WRITE_FAILED:
            // Intended: the text keeps its own full stop and the error line
            // adds another ("file.."), as the program has always printed it.
            fatal_error(output.create_failed() ? "Can't create destination file." : "Can't write file");
        default: fatal_error(gifpcx_status_text(status));
        }
    });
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
    const Options options = parse_options(argc, argv, program);
    int status = exit_ok;
    if (answer_options(options, program, status)) return status;

    if (options.names.empty()) console_print("I need the path to at least one GIF file.\n");
    gifpcx_context* context = nullptr;
    gifpcx_topcx_state state{};
    bool any_failed = false;
    for (const char* name : options.names)
        if (!convert_gif(name, options, context, state)) any_failed = true;
    gifpcx_context_free(context);
    print_closing_notice();
    return any_failed ? exit_fatal : exit_ok;
}

} // namespace topcx

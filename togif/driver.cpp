/*
 * Turns each command-line argument into one conversion and folds the results into a single exit
 * status. togif_main parses the options, then calls convert_pcx once per name, passing the same
 * context and state by reference so both last for the whole run. convert_pcx fills the shared
 * names before it calls the library, because the library's callback and the error report read
 * their file names from there. Fatal errors end only the current name, while numbered write errors
 * are reported and counted separately.
 */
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

namespace togif {

NamePlan names;

namespace {

const ProgramOptions program{"togif", "PCX to GIF translator version 1.0", "PCX", "GIF", false, true};

void show_writing_output(void*, const gifpcx_conversion_info* info)
{
    show_writing(names, *info);
}

// Error N: the GIF was not written; the run goes on.
void report_not_written(int error)
{
    console_error("togif: %s: Error %d writing GIF file%s\n", names.created.c_str(), error, failure_reason());
}

} // namespace

gifpcx_context* make_context()
{
    // The first slot, which topcx fills with its "Reading" callback, stays null because
    // convert_pcx prints that line itself.
    const gifpcx_events events{nullptr, show_writing_output, nullptr};
    return make_program_context(events);
}

NameResult convert_pcx(const char* argument, const Options& options, gifpcx_context*& context,
                       gifpcx_togif_state& state)
{
    NameResult outcome = NameResult::converted;
    set_failing_name(argument);
    // The lambda captures by reference, so outcome can be changed inside it. A fatal error makes
    // run_name return false, and the last line then yields failed whatever outcome holds.
    const bool read = run_name([&] {
        clear_failure_reason();
        plan_names(names, argument, "PCX", "GIF", options);
        // Until plan_names has run, errors are reported under the raw argument; from here on under
        // the planned input name.
        set_failing_name(names.typed_input.c_str());
        // "" and "dir/" would otherwise read a hidden ".pcx".
        if (names_no_file(argument)) fatal_error("File not found");
        if (context == nullptr) context = make_context();
        if (context == nullptr) fatal_error("Can't allocate memory");
        find_output(names, options);

        console_print("Reading %s\r", names.shown_input.c_str());
        InputFile input(names);
        const gifpcx_reader reader = input.reader();
        int error = 0;
        if (options.to_stdout) {
            // Built whole in memory first: a failure sends nothing down the pipe.
            LibraryBlock gif;
            const int status = gifpcx_pcx_to_gif(context, &reader, &state, nullptr, &gif.data, &gif.size, nullptr);
            if (status != GIFPCX_OK) fatal_error(gifpcx_status_text(status));
            error = write_standard_output(gif.data, gif.size);
        } else {
            OutputFile output(names.created.c_str());
            const gifpcx_writer writer = output.writer();
            // Example: the conversion succeeds but close() returns false, so error is 4, the
            // output is discarded and the result is not_written. A status outside the three tested
            // is fatal instead and gets no number.
            const int status = gifpcx_pcx_to_gif(context, &reader, &state, &writer, nullptr, nullptr, nullptr);
            // Write errors: 1 create, 2 header, 3 data, 4 close or rename.
            if (status == GIFPCX_OK)
                error = output.close() ? 0 : 4;
            else if (status == GIFPCX_HEADER_WRITE_FAILED)
                error = output.create_failed() ? 1 : 2;
            else if (status == GIFPCX_WRITE_FAILED)
                error = 3;
            else
                fatal_error(gifpcx_status_text(status));
            if (error != 0) output.discard();
        }
        if (error != 0) {
            report_not_written(error);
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
    const Options options = parse_options(argc, argv, program);
    int status = exit_ok;
    if (answer_options(options, program, status)) return status;
    // Not an early exit: the loop runs zero times, the closing notice still prints and the status
    // is exit_ok.
    if (options.names.empty()) console_print("I need the path to at least one PCX file.\n");

    gifpcx_context* context = nullptr;
    gifpcx_togif_state state{};
    bool any_failed = false;
    bool all_written = true;
    for (const char* name : options.names) {
        switch (convert_pcx(name, options, context, state)) {
        case NameResult::converted: break;
        case NameResult::not_written: all_written = false; break;
        case NameResult::failed: any_failed = true; break;
        }
    }

    gifpcx_context_free(context);
    print_closing_notice();
    // Tested first so that a failed name outweighs an unwritten one: results converted,
    // not_written, failed give exit_fatal.
    if (any_failed) return exit_fatal;
    return all_written ? exit_ok : exit_not_written;
}

} // namespace togif

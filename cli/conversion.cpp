/*
 * Carries one argument from its names to the finished output. plan_names works out the names
 * without opening the input, and InputFile then opens typed_input and records the name found on
 * disk. find_output turns the planned output into the name to create, and show_writing passes that
 * name on for later errors. The steps share one NamePlan, so plan_names must come first and
 * find_output before show_writing.
 */
#include "cli/conversion.h"

#include "cli/console.h"
#include "cli/fatal.h"
#include "cli/file_io.h"
#include "cli/files.h"
#include "cli/memory.h"
#include "cli/names.h"
#include "cli/paths.h"
#include "platform/os.h"

#include <cerrno>

namespace {

void* program_allocator(std::size_t n)
{
    // release gives up this side's ownership, so the block outlives the call and belongs to the
    // library.
    return mem_alloc(n).release();
}

} // namespace

gifpcx_context* make_program_context(const gifpcx_events& events)
{
    gifpcx_context* context = gifpcx_context_new();
    if (context == nullptr) return nullptr;
    gifpcx_context_set_allocator(context, program_allocator);
    gifpcx_context_set_events(context, &events);
    return context;
}

void plan_names(NamePlan& plan, const char* argument, const char* from, const char* to, const Options& options)
{
    // A name left from an earlier argument would otherwise be shown by input_for_errors in place
    // of the new one.
    plan.found_input.clear();
    plan.created.clear();
    plan.piped = is_standard_stream(argument);
    if (plan.piped) {
        // With found_input empty, an input error then names "-" through typed_input.
        for (std::string* name : {&plan.typed_input, &plan.shown_input, &plan.output, &plan.shown_output})
            name->assign(1, '-');
        return;
    }
    typed_name(plan.typed_input, argument, from);
    derive_name(plan.shown_input, argument, from);
    upper_case(plan.shown_input);
    const bool dir = options.output_dir_given;
    output_name(plan.output, argument, to, dir ? &options.output_dir : nullptr);
    output_name(plan.shown_output, argument, to, dir ? &options.output_dir_typed : nullptr);
    upper_case(plan.shown_output);
}

void find_output(NamePlan& plan, const Options& options)
{
    // With to_stdout on a named input only created becomes "-"; output and shown_output keep the
    // file's name.
    plan.created = plan.piped || options.to_stdout ? std::string("-") : output_path(plan.output);
}

void show_writing(const NamePlan& plan, const gifpcx_conversion_info& info)
{
    console_print("Writing %s\n", plan.shown_output.c_str());
    console_print("Image size: %u x %u, %u colours\nWait...\n", unsigned{info.width}, unsigned{info.height},
                  unsigned{info.colours});
    set_failing_name(plan.created.c_str());
}

int write_standard_output(const std::uint8_t* data, std::size_t size)
{
    if (!os::write(os::standard_output(), data, size)) {
        note_system_error(errno);
        return 3;
    }
    // A delayed write error may surface only at the close, so its result counts too.
    if (!os::close(os::standard_output())) {
        note_system_error(errno);
        return 4;
    }
    return 0;
}

InputFile::InputFile(NamePlan& plan) : handle_(-1), piped_(plan.piped)
{
    if (piped_) {
        handle_ = os::standard_input();
        return;
    }
    handle_ = os_open_read(plan.typed_input.c_str(), &plan.found_input);
    // Set before the check, so that "File not found" is reported against this input.
    set_failing_name(plan.input_for_errors());
    if (handle_ < 0) fatal_error("File not found");
}

InputFile::~InputFile()
{
    if (!piped_) os_close(handle_);
}

gifpcx_reader InputFile::reader()
{
    // A pipe cannot seek: the library reads it from start to end, and keeps
    // what it needs of it in memory (a PCX file's palette is at its end).
    return piped_ ? pipe_reader(handle_) : file_reader(handle_);
}

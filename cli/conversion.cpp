#include "cli/conversion.h"

#include "cli/console.h"
#include "cli/fatal.h"
#include "cli/files.h"
#include "cli/memory.h"

namespace {

void* program_allocator(std::size_t n)
{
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

void show_writing(const std::string& output, const gifpcx_conversion_info& info)
{
    console_print("Writing %s\n", output.c_str());
    console_print("Image size: %u x %u, %u colours\nWait...\n", unsigned{info.width}, unsigned{info.height},
                  unsigned{info.colours});
    set_failing_name(output.c_str());
}

InputFile::~InputFile()
{
    if (handle >= 0) os_close(handle);
}

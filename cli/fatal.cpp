#include "cli/fatal.h"

#include "cli/console.h"
#include "cli/files.h"

#include "platform/os.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

struct Failure {
    const char* program = "";
    const char* name = "";
    bool bells = true;
    // " (reason)", or empty. Fixed room: a failure must be reportable with
    // no memory left.
    char reason[160] = "";
};
Failure failure;

// The failure reserve (see hold_failure_reserve): a few exception objects'
// worth, with room to spare.
constexpr std::size_t reserve_size = std::size_t{16} << 10;
void* reserve = nullptr;

void release_failure_reserve() noexcept
{
    std::free(reserve);
    reserve = nullptr;
}

// The new-handler: operator new found no memory.
void out_of_memory()
{
    release_failure_reserve();
    throw std::bad_alloc();
}

void* allocate(std::size_t size) noexcept
{
    return std::malloc(size != 0 ? size : 1);
}

} // namespace

bool hold_failure_reserve()
{
    if (reserve == nullptr) reserve = std::malloc(reserve_size);
    std::set_new_handler(out_of_memory);
    return reserve != nullptr;
}

void set_program_name(const char* program)
{
    failure.program = program;
}

void set_failing_name(const char* name)
{
    failure.name = name;
}

void set_bells(bool allowed)
{
    failure.bells = allowed;
}

void note_refusal(const char* reason)
{
    std::snprintf(failure.reason, sizeof failure.reason, " (%s)", reason);
}

void note_system_error(int error)
{
    note_refusal(os::error_text(error));
}

void clear_failure_reason()
{
    failure.reason[0] = '\0';
}

const char* failure_reason()
{
    return failure.reason;
}

void report_fatal(const char* message)
{
    // The bells belong to a terminal; in a log they are noise. A failure
    // before the first name (no memory for the options) names no file.
    // The bells are in the formats: a %s argument is a name, whose control
    // characters a terminal is never sent.
    const bool bells = failure.bells && errors_to_terminal();
    if (*failure.name == '\0')
        console_error(bells ? "\a\a\a%s: Fatal error - %s.%s\n" : "%s: Fatal error - %s.%s\n", failure.program,
                      message, failure.reason);
    else
        console_error(bells ? "\a\a\a%s: %s: Fatal error - %s.%s\n" : "%s: %s: Fatal error - %s.%s\n",
                      failure.program, failure.name, message, failure.reason);
}

void fatal_error(const char* message)
{
    report_fatal(message);
    // The failure may be that memory ran out (a picture, a line buffer).
    release_failure_reserve();
    throw NameFailed{};
}

void abandon_name()
{
    discard_open_output();
}

// The allocation functions, replaced so that the nothrow forms do not call
// the new-handler: a caller that asks for memory it can do without (the
// colour reduction's work areas) then gets a null pointer without spending
// the failure reserve, which the next allocation that cannot do without it
// still finds. The throwing forms are the library's as the language
// describes them; all of them take their memory from malloc and give it
// back to free.
void* operator new(std::size_t size)
{
    for (;;) {
        if (void* p = allocate(size)) return p;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void* operator new[](std::size_t size)
{
    return ::operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

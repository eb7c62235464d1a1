#include "fatal.h"

#include "platform.h"

namespace {

struct Failure {
    const char* program = "";
    const char* name = "";
};
Failure failure;

} // namespace

void set_program_name(const char* program)
{
    failure.program = program;
}

void set_failing_name(const char* name)
{
    failure.name = name;
}

void report_fatal(const char* message)
{
    // The bells belong to a terminal; in a log they are noise.
    if (errors_to_terminal())
        console_error("\a\a\a%s: %s: Fatal error - %s.\n", failure.program, failure.name, message);
    else
        console_error("%s: %s: Fatal error - %s.\n", failure.program, failure.name, message);
}

void fatal_error(const char* message)
{
    report_fatal(message);
    throw NameFailed{};
}

void abandon_name()
{
    discard_open_output();
}

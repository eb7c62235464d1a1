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
    // The bells belong to a terminal; in a log they are noise. A failure
    // before the first name (no memory for the options) names no file.
    // The bells are in the formats: a %s argument is a name, whose control
    // characters a terminal is never sent.
    const bool bells = errors_to_terminal();
    if (*failure.name == '\0')
        console_error(bells ? "\a\a\a%s: Fatal error - %s.\n" : "%s: Fatal error - %s.\n", failure.program, message);
    else if (bells)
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

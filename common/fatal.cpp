#include "fatal.h"

#include "platform.h"

void fatal_error(const char* message)
{
    console_error("\a\a\aFatal error - %s.\n", message);
    process_exit(exit_fatal);
}

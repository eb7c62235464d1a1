#include "driver.h"

#include "cli/fatal.h"
#include "platform/os.h"

#include <new>
#include <stdexcept>

int main(int argc, char** argv)
{
    // Each name's conversion catches its own; this is for the little that
    // comes before the first name.
    try {
        os::arguments(argc, argv);
        return topcx::topcx_main(argc, argv);
    } catch (const std::bad_alloc&) {
        report_fatal("Can't allocate memory");
        return exit_fatal;
    } catch (const std::length_error&) {
        report_fatal("Can't allocate memory");
        return exit_fatal;
    }
}

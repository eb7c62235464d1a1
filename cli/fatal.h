// The one way either program reports a failure that ends a name, and the
// guard that keeps such a failure to its own name.
#pragma once

#include <new>
#include <stdexcept>

inline constexpr int exit_fatal = 4;
inline constexpr int exit_ok = 0;
// A usage error: nothing was read.
inline constexpr int exit_usage = 2;
// togif: the run went on, but at least one GIF file could not be written.
inline constexpr int exit_not_written = 1;

// Thrown by fatal_error once its line is out; caught by run_name.
struct NameFailed {};

// The program's name and the file that an error line names: the input
// while it is read, the output once it is being written.
void set_program_name(const char* program);
void set_failing_name(const char* name);
// Whether the error lines may ring the bells (not with -q).
void set_bells(bool allowed);

// Why the last file call failed, for the error line that reports it: the
// system's error code, or the reason of a rule of this program ("is the
// input"). The reason stands until the next name, or the next note.
void note_system_error(int error);
void note_refusal(const char* reason);
void clear_failure_reason();
// " (reason)" for the failure noted, or "" when none was.
const char* failure_reason();

// Prints "<program>: <name>: Fatal error - <message>.\n" on standard error
// (after three bells when that is a terminal and the run is not quiet),
// with the reason noted, and ends the current name.
[[noreturn]] void fatal_error(const char* message);

// The error line of fatal_error without leaving: for a failure found
// outside the conversion.
void report_fatal(const char* message);
// What run_name does after a failure: the output still open is discarded.
void abandon_name();

// Throwing an exception takes a little memory of its own, and the C++
// runtime aborts when the allocator has none left for it (its emergency pool
// is itself allocated at start-up, and under a tight limit that fails). So a
// small block is held back, and handed back to the allocator just before a
// failure is thrown: by fatal_error, and by operator new when it finds no
// memory (through the new-handler that this installs). Called at the start
// of the run and of each name; false when not even that block can be had.
bool hold_failure_reserve();

// Runs one name's conversion. A fatal error, or running out of memory
// anywhere ("Can't allocate memory"), ends only that name: an output still
// open is discarded and false is returned; the caller puts back the state
// carried from file to file.
template <class Convert>
bool run_name(Convert&& convert)
{
    if (!hold_failure_reserve()) {
        report_fatal("Can't allocate memory");
    } else {
        try {
            convert();
            return true;
        } catch (const NameFailed&) {
        } catch (const std::bad_alloc&) {
            report_fatal("Can't allocate memory");
        } catch (const std::length_error&) {
            // A string or table that would outgrow what the library can
            // address: no memory for it either.
            report_fatal("Can't allocate memory");
        }
    }
    abandon_name();
    return false;
}

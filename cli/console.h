// The console: formatted text on standard output, error lines on standard
// error. Portable: the one thing it asks the system is whether a stream is a
// terminal.
#pragma once

#include <cstddef>
#include <cstdio>

// Formatted output to standard output; the format takes %s, %d, %u and %%
// (the directives of the program's texts). Failed console writes are ignored:
// the console never decides what happens to the files or the exit status.
// Nothing here allocates, so a run out of memory can still say so.
// On a terminal, %s arguments (names) are shown with '?' for every control
// character (bytes 0-31 and 127, the C1 controls U+0080-U+009F) and every
// byte that is not part of valid UTF-8, so a name cannot move the cursor or
// change the terminal's state.
void console_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes raw bytes to standard output (no formatting).
void console_write(const char* data, std::size_t size);
// Quiet: standard output gets nothing at all; error lines still go out.
void set_quiet(bool quiet);
// An error line, written to standard error once standard output has been
// flushed. When standard output is a terminal and its last line is still
// open (it ended in a carriage return), that line is ended first, so that
// the name it shows stays visible above the error.
void console_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Sends the error lines elsewhere (nullptr: standard error again), for a
// harness whose standard error belongs to its own reports.
void set_error_stream(std::FILE* stream);
// Whether standard output is a terminal; asked once per run.
bool console_is_terminal();
// Whether the error lines go to a terminal (which then hears the bells).
bool errors_to_terminal();

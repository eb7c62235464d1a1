// Thin platform layer: the services the two programs were written against
// (console, OS file handles, memory, process start). The console is portable
// (console.cpp); everything that asks the operating system is in one file per
// system (platform_posix.cpp). The library's byte sources and sinks reach
// files through file_io.h.
//
// File names behave as on a case-insensitive file system: every path opened
// is resolved component by component (an exact match first, else the first
// case-insensitive match in byte order). An output is different in its last
// component: it is created or replaced only under the exact name given (the
// programs give it upper-cased), because a file whose name differs only in
// case is another file here, and the user's.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

// ---- Console -------------------------------------------------------------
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
bool console_is_terminal();
// Whether the error lines go to a terminal (which then hears the bells).
bool errors_to_terminal();

// ---- Process start and exit --------------------------------------------------
// Called first by each program: a reader that goes away (standard output
// piped into `head`, an output FIFO whose reader ends) and a file-size limit
// give a failed write instead of ending the process; a closed standard
// stream is opened on /dev/null, so that no file opened later takes its
// place; and every signal whose default action ends the process (an
// interrupt, a termination, a hangup, a quit, a timer, a crash...) first
// removes the output being written (see os_create), then ends the process
// as the signal would. A signal ignored from the start stays ignored.
void process_start();

// ---- Names ----------------------------------------------------------------------
// Resolves a path as described above. for_create: the path of an output,
// whose last component is taken exactly as given. Returns the path to hand
// to the system.
std::string resolve_path(const char* name, bool for_create);

// ---- OS file handles (unbuffered) -----------------------------------------
// Opens an existing file for reading; -1 on failure. Only regular files
// (after following links) are read: a directory, FIFO, socket or device
// fails, and no open ever waits. The file opened is remembered as the
// current input until the next call. Out of memory while looking the name
// up (a folder's listing) throws std::bad_alloc, as an allocation would.
int os_open_read(const char* name);
// Reads up to n bytes; 0 at the end of the file, -1 on error. Retries EINTR.
std::int32_t os_read(int handle, std::uint8_t* data, std::uint32_t n);
// Moves offset bytes before the end (offset <= 0); the new position from
// the start, or -1. Retries EINTR.
std::int64_t os_seek_end(int handle, std::int64_t offset);
// Opens an output; -1 on failure. Whole or nothing: the bytes go to a new,
// hidden, uniquely named file in the output's directory, which os_close
// renames over the name only when every write and the close succeeded; a
// failed write, os_discard or one of the signals of process_start removes
// it, and an existing output stays as it was. The temporary file's name is
// random, and relative to its directory, so any output path the system
// takes will do. The new file takes the mode bits of a regular file it
// replaces (a new name: 0666 less the umask), also one that appeared at the
// name meanwhile; and its group, its owner (for root) and its extended
// attributes (ACLs among them) as far as the system lets them be set. A
// symbolic link at the name is replaced, never written through. A rename
// the system refuses (a sticky folder, a sandbox) falls back: an existing
// writable output is rewritten in place with the finished picture, and a
// new one is put in place without replacing anything.
// Refused, with nothing changed: the current input (through a symbolic or
// hard link, or a name that matches without regard to case), an existing
// file with no write permission bit at all (read-only, also for root), and
// anything that is not a regular file, a character device or a FIFO.
// Written directly, as they read: a FIFO (only when it has a reader: the
// call never waits) and a character device, also behind a link; and an
// existing file in a directory that cannot take a new one, which is then
// rewritten in place.
// One output is open at a time.
int os_create(const char* name);
// Writes all n bytes, continuing short writes; false on error.
bool os_write(int handle, const std::uint8_t* data, std::size_t n);
// Closes the handle and, for an output, puts the new file in place; false
// when anything failed (a write, the close, the rename), and the output is
// then as it was.
bool os_close(int handle);
// Closes an output without putting it in place: the output stays as it was.
void os_discard(int handle);
// Discards whatever output is still open (after a failure that left it).
void discard_open_output();

// ---- Memory ------------------------------------------------------------------------
struct FreeDeleter {
    void operator()(std::uint8_t* p) const noexcept { std::free(p); }
};
using Block = std::unique_ptr<std::uint8_t[], FreeDeleter>;
// A zero-filled block of n bytes, or an empty one when n is 0 or no memory is
// available. Large blocks come from the system already zero, so pages a
// picture never touches are never written.
Block mem_alloc(std::size_t n);

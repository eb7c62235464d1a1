// The programs' file handles (unbuffered), over the system's (platform/os.h).
// Paths are looked up as cli/paths.h describes. The library's byte sources
// and sinks reach files through file_io.h.
#pragma once

#include "platform/os.h"

#include <cstddef>
#include <cstdint>
#include <string>

// ---- Inputs (inputs.cpp) -------------------------------------------------------
// Opens an existing file for reading; -1 on failure. Only regular files
// (after following links) are read: a directory, FIFO, socket or device
// fails, and no open ever waits. The file opened is remembered as the
// current input until the next call. Out of memory while looking the name
// up (a folder's listing) throws std::bad_alloc, as an allocation would.
// found, when given, gets the path found on disk (left alone when nothing
// stands at any spelling of the name). Why an open failed is noted for the
// error line (fatal.h), unless the file is just not there; so is why a
// read, a write or the making or closing of an output failed.
int os_open_read(const char* name, std::string* found = nullptr);
// Reads up to n bytes; 0 at the end of the file, -1 on error. Retries EINTR.
std::int32_t os_read(int handle, std::uint8_t* data, std::uint32_t n);
// Moves offset bytes before the end (offset <= 0); the new position from
// the start, or -1. Retries EINTR.
std::int64_t os_seek_end(int handle, std::int64_t offset);
// Whether a file is the one os_open_read opened last (an output must never
// replace it).
bool is_current_input(const os::FileId& id);

// ---- Outputs (outputs.cpp) -------------------------------------------------------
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

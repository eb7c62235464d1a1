// What the programs ask of the operating system, and nothing more: each
// call does one thing the system does, with no policy of its own (which
// name to open, when to fall back, what to refuse is decided above, in
// cli/). Implemented once per system (os_posix.cpp, os_windows.cpp).
//
// A call that fails returns -1 or false and leaves the reason in errno, as
// one of the <cerrno> codes; a call interrupted by a signal (EINTR) is
// retried, never reported. No call here waits for a FIFO's other end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace os {

// An open file or directory; -1 for none.
using Handle = int;

// Which file a name or handle leads to, the same for all its names (hard
// links, symbolic links, other spellings).
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool operator==(const FileId&) const = default;
};

enum class Kind : std::uint8_t { regular, directory, link, fifo, char_device, block_device, other };

struct FileInfo {
    Kind kind = Kind::other;
    std::uint32_t mode = 0;   // the permission bits (0777)
    std::uint64_t size = 0;
    FileId id;
    std::uint32_t owner = 0;  // opaque: for take_over
    std::uint32_t group = 0;
};

// The longest name a folder entry may have.
inline constexpr std::size_t longest_name = 255;

// ---- Paths ---------------------------------------------------------------
#ifdef _WIN32
// The system itself matches names without regard to case, so no lookup of
// other spellings is needed above it, and '\\' separates folders as '/' does.
inline constexpr bool case_insensitive_names = true;
constexpr bool is_separator(char c) { return c == '/' || c == '\\'; }
#else
inline constexpr bool case_insensitive_names = false;
constexpr bool is_separator(char c) { return c == '/'; }
#endif
// Where the last component of a path of `length` bytes starts: after its
// last separator, and on Windows after a drive ("C:photo").
constexpr std::size_t last_component(const char* path, std::size_t length)
{
    for (std::size_t i = length; i > 0; --i)
        if (is_separator(path[i - 1])) return i;
#ifdef _WIN32
    if (length >= 2 && path[1] == ':') return 2;
#endif
    return 0;
}

// ---- Process -------------------------------------------------------------
// Opens a closed standard stream on the null device, ignores a reader that
// goes away and a file-size limit (a write fails instead), and lets every
// signal whose default action ends the process first remove the file named
// by remove_on_signal. A signal ignored or handled from the start stays so.
void start_process();
// The file the signals of start_process remove: name, relative to dir.
// Both must stay valid until the next call; keep_on_signal forgets them.
void remove_on_signal(Handle dir, const char* name);
void keep_on_signal();
// Whether the stream (standard output or standard error) is a terminal.
bool is_terminal(std::FILE* stream);
// Writes console text (UTF-8) to the stream: the bytes as they are to files,
// pipes and terminals; on a Windows console the characters they stand for.
// A failed write is not reported. Allocates nothing.
void console_put(std::FILE* stream, const char* text, std::size_t size);
// The command line as UTF-8, in place of argc and argv where the system
// hands it over in another form (Windows: UTF-16); elsewhere unchanged. The
// strings stay valid until the process ends.
void arguments(int& argc, char**& argv);
// The path with its last component spelled as its folder stores it, on a
// system that matches names in any case (Windows: photo.gif found as
// PHOTO.GIF); elsewhere, and when the folder cannot be read, unchanged.
// Out of memory throws std::bad_alloc.
void spell_as_stored(std::string& path);
// Calls add(user, match) with each file that a name with wildcards matches,
// in byte order, for systems whose shell leaves the expansion to the
// program (Windows). false, with nothing added, when the name has no
// wildcard, matches nothing or the system's shell expands them itself: the
// name is then taken as it is. add may throw.
bool expand_wildcards(const char* name, void (*add)(void* user, const char* match), void* user);
// 64 bits that no other process can foresee.
std::uint64_t random_bits();
// The system's text for an error code (an errno value), in English.
const char* error_text(int error);
// The standard streams as handles, for pictures read from a pipe or written
// to one. standard_output_to_terminal: whether a picture would land on a
// terminal.
Handle standard_input();
Handle standard_output();
bool standard_output_to_terminal();

// ---- Names ---------------------------------------------------------------
// What stands at a path; follow_links: what a symbolic link leads to.
bool status(const char* path, FileInfo& info, bool follow_links);
// The same for a name relative to a directory handle.
bool status_at(Handle dir, const char* name, FileInfo& info, bool follow_links);
bool status_of(Handle handle, FileInfo& info);
// Calls add(user, name) for each entry of a directory, "." and ".." too.
// false when the listing could not be read whole. add may throw; the
// listing is closed on the way.
bool list_directory(const char* path, void (*add)(void* user, const char* name), void* user);

// ---- Files ---------------------------------------------------------------
// An existing file for reading. A FIFO or device opened here does not
// wait for its other end; what was opened is for the caller to check.
Handle open_read(const char* path);
// An existing file for writing, without truncating it. Writes to a FIFO or
// device fail at once instead of waiting until wait_when_writing.
Handle open_write(const char* path);
// The same for a name in a directory; a symbolic link there fails.
Handle open_write_at(Handle dir, const char* name);
// A directory, as the base of names relative to it (the *_at calls).
Handle open_directory(const char* path);
// A new file made for reading and writing; fails (EEXIST) when the name is
// taken. mode: its permission bits, less the process's mask.
Handle create_new_at(Handle dir, const char* name, std::uint32_t mode);
// From here on writes to the handle wait as usual.
bool wait_when_writing(Handle handle);
bool truncate(Handle handle);
// Reads up to n bytes; 0 at the end of the file, -1 on error.
std::int32_t read(Handle handle, std::uint8_t* data, std::uint32_t n);
// Reads up to n bytes from offset, leaving the position where it is.
std::int64_t read_at(Handle handle, std::uint8_t* data, std::size_t n, std::int64_t offset);
// Moves offset bytes before the end (offset <= 0); the new position.
std::int64_t seek_end(Handle handle, std::int64_t offset);
// Writes all n bytes, continuing short writes.
bool write(Handle handle, const std::uint8_t* data, std::size_t n);
// A second handle on the same open file, which outlives the first's close.
Handle duplicate(Handle handle);
bool close(Handle handle);

// ---- Folder entries ------------------------------------------------------
// Renames from over to (both in dir), replacing what stands there.
bool rename_at(Handle dir, const char* from, const char* to);
// The same, failing (EEXIST) rather than replacing anything.
bool rename_no_replace_at(Handle dir, const char* from, const char* to);
// A second name for from.
bool link_at(Handle dir, const char* from, const char* to);
bool unlink_at(Handle dir, const char* name);
// What file `from` (info: its status) has, given to the file open at
// `to` as far as the system lets this process: its owner and group, its
// extended attributes, and last its permission bits. Nothing is reported.
void take_over(const FileInfo& info, const char* from, Handle to) noexcept;
// The same for a file known only by its name in dir: owner, group and
// permission bits.
void take_over_at(const FileInfo& info, Handle dir, const char* name) noexcept;

// ---- Memory --------------------------------------------------------------
struct FreeDeleter {
    void operator()(std::uint8_t* p) const noexcept { std::free(p); }
};
using Block = std::unique_ptr<std::uint8_t[], FreeDeleter>;
// A zero-filled block of n bytes, or an empty one when n is 0 or no memory
// is available. Large blocks come from the system already zero, so pages
// never touched are never written.
Block zeroed_block(std::size_t n);

} // namespace os

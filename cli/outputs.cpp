// Outputs, whole or nothing: a hidden temporary file beside the output,
// put in place only when everything written to it succeeded, with the
// fall-backs for folders and systems that refuse part of that.

#include "cli/fatal.h"
#include "cli/files.h"
#include "cli/paths.h"
#include "cli/process.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

namespace {

constexpr std::uint32_t new_file_mode = 0666;  // less the umask

// The output being written. temp is empty for an output written directly
// (a FIFO, a device, a file rewritten in place).
struct Output {
    int fd = -1;
    int spare = -1;         // a second handle on the temporary file, kept over its close
    int dir = -1;           // the output's directory, where the temporary file is named
    bool failed = false;    // a write failed: the file is never put in place
    bool fresh = false;     // no file stood at the name: the rename must not replace one
    std::string temp;       // the temporary file's name in dir
    std::string name;       // the output's name in dir
    std::string path;
};
Output output;

bool writable(const os::FileInfo& info)
{
    return (info.mode & 0222) != 0;
}

// An existing file that an output may write into directly: a FIFO or a
// character device, or a regular file rewritten in place. A block device is
// refused along with sockets and directories: a picture has no business
// there, and a link left in its place must not cost a disk.
bool may_write_into(const os::FileInfo& info)
{
    if (is_current_input(info.id) || !writable(info)) return false;
    return info.kind == os::Kind::regular || info.kind == os::Kind::char_device || info.kind == os::Kind::fifo;
}

// Forgets the output record, closing the handles it still holds.
void clear_output() noexcept
{
    Output& out = output;
    os::keep_on_signal();
    if (out.spare >= 0) os::close(out.spare);
    if (out.dir >= 0) os::close(out.dir);
    out = Output{};
}

// A hidden name beside `last` for its temporary file: ".LAST.xxxxxxxx",
// LAST cut so that the whole stays within a component's limit. The path
// never matters: the file is named relative to its directory's handle.
std::string temp_name(const std::string& last)
{
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    constexpr std::size_t random_chars = 8;
    constexpr std::size_t longest_last = os::longest_name - random_chars - 2;
    std::string name = ".";
    name.append(last, 0, std::min(last.size(), longest_last));
    name += '.';
    std::uint64_t bits = os::random_bits();
    for (std::size_t i = 0; i < random_chars; ++i) {
        name += digits[bits % 62];
        bits /= 62;
    }
    return name;
}

// Creates the hidden temporary file beside `path`, with the mode bits
// given (less the umask). On success the output record holds it; on
// failure errno tells why.
int create_temp(const std::string& path, std::uint32_t mode)
{
    clear_output();
    Output& out = output;
    std::string dir;
    split_path(path, dir, out.name);
    out.path = path;
    out.dir = os::open_directory(dir.empty() ? "." : dir.c_str());
    // A random name should meet no other file; one that does is another
    // process's, and the next name is tried.
    for (int attempt = 0; attempt < 64 && out.dir >= 0; ++attempt) {
        out.temp = temp_name(out.name);
        // Known to the signal handler before the file exists, so that no
        // signal can come between its making and its being known.
        os::remove_on_signal(out.dir, out.temp.c_str());
        // Read and write: should the rename be refused, the picture is
        // read back from it (see rewrite_in_place).
        const int fd = os::create_new_at(out.dir, out.temp.c_str(), mode);
        if (fd >= 0) {
            out.fd = fd;
            return fd;
        }
        os::keep_on_signal();
        if (errno != EEXIST) break;
    }
    const int why = errno;
    clear_output();
    errno = why;
    return -1;
}

// The new file takes over what the file it replaces (at out.path, whose
// status is info) had, as far as the system lets this process. Without a
// handle on the new file only the owner and the mode bits are set. Nothing
// here is a reason to fail.
void take_over(const Output& out, const os::FileInfo& info, int fd) noexcept
{
    if (fd < 0) os::take_over_at(info, out.dir, out.temp.c_str());
    else os::take_over(info, out.path.c_str(), fd);
}

// The common case in a batch: the name is in a directory already listed in
// this run, which did not hold it. The new file is made without a look at
// the name; the rename will not replace anything that appeared since
// without taking over what it had.
int create_unchecked(const char* name)
{
    if (!known_free(name)) return -1;
    const int fd = create_temp(name, new_file_mode);
    if (fd >= 0) output.fresh = true;
    return fd;
}

// Opens an existing file (a FIFO, a device, or a regular file in a directory
// that takes no new file) to write into it directly. It is checked again,
// on the handle, after the open (in case it changed in between), and only
// then truncated.
int open_direct(const std::string& path)
{
    // A FIFO without a reader fails at once instead of waiting.
    const int fd = os::open_write(path.c_str());
    if (fd < 0) {
        note_system_error(errno);
        return -1;
    }
    os::FileInfo info;
    bool refused = !os::status_of(fd, info);
    if (refused) {
        note_system_error(errno);
    } else if (!may_write_into(info)) {
        refused = true;
        note_refusal(is_current_input(info.id) ? "is the input" : !writable(info) ? "read-only" : "not a regular file");
    } else if ((info.kind == os::Kind::regular && info.size != 0 && !os::truncate(fd)) ||
               (info.kind != os::Kind::regular && !os::wait_when_writing(fd))) {
        refused = true;
        note_system_error(errno);
    }
    if (refused) {
        os::close(fd);
        return -1;
    }
    clear_output();
    output.fd = fd;
    output.path = path;
    return fd;
}

// Copies the finished temporary file (from its start) to fd.
bool copy_file(int from, int to)
{
    std::uint8_t buffer[1 << 15];
    for (std::int64_t at = 0;;) {
        const std::int64_t got = os::read_at(from, buffer, sizeof buffer, at);
        if (got < 0) return false;
        if (got == 0) return true;
        if (!os::write(to, buffer, static_cast<std::size_t>(got))) return false;
        at += got;
    }
}

// The system refused to rename the new file over the output (a sticky
// folder where the output is another user's; a sandbox): as where the
// folder takes no new file, an existing writable output is rewritten in
// place, with the finished picture. It keeps its owner, mode and
// attributes. A symbolic link is not written through.
bool rewrite_in_place(const Output& out)
{
    if (out.spare < 0) return false;
    const int fd = os::open_write_at(out.dir, out.name.c_str());
    if (fd < 0) return false;
    os::FileInfo info;
    bool ok = os::status_of(fd, info) && info.kind == os::Kind::regular && may_write_into(info) &&
              os::truncate(fd) && copy_file(out.spare, fd);
    ok = os::close(fd) && ok;
    if (ok) os::unlink_at(out.dir, out.temp.c_str());
    return ok;
}

// Renames the new file over what stands at the output's name.
bool replace(const Output& out)
{
    if (os::rename_at(out.dir, out.temp.c_str(), out.name.c_str())) return true;
    return (errno == EPERM || errno == EACCES) && rewrite_in_place(out);
}

// Something appeared at the name of a fresh output since it was looked at:
// it is replaced as os_create would have replaced it, and a file's owner,
// group, attributes and mode bits are taken over.
bool replace_taken(const Output& out)
{
    os::FileInfo info;
    if (!os::status_at(out.dir, out.name.c_str(), info, false))
        return errno == ENOENT && os::rename_at(out.dir, out.temp.c_str(), out.name.c_str());
    if (info.kind == os::Kind::link) {
        os::FileInfo target;
        if (os::status_at(out.dir, out.name.c_str(), target, true) && is_current_input(target.id)) return false;
        return replace(out);
    }
    if (info.kind != os::Kind::regular || is_current_input(info.id) || !writable(info)) return false;
    take_over(out, info, out.spare);
    return replace(out);
}

// Puts a fresh output's finished file at its name, which nothing held.
bool place_fresh(const Output& out)
{
    if (os::rename_no_replace_at(out.dir, out.temp.c_str(), out.name.c_str())) return true;
    if (errno == EEXIST) return replace_taken(out);
    // EINVAL: a file system that cannot rename without replacing; EPERM,
    // ENOSYS: a system that refuses the call. A hard link does not replace
    // either.
    if (errno != EINVAL && errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    if (os::link_at(out.dir, out.temp.c_str(), out.name.c_str())) {
        os::unlink_at(out.dir, out.temp.c_str());
        return true;
    }
    // The name was taken after all (EEXIST), or the file system has no hard
    // links: what stands there now is looked at once more.
    return replace_taken(out);
}

// Puts the finished temporary file in place.
bool commit_output(const Output& out)
{
    return out.fresh ? place_fresh(out) : replace(out);
}

// Forgets the output, removing its temporary file unless it was put in place.
void end_output(bool placed)
{
    Output& out = output;
    if (!out.temp.empty() && !placed) os::unlink_at(out.dir, out.temp.c_str());
    os::keep_on_signal();
    if (placed) note_created(out.path);
    clear_output();
}

} // namespace

void process_start()
{
    os::start_process();
}

namespace {

// What refuses an existing file at an output's name, or nullptr when it
// may be replaced.
const char* refusal(const os::FileInfo& info, bool link)
{
    if (is_current_input(info.id)) return "is the input";
    if (link) return nullptr;
    if (info.kind != os::Kind::regular) return "not a regular file";
    if (!writable(info)) return "read-only";
    return nullptr;
}

int create_output(const char* name)
{
    if (output.fd >= 0) return -1;
    const int quick = create_unchecked(name);
    if (quick >= 0) return quick;

    // What stands at the name is looked at without following a link: a link
    // is replaced, never written through, unless it leads to the input
    // (refused) or to a FIFO or device (written as they read).
    const std::string path = output_path(name);
    os::FileInfo info;
    const bool exists = os::status(path.c_str(), info, false);
    if (!exists && errno != ENOENT) {
        note_system_error(errno);
        return -1;
    }
    const bool link = exists && info.kind == os::Kind::link;
    os::FileInfo target = info;
    const bool target_exists = exists && (!link || os::status(path.c_str(), target, true));
    if (target_exists) {
        if (target.kind == os::Kind::fifo || target.kind == os::Kind::char_device) {
            if (is_current_input(target.id)) {
                note_refusal("is the input");
                return -1;
            }
            return open_direct(path);
        }
        if (const char* why = refusal(target, link)) {
            note_refusal(why);
            return -1;
        }
    }
    const bool replacing_file = exists && !link;
    const int fd = create_temp(path, replacing_file ? info.mode : new_file_mode);
    if (fd >= 0) {
        if (replacing_file) take_over(output, info, fd);
        output.fresh = !exists;
        return fd;
    }
    note_system_error(errno);
    // A directory that takes no new file: an existing file is rewritten in
    // place, as it always was.
    if (replacing_file && (errno == EACCES || errno == EPERM)) return open_direct(path);
    return -1;
}

} // namespace

int os_create(const char* name)
{
    const int fd = create_output(name);
    if (fd >= 0) clear_failure_reason();
    return fd;
}

bool os_write(int handle, const std::uint8_t* data, std::size_t n)
{
    if (os::write(handle, data, n)) return true;
    note_system_error(errno);
    if (handle == output.fd) output.failed = true;
    return false;
}

bool os_close(int handle)
{
    if (handle < 0) return false;
    Output& out = output;
    if (handle != out.fd) return os::close(handle);
    // A second handle outlives the close (which is where some file systems
    // report a failed write): putting the file in place may still need it.
    if (!out.temp.empty()) out.spare = os::duplicate(handle);
    const bool closed = os::close(handle);
    if (!closed) note_system_error(errno);
    bool ok = closed && !out.failed;
    out.fd = -1;
    if (ok && !out.temp.empty()) {
        ok = commit_output(out);
        if (!ok) note_system_error(errno);
    }
    end_output(ok);
    return ok;
}

void os_discard(int handle)
{
    if (handle < 0) return;
    os::close(handle);
    if (handle == output.fd) {
        output.fd = -1;
        end_output(false);
    }
}

void discard_open_output()
{
    if (output.fd >= 0) os_discard(output.fd);
}

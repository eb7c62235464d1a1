// Inputs: a name looked up, only a regular file opened, and remembered so
// that no output replaces it.

#include "cli/files.h"

#include "cli/fatal.h"
#include "cli/paths.h"

#include <cerrno>
#include <string>

namespace {

// The file os_open_read opened last.
struct Input {
    bool known = false;
    os::FileId id;
};
Input input;

} // namespace

bool is_current_input(const os::FileId& id)
{
    return input.known && id == input.id;
}

int os_open_read(const char* name, std::string* found)
{
    input.known = false;
    // Looked at before it is opened, so that no FIFO or device is ever
    // opened as an input: opening one may wait for a writer, or do
    // something to the device.
    std::string path(name);
    os::FileInfo info;
    if (!os::status(path.c_str(), info, true)) {
        if (errno == ENOMEM) no_memory();
        if (errno != ENOENT && errno != ENOTDIR) {
            note_system_error(errno);
            return -1;
        }
        if (path_exists(path)) {  // a link to nothing: found, but no file
            if (found != nullptr) *found = path;
            return -1;
        }
        path = resolve_missing(path);
        if (!os::status(path.c_str(), info, true)) {
            if (errno == ENOMEM) no_memory();
            // Missing as typed and in every other spelling: "not found"
            // needs no reason.
            if (errno != ENOENT && errno != ENOTDIR) note_system_error(errno);
            if (found != nullptr && path_exists(path)) *found = path;
            return -1;
        }
    }
    // Where the system found it in any case, the error lines name it as
    // it is stored, as they do where the lookup above found it.
    os::spell_as_stored(path);
    if (found != nullptr) *found = path;
    if (info.kind != os::Kind::regular) {
        note_refusal("not a regular file");
        return -1;
    }
    // Should the name have been replaced by a FIFO since, the open still
    // does not wait; the check below then refuses it.
    const int fd = os::open_read(path.c_str());
    if (fd < 0) {
        if (errno == ENOMEM) no_memory();
        note_system_error(errno);
        return -1;
    }
    if (!os::status_of(fd, info) || info.kind != os::Kind::regular) {
        note_refusal("not a regular file");
        os::close(fd);
        return -1;
    }
    input.known = true;
    input.id = info.id;
    return fd;
}

std::int32_t os_read(int handle, std::uint8_t* data, std::uint32_t n)
{
    const std::int32_t got = os::read(handle, data, n);
    if (got < 0) note_system_error(errno);
    return got;
}

std::int64_t os_seek_end(int handle, std::int64_t offset)
{
    const std::int64_t place = os::seek_end(handle, offset);
    if (place < 0) note_system_error(errno);
    return place;
}

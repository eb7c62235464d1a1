// The platform layer's POSIX side: process start, name lookup, file handles
// with whole-or-nothing outputs, memory, and whether a stream is a terminal.
// Everything in the layer that asks the operating system is here.

#include "platform.h"
#include "platform_os.h"

#include "names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <unordered_map>

// ---- Platform state ----------------------------------------------------------

namespace {

// Directory listings already read in this run, keyed by directory, each
// mapping an upper-cased name to the first entry of that name in byte order.
using Listing = std::unordered_map<std::string, std::string>;

// The output being written. temp is empty for an output written directly
// (a FIFO, a device, a file rewritten in place).
struct Output {
    int fd = -1;
    bool failed = false;    // a write failed: the file is never put in place
    bool unchecked = false; // path was not looked at: the rename must not replace
    std::string temp;
    std::string path;
};

struct Platform {
    // Whether standard output and standard error are terminals: -1 until asked.
    int stdout_terminal = -1;
    int stderr_terminal = -1;
    // Device and inode of the file os_open_read opened last.
    bool input_known = false;
    dev_t input_device = 0;
    ino_t input_inode = 0;
    // A batch of a thousand files in one directory costs one listing, not a
    // thousand. Files this process creates are added as they appear.
    std::unordered_map<std::string, Listing> listings;
    // Output directories as spelled, and the directories they resolved to.
    std::unordered_map<std::string, std::string> directories;
    Output output;
    unsigned temp_serial = 0;
    mode_t umask_bits = 0;
    bool umask_known = false;
};
Platform platform;

// The temporary file of the output being written, for the signal handler.
std::atomic<const char*> pending_temp{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free, "read in a signal handler");

} // namespace

// ---- Terminals -------------------------------------------------------------------

bool os_is_terminal(std::FILE* stream)
{
    const bool out = stream == stdout;
    int& cached = out ? platform.stdout_terminal : platform.stderr_terminal;
    if (cached < 0) cached = isatty(out ? STDOUT_FILENO : STDERR_FILENO) == 1 ? 1 : 0;
    return cached == 1;
}

// ---- Process start -----------------------------------------------------------------

namespace {

// Removes the output being written, then ends the process as the signal
// would have (the handler is reset on entry and the signal not blocked, so
// raising it again ends the process at once). Only async-signal-safe calls.
extern "C" void remove_output_and_end(int signal)
{
    if (const char* temp = pending_temp.load()) unlink(temp);
    raise(signal);
}

} // namespace

void process_start()
{
    // A standard stream that was closed (topcx photo >&-) would be taken by
    // the next file opened, and console text would go into a picture.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    // A file-size limit then makes a write fail, which is reported, instead
    // of ending the process without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = remove_output_and_end;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal ignored from the start (nohup, a background job) stays so.
        struct sigaction old {};
        if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) sigaction(signal, &action, nullptr);
    }
}

// ---- Names -------------------------------------------------------------------------

namespace {

std::string upper_cased(std::string s)
{
    upper_case(s);
    return s;
}

bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Adds a directory entry; of names that differ only in case, the first in
// byte order stands for them all.
void add_entry(Listing& listing, const std::string& name)
{
    auto [it, inserted] = listing.try_emplace(upper_cased(name), name);
    if (!inserted && name < it->second) it->second = name;
}

Listing& listing_of(const std::string& dir)
{
    auto found = platform.listings.find(dir);
    if (found != platform.listings.end()) return found->second;
    Listing& listing = platform.listings[dir];
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return listing;
    while (const dirent* entry = readdir(d)) add_entry(listing, entry->d_name);
    closedir(d);
    return listing;
}

// Splits a resolved path into its directory part (with the trailing slash,
// empty for the current directory) and its last component.
void split_path(const std::string& path, std::string& dir, std::string& name)
{
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        dir.clear();
        name = path;
    } else {
        dir = path.substr(0, slash + 1);
        name = path.substr(slash + 1);
    }
}

// The listing already read for the directory of `path`, or nullptr if that
// directory has not been listed in this run; `name` gets the last component.
Listing* cached_listing(const std::string& path, std::string& name)
{
    std::string dir;
    split_path(path, dir, name);
    auto found = platform.listings.find(dir);
    return found == platform.listings.end() ? nullptr : &found->second;
}

void note_created(const std::string& path)
{
    std::string name;
    if (Listing* listing = cached_listing(path, name)) add_entry(*listing, name);
}

// Resolves a path known not to exist as it is spelled.
std::string resolve_missing(const std::string& input)
{
    std::string result;
    std::size_t pos = 0;
    if (!input.empty() && input[0] == '/') {
        result.push_back('/');
        pos = 1;
    }
    while (pos <= input.size()) {
        std::size_t slash = input.find('/', pos);
        bool last = slash == std::string::npos;
        std::string component = input.substr(pos, last ? std::string::npos : slash - pos);
        pos = last ? input.size() + 1 : slash + 1;
        if (component.empty()) continue;
        std::string candidate = result;
        candidate += component;
        // While every component so far was taken as spelled, the whole
        // path is the input, which is known not to exist.
        const bool known_missing = last && candidate == input;
        if (component != "." && component != ".." && (known_missing || !exists(candidate))) {
            const Listing& listing = listing_of(result);
            auto match = listing.find(upper_cased(component));
            if (match != listing.end()) {
                candidate = result;
                candidate += match->second;
            }
        }
        result = std::move(candidate);
        if (!last) result += '/';
    }
    return result;
}

// An input's path: as spelled when that exists, else found component by
// component.
std::string resolve_input(const char* name)
{
    std::string input(name);
    struct stat st;
    if (lstat(input.c_str(), &st) == 0) return input;
    return resolve_missing(input);
}

// An output's path: its directory part found as an input's would be (once
// per directory and run), its last component exactly as given.
std::string output_path(const std::string& name)
{
    std::string dir;
    std::string last;
    split_path(name, dir, last);
    if (dir.empty() || dir == "/") return name;
    auto found = platform.directories.find(dir);
    if (found == platform.directories.end()) {
        std::string resolved = resolve_input(dir.substr(0, dir.size() - 1).c_str());
        if (resolved.empty() || resolved.back() != '/') resolved += '/';
        found = platform.directories.emplace(dir, std::move(resolved)).first;
    }
    return found->second + last;
}

} // namespace

std::string resolve_path(const char* name, bool for_create)
{
    return for_create ? output_path(name) : resolve_input(name);
}

// ---- OS file handles -----------------------------------------------------------

namespace {

int open_retrying(const char* path, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool is_current_input(const struct stat& st)
{
    return platform.input_known && st.st_dev == platform.input_device && st.st_ino == platform.input_inode;
}

bool writable(const struct stat& st)
{
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

// An existing file that an output may write into directly: a FIFO or a
// character device, or a regular file rewritten in place. A block device is
// refused along with sockets and directories: a picture has no business
// there, and a link left in its place must not cost a disk.
bool may_write_into(const struct stat& st)
{
    if (is_current_input(st) || !writable(st)) return false;
    return S_ISREG(st.st_mode) || S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode);
}

// From here on writes wait as usual, for a FIFO's reader or a device (on a
// regular file the flag changes nothing).
bool wait_when_writing(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

} // namespace

int os_open_read(const char* name)
{
    platform.input_known = false;
    // Looked at before it is opened, so that no FIFO or device is ever
    // opened as an input: opening one may wait for a writer, or do
    // something to the device.
    std::string path(name);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) return -1;
        if (exists(path)) return -1;  // a link to nothing
        path = resolve_missing(path);
        if (stat(path.c_str(), &st) != 0) return -1;
    }
    if (!S_ISREG(st.st_mode)) return -1;
    // O_NONBLOCK: should the name have been replaced by a FIFO since, the
    // open still does not wait; the check below then refuses it.
    const int fd = open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    platform.input_known = true;
    platform.input_device = st.st_dev;
    platform.input_inode = st.st_ino;
    return fd;
}

std::int32_t os_read(int handle, std::uint8_t* data, std::uint32_t n)
{
    ssize_t got;
    do {
        got = read(handle, data, n);
    } while (got < 0 && errno == EINTR);
    return static_cast<std::int32_t>(got);
}

// ---- Outputs ---------------------------------------------------------------------------

namespace {

constexpr mode_t new_file_mode = 0666;  // less the umask

mode_t process_umask()
{
    if (!platform.umask_known) {
        platform.umask_bits = umask(0);
        umask(platform.umask_bits);
        platform.umask_known = true;
    }
    return platform.umask_bits;
}

// Creates the hidden temporary file beside `path` (".NAME.xxxxxx", the
// name cut so that the whole stays within a component's limit), with the
// mode bits given (exact: whatever the umask says, as the file it replaces
// had them). On success the output record holds it; on failure errno tells
// why.
int create_temp(const std::string& path, mode_t mode, bool exact)
{
    std::string dir;
    std::string last;
    split_path(path, dir, last);
    constexpr std::size_t longest_name = 240;
    if (last.size() > longest_name) last.resize(longest_name);
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    Output& out = platform.output;
    out = Output{};
    out.path = path;
    for (int attempt = 0; attempt < 64; ++attempt) {
        // Unique enough to meet no other run's file; O_EXCL settles the rest.
        std::uint64_t seed = (std::uint64_t{static_cast<std::uint32_t>(getpid())} << 32) ^ ++platform.temp_serial;
        seed *= 0x9E3779B97F4A7C15ULL;
        out.temp = dir;
        out.temp += '.';
        out.temp += last;
        out.temp += '.';
        for (int i = 0; i < 6; ++i) {
            out.temp += digits[(seed >> 58) % 62];
            seed *= 0x5851F42D4C957F2DULL;
            seed += 0x14057B7EF767814FULL;
        }
        // Known to the signal handler before the file exists, so that no
        // signal can come between its making and its being known. Should
        // the name be taken, only a file of this process id's own earlier
        // run can have it.
        pending_temp.store(out.temp.c_str());
        const int fd = open_retrying(out.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) {
            pending_temp.store(nullptr);
            if (errno == EEXIST) continue;
            const int why = errno;
            out = Output{};
            errno = why;
            return -1;
        }
        // The umask may have taken bits that the replaced file had.
        if (exact && (mode & process_umask()) != 0) fchmod(fd, mode);
        out.fd = fd;
        return fd;
    }
    out = Output{};
    errno = EEXIST;
    return -1;
}

// The common case in a batch: the name is in a directory already listed in
// this run, which did not hold it. The new file is made without a look at
// the name; the rename will not replace anything that appeared since.
int create_unchecked(const char* name)
{
    std::string last;
    Listing* const listing = cached_listing(name, last);
    if (listing == nullptr || last.empty() || last == "." || last == "..") return -1;
    const auto entry = listing->find(upper_cased(last));
    // Of the spellings of a name, the listing keeps the first in byte
    // order, which is the upper-cased one when it is there.
    if (entry != listing->end() && entry->second == upper_cased(last)) return -1;
    if (last != upper_cased(last)) return -1;
    const int fd = create_temp(name, new_file_mode, false);
    if (fd >= 0) platform.output.unchecked = true;
    return fd;
}

// Opens an existing file (a FIFO, a device, or a regular file in a directory
// that takes no new file) to write into it directly. It is checked again,
// on the handle, after the open (in case it changed in between), and only
// then truncated.
int open_direct(const std::string& path)
{
    // O_NONBLOCK: a FIFO without a reader fails at once instead of waiting.
    const int fd = open_retrying(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    const bool refused = fstat(fd, &st) != 0 || !may_write_into(st) ||
                         (S_ISREG(st.st_mode) && st.st_size != 0 && ftruncate(fd, 0) != 0);
    if (refused || (!S_ISREG(st.st_mode) && !wait_when_writing(fd))) {
        close(fd);
        return -1;
    }
    platform.output = Output{fd, false, false, std::string(), path};
    return fd;
}

// Whether the rename of an unchecked output may replace what now stands at
// its name: what os_create would have allowed.
bool may_replace_now(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (S_ISLNK(st.st_mode)) return stat(path.c_str(), &st) != 0 || !is_current_input(st);
    return S_ISREG(st.st_mode) && !is_current_input(st) && writable(st);
}

// Puts the finished temporary file in place.
bool commit_output(const Output& out)
{
    if (out.unchecked) {
        if (renameat2(AT_FDCWD, out.temp.c_str(), AT_FDCWD, out.path.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        // EEXIST: the name appeared since the listing; EINVAL: the file
        // system cannot rename without replacing.
        if (errno != EEXIST && errno != EINVAL) return false;
        if (!may_replace_now(out.path)) return false;
    }
    return rename(out.temp.c_str(), out.path.c_str()) == 0;
}

// Forgets the output, removing its temporary file unless it was put in place.
void end_output(bool placed)
{
    Output& out = platform.output;
    if (!out.temp.empty() && !placed) unlink(out.temp.c_str());
    pending_temp.store(nullptr);
    if (placed) note_created(out.path);
    out = Output{};
}

} // namespace

int os_create(const char* name)
{
    if (platform.output.fd >= 0) return -1;
    const int quick = create_unchecked(name);
    if (quick >= 0) return quick;

    // What stands at the name is looked at without following a link: a link
    // is replaced, never written through, unless it leads to the input
    // (refused) or to a FIFO or device (written as they read).
    const std::string path = output_path(name);
    struct stat st;
    const bool exists = lstat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return -1;
    const bool link = exists && S_ISLNK(st.st_mode);
    struct stat target = st;
    const bool target_exists = exists && (!link || stat(path.c_str(), &target) == 0);
    if (target_exists) {
        if (is_current_input(target)) return -1;
        if (S_ISFIFO(target.st_mode) || S_ISCHR(target.st_mode)) return open_direct(path);
        if (!link && (!S_ISREG(st.st_mode) || !writable(st))) return -1;
    }
    const bool replacing_file = exists && !link;
    const int fd = replacing_file ? create_temp(path, st.st_mode & 0777, true)
                                  : create_temp(path, new_file_mode, false);
    if (fd >= 0) return fd;
    // A directory that takes no new file: an existing file is rewritten in
    // place, as it always was.
    if (replacing_file && (errno == EACCES || errno == EPERM)) return open_direct(path);
    return -1;
}

bool os_write(int handle, const std::uint8_t* data, std::size_t n)
{
    while (n > 0) {
        ssize_t put = write(handle, data, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (handle == platform.output.fd) platform.output.failed = true;
            return false;
        }
        data += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

bool os_close(int handle)
{
    if (handle < 0) return false;
    if (handle != platform.output.fd) return close(handle) == 0;
    const Output& out = platform.output;
    bool ok = close(handle) == 0 && !out.failed;
    if (ok && !out.temp.empty()) ok = commit_output(out);
    end_output(ok);
    return ok;
}

void os_discard(int handle)
{
    if (handle < 0) return;
    close(handle);
    if (handle == platform.output.fd) end_output(false);
}

void discard_open_output()
{
    os_discard(platform.output.fd);
}

// ---- Memory ------------------------------------------------------------------------

Block mem_alloc(std::size_t n)
{
    if (n == 0) return Block();
    Block block(static_cast<std::uint8_t*>(std::calloc(n, 1)));
#ifdef MADV_HUGEPAGE
    // A picture is written once, page by page: with 4 KiB pages the first
    // touch of each costs a fault, thousands of them for a 12-megapixel
    // picture (the large-picture rows of bench/run_bench.py show the time
    // they take). So the whole 2 MiB large pages inside a
    // large block are asked for as such (the system is free to refuse), and
    // the parts before and after them, less than a large page each, are
    // mapped in one call each where the system can. The pages stay untouched
    // until then, so a picture that a damaged file never fills costs no
    // memory.
    constexpr std::uintptr_t large_page = std::uintptr_t{1} << 21;
    if (block && n >= large_page) {
        const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        const auto start = reinterpret_cast<std::uintptr_t>(block.get());
        const std::uintptr_t first = (start + large_page - 1) & ~(large_page - 1);
        const std::uintptr_t last = (start + n) & ~(large_page - 1);
        if (last > first) {
            madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
            const std::uintptr_t head = start & ~(page - 1);
            const std::uintptr_t tail_end = (start + n + page - 1) & ~(page - 1);
            madvise(reinterpret_cast<void*>(head), first - head, MADV_POPULATE_WRITE);
            madvise(reinterpret_cast<void*>(last), tail_end - last, MADV_POPULATE_WRITE);
#endif
        }
    }
#endif
    return block;
}

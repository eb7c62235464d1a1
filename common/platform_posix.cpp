// The platform layer's POSIX side: process start, name lookup, file handles
// with whole-or-nothing outputs, memory, and whether a stream is a terminal.
// Everything in the layer that asks the operating system is here.

#include "platform.h"
#include "platform_os.h"

#include "names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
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
    int spare = -1;         // a second handle on the temporary file, kept over its close
    int dir = -1;           // the output's directory, where the temporary file is named
    bool failed = false;    // a write failed: the file is never put in place
    bool fresh = false;     // no file stood at the name: the rename must not replace one
    std::string temp;       // the temporary file's name in dir
    std::string name;       // the output's name in dir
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
    // thousand. Files this process creates are added as they appear. Only
    // listings that were read whole are kept.
    std::unordered_map<std::string, Listing> listings;
    // Set when a directory could not be listed (see listing_of).
    bool listing_failed = false;
    // Output directories as spelled, and the directories they resolved to.
    std::unordered_map<std::string, std::string> directories;
    Output output;
    std::uint64_t random_state = 0;
};
Platform platform;

// The temporary file of the output being written, for the signal handler:
// its name, relative to its directory's handle. The handle is set first and
// the name cleared first, so the two always belong together.
std::atomic<int> pending_dir{-1};
std::atomic<const char*> pending_temp{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free, "read in a signal handler");
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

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
    if (const char* temp = pending_temp.load()) unlinkat(pending_dir.load(), temp, 0);
    raise(signal);
}

// The signals whose default action ends the process and that a handler can
// catch (all but SIGKILL and SIGSTOP), real-time ones aside. SIGPIPE and
// SIGXFSZ are not here: they are ignored (see process_start).
constexpr int ending_signals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// The output's handler for a signal that is at its default action. One
// ignored from the start (nohup, a background job) stays ignored, and one
// that something else already handles (a sanitizer's runtime) stays its.
void remove_output_on(int signal, const struct sigaction& action)
{
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) == 0 && (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_DFL)
        sigaction(signal, &action, nullptr);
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
    for (int signal : ending_signals) remove_output_on(signal, action);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) remove_output_on(signal, action);
}

// ---- Names -------------------------------------------------------------------------

namespace {

// Out of memory outside operator new (a listing the system had no memory
// to read): as operator new would, the new-handler first, then bad_alloc.
[[noreturn]] void no_memory()
{
    if (const std::new_handler handler = std::get_new_handler()) handler();
    throw std::bad_alloc();
}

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

struct DirCloser {
    void operator()(DIR* d) const noexcept { closedir(d); }
};

// The listing of a directory, read once per run. nullptr when it cannot be
// read (no permission to list, no file handles left): that is not kept, so
// the next name tries again, and an empty listing never hides files that
// are there. No memory for it throws std::bad_alloc.
const Listing* listing_of(const std::string& dir)
{
    auto found = platform.listings.find(dir);
    if (found != platform.listings.end()) return &found->second;
    const std::unique_ptr<DIR, DirCloser> d(opendir(dir.empty() ? "." : dir.c_str()));
    Listing listing;
    int why = d ? 0 : errno;
    while (d) {
        errno = 0;
        const dirent* entry = readdir(d.get());
        if (entry == nullptr) {
            why = errno;
            break;
        }
        add_entry(listing, entry->d_name);
    }
    if (why == ENOMEM) no_memory();
    if (why != 0) {
        platform.listing_failed = true;
        return nullptr;
    }
    return &platform.listings.emplace(dir, std::move(listing)).first->second;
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

// Adds a file this process made to its directory's listing. Called as an
// output is closed, so it does not throw: a listing with no memory to take
// the name is dropped, to be read again when next needed.
void note_created(const std::string& path) noexcept
{
    try {
        std::string name;
        if (Listing* listing = cached_listing(path, name)) {
            try {
                add_entry(*listing, name);
            } catch (const std::bad_alloc&) {
                listing->clear();
                std::string dir;
                split_path(path, dir, name);
                platform.listings.erase(dir);
            }
        }
    } catch (const std::bad_alloc&) {
        platform.listings.clear();
    }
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
            if (const Listing* listing = listing_of(result)) {
                auto match = listing->find(upper_cased(component));
                if (match != listing->end()) {
                    candidate = result;
                    candidate += match->second;
                }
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
// per directory and run, unless a listing could not be read), its last
// component exactly as given.
std::string output_path(const std::string& name)
{
    std::string dir;
    std::string last;
    split_path(name, dir, last);
    if (dir.empty() || dir == "/") return name;
    auto found = platform.directories.find(dir);
    if (found != platform.directories.end()) return found->second + last;
    platform.listing_failed = false;
    std::string resolved = resolve_input(dir.substr(0, dir.size() - 1).c_str());
    if (resolved.empty() || resolved.back() != '/') resolved += '/';
    std::string path = resolved + last;
    if (!platform.listing_failed) platform.directories.emplace(dir, std::move(resolved));
    return path;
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

int open_at_retrying(int dir, const char* name, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = openat(dir, name, flags, mode);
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
        if (errno == ENOMEM) no_memory();
        if (errno != ENOENT && errno != ENOTDIR) return -1;
        if (exists(path)) return -1;  // a link to nothing
        path = resolve_missing(path);
        if (stat(path.c_str(), &st) != 0) {
            if (errno == ENOMEM) no_memory();
            return -1;
        }
    }
    if (!S_ISREG(st.st_mode)) return -1;
    // O_NONBLOCK: should the name have been replaced by a FIFO since, the
    // open still does not wait; the check below then refuses it.
    const int fd = open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOMEM) no_memory();
        return -1;
    }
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

std::int64_t os_seek_end(int handle, std::int64_t offset)
{
    off_t place;
    do {
        place = lseek(handle, static_cast<off_t>(offset), SEEK_END);
    } while (place < 0 && errno == EINTR);
    return place < 0 ? -1 : static_cast<std::int64_t>(place);
}

// ---- Outputs ---------------------------------------------------------------------------

namespace {

constexpr mode_t new_file_mode = 0666;  // less the umask

// Forgets the output record, closing the handles it still holds.
void clear_output() noexcept
{
    Output& out = platform.output;
    pending_temp.store(nullptr);
    pending_dir.store(-1);
    if (out.spare >= 0) close(out.spare);
    if (out.dir >= 0) close(out.dir);
    out = Output{};
}

std::uint64_t mixed(std::uint64_t x)
{
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// 64 bits that no other process can foresee: from the system's random
// source, else from the time, the process, where this process's stack and
// code lie, and a count, mixed.
std::uint64_t random_bits()
{
    std::uint64_t value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) return value;
    const int urandom = open_retrying("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (urandom >= 0) {
        const bool got = read(urandom, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
        close(urandom);
        if (got) return value;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t& state = platform.random_state;
    state += 0x9E3779B97F4A7C15ULL;
    state ^= mixed(static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec));
    state ^= mixed(static_cast<std::uint64_t>(getpid()) ^ reinterpret_cast<std::uintptr_t>(&value) ^
                   (std::uint64_t{reinterpret_cast<std::uintptr_t>(&random_bits)} << 17));
    return mixed(state);
}

// A hidden name beside `last` for its temporary file: ".LAST.xxxxxxxx",
// LAST cut so that the whole stays within a component's limit. The path
// never matters: the file is named relative to its directory's handle.
std::string temp_name(const std::string& last)
{
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    constexpr std::size_t random_chars = 8;
    constexpr std::size_t longest_last = NAME_MAX - random_chars - 2;
    std::string name = ".";
    name.append(last, 0, std::min(last.size(), longest_last));
    name += '.';
    std::uint64_t bits = random_bits();
    for (std::size_t i = 0; i < random_chars; ++i) {
        name += digits[bits % 62];
        bits /= 62;
    }
    return name;
}

// Creates the hidden temporary file beside `path`, with the mode bits
// given (less the umask). On success the output record holds it; on
// failure errno tells why.
int create_temp(const std::string& path, mode_t mode)
{
    clear_output();
    Output& out = platform.output;
    std::string dir;
    split_path(path, dir, out.name);
    out.path = path;
    out.dir = open_retrying(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // A random name should meet no other file; one that does is another
    // process's, and the next name is tried.
    for (int attempt = 0; attempt < 64 && out.dir >= 0; ++attempt) {
        out.temp = temp_name(out.name);
        // Known to the signal handler before the file exists, so that no
        // signal can come between its making and its being known.
        pending_dir.store(out.dir);
        pending_temp.store(out.temp.c_str());
        // Read and write: should the rename be refused, the picture is
        // read back from it (see rewrite_in_place).
        const int fd = open_at_retrying(out.dir, out.temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            out.fd = fd;
            return fd;
        }
        pending_temp.store(nullptr);
        if (errno != EEXIST) break;
    }
    const int why = errno;
    clear_output();
    errno = why;
    return -1;
}

// Copies the extended attributes (ACLs among them) of the file at `from`
// onto fd, as far as the file system takes them.
void copy_attributes(const char* from, int fd) noexcept
{
    const ssize_t size = llistxattr(from, nullptr, 0);
    if (size <= 0) return;
    const std::unique_ptr<char[]> names(new (std::nothrow) char[static_cast<std::size_t>(size)]);
    if (!names) return;
    const ssize_t listed = llistxattr(from, names.get(), static_cast<std::size_t>(size));
    for (ssize_t at = 0; at < listed;) {
        const char* name = names.get() + at;
        at += static_cast<ssize_t>(std::strlen(name)) + 1;
        const ssize_t length = lgetxattr(from, name, nullptr, 0);
        if (length < 0) continue;
        const std::unique_ptr<char[]> value(new (std::nothrow) char[static_cast<std::size_t>(length) + 1]);
        if (!value) continue;
        const ssize_t got = lgetxattr(from, name, value.get(), static_cast<std::size_t>(length));
        if (got >= 0) fsetxattr(fd, name, value.get(), static_cast<std::size_t>(got), 0);
    }
}

// The new file takes over what the file it replaces (at out.path, whose
// status is st) had, as far as the system lets this process: its owner
// (which only root may give a file), its group (one the user is in), its
// extended attributes, and last its mode bits, which writing an ACL may
// have changed on the way. Without a handle on the new file only the
// owner and the mode bits are set. Nothing here is a reason to fail.
void take_over(const Output& out, const struct stat& st, int fd) noexcept
{
    const mode_t mode = st.st_mode & 0777;
    if (fd < 0) {
        if (fchownat(out.dir, out.temp.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) != 0 &&
            fchownat(out.dir, out.temp.c_str(), static_cast<uid_t>(-1), st.st_gid, AT_SYMLINK_NOFOLLOW) != 0) {
        }
        fchmodat(out.dir, out.temp.c_str(), mode, 0);
        return;
    }
    if (fchown(fd, st.st_uid, st.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
    }
    copy_attributes(out.path.c_str(), fd);
    fchmod(fd, mode);
}

// The common case in a batch: the name is in a directory already listed in
// this run, which did not hold it. The new file is made without a look at
// the name; the rename will not replace anything that appeared since
// without taking over what it had.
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
    const int fd = create_temp(name, new_file_mode);
    if (fd >= 0) platform.output.fresh = true;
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
    clear_output();
    platform.output.fd = fd;
    platform.output.path = path;
    return fd;
}

// Copies the finished temporary file (from its start) to fd.
bool copy_file(int from, int to)
{
    std::uint8_t buffer[1 << 15];
    for (off_t at = 0;;) {
        const ssize_t got = pread(from, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(to, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            done += put;
        }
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
    const int fd = open_at_retrying(out.dir, out.name.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && may_write_into(st) && ftruncate(fd, 0) == 0 &&
              copy_file(out.spare, fd);
    ok = close(fd) == 0 && ok;
    if (ok) unlinkat(out.dir, out.temp.c_str(), 0);
    return ok;
}

// Renames the new file over what stands at the output's name.
bool replace(const Output& out)
{
    if (renameat(out.dir, out.temp.c_str(), out.dir, out.name.c_str()) == 0) return true;
    return (errno == EPERM || errno == EACCES) && rewrite_in_place(out);
}

// Something appeared at the name of a fresh output since it was looked at:
// it is replaced as os_create would have replaced it, and a file's owner,
// group, attributes and mode bits are taken over.
bool replace_taken(const Output& out)
{
    struct stat st;
    if (fstatat(out.dir, out.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT && renameat(out.dir, out.temp.c_str(), out.dir, out.name.c_str()) == 0;
    if (S_ISLNK(st.st_mode)) {
        struct stat target;
        if (fstatat(out.dir, out.name.c_str(), &target, 0) == 0 && is_current_input(target)) return false;
        return replace(out);
    }
    if (!S_ISREG(st.st_mode) || is_current_input(st) || !writable(st)) return false;
    take_over(out, st, out.spare);
    return replace(out);
}

// Puts a fresh output's finished file at its name, which nothing held.
bool place_fresh(const Output& out)
{
    if (renameat2(out.dir, out.temp.c_str(), out.dir, out.name.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return replace_taken(out);
    // EINVAL: a file system that cannot rename without replacing; EPERM,
    // ENOSYS: a system that refuses the call. A hard link does not replace
    // either.
    if (errno != EINVAL && errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    if (linkat(out.dir, out.temp.c_str(), out.dir, out.name.c_str(), 0) == 0) {
        unlinkat(out.dir, out.temp.c_str(), 0);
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
    Output& out = platform.output;
    if (!out.temp.empty() && !placed) unlinkat(out.dir, out.temp.c_str(), 0);
    pending_temp.store(nullptr);
    if (placed) note_created(out.path);
    clear_output();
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
    const int fd = create_temp(path, replacing_file ? st.st_mode & 0777 : new_file_mode);
    if (fd >= 0) {
        if (replacing_file) take_over(platform.output, st, fd);
        platform.output.fresh = !exists;
        return fd;
    }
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
    Output& out = platform.output;
    if (handle != out.fd) return close(handle) == 0;
    // A second handle outlives the close (which is where some file systems
    // report a failed write): putting the file in place may still need it.
    if (!out.temp.empty()) out.spare = fcntl(handle, F_DUPFD_CLOEXEC, 0);
    bool ok = close(handle) == 0 && !out.failed;
    out.fd = -1;
    if (ok && !out.temp.empty()) ok = commit_output(out);
    end_output(ok);
    return ok;
}

void os_discard(int handle)
{
    if (handle < 0) return;
    close(handle);
    if (handle == platform.output.fd) {
        platform.output.fd = -1;
        end_output(false);
    }
}

void discard_open_output()
{
    if (platform.output.fd >= 0) os_discard(platform.output.fd);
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

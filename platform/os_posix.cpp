// The operating system's side on POSIX systems (Linux): each call is one
// or a few system calls, retried on EINTR.

#include "platform/os.h"

#include "platform/fallback_random.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <new>

static_assert(os::longest_name == NAME_MAX);

namespace {

// The file the signal handler removes: its name, relative to its
// directory's handle. The handle is set first and the name cleared first,
// so the two always belong together.
std::atomic<int> pending_dir{-1};
std::atomic<const char*> pending_name{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free, "read in a signal handler");
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

std::uint64_t random_state = 0;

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

os::Kind kind_of(mode_t mode)
{
    if (S_ISREG(mode)) return os::Kind::regular;
    if (S_ISDIR(mode)) return os::Kind::directory;
    if (S_ISLNK(mode)) return os::Kind::link;
    if (S_ISFIFO(mode)) return os::Kind::fifo;
    if (S_ISCHR(mode)) return os::Kind::char_device;
    if (S_ISBLK(mode)) return os::Kind::block_device;
    return os::Kind::other;
}

void fill(os::FileInfo& info, const struct stat& st)
{
    info.kind = kind_of(st.st_mode);
    info.mode = static_cast<std::uint32_t>(st.st_mode & 0777);
    info.size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
    info.id = os::FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    info.owner = static_cast<std::uint32_t>(st.st_uid);
    info.group = static_cast<std::uint32_t>(st.st_gid);
}

// Removes the pending file, then ends the process as the signal would have
// (the handler is reset on entry and the signal not blocked, so raising it
// again ends the process at once). Only async-signal-safe calls.
extern "C" void remove_pending_and_end(int signal)
{
    if (const char* name = pending_name.load()) unlinkat(pending_dir.load(), name, 0);
    raise(signal);
}

// The signals whose default action ends the process and that a handler can
// catch (all but SIGKILL and SIGSTOP), real-time ones aside. SIGPIPE and
// SIGXFSZ are not here: they are ignored (see start_process).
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

// The handler for a signal that is at its default action. One ignored from
// the start (nohup, a background job) stays ignored, and one that something
// else already handles (a sanitizer's runtime) stays its.
void remove_pending_on(int signal, const struct sigaction& action)
{
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) == 0 && (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_DFL)
        sigaction(signal, &action, nullptr);
}

struct DirCloser {
    void operator()(DIR* d) const noexcept { closedir(d); }
};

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

} // namespace

namespace os {

// ---- Process -------------------------------------------------------------

void start_process()
{
    // A standard stream that was closed (topcx photo >&-) would be taken by
    // the next file opened, and console text would go into a picture.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            ::close(null);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    // A file-size limit then makes a write fail, which is reported, instead
    // of ending the process without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = remove_pending_and_end;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal : ending_signals) remove_pending_on(signal, action);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) remove_pending_on(signal, action);
}

void remove_on_signal(Handle dir, const char* name)
{
    pending_dir.store(dir);
    pending_name.store(name);
}

void keep_on_signal()
{
    pending_name.store(nullptr);
}

bool is_terminal(std::FILE* stream)
{
    return isatty(stream == stdout ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

void console_put(std::FILE* stream, const char* text, std::size_t size)
{
    std::fwrite(text, 1, size, stream);
}

const char* error_text(int error)
{
    // The programs never set a locale, so these are the C library's
    // English texts.
    return std::strerror(error);
}

Handle standard_input()
{
    return STDIN_FILENO;
}

Handle standard_output()
{
    return STDOUT_FILENO;
}

bool standard_output_to_terminal()
{
    return isatty(STDOUT_FILENO) == 1;
}

void arguments(int&, char**&)
{
    // The arguments arrive as the bytes the user typed.
}

void spell_as_stored(std::string&)
{
    // Names are matched as spelled: the path is the name on disk.
}

bool expand_wildcards(const char*, void (*)(void*, const char*), void*)
{
    // The shell has expanded them: a name that is left with a '*' is a name.
    return false;
}

// From the system's random source, else from the time, the process, where
// this process's stack and code lie, and a count, mixed.
std::uint64_t random_bits()
{
    std::uint64_t value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) return value;
    const int urandom = open_retrying("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (urandom >= 0) {
        const bool got = ::read(urandom, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
        ::close(urandom);
        if (got) return value;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return detail::fallback_bits(
        random_state, static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec),
        static_cast<std::uint64_t>(getpid()),
        reinterpret_cast<std::uintptr_t>(&value) ^ (std::uint64_t{reinterpret_cast<std::uintptr_t>(&random_bits)} << 17));
}

// ---- Names ---------------------------------------------------------------

bool status(const char* path, FileInfo& info, bool follow_links)
{
    struct stat st;
    if ((follow_links ? stat(path, &st) : lstat(path, &st)) != 0) return false;
    fill(info, st);
    return true;
}

bool status_at(Handle dir, const char* name, FileInfo& info, bool follow_links)
{
    struct stat st;
    if (fstatat(dir, name, &st, follow_links ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return false;
    fill(info, st);
    return true;
}

bool status_of(Handle handle, FileInfo& info)
{
    struct stat st;
    if (fstat(handle, &st) != 0) return false;
    fill(info, st);
    return true;
}

bool list_directory(const char* path, void (*add)(void* user, const char* name), void* user)
{
    int why = 0;
    {
        const std::unique_ptr<DIR, DirCloser> d(opendir(path));
        why = d ? 0 : errno;
        while (d) {
            errno = 0;
            const dirent* entry = readdir(d.get());
            if (entry == nullptr) {
                why = errno;
                break;
            }
            add(user, entry->d_name);
        }
    }
    errno = why;
    return why == 0;
}

// ---- Files ---------------------------------------------------------------

Handle open_read(const char* path)
{
    // O_NONBLOCK: a FIFO that took the name of a file looked at before does
    // not make the open wait.
    return open_retrying(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

Handle open_write(const char* path)
{
    return open_retrying(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}

Handle open_write_at(Handle dir, const char* name)
{
    return open_at_retrying(dir, name, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
}

Handle open_directory(const char* path)
{
    return open_retrying(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

Handle create_new_at(Handle dir, const char* name, std::uint32_t mode)
{
    return open_at_retrying(dir, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
}

bool wait_when_writing(Handle handle)
{
    const int flags = fcntl(handle, F_GETFL);
    return flags >= 0 && fcntl(handle, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool truncate(Handle handle)
{
    return ftruncate(handle, 0) == 0;
}

std::int32_t read(Handle handle, std::uint8_t* data, std::uint32_t n)
{
    ssize_t got;
    do {
        got = ::read(handle, data, n);
    } while (got < 0 && errno == EINTR);
    return static_cast<std::int32_t>(got);
}

std::int64_t read_at(Handle handle, std::uint8_t* data, std::size_t n, std::int64_t offset)
{
    ssize_t got;
    do {
        got = pread(handle, data, n, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return static_cast<std::int64_t>(got);
}

std::int64_t seek_end(Handle handle, std::int64_t offset)
{
    off_t place;
    do {
        place = lseek(handle, static_cast<off_t>(offset), SEEK_END);
    } while (place < 0 && errno == EINTR);
    return place < 0 ? -1 : static_cast<std::int64_t>(place);
}

bool write(Handle handle, const std::uint8_t* data, std::size_t n)
{
    while (n > 0) {
        const ssize_t put = ::write(handle, data, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

Handle duplicate(Handle handle)
{
    return fcntl(handle, F_DUPFD_CLOEXEC, 0);
}

bool close(Handle handle)
{
    return ::close(handle) == 0;
}

// ---- Folder entries ------------------------------------------------------

bool rename_at(Handle dir, const char* from, const char* to)
{
    return renameat(dir, from, dir, to) == 0;
}

bool rename_no_replace_at(Handle dir, const char* from, const char* to)
{
    return renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0;
}

bool link_at(Handle dir, const char* from, const char* to)
{
    return linkat(dir, from, dir, to, 0) == 0;
}

bool unlink_at(Handle dir, const char* name)
{
    return unlinkat(dir, name, 0) == 0;
}

// The owner only root may give a file, the group one the user is in; the
// mode bits come last, as writing an ACL may have changed them.
void take_over(const FileInfo& info, const char* from, Handle to) noexcept
{
    const auto uid = static_cast<uid_t>(info.owner);
    const auto gid = static_cast<gid_t>(info.group);
    if (fchown(to, uid, gid) != 0 && fchown(to, static_cast<uid_t>(-1), gid) != 0) {
    }
    copy_attributes(from, to);
    fchmod(to, static_cast<mode_t>(info.mode));
}

void take_over_at(const FileInfo& info, Handle dir, const char* name) noexcept
{
    const auto uid = static_cast<uid_t>(info.owner);
    const auto gid = static_cast<gid_t>(info.group);
    if (fchownat(dir, name, uid, gid, AT_SYMLINK_NOFOLLOW) != 0 &&
        fchownat(dir, name, static_cast<uid_t>(-1), gid, AT_SYMLINK_NOFOLLOW) != 0) {
    }
    fchmodat(dir, name, static_cast<mode_t>(info.mode), 0);
}

// ---- Memory --------------------------------------------------------------

Block zeroed_block(std::size_t n)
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

} // namespace os

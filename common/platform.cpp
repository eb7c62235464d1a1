#include "platform.h"

#include "names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdarg>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <unordered_map>

// ---- Platform state ----------------------------------------------------------

namespace {

// Directory listings already read in this run, keyed by directory, each
// mapping an upper-cased name to the first entry of that name in byte order.
using Listing = std::unordered_map<std::string, std::string>;

struct Platform {
    ExitHook exit_hook = nullptr;
    std::FILE* error_stream = nullptr;  // nullptr: standard error
    // Whether standard output and standard error are terminals: -1 until asked.
    int stdout_terminal = -1;
    int stderr_terminal = -1;
    // The last byte written to standard output was a carriage return.
    bool line_open = false;
    // Device and inode of the file os_open_read opened last.
    bool input_known = false;
    dev_t input_device = 0;
    ino_t input_inode = 0;
    // A batch of a thousand files in one directory costs one listing, not a
    // thousand. Files this process creates are added as they appear.
    std::unordered_map<std::string, Listing> listings;
};
Platform platform;

bool is_terminal(int& cached, int fd)
{
    if (cached < 0) cached = isatty(fd) == 1 ? 1 : 0;
    return cached == 1;
}

// Formatting for the directives the program's texts use: %s, %d, %u
// and %%. With safe_names the control characters of string arguments (bytes
// below 32 and 127) come out as '?'; the literal text of the format, with its
// bells and carriage returns, is kept.
std::string format_text(bool safe_names, const char* format, std::va_list args)
{
    std::string out;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%' || p[1] == '\0') {
            out += *p;
            continue;
        }
        switch (*++p) {
        case 's': {
            const char* text = va_arg(args, const char*);
            const std::size_t from = out.size();
            out += text != nullptr ? text : "(null)";
            if (safe_names)
                for (std::size_t i = from; i < out.size(); ++i)
                    if (static_cast<unsigned char>(out[i]) < 32 || out[i] == 127) out[i] = '?';
            break;
        }
        case 'd': out += std::to_string(va_arg(args, int)); break;
        case 'u': out += std::to_string(va_arg(args, unsigned)); break;
        default: out += *p; break;  // "%%"
        }
    }
    return out;
}

} // namespace

// ---- Console -------------------------------------------------------------

// Console writes are not checked: a closed pipe or a full disk behind a
// redirection changes neither the files nor the exit status.
void console_write(const char* data, std::size_t size)
{
    if (size == 0) return;
    std::fwrite(data, 1, size, stdout);
    platform.line_open = data[size - 1] == '\r';
}

void console_print(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    const std::string text = format_text(console_is_terminal(), format, args);
    va_end(args);
    console_write(text.data(), text.size());
}

void console_error(const char* format, ...)
{
    if (platform.line_open && console_is_terminal()) console_write("\n", 1);
    std::fflush(stdout);
    std::FILE* stream = platform.error_stream != nullptr ? platform.error_stream : stderr;
    const bool terminal = stream == stderr && is_terminal(platform.stderr_terminal, STDERR_FILENO);
    std::va_list args;
    va_start(args, format);
    const std::string text = format_text(terminal, format, args);
    va_end(args);
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

void set_error_stream(std::FILE* stream)
{
    platform.error_stream = stream;
}

bool console_is_terminal()
{
    return is_terminal(platform.stdout_terminal, STDOUT_FILENO);
}

// ---- Process start and exit --------------------------------------------------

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
}

void set_exit_hook(ExitHook hook)
{
    platform.exit_hook = hook;
}

void process_exit(int status)
{
    std::fflush(stdout);
    if (platform.exit_hook != nullptr) platform.exit_hook(status);
    std::exit(status);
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
std::string resolve_missing(const std::string& input, bool for_create)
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
            } else if (last && for_create) {
                candidate = result;
                candidate += upper_cased(component);
            }
        }
        result = std::move(candidate);
        if (!last) result += '/';
    }
    return result;
}

// resolve_path, telling what its first look (an lstat of the name as
// spelled) saw: found, st holds the name's own status; missing, the name
// does not exist as spelled and no other spelling of it does either.
std::string resolve_looked(const char* name, bool for_create, struct stat& st, bool& found, bool& missing)
{
    std::string input(name);
    found = lstat(input.c_str(), &st) == 0;
    if (found) return input;
    const bool absent = errno == ENOENT;
    std::string resolved = resolve_missing(input, for_create);
    missing = absent && resolved == input;
    return resolved;
}

} // namespace

std::string resolve_path(const char* name, bool for_create)
{
    struct stat st;
    bool found = false;
    bool missing = false;
    return resolve_looked(name, for_create, st, found, missing);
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

// An existing file that an output may replace or write into. A block device
// is refused along with sockets and directories: a picture has no business
// there, and a link left in its place must not cost a disk.
bool may_replace(const struct stat& st)
{
    if (is_current_input(st)) return false;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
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
        path = resolve_missing(path, false);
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

namespace {

// The common case in a batch: the name, upper case as the programs make
// their output names, is in a directory already listed in this run and no
// spelling of it was there. A new file is then made with O_EXCL, which
// neither follows a link nor opens anything that exists, so none of the
// checks for an existing file apply. Anything else, a name that appeared
// since the listing included, takes the full path: -1 here means only "not
// made this way".
int create_new(const char* name)
{
    std::string last;
    Listing* const listing = cached_listing(name, last);
    if (listing == nullptr || last.empty() || last == "." || last == ".." || upper_cased(last) != last ||
        listing->contains(last))
        return -1;
    const int fd = open_retrying(name, O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd >= 0) add_entry(*listing, last);
    return fd;
}

} // namespace

int os_create(const char* name)
{
    const int fresh = create_new(name);
    if (fresh >= 0) return fresh;
    // The file is checked before it is opened and again, on the handle, after
    // (in case it changed in between), and only then truncated: a file that
    // may not be replaced is never changed. The name lookup's own lstat is
    // the first look unless the name is a link (followed by a stat) or was
    // found under another spelling.
    struct stat st;
    bool found = false;
    bool missing = false;
    const std::string path = resolve_looked(name, true, st, found, missing);
    const bool existed = found ? !S_ISLNK(st.st_mode) || stat(path.c_str(), &st) == 0
                               : !missing && stat(path.c_str(), &st) == 0;
    if (existed && !may_replace(st)) return -1;
    // O_NONBLOCK: a FIFO without a reader fails at once instead of waiting.
    const int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    // A file that did not exist before and is still empty is the new one.
    const bool refused = fstat(fd, &st) != 0 || ((existed || st.st_size != 0) && !may_replace(st)) ||
                         (S_ISREG(st.st_mode) && st.st_size != 0 && ftruncate(fd, 0) != 0);
    if (refused || (!S_ISREG(st.st_mode) && !wait_when_writing(fd))) {
        close(fd);
        return -1;
    }
    note_created(path);
    return fd;
}

bool os_write(int handle, const std::uint8_t* data, std::size_t n)
{
    while (n > 0) {
        ssize_t put = write(handle, data, n);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (put == 0) return false;
        data += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

bool os_close(int handle)
{
    return close(handle) == 0;
}

// ---- Buffered byte stream ----------------------------------------------------

ByteStream::~ByteStream()
{
    if (handle_ >= 0) close();
}

bool ByteStream::open_read(const char* name)
{
    if (handle_ >= 0) close();
    handle_ = os_open_read(name);
    writing_ = false;
    error_ = false;
    read_pos_ = read_end_ = write_pos_ = 0;
    if (handle_ < 0) return false;
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(buffer_size);
    return true;
}

bool ByteStream::create(const char* name)
{
    if (handle_ >= 0) close();
    handle_ = os_create(name);
    writing_ = true;
    error_ = false;
    read_pos_ = read_end_ = write_pos_ = 0;
    if (handle_ < 0) return false;
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(buffer_size);
    return true;
}

int ByteStream::refill_and_read()
{
    if (handle_ < 0 || writing_) return end_of_file;
    std::int32_t got = os_read(handle_, buffer_.get(), buffer_size);
    if (got <= 0) {
        if (got < 0) error_ = true;
        read_pos_ = read_end_ = 0;
        return end_of_file;
    }
    read_pos_ = 1;
    read_end_ = static_cast<std::size_t>(got);
    return buffer_[0];
}

const std::uint8_t* ByteStream::peek_read(std::size_t& available)
{
    if (read_pos_ == read_end_) {
        if (refill_and_read() == end_of_file) {
            available = 0;
            return buffer_.get();
        }
        read_pos_ = 0;  // the byte refill_and_read took is handed out here
    }
    available = read_end_ - read_pos_;
    return buffer_.get() + read_pos_;
}

std::size_t ByteStream::read_block(std::uint8_t* data, std::size_t n)
{
    std::size_t done = 0;
    std::size_t buffered = read_end_ - read_pos_;
    if (buffered > 0) {
        std::size_t take = std::min(buffered, n);
        std::memcpy(data, buffer_.get() + read_pos_, take);
        read_pos_ += take;
        done = take;
    }
    while (done < n && handle_ >= 0 && !writing_) {
        std::size_t want = n - done;
        std::int32_t got;
        if (want >= buffer_size) {
            got = os_read(handle_, data + done,
                          static_cast<std::uint32_t>(std::min<std::size_t>(want, 1u << 30)));
            if (got > 0) done += static_cast<std::size_t>(got);
        } else {
            got = os_read(handle_, buffer_.get(), buffer_size);
            if (got > 0) {
                read_pos_ = 0;
                read_end_ = static_cast<std::size_t>(got);
                std::size_t take = std::min(read_end_, want);
                std::memcpy(data + done, buffer_.get(), take);
                read_pos_ = take;
                done += take;
            }
        }
        if (got <= 0) {
            if (got < 0) error_ = true;
            break;
        }
    }
    return done;
}

void ByteStream::flush()
{
    if (write_pos_ == 0) return;
    if (!error_ && !os_write(handle_, buffer_.get(), write_pos_)) error_ = true;
    write_pos_ = 0;
}

void ByteStream::write_block(const std::uint8_t* data, std::size_t n)
{
    if (n >= buffer_size) {
        flush();
        if (!error_ && !os_write(handle_, data, n)) error_ = true;
        return;
    }
    if (buffer_size - write_pos_ < n) flush();
    std::memcpy(buffer_.get() + write_pos_, data, n);
    write_pos_ += n;
}

bool ByteStream::seek_end(long offset)
{
    if (handle_ < 0) return false;
    if (lseek(handle_, offset, SEEK_END) < 0) return false;
    read_pos_ = read_end_ = 0;
    return true;
}

bool ByteStream::close()
{
    if (handle_ < 0) return !error_;
    if (writing_) flush();
    bool closed = os_close(handle_);
    handle_ = -1;
    if (!closed) error_ = true;
    return !error_;
}

// ---- Memory ------------------------------------------------------------------------

Block mem_alloc(std::size_t n)
{
    if (n == 0) return Block();
    Block block(static_cast<std::uint8_t*>(std::calloc(n, 1)));
#ifdef MADV_HUGEPAGE
    // A picture is written once, page by page: with 4 KiB pages the first
    // touch of each costs a fault, which for a 12-megapixel picture adds up
    // to a quarter of a conversion. So the whole 2 MiB large pages inside a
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

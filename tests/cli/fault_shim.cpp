// A library preloaded into a program under test (LD_PRELOAD) that makes
// chosen C library calls fail as the system would make them fail.
// FAULT_INJECT lists the faults, separated by commas, each CALL:ERRNO or
// CALL:ERRNO:WHEN, where WHEN is N (only the Nth call of CALL, counting
// from 1) or N+ (the Nth and every later one); without WHEN every call
// fails. For example "opendir:ENOMEM" or "renameat2:EPERM,linkat:EPERM:1".
// A call that is to fail does nothing and returns the call's error value.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Fault {
    char call[96] = {};
    int error = 0;
    unsigned first = 0;   // 0: every call
    bool onward = false;  // the first-th and every later call
    unsigned seen = 0;
};

constexpr int most_faults = 16;
Fault faults[most_faults];
int fault_count = -1;

struct ErrorName {
    const char* name;
    int value;
};

constexpr ErrorName error_names[] = {
    {"ENOMEM", ENOMEM}, {"EMFILE", EMFILE}, {"ENFILE", ENFILE}, {"EACCES", EACCES}, {"EPERM", EPERM},
    {"ENOSYS", ENOSYS}, {"EINVAL", EINVAL}, {"EIO", EIO},       {"EEXIST", EEXIST}, {"ENOSPC", ENOSPC},
    {"EXDEV", EXDEV},   {"EBUSY", EBUSY},   {"EINTR", EINTR},   {"EROFS", EROFS},   {"EOPNOTSUPP", EOPNOTSUPP},
};

void parse_faults()
{
    fault_count = 0;
    const char* list = std::getenv("FAULT_INJECT");
    while (list != nullptr && *list != '\0' && fault_count < most_faults) {
        const char* end = std::strchr(list, ',');
        const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - list) : std::strlen(list);
        char item[96] = {};
        std::memcpy(item, list, length < sizeof item - 1 ? length : sizeof item - 1);
        list = end != nullptr ? end + 1 : nullptr;

        Fault& f = faults[fault_count];
        char* error = std::strchr(item, ':');
        if (error == nullptr) continue;
        *error++ = '\0';
        char* when = std::strchr(error, ':');
        if (when != nullptr) {
            *when++ = '\0';
            f.first = static_cast<unsigned>(std::strtoul(when, nullptr, 10));
            f.onward = std::strchr(when, '+') != nullptr;
        }
        std::memcpy(f.call, item, sizeof f.call);
        for (const ErrorName& e : error_names)
            if (std::strcmp(e.name, error) == 0) f.error = e.value;
        if (f.error == 0) {
            std::fprintf(stderr, "fault_shim: unknown error name '%s'\n", error);
            std::abort();
        }
        ++fault_count;
    }
}

// The error this call of `call` is to fail with, or 0: the call goes on.
int fault_for(const char* call)
{
    if (fault_count < 0) parse_faults();
    for (int i = 0; i < fault_count; ++i) {
        Fault& f = faults[i];
        if (std::strcmp(f.call, call) != 0) continue;
        ++f.seen;
        if (f.first == 0 || f.seen == f.first || (f.onward && f.seen > f.first)) return f.error;
    }
    return 0;
}

template <class Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// What a wrapper returns for a call that fails with `error`.
template <class Result>
Result failed(int error, Result value)
{
    errno = error;
    return value;
}

// open's mode argument is there only when a file may be made.
mode_t mode_argument(int flags, std::va_list args)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, unsigned)) : 0;
}

} // namespace

// Each wrapper: fail as told, else the library's own function.
extern "C" {

DIR* opendir(const char* name)
{
    static const auto real = next<DIR* (*)(const char*)>("opendir");
    if (const int e = fault_for("opendir")) return failed<DIR*>(e, nullptr);
    return real(name);
}

dirent* readdir(DIR* d)
{
    static const auto real = next<dirent* (*)(DIR*)>("readdir");
    if (const int e = fault_for("readdir")) return failed<dirent*>(e, nullptr);
    return real(d);
}

int rename(const char* from, const char* to) noexcept
{
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    if (const int e = fault_for("rename")) return failed<int>(e, -1);
    return real(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) noexcept
{
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    if (const int e = fault_for("renameat")) return failed<int>(e, -1);
    return real(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) noexcept
{
    static const auto real = next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    if (const int e = fault_for("renameat2")) return failed<int>(e, -1);
    return real(from_dir, from, to_dir, to, flags);
}

int link(const char* from, const char* to) noexcept
{
    static const auto real = next<int (*)(const char*, const char*)>("link");
    if (const int e = fault_for("link")) return failed<int>(e, -1);
    return real(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) noexcept
{
    static const auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
    if (const int e = fault_for("linkat")) return failed<int>(e, -1);
    return real(from_dir, from, to_dir, to, flags);
}

ssize_t read(int fd, void* data, size_t n)
{
    static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    if (const int e = fault_for("read")) return failed<ssize_t>(e, -1);
    return real(fd, data, n);
}

off_t lseek(int fd, off_t offset, int whence) noexcept
{
    static const auto real = next<off_t (*)(int, off_t, int)>("lseek");
    if (const int e = fault_for("lseek")) return failed<off_t>(e, -1);
    return real(fd, offset, whence);
}

int open(const char* path, int flags, ...)
{
    std::va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    if (const int e = fault_for("open")) return failed<int>(e, -1);
    return real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...)
{
    std::va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    if (const int e = fault_for("openat")) return failed<int>(e, -1);
    return real(dir, path, flags, mode);
}

} // extern "C"

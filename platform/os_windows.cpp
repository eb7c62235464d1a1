// The operating system's side on Windows: the wide (UTF-16) Win32 calls,
// with every name converted from the UTF-8 used above, paths longer than
// MAX_PATH in the \\?\ form, and the system's errors mapped to the <cerrno>
// codes that the layer above reads.
//
// Handles are small numbers: 0, 1 and 2 the standard streams, the others
// entries of a table that holds the system's handle, or for a directory
// its full path (Windows has no calls relative to a directory handle, so a
// name in a directory is joined to that path).

#include "platform/os.h"

#include "platform/fallback_random.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// ---- Errors ----------------------------------------------------------------

int errno_of(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:  // a name no file can have ("*.gif", "a<b")
    case ERROR_NO_MORE_FILES:
        return ENOENT;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_NETWORK_ACCESS_DENIED:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
        return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NOT_ENOUGH_QUOTA:
        return ENOMEM;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
        return EPIPE;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
        return EOPNOTSUPP;
    case ERROR_CALL_NOT_IMPLEMENTED: return ENOSYS;
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
    case ERROR_FILE_TOO_LARGE: return EFBIG;
    case ERROR_PRIVILEGE_NOT_HELD: return EPERM;
    default: return EIO;
    }
}

// Leaves the system's last error in errno; for the return statements of
// failed calls.
template <class T>
T failed(T result)
{
    errno = errno_of(GetLastError());
    return result;
}

// ---- Names ---------------------------------------------------------------

// UTF-8 to UTF-16. False (errno EINVAL) for bytes that are not UTF-8; out of
// memory throws std::bad_alloc.
bool widen(const char* text, std::size_t length, std::wstring& out)
{
    out.clear();
    if (length == 0) return true;
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), nullptr, 0);
    if (n <= 0) {
        errno = EINVAL;
        return false;
    }
    out.resize(static_cast<std::size_t>(n));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), out.data(), n);
    return true;
}

// UTF-16 to UTF-8 (a lone surrogate becomes U+FFFD).
std::string narrow(const wchar_t* text, std::size_t length)
{
    std::string out;
    if (length == 0) return out;
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return out;
    out.resize(static_cast<std::size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
    return out;
}

// The absolute form of a path ("C:photo" and "..\\x" as the system reads
// them). Out of memory throws.
bool full_path(const std::wstring& path, std::wstring& out)
{
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    for (int attempt = 0; attempt < 4 && size != 0; ++attempt) {
        out.resize(size);
        const DWORD got = GetFullPathNameW(path.c_str(), size, out.data(), nullptr);
        if (got == 0) break;
        if (got < size) {
            out.resize(got);
            return true;
        }
        size = got;
    }
    return failed(false);
}

bool is_slash(wchar_t c)
{
    return c == L'/' || c == L'\\';
}

// A path the wide calls take: as given while it is short, which keeps the
// system's reading of device names (NUL, CON) and relative paths; a long
// one made absolute in the \\?\ form, which has no MAX_PATH limit.
bool system_path(const std::wstring& path, std::wstring& out)
{
    constexpr std::size_t short_enough = MAX_PATH - 14;  // room for an 8.3 name
    const bool prefixed = path.size() >= 4 && is_slash(path[0]) && is_slash(path[1]) &&
                          (path[2] == L'?' || path[2] == L'.') && is_slash(path[3]);
    if (path.size() < short_enough || prefixed) {
        out = path;
        return true;
    }
    std::wstring full;
    if (!full_path(path, full)) return false;
    if (full.size() >= 2 && is_slash(full[0]) && is_slash(full[1]))
        out = L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share
    else
        out = L"\\\\?\\" + full;
    return true;
}

bool system_path(const char* path, std::wstring& out)
{
    std::wstring wide;
    if (!widen(path, std::strlen(path), wide)) return false;
    if (wide.empty()) {
        errno = ENOENT;
        return false;
    }
    return system_path(wide, out);
}

// ---- Handles ---------------------------------------------------------------

struct Entry {
    bool used = false;
    HANDLE handle = INVALID_HANDLE_VALUE;  // none for a directory
    std::wstring directory;                // a directory's full path
};
std::vector<Entry> table;  // handle n is table[n - 3]
constexpr int first_table_handle = 3;

HANDLE standard_handle(int handle)
{
    return GetStdHandle(handle == 0 ? STD_INPUT_HANDLE : handle == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

Entry* entry_of(int handle)
{
    const long index = static_cast<long>(handle) - first_table_handle;
    if (index < 0 || static_cast<std::size_t>(index) >= table.size() || !table[static_cast<std::size_t>(index)].used)
        return nullptr;
    return &table[static_cast<std::size_t>(index)];
}

HANDLE system_handle(int handle)
{
    if (handle >= 0 && handle < first_table_handle) return standard_handle(handle);
    const Entry* entry = entry_of(handle);
    return entry != nullptr ? entry->handle : INVALID_HANDLE_VALUE;
}

// A table handle for the entry; -1 (ENOMEM) when the table cannot grow.
int add_entry(HANDLE handle, std::wstring directory) noexcept
{
    try {
        auto free_slot = std::find_if(table.begin(), table.end(), [](const Entry& e) { return !e.used; });
        if (free_slot == table.end()) free_slot = table.insert(table.end(), Entry{});
        free_slot->used = true;
        free_slot->handle = handle;
        free_slot->directory = std::move(directory);
        return static_cast<int>(free_slot - table.begin()) + first_table_handle;
    } catch (const std::bad_alloc&) {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        errno = ENOMEM;
        return -1;
    }
}

int add_handle(HANDLE handle)
{
    if (handle == INVALID_HANDLE_VALUE) return failed(-1);
    return add_entry(handle, std::wstring());
}

// The path of a name in a directory handle's directory, in the form the
// wide calls take.
bool path_at(int dir, const char* name, std::wstring& out)
{
    const Entry* entry = entry_of(dir);
    if (entry == nullptr || entry->handle != INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    std::wstring wide;
    if (!widen(name, std::strlen(name), wide)) return false;
    std::wstring joined = entry->directory;
    if (!joined.empty() && !is_slash(joined.back())) joined += L'\\';
    joined += wide;
    return system_path(joined, out);
}

// Runs a call that may run out of memory converting names: as the other
// failures, that is reported through errno (ENOMEM).
template <class T, class Call>
T guarded(T on_failure, Call&& call) noexcept
{
    try {
        return call();
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return on_failure;
    }
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// ---- Status ----------------------------------------------------------------

// The status of an open handle. A device's or pipe's has no file index: it
// gets a device number no volume has, so it is never "the same file" as a
// disk file.
bool fill(HANDLE handle, os::FileInfo& info, bool follow_links)
{
    info = os::FileInfo{};
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
        info.kind = type == FILE_TYPE_CHAR ? os::Kind::char_device : os::Kind::fifo;
        info.mode = 0666;
        info.id = os::FileId{~std::uint64_t{0}, reinterpret_cast<std::uintptr_t>(handle)};
        return true;
    }
    if (type != FILE_TYPE_DISK) {
        if (GetLastError() != NO_ERROR) return failed(false);
        info.kind = os::Kind::other;
        return true;
    }
    BY_HANDLE_FILE_INFORMATION data;
    if (!GetFileInformationByHandle(handle, &data)) return failed(false);
    const DWORD attributes = data.dwFileAttributes;
    info.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? os::Kind::directory : os::Kind::regular;
    if (!follow_links && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
            (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT))
            info.kind = os::Kind::link;
    }
    // Read-only is an attribute: no write permission for anyone.
    info.mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    info.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    info.id = os::FileId{data.dwVolumeSerialNumber, (std::uint64_t{data.nFileIndexHigh} << 32) | data.nFileIndexLow};
    return true;
}

bool status_of_path(const std::wstring& path, os::FileInfo& info, bool follow_links)
{
    // Opened for its attributes only: no data is read, nothing waits.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING, flags,
                                      nullptr);
    if (handle == INVALID_HANDLE_VALUE) return failed(false);
    const bool ok = fill(handle, info, follow_links);
    const int why = errno;
    CloseHandle(handle);
    errno = why;
    return ok;
}

// ---- Interrupts ----------------------------------------------------------

// The file that Ctrl+C, Ctrl+Break or closing the console removes: its
// full path, kept in fixed room so that setting it needs no memory.
SRWLOCK pending_lock = SRWLOCK_INIT;  // statically ready: no call comes before it
wchar_t pending_path[32768 + 64];
bool pending = false;

// The console handle of standard output or standard error, or null when
// the stream goes to a file or a pipe: asked once per stream and run.
HANDLE console_of(std::FILE* stream)
{
    static int known[2] = {0, 0};
    static HANDLE consoles[2] = {nullptr, nullptr};
    const int which = stream == stdout ? 0 : stream == stderr ? 1 : -1;
    if (which < 0) return nullptr;
    if (known[which] == 0) {
        const HANDLE handle = GetStdHandle(which == 0 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
        DWORD mode = 0;
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode))
            consoles[which] = handle;
        known[which] = 1;
    }
    return consoles[which];
}

BOOL WINAPI on_console_event(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: break;
    default: return FALSE;
    }
    // Runs on a thread of its own while the program goes on: the lock
    // keeps the program from making another file, and the process ends
    // here, before it could. The file is open, for deletion too, so it goes
    // when the process's handles close.
    AcquireSRWLockExclusive(&pending_lock);
    if (pending) DeleteFileW(pending_path);
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

std::uint64_t random_state = 0;

// ---- Wildcards -------------------------------------------------------------

char ascii_upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The length of the UTF-8 character at text (1 for a stray byte).
std::size_t char_length(const char* text)
{
    const auto b = static_cast<unsigned char>(*text);
    std::size_t n = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    for (std::size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 1;
    return n;
}

// Whether name matches pattern: '*' any characters, '?' any one, letters
// in any case. The system's own matching is not used as it stands: it also
// matches the short 8.3 names ("*.gif" would take photo.gifx, whose short
// name is PHOTO~1.GIF).
bool matches(const char* pattern, const char* name)
{
    if (*pattern == '\0') return *name == '\0';
    if (*pattern == '*') {
        for (const char* rest = name;; rest += char_length(rest)) {
            if (matches(pattern + 1, rest)) return true;
            if (*rest == '\0') return false;
        }
    }
    if (*name == '\0') return false;
    if (*pattern == '?') return matches(pattern + 1, name + char_length(name));
    if (ascii_upper(*pattern) != ascii_upper(*name)) return false;
    return matches(pattern + 1, name + 1);
}

} // namespace

namespace os {

// ---- Process -------------------------------------------------------------

void start_process()
{
    // The same bytes as everywhere else on files and pipes: no "\r\n" for
    // "\n", and no end at a Ctrl+Z.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // A drive with no disk in it is a failure to report, not a dialog box.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void remove_on_signal(Handle dir, const char* name)
{
    std::wstring path;
    const bool known = guarded(false, [&] { return path_at(dir, name, path); });
    AcquireSRWLockExclusive(&pending_lock);
    pending = known && path.size() < sizeof pending_path / sizeof pending_path[0];
    if (pending) std::copy(path.c_str(), path.c_str() + path.size() + 1, pending_path);
    ReleaseSRWLockExclusive(&pending_lock);
}

void keep_on_signal()
{
    AcquireSRWLockExclusive(&pending_lock);
    pending = false;
    ReleaseSRWLockExclusive(&pending_lock);
}

bool is_terminal(std::FILE* stream)
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE), &mode) != 0;
}

void console_put(std::FILE* stream, const char* text, std::size_t size)
{
    const HANDLE console = console_of(stream);
    if (console == nullptr) {
        std::fwrite(text, 1, size, stream);
        return;
    }
    // A console takes characters: the text goes as UTF-16, whatever the
    // console's code page (the banner's rule, names in any script), a piece
    // at a time so that nothing is allocated, each piece ending at the end
    // of a UTF-8 sequence.
    std::fflush(stream);
    constexpr std::size_t piece = 512;
    wchar_t wide[piece + 4];
    while (size > 0) {
        std::size_t n = size < piece ? size : piece;
        while (n < size && n > piece - 4 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
        const int got = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(n), wide, piece + 4);
        DWORD written = 0;
        if (got > 0) WriteConsoleW(console, wide, static_cast<DWORD>(got), &written, nullptr);
        text += n;
        size -= n;
    }
}

// The C library's English texts, as the programs give them on Linux.
const char* error_text(int error)
{
    switch (error) {
    case 0: return "Success";
    case EPERM: return "Operation not permitted";
    case ENOENT: return "No such file or directory";
    case EIO: return "Input/output error";
    case EBADF: return "Bad file descriptor";
    case ENOMEM: return "Cannot allocate memory";
    case EACCES: return "Permission denied";
    case EBUSY: return "Device or resource busy";
    case EEXIST: return "File exists";
    case EXDEV: return "Invalid cross-device link";
    case ENOTDIR: return "Not a directory";
    case EISDIR: return "Is a directory";
    case EINVAL: return "Invalid argument";
    case EMFILE: return "Too many open files";
    case EFBIG: return "File too large";
    case ENOSPC: return "No space left on device";
    case EROFS: return "Read-only file system";
    case EPIPE: return "Broken pipe";
    case ENAMETOOLONG: return "File name too long";
    case ENOSYS: return "Function not implemented";
    case ENOTEMPTY: return "Directory not empty";
    case ELOOP: return "Too many levels of symbolic links";
    case EOPNOTSUPP: return "Operation not supported";
    default: return "Unknown error";
    }
}

Handle standard_input()
{
    return 0;
}

Handle standard_output()
{
    return 1;
}

bool standard_output_to_terminal()
{
    return is_terminal(stdout);
}

void arguments(int& argc, char**& argv)
{
    static std::vector<std::string> texts;
    static std::vector<char*> pointers;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return;  // the arguments as the C library has them
    try {
        texts.clear();
        for (int i = 0; i < count; ++i) texts.push_back(narrow(wide[i], std::wcslen(wide[i])));
        pointers.clear();
        for (std::string& text : texts) pointers.push_back(text.data());
        pointers.push_back(nullptr);
    } catch (...) {
        LocalFree(wide);
        throw;
    }
    LocalFree(wide);
    argc = count;
    argv = pointers.data();
}

void spell_as_stored(std::string& path)
{
    const std::size_t last = last_component(path.c_str(), path.size());
    if (last == path.size() || std::strpbrk(path.c_str() + last, "*?") != nullptr) return;
    std::wstring wide;
    if (!system_path(path.c_str(), wide)) return;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileExW(wide.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return;
    FindClose(search);
    std::string stored = narrow(found.cFileName, std::wcslen(found.cFileName));
    // "." and ".." are not stored names; a device's (NUL) is not either.
    if (stored.empty() || stored == "." || stored == "..") return;
    path.replace(last, std::string::npos, stored);
}

bool expand_wildcards(const char* name, void (*add)(void* user, const char* match), void* user)
{
    const std::size_t length = std::strlen(name);
    const std::size_t last = last_component(name, length);
    // Only the last component may hold wildcards, as on DOS.
    if (std::strpbrk(name + last, "*?") == nullptr || std::strpbrk(name, "*?") < name + last) return false;
    std::wstring pattern;
    if (!system_path(name, pattern)) return false;
    WIN32_FIND_DATAW found;
    const HANDLE search =
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return false;
    std::vector<std::string> names;
    try {
        do {
            // Files only; hidden and system ones are left out, as dir does.
            if ((found.dwFileAttributes &
                 (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0)
                continue;
            std::string match = narrow(found.cFileName, std::wcslen(found.cFileName));
            if (matches(name + last, match.c_str())) names.push_back(std::move(match));
        } while (FindNextFileW(search, &found));
    } catch (...) {
        FindClose(search);
        throw;
    }
    FindClose(search);
    if (names.empty()) return false;
    std::sort(names.begin(), names.end());
    const std::string dir(name, last);
    for (const std::string& match : names) add(user, (dir + match).c_str());
    return true;
}

// From the system's random source, else from the time, the process, where
// this process's stack and code lie, and a count, mixed.
std::uint64_t random_bits()
{
    std::uint64_t value = 0;
    if (BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value, BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0)
        return value;
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return detail::fallback_bits(
        random_state, static_cast<std::uint64_t>(now.QuadPart), static_cast<std::uint64_t>(GetCurrentProcessId()),
        reinterpret_cast<std::uintptr_t>(&value) ^ (std::uint64_t{reinterpret_cast<std::uintptr_t>(&random_bits)} << 17));
}

// ---- Names ---------------------------------------------------------------

bool status(const char* path, FileInfo& info, bool follow_links)
{
    return guarded(false, [&] {
        std::wstring wide;
        return system_path(path, wide) && status_of_path(wide, info, follow_links);
    });
}

bool status_at(Handle dir, const char* name, FileInfo& info, bool follow_links)
{
    return guarded(false, [&] {
        std::wstring wide;
        return path_at(dir, name, wide) && status_of_path(wide, info, follow_links);
    });
}

bool status_of(Handle handle, FileInfo& info)
{
    const HANDLE system = system_handle(handle);
    if (system == INVALID_HANDLE_VALUE || system == nullptr) {
        errno = EBADF;
        return false;
    }
    return fill(system, info, true);
}

bool list_directory(const char* path, void (*add)(void* user, const char* name), void* user)
{
    std::wstring pattern;
    if (!guarded(false, [&] {
            std::string all(path);
            if (!all.empty() && !is_separator(all.back()) && all.back() != ':') all += '\\';
            all += '*';
            return system_path(all.c_str(), pattern);
        }))
        return false;
    WIN32_FIND_DATAW found;
    const HANDLE search =
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND || failed(false);
    try {
        do add(user, narrow(found.cFileName, std::wcslen(found.cFileName)).c_str());
        while (FindNextFileW(search, &found));
    } catch (...) {
        FindClose(search);
        throw;
    }
    const DWORD why = GetLastError();
    FindClose(search);
    if (why == ERROR_NO_MORE_FILES) return true;
    errno = errno_of(why);
    return false;
}

// ---- Files ---------------------------------------------------------------

Handle open_read(const char* path)
{
    return guarded(-1, [&] {
        std::wstring wide;
        if (!system_path(path, wide)) return -1;
        // Others may go on reading, writing and renaming the file.
        return add_handle(
            CreateFileW(wide.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    });
}

Handle open_write(const char* path)
{
    return guarded(-1, [&] {
        std::wstring wide;
        if (!system_path(path, wide)) return -1;
        return add_handle(CreateFileW(wide.c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    });
}

Handle open_write_at(Handle dir, const char* name)
{
    return guarded(-1, [&] {
        std::wstring wide;
        if (!path_at(dir, name, wide)) return -1;
        const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return failed(-1);
        // A symbolic link is not written through.
        BY_HANDLE_FILE_INFORMATION data;
        if (GetFileInformationByHandle(handle, &data) && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            CloseHandle(handle);
            errno = ELOOP;
            return -1;
        }
        return add_handle(handle);
    });
}

Handle open_directory(const char* path)
{
    return guarded(-1, [&] {
        std::wstring wide;
        std::wstring full;
        if (!widen(path, std::strlen(path), wide) || !full_path(wide.empty() ? std::wstring(L".") : wide, full))
            return -1;
        std::wstring system;
        if (!system_path(full, system)) return -1;
        const DWORD attributes = GetFileAttributesW(system.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return failed(-1);
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            errno = ENOTDIR;
            return -1;
        }
        return add_entry(INVALID_HANDLE_VALUE, std::move(full));
    });
}

Handle create_new_at(Handle dir, const char* name, std::uint32_t)
{
    // The permission bits have no place here: a new file is writable, and
    // read-only files are never replaced. The file may be renamed and
    // deleted while it is open (FILE_SHARE_DELETE): it is put in place,
    // or removed, with a handle on it still open.
    return guarded(-1, [&] {
        std::wstring wide;
        if (!path_at(dir, name, wide)) return -1;
        return add_handle(CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, share_all, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    });
}

bool wait_when_writing(Handle)
{
    // No open or write here is made not to wait in the first place.
    return true;
}

bool truncate(Handle handle)
{
    const HANDLE system = system_handle(handle);
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(system, start, nullptr, FILE_BEGIN) || !SetEndOfFile(system)) return failed(false);
    return true;
}

std::int32_t read(Handle handle, std::uint8_t* data, std::uint32_t n)
{
    DWORD got = 0;
    if (ReadFile(system_handle(handle), data, n, &got, nullptr)) return static_cast<std::int32_t>(got);
    // The writer of a pipe has gone: its end.
    const DWORD why = GetLastError();
    if (why == ERROR_BROKEN_PIPE || why == ERROR_HANDLE_EOF) return 0;
    errno = errno_of(why);
    return -1;
}

std::int64_t read_at(Handle handle, std::uint8_t* data, std::size_t n, std::int64_t offset)
{
    // A read at an offset moves the position of a handle opened for plain
    // reads: it is put back.
    const HANDLE system = system_handle(handle);
    LARGE_INTEGER zero{};
    LARGE_INTEGER position{};
    if (!SetFilePointerEx(system, zero, &position, FILE_CURRENT)) return failed(-1);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD got = 0;
    const DWORD most = n < (DWORD{1} << 30) ? static_cast<DWORD>(n) : DWORD{1} << 30;
    const bool ok = ReadFile(system, data, most, &got, &at) != 0;
    const DWORD why = GetLastError();
    SetFilePointerEx(system, position, nullptr, FILE_BEGIN);
    if (ok || why == ERROR_HANDLE_EOF) return ok ? static_cast<std::int64_t>(got) : 0;
    errno = errno_of(why);
    return -1;
}

std::int64_t seek_end(Handle handle, std::int64_t offset)
{
    LARGE_INTEGER distance{};
    distance.QuadPart = offset;
    LARGE_INTEGER place{};
    if (!SetFilePointerEx(system_handle(handle), distance, &place, FILE_END)) return failed(std::int64_t{-1});
    return place.QuadPart;
}

bool write(Handle handle, const std::uint8_t* data, std::size_t n)
{
    const HANDLE system = system_handle(handle);
    while (n > 0) {
        const DWORD chunk = n < (DWORD{1} << 30) ? static_cast<DWORD>(n) : DWORD{1} << 30;
        DWORD put = 0;
        if (!WriteFile(system, data, chunk, &put, nullptr)) return failed(false);
        if (put == 0) {
            errno = ENOSPC;
            return false;
        }
        data += put;
        n -= put;
    }
    return true;
}

Handle duplicate(Handle handle)
{
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (!DuplicateHandle(GetCurrentProcess(), system_handle(handle), GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return failed(-1);
    return add_handle(copy);
}

bool close(Handle handle)
{
    if (handle >= 0 && handle < first_table_handle) {
        const HANDLE system = standard_handle(handle);
        const DWORD which = handle == 0 ? STD_INPUT_HANDLE : handle == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
        SetStdHandle(which, nullptr);
        if (system == nullptr || system == INVALID_HANDLE_VALUE || CloseHandle(system)) return true;
        return failed(false);
    }
    Entry* entry = entry_of(handle);
    if (entry == nullptr) {
        errno = EBADF;
        return false;
    }
    const HANDLE system = entry->handle;
    entry->used = false;
    entry->handle = INVALID_HANDLE_VALUE;
    entry->directory.clear();
    entry->directory.shrink_to_fit();
    if (system == INVALID_HANDLE_VALUE || CloseHandle(system)) return true;
    return failed(false);
}

// ---- Folder entries ------------------------------------------------------

bool rename_at(Handle dir, const char* from, const char* to)
{
    return guarded(false, [&] {
        std::wstring source;
        std::wstring target;
        if (!path_at(dir, from, source) || !path_at(dir, to, target)) return false;
        // A file that stands there is replaced as Windows replaces one: it
        // keeps its name in the case it has, its attributes and its
        // security. A link at the name (or a file that the call cannot
        // replace so) is renamed over.
        const DWORD attributes = GetFileAttributesW(target.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
            ReplaceFileW(target.c_str(), source.c_str(), nullptr,
                         REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr))
            return true;
        if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
        return failed(false);
    });
}

bool rename_no_replace_at(Handle dir, const char* from, const char* to)
{
    return guarded(false, [&] {
        std::wstring source;
        std::wstring target;
        if (!path_at(dir, from, source) || !path_at(dir, to, target)) return false;
        return MoveFileExW(source.c_str(), target.c_str(), 0) != 0 || failed(false);
    });
}

bool link_at(Handle dir, const char* from, const char* to)
{
    return guarded(false, [&] {
        std::wstring source;
        std::wstring target;
        if (!path_at(dir, from, source) || !path_at(dir, to, target)) return false;
        return CreateHardLinkW(target.c_str(), source.c_str(), nullptr) != 0 || failed(false);
    });
}

bool unlink_at(Handle dir, const char* name)
{
    return guarded(false, [&] {
        std::wstring path;
        if (!path_at(dir, name, path)) return false;
        return DeleteFileW(path.c_str()) != 0 || failed(false);
    });
}

// What a replaced file had comes over with ReplaceFileW (see rename_at);
// the permission bits have no counterpart (read-only files are never
// replaced).
void take_over(const FileInfo&, const char*, Handle) noexcept {}

void take_over_at(const FileInfo&, Handle, const char*) noexcept {}

// ---- Memory --------------------------------------------------------------

Block zeroed_block(std::size_t n)
{
    // Large blocks come from the system's fresh, zero pages.
    if (n == 0) return Block();
    return Block(static_cast<std::uint8_t*>(std::calloc(n, 1)));
}

} // namespace os

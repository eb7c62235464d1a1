// The test helpers' processes, files and folders on Windows (and under
// wine): programs started with CreateProcessW, their output read from pipes,
// names passed as UTF-16.
#include "run.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

// Converts in two calls: the first, without a buffer, returns the length needed and the second
// fills it. Empty text returns early because the system call treats a length of 0 as an error.
std::wstring widen(const std::string& text)
{
    if (text.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

namespace {

// The reverse of widen, with the same two calls; the results of this file's folder functions pass
// through it to become UTF-8.
std::string narrow(const std::wstring& text)
{
    if (text.empty()) return std::string();
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// A path of the build tree as CMake gives it to a cross build run under
// wine ("/work/build/topcx.exe") names a file on wine's drive Z:, the whole
// Unix file system; any other path is Windows' own.
std::wstring system_path(const std::string& path)
{
    if (!path.empty() && path[0] == '/') return L"Z:" + widen(path);
    return widen(path);
}

// Goes through UTF-16 because a path built from a plain string would be read in the system's code
// page, not as UTF-8.
std::filesystem::path fs_path(const std::string& path)
{
    return std::filesystem::path(system_path(path));
}

// One argument as CommandLineToArgvW and the C library read it back.
void append_quoted(std::wstring& line, const std::wstring& arg)
{
    // An empty argument has to be quoted, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // Backslashes are special just in front of a quote. There they are doubled and one more
        // escapes the quote, so \" becomes three backslashes and a quote; before other characters
        // they stay as they are.
        line.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        line += c;
    }
    line.append(slashes * 2, L'\\');
    line += L'"';
}

// Owns one system handle and closes it when it goes out of scope. Copying is barred, since two
// owners would close the same handle twice.
struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    Handle() = default;
    explicit Handle(HANDLE handle) : h(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset()
    {
        // Both values mean no handle, because system calls differ in which one they return on
        // failure. Setting h back afterwards makes a second reset harmless.
        if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
};

// A pipe whose writing end the child inherits.
void make_pipe(Handle& read_end, Handle& write_end)
{
    // Makes both ends inheritable at first.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(&read_end.h, &write_end.h, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
    // Takes the reading end back out. A child that inherited it would keep the pipe's reader
    // alive, and closed_pipe would no longer give failing writes.
    SetHandleInformation(read_end.h, HANDLE_FLAG_INHERIT, 0);
}

// Runs on a thread of its own. ReadFile fails once the last writing end is closed and the pipe is
// empty, which ends the loop.
void drain(HANDLE from, std::string* into)
{
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(from, chunk, sizeof chunk, &got, nullptr) && got > 0) into->append(chunk, got);
}

} // namespace

// Builds one command line, starts the program with its standard handles redirected, then waits for
// it while threads read the pipes. Set-up failures and unsupported options throw; a program that
// runs too long is reported in the result.
RunResult run_program(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                      const RunOptions& options)
{
    if (options.stdout_to == Stdout::dev_full) throw std::runtime_error("Windows has no device that is always full");
    if (options.address_space != 0) throw std::runtime_error("address-space limits are not run on Windows");
    std::wstring line;
    const std::wstring program = system_path(exe);
    // The program's own name comes first, as argv[0] of the child.
    append_quoted(line, program);
    for (const std::string& arg : args) {
        line += L' ';
        append_quoted(line, widen(arg));
    }

    Handle out_read, out_write, err_read, err_write;
    make_pipe(out_read, out_write);
    if (options.separate_errors) make_pipe(err_read, err_write);
    // A pipe whose reader is gone before the program starts.
    if (options.stdout_to == Stdout::closed_pipe) out_read.reset();
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // The child can use this as standard input just because the handle is inheritable.
    Handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                               nullptr));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_in.h;
    // A null handle leaves the program without standard output; its errors can still go into the
    // same pipe through the next line.
    startup.hStdOutput = options.stdout_to == Stdout::closed ? nullptr : out_write.h;
    startup.hStdError = options.separate_errors ? err_write.h : out_write.h;
    PROCESS_INFORMATION process{};
    const std::wstring dir = system_path(cwd);
    // CreateProcessW may write into the command line, so it gets the string's own buffer. TRUE
    // lets the child inherit the pipe ends and NUL.
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.c_str(), &startup,
                        &process))
        throw std::runtime_error("CreateProcessW failed for " + exe);
    Handle process_handle(process.hProcess);
    CloseHandle(process.hThread);
    // These copies must be closed once the child has its own, or the readers would wait for ever
    // for the pipes to end.
    out_write.reset();
    err_write.reset();
    null_in.reset();

    RunResult result;
    // One thread per pipe, started before the wait: a child that fills a pipe nobody reads would
    // block and run into the timeout.
    std::thread out_reader, err_reader;
    if (out_read.h != INVALID_HANDLE_VALUE) out_reader = std::thread(drain, out_read.h, &result.output);
    if (options.separate_errors) err_reader = std::thread(drain, err_read.h, &result.errors);
    // The wait is in milliseconds, so the default of 300 s becomes 300000.
    const DWORD waited = WaitForSingleObject(process_handle.h, static_cast<DWORD>(options.timeout_seconds) * 1000u);
    if (waited != WAIT_OBJECT_0) {
        result.timed_out = true;
        TerminateProcess(process_handle.h, 1);
        // TerminateProcess just starts the ending; the process is gone when this wait returns.
        WaitForSingleObject(process_handle.h, INFINITE);
    }
    // The threads write into result and read from the handles, so both have to finish before
    // either goes away.
    if (out_reader.joinable()) out_reader.join();
    if (err_reader.joinable()) err_reader.join();
    DWORD code = 0;
    // An access violation ends with 0xC0000005, which is above the limit, so status stays -1;
    // exit(3) gives 3. The signal field keeps its 0 on this system.
    GetExitCodeProcess(process_handle.h, &code);
    // Ended by an exception or by Ctrl+C (an NTSTATUS), not by exit().
    if (!result.timed_out && code < 0xC0000000u) result.status = static_cast<int>(code);
    return result;
}

// Throws instead of returning an empty result, which a test could take for a program that printed
// nothing.
RunResult run_in_terminal(const std::string&, const std::vector<std::string>&, const std::string&, int)
{
    throw std::runtime_error("Windows has no pseudo-terminals");
}

TempDir::TempDir()
{
    std::random_device seed;
    std::mt19937_64 random(seed() ^ GetCurrentProcessId() ^ GetTickCount64());
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    // create_directory returns false for a name already in use, so another number is tried, up to
    // 100 times.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path dir = base / ("pcxgif-" + std::to_string(random() % 100000000u));
        std::error_code ec;
        if (std::filesystem::create_directory(dir, ec)) {
            path_ = narrow(dir.wstring());
            // Forward slashes match the one that file() puts between folder and name.
            std::replace(path_.begin(), path_.end(), '\\', '/');
            return;
        }
    }
    throw std::runtime_error("no temporary directory could be made");
}

// Errors go into ec and are ignored, so a file still held open can leave the folder behind without
// a throw.
TempDir::~TempDir()
{
    std::error_code ec;
    // Read-only files cannot be removed until they are writable again.
    for (auto it = std::filesystem::recursive_directory_iterator(fs_path(path_), ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    std::filesystem::remove_all(fs_path(path_), ec);
}

// A file that cannot be opened gives an empty result.
std::vector<std::uint8_t> read_file(const std::string& path)
{
    std::ifstream in(fs_path(path), std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& data)
{
    std::ofstream out(fs_path(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Folders count as existing too, since they have attributes as well.
bool file_exists(const std::string& path)
{
    return GetFileAttributesW(system_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Throws when the folder cannot be read. The names are sorted by their UTF-8 bytes.
std::vector<std::string> list_dir(const std::string& path)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(fs_path(path)))
        names.push_back(narrow(entry.path().filename().wstring()));
    std::sort(names.begin(), names.end());
    return names;
}

// A folder that cannot be read gives an empty list, as the error code stops the iterator from
// throwing.
std::vector<std::string> hidden_files(const std::string& dir)
{
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fs_path(dir), error)) {
        const std::string name = narrow(entry.path().filename().wstring());
        if (name[0] == '.') found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Looks through PATH as Windows writes it, split at semicolons. Empty entries are skipped and an
// unset PATH finds nothing.
std::vector<std::string> find_tools(const std::string& name)
{
    std::vector<std::string> found;
    const char* path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "";
    std::size_t start = 0;
    while (start < dirs.size()) {
        // find returns npos, the largest value, when no semicolon is left, so min picks the end of
        // the text; start then passes the end and the loop stops.
        const std::size_t end = std::min(dirs.find(';', start), dirs.size());
        const std::string dir = dirs.substr(start, end - start);
        start = end + 1;
        if (dir.empty()) continue;
        // The name as given is tried before the one with .exe, and the break takes at most one of
        // them per folder.
        for (const char* suffix : {"", ".exe"}) {
            const std::string candidate = dir + "\\" + name + suffix;
            const DWORD attributes = GetFileAttributesW(widen(candidate).c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                // Compared by spelling, so a folder listed twice in the same form adds its program
                // once.
                if (std::find(found.begin(), found.end(), candidate) == found.end()) found.push_back(candidate);
                break;
            }
        }
    }
    return found;
}

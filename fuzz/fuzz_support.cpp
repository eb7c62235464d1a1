/*
 * Supports fuzz harnesses with one scratch directory per process, checks that abort when a run
 * leaves something behind in it, and a splitter for the input bytes. fuzz_setup has to come first:
 * it fills the directory name that the path, check and clearing functions read, and the descriptor
 * baseline for the open-file check. Every failure ends in fuzz_fail, which does not return.
 */
#include "fuzz_support.h"

#include "cli/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

std::string scratch_dir;  // as the system names it in /proc/self/fd
int first_free_descriptor = -1;

void remove_scratch_dir()
{
    std::error_code ec;
    if (!scratch_dir.empty()) std::filesystem::remove_all(scratch_dir, ec);
}

// POSIX open returns the lowest unused number, so a probe that is closed at once reveals it. With
// 0 to 4 open it gives 5; if a file then stays open as 5, the next probe gives 6.
int lowest_free_descriptor()
{
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) fuzz_fail("cannot open /dev/null");
    close(fd);
    return fd;
}

} // namespace

void fuzz_setup()
{
    // A non-empty name doubles as the mark that setup has been done.
    if (!scratch_dir.empty()) return;
    if (std::freopen("/dev/null", "w", stdout) == nullptr) fuzz_fail("cannot silence stdout");
    // Standard error carries the fuzzer's own reports; the programs' error
    // lines, one for nearly every input, go nowhere.
    std::FILE* quiet = std::fopen("/dev/null", "w");
    if (quiet == nullptr) fuzz_fail("cannot open /dev/null");
    set_error_stream(quiet);
    std::string templ = (std::filesystem::temp_directory_path() / "fuzz-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) fuzz_fail("cannot create a scratch directory");
    std::error_code ec;
    // Symbolic links are resolved because check_no_open_files compares this name with the resolved
    // targets in /proc/self/fd.
    scratch_dir = std::filesystem::canonical(templ, ec).string();
    if (ec) scratch_dir = templ;
    std::atexit(remove_scratch_dir);
    // Taken last, so that the streams opened above count as part of the baseline.
    first_free_descriptor = lowest_free_descriptor();
}

std::string scratch_path(const char* name)
{
    return scratch_dir + "/" + name;
}

void write_scratch_file(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) fuzz_fail("cannot create a scratch file");
    const bool ok = (size == 0 || std::fwrite(data, 1, size, f) == size);
    // The close comes first in the condition, so it happens even after a short write, and it
    // reports errors from flushing buffered bytes.
    if (std::fclose(f) != 0 || !ok) fuzz_fail("cannot write a scratch file");
}

void check_no_open_files()
{
    // Only the scratch files count: the fuzzer may keep descriptors of its
    // own open between inputs (the pipes of the symbolizer it starts to
    // print a newly reached function). Where descriptors cannot be listed,
    // any descriptor beyond those open at the start counts.
    std::error_code ec;
    std::filesystem::directory_iterator fds("/proc/self/fd", ec);
    if (ec) {
        if (lowest_free_descriptor() != first_free_descriptor) fuzz_fail("a file was left open");
        return;
    }
    // The trailing slash keeps a sibling directory whose name merely begins the same from
    // matching.
    const std::string inside = scratch_dir + "/";
    for (const auto& entry : fds) {
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (!ec && target.compare(0, inside.size(), inside) == 0) fuzz_fail("a file was left open");
    }
}

void check_no_temporary_files()
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(scratch_dir, ec))
        if (entry.path().filename().string()[0] == '.') fuzz_fail("a temporary output file was left");
}

void clear_scratch()
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(scratch_dir, ec))
        std::filesystem::remove(entry.path(), ec);
}

std::vector<FilePiece> split_files(const std::uint8_t* data, std::size_t size)
{
    // sizeof counts the terminating null: 7 - 1 = 6 bytes.
    const std::size_t separator_size = sizeof file_separator - 1;
    std::vector<FilePiece> pieces;
    const std::uint8_t* const end = data + size;
    // Makes at most three cuts; any later separator stays inside the fourth piece. Pieces point
    // into the caller's buffer, which must outlive them.
    while (pieces.size() + 1 < max_files) {
        const void* found = memmem(data, static_cast<std::size_t>(end - data), file_separator, separator_size);
        if (found == nullptr) break;
        const auto* at = static_cast<const std::uint8_t*>(found);
        pieces.push_back({data, static_cast<std::size_t>(at - data)});
        data = at + separator_size;
    }
    // Runs even when nothing remains, so empty input yields one piece of size 0.
    pieces.push_back({data, static_cast<std::size_t>(end - data)});
    return pieces;
}

void fuzz_fail(const char* what)
{
    std::fprintf(stderr, "fuzz harness: %s\n", what);
    std::abort();
}

// Tiny files that declare huge pictures (fuzz/regressions/hostile_sizes): the
// programs must end with their fatal error, and the memory they touch must
// stay far below the picture they were told about. The picture block comes
// zero-filled from the system, so pages that no image data reaches are never
// touched; a program that fills the block by hand commits the whole
// declared size before reading a byte of image data (and in a container
// with less memory than that is killed instead of reporting the error).
//
//   hostile_sizes_test TOPCX TOGIF DIR
#include "sanitizers.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct Case {
    const char* program;   // "topcx" or "togif"
    const char* file;      // in DIR, converted from a scratch copy
    const char* argument;  // name given on the command line
    const char* message;   // expected fatal error text; nullptr: converted
    long max_rss_mib;      // the declared picture is 4 or 8 times more, or 16
};

constexpr // 65535 x 65535 byte picture (4 GiB), image data empty; 32767 x 32767
// (1 GiB) with raster data that ends at once; and 32767 x 32767 whose raster
// data is a clear code and an end code, a sound picture that nothing
// filled: it is written (all zeros) without its pages ever being touched,
// which a writer that reads them would make resident where the system
// backs a read of a large page with memory of its own (where it maps its
// shared zero page instead, the check cannot tell). The limits leave room
// for the sanitizers, which release freed blocks with shadow writes of 1/8
// their size.
const Case cases[] = {
    {"togif", "HUGE8.PCX", "huge8", "Can't read image", 1024},
    {"topcx", "HUGEBAD.GIF", "hugebad", "Error reading data", 512},
    {"topcx", "HUGEZERO.GIF", "hugezero", nullptr, sanitized() ? 512 : 64},
};

struct Outcome {
    int status = -1;
    long max_rss_kib = 0;
    std::string output;
};

Outcome run(const std::string& exe, const std::string& argument, const std::string& dir)
{
    Outcome o;
    const std::string out_file = dir + "/output.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || chdir(dir.c_str()) != 0) _exit(127);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        execl(exe.c_str(), exe.c_str(), argument.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int wstatus = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &wstatus, 0, &usage) != pid) return o;
    if (WIFEXITED(wstatus)) o.status = WEXITSTATUS(wstatus);
    o.max_rss_kib = usage.ru_maxrss;
    if (std::FILE* f = std::fopen(out_file.c_str(), "rb")) {
        char chunk[4096];
        std::size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) o.output.append(chunk, got);
        std::fclose(f);
    }
    return o;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s TOPCX TOGIF DIR\n", argv[0]);
        return 2;
    }
    namespace fs = std::filesystem;
    std::string scratch = (fs::temp_directory_path() / "hostile-XXXXXX").string();
    if (mkdtemp(scratch.data()) == nullptr) return 2;

    int passed = 0, failed = 0;
    for (const Case& c : cases) {
        const std::string exe = fs::absolute(std::string(c.program) == "topcx" ? argv[1] : argv[2]).string();
        std::error_code ec;
        fs::copy_file(fs::path(argv[3]) / c.file, fs::path(scratch) / c.file,
                      fs::copy_options::overwrite_existing, ec);
        if (ec) {
            std::printf("FAIL %s: cannot copy the input\n", c.file);
            ++failed;
            continue;
        }
        const Outcome o = run(exe, c.argument, scratch);
        const bool converted = c.message == nullptr;
        const std::string want = converted ? std::string("Writing ")
                                           : std::string(c.program) + ": " + c.file + ": Fatal error - " + c.message + ".\n";
        // A converted picture is a whole file: the header and a coded line
        // for every row.
        const std::string file(c.file);
        const fs::path written = fs::path(scratch) / (file.substr(0, file.rfind('.')) + ".PCX");
        const bool output_ok = !converted || (fs::exists(written) && fs::file_size(written) > 32767u * 2);
        const bool ok = o.status == (converted ? 0 : 4) && o.output.find(want) != std::string::npos
            && o.max_rss_kib < c.max_rss_mib * 1024 && output_ok;
        std::printf("%s %s %s: exit %d, peak RSS %ld KiB (limit %ld MiB)\n", ok ? "ok  " : "FAIL", c.program,
                    c.file, o.status, o.max_rss_kib, c.max_rss_mib);
        ok ? ++passed : ++failed;
    }
    std::error_code ec;
    fs::remove_all(scratch, ec);
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}

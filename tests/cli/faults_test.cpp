// Whole or nothing under real faults: a full file system, a file-size limit,
// an address-space limit, a termination signal in the middle of a write, and
// links at the output name. After each, the earlier output is byte for byte
// what it was (or the new picture is complete), no temporary file is left,
// and the message and exit status are the documented ones.
#include "gif_builder.h"
#include "pcx_fixture.h"
#include "pcx_strict.h"
#include "run.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int time_limit = 60;

// What each program converts here: its input name on disk, its output name,
// and the error line of a failed write.
struct Program {
    const char* name;
    std::string exe;
    const char* input;
    const char* output;
    std::string write_failed;
};

const Program programs[] = {
    {"topcx", TOPCX_EXE, "big.gif", "BIG.PCX", "topcx: BIG.PCX: Fatal error - Can't write file.\n"},
    {"togif", TOGIF_EXE, "big.pcx", "BIG.GIF", "togif: BIG.GIF: Error 3 writing GIF file\n"},
};

// A picture of width x height 256-colour pixels in the program's input
// format. Noise, so that the output is about as large as the picture.
Bytes input_for(const Program& p, std::uint16_t width, std::uint16_t height)
{
    const Picture picture = random_picture(width, height, 8, 5);
    if (std::string(p.name) == "togif") return pcx_file(picture);
    return simple_gif(width, height, 8, picture.pixels, false, picture.palette);
}

const Bytes old_output = {'t', 'h', 'e', ' ', 'o', 'l', 'd', ' ', 'o', 'n', 'e'};

// Names in dir that begin with a full stop: temporary files left behind.
std::vector<std::string> hidden_files(const std::string& dir)
{
    std::vector<std::string> found;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != ".." && name[0] == '.') found.push_back(name);
        }
        closedir(d);
    }
    return found;
}

RunOptions split_streams()
{
    RunOptions o;
    o.separate_errors = true;
    o.timeout_seconds = time_limit;
    return o;
}

// The program under prlimit with one limit, converting `big` in dir.
RunResult run_limited(const std::string& prlimit, const Program& p, const std::string& limit, const std::string& dir)
{
    return run_program(prlimit, {limit, "--", p.exe, "-q", "big"}, dir, split_streams());
}

bool sanitized()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

TEST(Faults, FileSizeLimitIsAFailedWriteAndTheOldOutputStays)
{
    const std::string prlimit = find_tool("prlimit");
    if (prlimit.empty()) GTEST_SKIP() << "prlimit (util-linux) not found";
    for (const Program& p : programs) {
        TempDir dir;
        write_file(dir.file(p.input), input_for(p, 300, 200));
        write_file(dir.file(p.output), old_output);
        const RunResult r = run_limited(prlimit, p, "--fsize=20000", dir.path());
        EXPECT_EQ(r.signal, 0) << p.name;
        EXPECT_EQ(r.status, std::string(p.name) == "topcx" ? 4 : 1) << p.name;
        EXPECT_EQ(r.errors, p.write_failed) << p.name;
        EXPECT_EQ(read_file(dir.file(p.output)), old_output) << p.name;
        EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{}) << p.name;
    }
}

// Address-space limits in small steps across the point where the picture
// starts to fit: below it the name fails with "Can't allocate memory" and
// the run goes on; above it the picture is complete. Never an abort.
TEST(Faults, AddressSpaceLimitGivesCantAllocateMemoryNeverAnAbort)
{
    const std::string prlimit = find_tool("prlimit");
    if (prlimit.empty()) GTEST_SKIP() << "prlimit (util-linux) not found";
    if (sanitized()) GTEST_SKIP() << "the sanitizers reserve far more address space than any limit here";
    constexpr std::uint16_t width = 2000;
    constexpr std::uint16_t height = 1500;
    constexpr long mib = 1 << 20;
    for (const Program& p : programs) {
        TempDir dir;
        write_file(dir.file(p.input), input_for(p, width, height));
        // The smallest limit, in whole MiB, at which the program converts a
        // tiny picture: below it the program cannot even start.
        TempDir tiny;
        write_file(tiny.file(p.input), input_for(p, 2, 2));
        long base = 0;
        for (long m = 2; m <= 256 && base == 0; ++m)
            if (run_limited(prlimit, p, "--as=" + std::to_string(m * mib), tiny.path()).status == 0) base = m * mib;
        ASSERT_GT(base, 0) << p.name;

        bool failed_seen = false;
        bool converted_seen = false;
        const long picture = long{width} * height;
        for (long limit = base; limit <= base + 3 * picture + 4 * mib; limit += picture / 8) {
            write_file(dir.file(p.output), old_output);
            const RunResult r = run_limited(prlimit, p, "--as=" + std::to_string(limit), dir.path());
            const std::string what = std::string(p.name) + " --as=" + std::to_string(limit);
            ASSERT_EQ(r.signal, 0) << what;
            EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{}) << what;
            if (r.status == 0) {
                converted_seen = true;
                EXPECT_EQ(r.errors, "") << what;
                EXPECT_GT(read_file(dir.file(p.output)).size(), std::size_t{width} * height / 2) << what;
                continue;
            }
            failed_seen = true;
            EXPECT_EQ(r.status, 4) << what;
            const std::string in = std::string(p.name) == "topcx" ? "BIG.GIF" : "BIG.PCX";
            EXPECT_EQ(r.errors, std::string(p.name) + ": " + in + ": Fatal error - Can't allocate memory.\n") << what;
            EXPECT_EQ(read_file(dir.file(p.output)), old_output) << what;
        }
        EXPECT_TRUE(failed_seen) << p.name;
        EXPECT_TRUE(converted_seen) << p.name;
    }
}

// A file system with a few KiB left: the picture does not fit.
TEST(Faults, FullFileSystemLeavesTheOldOutput)
{
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    for (const Program& p : programs) {
        TempDir dir;
        const std::string mnt = dir.file("fs");
        ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
        if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
        write_file(mnt + "/" + p.input, input_for(p, 300, 200));
        write_file(mnt + "/" + p.output, old_output);
        struct statvfs fs {};
        ASSERT_EQ(statvfs(mnt.c_str(), &fs), 0);
        const std::size_t free_bytes = std::size_t{fs.f_bavail} * fs.f_frsize;
        const std::size_t leave = 3 * 4096;
        if (free_bytes > leave) write_file(mnt + "/filler", Bytes(free_bytes - leave, 0));
        const RunResult r = run_program(p.exe, {"-q", "big"}, mnt, split_streams());
        EXPECT_EQ(r.signal, 0) << p.name;
        EXPECT_EQ(r.status, std::string(p.name) == "topcx" ? 4 : 1) << p.name;
        EXPECT_EQ(r.errors, p.write_failed) << p.name;
        EXPECT_EQ(read_file(mnt + "/" + p.output), old_output) << p.name;
        EXPECT_EQ(hidden_files(mnt), std::vector<std::string>{}) << p.name;
        umount(mnt.c_str());
    }
}

// SIGTERM once the temporary file is there, while the picture is written:
// the program ends as the signal ends it, the old output untouched.
TEST(Faults, TerminationWhileWritingLeavesTheOldOutput)
{
    for (const Program& p : programs) {
        TempDir dir;
        write_file(dir.file(p.input), input_for(p, 4000, 3000));
        write_file(dir.file(p.output), old_output);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (chdir(dir.path().c_str()) != 0) _exit(127);
            freopen("/dev/null", "w", stdout);
            execl(p.exe.c_str(), p.name, "big", static_cast<char*>(nullptr));
            _exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(time_limit);
        bool seen = false;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!hidden_files(dir.path()).empty()) {
                seen = true;
                kill(pid, SIGTERM);
                break;
            }
            if (waitpid(pid, &status, WNOHANG) == pid) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (!seen) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << p.name << ": the temporary file was never seen";
            continue;
        }
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        const Bytes now = read_file(dir.file(p.output));
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), SIGTERM) << p.name;
            EXPECT_EQ(now, old_output) << p.name;
        } else {
            // The signal came after the rename: the new picture is whole.
            EXPECT_EQ(WEXITSTATUS(status), 0) << p.name;
            EXPECT_GT(now.size(), std::size_t{4000} * 3000 / 2) << p.name;
        }
        EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{}) << p.name;
    }
}

// A symbolic link at the output name is replaced by the new file; the file
// it points to, elsewhere, is never written, and a dangling one creates
// nothing where it points.
TEST(Faults, LinkAtTheOutputIsReplacedNeverFollowed)
{
    for (const Program& p : programs) {
        for (const bool dangling : {false, true}) {
            const std::string what = std::string(p.name) + (dangling ? ", dangling link" : ", link elsewhere");
            TempDir dir;
            ASSERT_EQ(mkdir(dir.file("elsewhere").c_str(), 0755), 0);
            write_file(dir.file(p.input), input_for(p, 30, 20));
            const std::string target = dir.file("elsewhere/victim");
            if (!dangling) write_file(target, old_output);
            ASSERT_EQ(symlink(target.c_str(), dir.file(p.output).c_str()), 0);
            const RunResult r = run_program(p.exe, {"-q", "big"}, dir.path(), split_streams());
            EXPECT_EQ(r.status, 0) << what << r.errors;
            struct stat st {};
            ASSERT_EQ(lstat(dir.file(p.output).c_str(), &st), 0) << what;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << what;
            if (dangling)
                EXPECT_FALSE(file_exists(target)) << what;
            else
                EXPECT_EQ(read_file(target), old_output) << what;
            EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{}) << what;
        }
    }
}

// The new file takes the mode bits of the file it replaces; where the
// directory takes no new file, an existing output is rewritten in place.
TEST(Faults, ModeBitsAreKeptAndAClosedDirectoryIsWrittenInPlace)
{
    for (const Program& p : programs) {
        TempDir dir;
        write_file(dir.file(p.input), input_for(p, 30, 20));
        write_file(dir.file(p.output), old_output);
        ASSERT_EQ(chmod(dir.file(p.output).c_str(), 0640), 0);
        RunResult r = run_program(p.exe, {"-q", "big"}, dir.path(), split_streams());
        EXPECT_EQ(r.status, 0) << p.name << r.errors;
        struct stat st {};
        ASSERT_EQ(stat(dir.file(p.output).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << p.name;
        const Bytes converted = read_file(dir.file(p.output));
        EXPECT_NE(converted, old_output) << p.name;

        // A directory that takes no new file: without write permission, or
        // for root, which writes into any directory, immutable.
        write_file(dir.file(p.output), old_output);
        const std::string chattr = find_tool("chattr");
        const bool root = geteuid() == 0;
        if (root && (chattr.empty() || run_program(chattr, {"+i", dir.path()}, "/").status != 0)) {
            std::printf("%s: no immutable directory here: the in-place fallback is not tried\n", p.name);
            continue;
        }
        if (!root) {
            ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
        }
        r = run_program(p.exe, {"-q", "big"}, dir.path(), split_streams());
        if (root) run_program(chattr, {"-i", dir.path()}, "/");
        else chmod(dir.path().c_str(), 0755);
        EXPECT_EQ(r.status, 0) << p.name << r.errors;
        EXPECT_EQ(read_file(dir.file(p.output)), converted) << p.name;
    }
}

} // namespace

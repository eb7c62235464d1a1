// Whole or nothing under real faults: a full file system, a file-size limit,
// an address-space limit, a termination signal in the middle of a write, and
// links at the output name. After each, the earlier output is byte for byte
// what it was (or the new picture is complete), no temporary file is left,
// and the message and exit status are the documented ones.
#include "gif_builder.h"
#include "pcx_fixture.h"
#include "pcx_strict.h"
#include "run.h"
#include "sanitizers.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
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
    std::string write_failed;  // the error line, up to the reason
};

const Program programs[] = {
    {"topcx", TOPCX_EXE, "big.gif", "BIG.PCX", "topcx: BIG.PCX: Fatal error - Can't write file."},
    {"togif", TOGIF_EXE, "big.pcx", "BIG.GIF", "togif: BIG.GIF: Error 3 writing GIF file"},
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
        EXPECT_EQ(r.errors, p.write_failed + " (File too large)\n") << p.name;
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
            EXPECT_EQ(r.errors, std::string(p.name) + ": " + p.input + ": Fatal error - Can't allocate memory.\n") << what;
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
        EXPECT_EQ(r.errors, p.write_failed + " (No space left on device)\n") << p.name;
        EXPECT_EQ(read_file(mnt + "/" + p.output), old_output) << p.name;
        EXPECT_EQ(hidden_files(mnt), std::vector<std::string>{}) << p.name;
        umount(mnt.c_str());
    }
}

// Starts the program converting `big` in dir, standard output on
// /dev/null, with every signal at its default action and no core dumps.
// prefix: a program to run it under, with its arguments (may be empty).
pid_t start_converting(const Program& p, const std::string& dir, const std::vector<std::string>& prefix = {})
{
    std::vector<std::string> args = prefix;
    args.push_back(p.exe);
    args.push_back("big");
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (!freopen("/dev/null", "w", stdout)) _exit(127);
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// Waits until a temporary file appears in dir (true, its name in `seen`) or
// the program ends first (false; its status is then in `status`).
bool wait_for_temporary(pid_t pid, const std::string& dir, std::string& seen, int& status)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(time_limit);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::vector<std::string> hidden = hidden_files(dir);
        if (!hidden.empty()) {
            seen = hidden.front();
            return true;
        }
        if (waitpid(pid, &status, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

// A signal once the temporary file is there, while the picture is written:
// the program ends as the signal ends it, the old output untouched. Every
// signal whose default action ends the process and that can be caught,
// those that dump core as well.
TEST(Faults, TerminationWhileWritingLeavesTheOldOutput)
{
    std::vector<int> signals = {SIGTERM, SIGINT,  SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,   SIGALRM,
                                SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGSYS,  SIGTRAP,   SIGABRT,
                                SIGILL,  SIGSTKFLT, SIGPWR, SIGRTMIN, SIGRTMAX};
    // The sanitizers' runtimes keep these for their own reports.
    if (!sanitized()) signals.insert(signals.end(), {SIGSEGV, SIGBUS, SIGFPE});
    for (const Program& p : programs) {
        TempDir dir;
        write_file(dir.file(p.input), input_for(p, 4000, 3000));
        for (const int sig : signals) {
            const std::string what = std::string(p.name) + ", " + strsignal(sig);
            write_file(dir.file(p.output), old_output);
            const pid_t pid = start_converting(p, dir.path());
            ASSERT_GE(pid, 0);
            std::string temp;
            int status = 0;
            if (!wait_for_temporary(pid, dir.path(), temp, status)) {
                ADD_FAILURE() << what << ": the temporary file was never seen";
                continue;
            }
            kill(pid, sig);
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            const Bytes now = read_file(dir.file(p.output));
            if (WIFSIGNALED(status)) {
                EXPECT_EQ(WTERMSIG(status), sig) << what;
                EXPECT_EQ(now, old_output) << what;
            } else {
                // The signal came after the rename: the new picture is whole.
                EXPECT_EQ(WEXITSTATUS(status), 0) << what;
                EXPECT_GT(now.size(), std::size_t{4000} * 3000 / 2) << what;
            }
            EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{}) << what;
        }
    }
}

// Temporary names are not derived from the process id: two runs that have
// the same one (each the first process of a new PID namespace) use
// different names.
TEST(Faults, TemporaryNamesCannotBeForetold)
{
    const std::string unshare = find_tool("unshare");
    if (unshare.empty()) GTEST_SKIP() << "unshare (util-linux) not found";
    std::vector<std::string> prefix = {unshare, "--pid", "--fork"};
    if (run_program(unshare, {"--pid", "--fork", "true"}, "/").status != 0) {
        prefix = {unshare, "--user", "--map-root-user", "--pid", "--fork"};
        if (run_program(unshare, {"--user", "--map-root-user", "--pid", "--fork", "true"}, "/").status != 0)
            GTEST_SKIP() << "no new PID namespace can be made here";
    }
    const Program& p = programs[0];
    TempDir dir;
    write_file(dir.file(p.input), input_for(p, 4000, 3000));
    std::vector<std::string> names;
    for (int run = 0; run < 2; ++run) {
        const pid_t pid = start_converting(p, dir.path(), prefix);
        ASSERT_GE(pid, 0);
        std::string temp;
        int status = 0;
        const bool seen = wait_for_temporary(pid, dir.path(), temp, status);
        if (seen) waitpid(pid, &status, 0);
        ASSERT_TRUE(seen) << "run " << run << ": the temporary file was never seen";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "run " << run;
        names.push_back(temp);
    }
    EXPECT_NE(names[0], names[1]);
}

// A file that appears at a new output's name while the picture is written
// (after the folder was listed) is replaced as one that was there before:
// the new file takes its mode bits.
TEST(Faults, AFileThatAppearsWhileWritingKeepsItsMode)
{
    const Program& p = programs[0];
    TempDir dir;
    write_file(dir.file(p.input), input_for(p, 4000, 3000));
    // "nosuch" first: its lookup lists the folder, which then does not
    // hold the output.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0 || !freopen("/dev/null", "w", stdout)) _exit(127);
        if (!freopen("/dev/null", "w", stderr)) _exit(127);
        execl(p.exe.c_str(), p.name, "nosuch", "big", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string temp;
    int status = 0;
    ASSERT_TRUE(wait_for_temporary(pid, dir.path(), temp, status)) << "the temporary file was never seen";
    const int fd = open(dir.file(p.output).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    const bool made = fd >= 0 && write(fd, old_output.data(), old_output.size()) == static_cast<ssize_t>(old_output.size());
    if (fd >= 0) close(fd);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(made) << "the output was in place before it could be made";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4);
    struct stat st {};
    ASSERT_EQ(stat(dir.file(p.output).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_GT(st.st_size, 4000 * 3000 / 2);
    EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{});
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

// Ids that no account on the machine need have: files can belong to them
// and, through setpriv, programs can run as them.
constexpr uid_t other_user = 48213;
constexpr gid_t shared_group = 48214;
constexpr uid_t third_user = 48215;

std::string id_text(unsigned id)
{
    return std::to_string(id);
}

// The program as other_user, in the shared group besides its own.
RunResult run_as_other_user(const std::string& setpriv, const Program& p, const std::string& dir)
{
    return run_program(setpriv,
                       {"--reuid=" + id_text(other_user), "--regid=" + id_text(other_user),
                        "--groups=" + id_text(shared_group), "--", p.exe, "-q", "big"},
                       dir, split_streams());
}

// A shared folder: the new file takes the owner (the program runs as root),
// the group (the user is in it) and the extended attributes, ACLs among
// them, of the file it replaces.
TEST(Faults, OwnerGroupAndAttributesAreKept)
{
    if (geteuid() != 0) GTEST_SKIP() << "files of other users need root";
    const std::string setpriv = find_tool("setpriv");
    for (const Program& p : programs) {
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
        write_file(dir.file(p.input), input_for(p, 30, 20));
        const std::string out = dir.file(p.output);

        // As root: owner and group.
        write_file(out, old_output);
        ASSERT_EQ(chown(out.c_str(), third_user, shared_group), 0);
        ASSERT_EQ(chmod(out.c_str(), 0664), 0);
        RunResult r = run_program(p.exe, {"-q", "big"}, dir.path(), split_streams());
        EXPECT_EQ(r.status, 0) << p.name << r.errors;
        struct stat st {};
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        EXPECT_NE(read_file(out), old_output) << p.name;
        EXPECT_EQ(st.st_uid, third_user) << p.name;
        EXPECT_EQ(st.st_gid, shared_group) << p.name;
        EXPECT_EQ(st.st_mode & 07777, 0664u) << p.name;

        // As a user of the shared group: the group, not the user's own.
        if (setpriv.empty()) {
            std::printf("%s: setpriv (util-linux) not found: the group is not tried for a user\n", p.name);
        } else {
            write_file(out, old_output);
            ASSERT_EQ(chown(out.c_str(), third_user, shared_group), 0);
            ASSERT_EQ(chmod(out.c_str(), 0664), 0);
            r = run_as_other_user(setpriv, p, dir.path());
            EXPECT_EQ(r.status, 0) << p.name << r.errors;
            ASSERT_EQ(stat(out.c_str(), &st), 0);
            EXPECT_NE(read_file(out), old_output) << p.name;
            EXPECT_EQ(st.st_uid, other_user) << p.name;
            EXPECT_EQ(st.st_gid, shared_group) << p.name;
        }

        // An ACL and an attribute of the user's own.
        const std::string setfacl = find_tool("setfacl");
        const std::string getfacl = find_tool("getfacl");
        write_file(out, old_output);
        const bool acl = !setfacl.empty() && !getfacl.empty() &&
                         run_program(setfacl, {"-m", "u:" + id_text(other_user) + ":rw", out}, "/").status == 0;
        const bool attribute = setxattr(out.c_str(), "user.origin", "camera", 6, 0) == 0;
        const std::string acl_before = acl ? run_program(getfacl, {"-cnp", out}, "/").output : "";
        r = run_program(p.exe, {"-q", "big"}, dir.path(), split_streams());
        EXPECT_EQ(r.status, 0) << p.name << r.errors;
        EXPECT_NE(read_file(out), old_output) << p.name;
        if (acl) {
            EXPECT_NE(acl_before.find("user:" + id_text(other_user) + ":rw-"), std::string::npos) << acl_before;
            EXPECT_EQ(run_program(getfacl, {"-cnp", out}, "/").output, acl_before) << p.name;
        } else {
            std::printf("%s: no ACLs here (setfacl, getfacl or the file system): not tried\n", p.name);
        }
        if (attribute) {
            char value[16] = {};
            EXPECT_EQ(getxattr(out.c_str(), "user.origin", value, sizeof value), 6) << p.name;
            EXPECT_STREQ(value, "camera") << p.name;
        } else {
            std::printf("%s: no user attributes on this file system: not tried\n", p.name);
        }
        EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{}) << p.name;
    }
}

// A sticky folder (as /tmp): a writable output of another user cannot be
// renamed over, so it is rewritten in place, and stays that user's.
TEST(Faults, AnotherUsersOutputInAStickyFolderIsRewrittenInPlace)
{
    if (geteuid() != 0) GTEST_SKIP() << "files of other users need root";
    const std::string setpriv = find_tool("setpriv");
    if (setpriv.empty()) GTEST_SKIP() << "setpriv (util-linux) not found";
    for (const Program& p : programs) {
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
        write_file(dir.file(p.input), input_for(p, 30, 20));
        const std::string out = dir.file(p.output);
        write_file(out, old_output);
        ASSERT_EQ(chown(out.c_str(), third_user, third_user), 0);
        ASSERT_EQ(chmod(out.c_str(), 0666), 0);
        const RunResult r = run_as_other_user(setpriv, p, dir.path());
        EXPECT_EQ(r.status, 0) << p.name << r.errors;
        EXPECT_EQ(r.errors, "") << p.name;
        struct stat st {};
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, third_user) << p.name;
        EXPECT_GT(read_file(out).size(), old_output.size()) << p.name;
        EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{}) << p.name;
    }
}

// Output paths up to the longest the system takes: the temporary file's
// name must not make them too long.
TEST(Faults, OutputPathsUpToTheLongestAreWritten)
{
    for (const Program& p : programs) {
        for (const std::size_t length : {std::size_t{4088}, std::size_t{PATH_MAX - 1}}) {
            const std::string what = std::string(p.name) + ", " + std::to_string(length) + " bytes";
            TempDir dir;
            // Folders of upper-case names, so that the path is the same
            // upper-cased, down to the output's length exactly.
            const std::string leaf = p.output;
            std::vector<int> fds = {open(dir.path().c_str(), O_RDONLY | O_DIRECTORY)};
            std::vector<std::string> parts;
            std::string folder;
            while (folder.size() + leaf.size() < length) {
                const std::size_t left = length - leaf.size() - folder.size();
                const std::size_t size = left > 251 + 2 ? 250 : left - 1;
                parts.push_back(std::string(size, 'D'));
                ASSERT_EQ(mkdirat(fds.back(), parts.back().c_str(), 0755), 0) << what;
                fds.push_back(openat(fds.back(), parts.back().c_str(), O_RDONLY | O_DIRECTORY));
                ASSERT_GE(fds.back(), 0) << what;
                folder += parts.back() + "/";
            }
            ASSERT_EQ(folder.size() + leaf.size(), length) << what;
            const Bytes input = input_for(p, 30, 20);
            const int in = openat(fds.back(), p.input, O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(in, 0) << what;
            ASSERT_EQ(write(in, input.data(), input.size()), static_cast<ssize_t>(input.size())) << what;
            close(in);
            const std::string base = std::string(p.input).substr(0, std::strlen(p.input) - 4);
            const RunResult r = run_program(p.exe, {"-q", folder + base}, dir.path(), split_streams());
            EXPECT_EQ(r.status, 0) << what << ": " << r.errors;
            struct stat st {};
            EXPECT_EQ(fstatat(fds.back(), leaf.c_str(), &st, 0), 0) << what;
            EXPECT_GT(st.st_size, 0) << what;
            // Cleaned up here: the paths are too long for the usual removal.
            if (DIR* d = fdopendir(dup(fds.back()))) {
                while (const dirent* e = readdir(d)) {
                    const std::string name = e->d_name;
                    if (name == "." || name == "..") continue;
                    EXPECT_TRUE(name == p.input || name == leaf) << what << ": left behind: " << name;
                    unlinkat(fds.back(), name.c_str(), 0);
                }
                closedir(d);
            }
            for (std::size_t i = parts.size(); i-- > 0;) {
                close(fds[i + 1]);
                unlinkat(fds[i], parts[i].c_str(), AT_REMOVEDIR);
            }
            close(fds[0]);
        }
    }
}

} // namespace

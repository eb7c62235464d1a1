// System calls that fail as they may on a real system (no memory for a
// listing, no file handles left, a folder that cannot be listed, a rename
// that a sandbox refuses), made to fail by a preloaded library
// (fault_shim.cpp) while a program runs. One table: each row is a program,
// its arguments, the files it starts with, the calls that fail, and what
// must come out (the error lines, the exit status, the files afterwards).
// No row may leave a temporary file.
#include "gif_builder.h"
#include "pcx_fixture.h"
#include "run.h"
#include "sanitizers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int time_limit = 60;

struct Program {
    const char* name;
    std::string exe;
    Bytes input;  // a small picture of the kind the program reads
};

const Program& topcx()
{
    static const Program p{"topcx", TOPCX_EXE, simple_gif(7, 3, 4, pattern_pixels(21, 4, 1))};
    return p;
}

const Program& togif()
{
    static const Program p{"togif", TOGIF_EXE, pcx_file(random_picture(8, 8, 8, 1))};
    return p;
}

const Bytes old_output = {'t', 'h', 'e', ' ', 'o', 'l', 'd', ' ', 'o', 'n', 'e'};

// What a file holds: the program's input picture, an earlier output, the
// new output as a fault-free run writes it, or no file at all.
enum class Holds { input, old, converted, nothing };

struct File {
    const char* name;
    Holds holds;
    mode_t mode = 0;  // when set: the mode bits it is made with, or must have
};

struct Row {
    const char* what;
    const Program& (*program)();
    std::vector<std::string> args;
    std::vector<File> before;
    mode_t dir_mode;           // of the folder the program runs in
    const char* faults;        // FAULT_INJECT: CALL:ERRNO[:WHEN],...
    std::string errors;        // standard error, all of it
    int status;
    std::vector<File> after;   // checked afterwards
};

const Row rows[] = {
    // The palette tail of a 256-colour file: a failed read or seek of it is
    // a failure of the name, never the standard colours with success; an
    // interrupted seek is tried again.
    {"palette tail: read fails", togif, {"-q", "PHOTO"}, {{"PHOTO.PCX", Holds::input}}, 0755, "read:EIO:2",
     "togif: PHOTO.PCX: Fatal error - Can't read palette. (Input/output error)\n", 4, {{"PHOTO.GIF", Holds::nothing}}},
    {"palette tail: seek to the end fails", togif, {"-q", "PHOTO"}, {{"PHOTO.PCX", Holds::input}}, 0755,
     "lseek:EIO:1", "togif: PHOTO.PCX: Fatal error - Can't read palette. (Input/output error)\n", 4, {{"PHOTO.GIF", Holds::nothing}}},
    {"palette tail: seek to the tail fails", togif, {"-q", "PHOTO"}, {{"PHOTO.PCX", Holds::input}}, 0755,
     "lseek:EIO:2", "togif: PHOTO.PCX: Fatal error - Can't read palette. (Input/output error)\n", 4, {{"PHOTO.GIF", Holds::nothing}}},
    {"palette tail: seek interrupted", togif, {"-q", "PHOTO"}, {{"PHOTO.PCX", Holds::input}}, 0755,
     "lseek:EINTR:1", "", 0, {{"PHOTO.GIF", Holds::converted}}},

    // Out of memory while listing a folder: not "File not found" for a
    // file that is there under another spelling (neither as typed nor
    // upper-cased, so only the listing finds it).
    {"listing: opendir out of memory", topcx, {"-q", "photo"}, {{"Photo.gif", Holds::input}}, 0755,
     "opendir:ENOMEM", "topcx: photo.gif: Fatal error - Can't allocate memory.\n", 4,
     {{"PHOTO.PCX", Holds::nothing}}},
    {"listing: readdir out of memory", topcx, {"-q", "photo"}, {{"Photo.gif", Holds::input}}, 0755,
     "readdir:ENOMEM", "topcx: photo.gif: Fatal error - Can't allocate memory.\n", 4,
     {{"PHOTO.PCX", Holds::nothing}}},
    {"listing: opendir out of memory", togif, {"-q", "photo"}, {{"Photo.pcx", Holds::input}}, 0755,
     "opendir:ENOMEM", "togif: photo.pcx: Fatal error - Can't allocate memory.\n", 4,
     {{"PHOTO.GIF", Holds::nothing}}},
    // A folder that cannot be listed (one the user may write but not read,
    // or no file handles left): a failed lookup before does not make the
    // output a new name, and the replaced file's mode bits are kept.
    {"unlistable folder: mode kept", topcx, {"-q", "nosuch", "PHOTO"},
     {{"PHOTO.GIF", Holds::input}, {"PHOTO.PCX", Holds::old, 0600}}, 0300, "opendir:EACCES",
     "topcx: nosuch.gif: Fatal error - File not found.\n", 4, {{"PHOTO.PCX", Holds::converted, 0600}}},
    {"no file handles for the listing: mode kept", topcx, {"-q", "nosuch", "PHOTO"},
     {{"PHOTO.GIF", Holds::input}, {"PHOTO.PCX", Holds::old, 0600}}, 0755, "opendir:EMFILE",
     "topcx: nosuch.gif: Fatal error - File not found.\n", 4, {{"PHOTO.PCX", Holds::converted, 0600}}},
    {"unlistable folder: mode kept", togif, {"-q", "nosuch", "PHOTO"},
     {{"PHOTO.PCX", Holds::input}, {"PHOTO.GIF", Holds::old, 0600}}, 0300, "opendir:EACCES",
     "togif: nosuch.pcx: Fatal error - File not found.\n", 4, {{"PHOTO.GIF", Holds::converted, 0600}}},
    {"unlistable folder: a listing that failed is tried again", topcx, {"-q", "nosuch", "photo"},
     {{"photo.gif", Holds::input}}, 0755, "opendir:EACCES:1", "topcx: nosuch.gif: Fatal error - File not found.\n",
     4, {{"PHOTO.PCX", Holds::converted}}},
    // The reason the system gave follows the error line: an input that
    // cannot be opened (no permission: root may open anything, so it is
    // made to fail), a folder on a read-only file system.
    {"input refused", topcx, {"-q", "PHOTO"}, {{"PHOTO.GIF", Holds::input}}, 0755, "open:EACCES:1",
     "topcx: PHOTO.GIF: Fatal error - File not found. (Permission denied)\n", 4, {{"PHOTO.PCX", Holds::nothing}}},
    {"input refused", togif, {"-q", "photo"}, {{"photo.pcx", Holds::input}}, 0755, "open:EACCES:1",
     "togif: photo.pcx: Fatal error - File not found. (Permission denied)\n", 4, {{"PHOTO.GIF", Holds::nothing}}},
    {"read-only file system", topcx, {"-q", "PHOTO"}, {{"PHOTO.GIF", Holds::input}}, 0755, "openat:EROFS",
     "topcx: PHOTO.PCX: Fatal error - Can't create destination file.. (Read-only file system)\n", 4,
     {{"PHOTO.PCX", Holds::nothing}}},
    {"read-only file system", togif, {"-q", "PHOTO"}, {{"PHOTO.PCX", Holds::input}}, 0755, "openat:EROFS",
     "togif: PHOTO.GIF: Error 1 writing GIF file (Read-only file system)\n", 1, {{"PHOTO.GIF", Holds::nothing}}},
    // A rename that will not replace is refused (a sandbox, an old
    // kernel): a new output is written all the same.
    {"renameat2 refused", topcx, {"-q", "PHOTO"}, {{"PHOTO.GIF", Holds::input}}, 0755, "renameat2:EPERM", "", 0,
     {{"PHOTO.PCX", Holds::converted}}},
    {"renameat2 missing", topcx, {"-q", "PHOTO"}, {{"PHOTO.GIF", Holds::input}}, 0755, "renameat2:ENOSYS", "", 0,
     {{"PHOTO.PCX", Holds::converted}}},
    {"renameat2 missing", togif, {"-q", "PHOTO"}, {{"PHOTO.PCX", Holds::input}}, 0755, "renameat2:ENOSYS", "", 0,
     {{"PHOTO.GIF", Holds::converted}}},
    {"renameat2 and hard links refused", topcx, {"-q", "PHOTO"}, {{"PHOTO.GIF", Holds::input}}, 0755,
     "renameat2:EPERM,link:EPERM,linkat:EPERM", "", 0, {{"PHOTO.PCX", Holds::converted}}},
    // A rename over an existing output refused: the output is rewritten
    // in place and keeps its mode bits.
    {"rename refused: rewritten in place", topcx, {"-q", "PHOTO"},
     {{"PHOTO.GIF", Holds::input}, {"PHOTO.PCX", Holds::old, 0640}}, 0755,
     "rename:EPERM,renameat:EPERM,renameat2:EPERM", "", 0, {{"PHOTO.PCX", Holds::converted, 0640}}},
    {"rename refused: rewritten in place", togif, {"-q", "PHOTO"},
     {{"PHOTO.PCX", Holds::input}, {"PHOTO.GIF", Holds::old, 0640}}, 0755,
     "rename:EACCES,renameat:EACCES,renameat2:EACCES", "", 0, {{"PHOTO.GIF", Holds::converted, 0640}}},
};

RunOptions split_streams()
{
    RunOptions o;
    o.separate_errors = true;
    o.timeout_seconds = time_limit;
    return o;
}

// The output a fault-free run writes for the program's input.
const Bytes& converted_by(const Program& p)
{
    static Bytes outputs[2];
    Bytes& out = outputs[&p == &topcx() ? 0 : 1];
    if (out.empty()) {
        TempDir dir;
        const bool gif_in = &p == &topcx();
        write_file(dir.file(gif_in ? "PHOTO.GIF" : "PHOTO.PCX"), p.input);
        run_program(p.exe, {"-q", "PHOTO"}, dir.path(), split_streams());
        out = read_file(dir.file(gif_in ? "PHOTO.PCX" : "PHOTO.GIF"));
    }
    return out;
}

TEST(SyscallFaults, EachFailureAsDocumented)
{
    const std::string env = find_tool("env");
    if (env.empty()) GTEST_SKIP() << "env not found";
    for (const Row& row : rows) {
        const Program& p = row.program();
        const std::string what = std::string(p.name) + ": " + row.what + " (" + row.faults + ")";
        const Bytes& converted = converted_by(p);
        ASSERT_FALSE(converted.empty()) << what;
        TempDir dir;
        for (const File& f : row.before) {
            write_file(dir.file(f.name), f.holds == Holds::input ? p.input : old_output);
            if (f.mode != 0) {
                ASSERT_EQ(chmod(dir.file(f.name).c_str(), f.mode), 0) << what;
            }
        }
        ASSERT_EQ(chmod(dir.path().c_str(), row.dir_mode), 0) << what;
        std::vector<std::string> args = {"LD_PRELOAD=" FAULT_SHIM, std::string("FAULT_INJECT=") + row.faults};
        // The sanitizers' runtime wants to come first among the libraries;
        // the preloaded one only stands before its calls.
        if (sanitized()) {
            const char* options = std::getenv("ASAN_OPTIONS");
            args.push_back(std::string("ASAN_OPTIONS=") + (options != nullptr ? std::string(options) + ":" : "") +
                           "verify_asan_link_order=0");
        }
        args.push_back(p.exe);
        args.insert(args.end(), row.args.begin(), row.args.end());
        const RunResult r = run_program(env, args, dir.path(), split_streams());
        chmod(dir.path().c_str(), 0755);

        EXPECT_EQ(r.signal, 0) << what;
        EXPECT_EQ(r.status, row.status) << what;
        EXPECT_EQ(r.errors, row.errors) << what;
        for (const File& f : row.after) {
            const std::string path = dir.file(f.name);
            if (f.holds == Holds::nothing) {
                EXPECT_FALSE(file_exists(path)) << what << ": " << f.name;
                continue;
            }
            EXPECT_EQ(read_file(path), f.holds == Holds::converted ? converted : old_output) << what << ": " << f.name;
            struct stat st {};
            if (stat(path.c_str(), &st) != 0) {
                ADD_FAILURE() << what << ": " << f.name << " is not there";
                continue;
            }
            if (f.mode != 0) {
                EXPECT_EQ(st.st_mode & 07777, f.mode) << what << ": " << f.name;
            }
        }
        for (const std::string& name : list_dir(dir.path()))
            EXPECT_NE(name[0], '.') << what << ": a temporary file was left: " << name;
    }
}

} // namespace

// Both programs as a user meets them on Linux, end to end. Every row checks
// the bytes of the inputs afterwards, the messages, the stream each went to
// and the exit status.
//   files:   links between input and output, read-only outputs, FIFOs and
//            devices (every run under a time limit, so that a program that
//            waits cannot hang the suite)
//   console: standard error against standard output, pipes, /dev/full,
//            terminals
//   paths:   names as the shell and find give them
//   options: -h, --help, --version, and names that begin with '-'
#include "gif_builder.h"
#include "pcx_strict.h"
#include "pcx_fixture.h"
#include "run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// A runtime limit for every program run here: far above what a small
// conversion takes, far below CTest's own.
constexpr int time_limit = 20;

// The two instances below are the only ones, and tests tell them apart by address (p == &topcx()),
// so a Program is passed by reference or pointer. A copy would compare unequal to both and take
// the togif branch.
struct Program {
    const char* name;
    std::string exe;
    std::string title;
    const char* in_ext;   // upper case, as the console shows it
    const char* out_ext;
    Bytes input;          // a small picture of the input kind
    // The text that follows the Writing line. It has to agree with input: change the picture's
    // size or depth and this text changes too.
    std::string size_lines;
};

const Program& topcx()
{
    // Built on the first call and kept for the rest of the run, so its address is stable. The 21
    // pixels are 7 x 3, and the depth of 4 bits gives the 2^4 = 16 colours of the size line.
    static const Program p{"topcx", TOPCX_EXE, "GIF to PCX translator version 1.0", "GIF", "PCX",
                           simple_gif(7, 3, 4, pattern_pixels(21, 4, 1)),
                           "Image size: 7 x 3, 16 colours\nWait...\n"};
    return p;
}

const Program& togif()
{
    // An 8 x 8 picture has only 64 pixels, so the 256 colours expected here are the size of an
    // 8-bit table, not a count of the colours in use.
    static const Program p{"togif", TOGIF_EXE, "PCX to GIF translator version 1.0", "PCX", "GIF",
                           pcx_file(random_picture(8, 8, 8, 1)), "Image size: 8 x 8, 256 colours\nWait...\n"};
    return p;
}

std::string lower(std::string s)
{
    // Only the ASCII letters change. The bytes of a UTF-8 letter lie above 'z' or are negative as
    // char, so they pass through untouched whatever the locale.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string upper(std::string s)
{
    // Console names and output names are both derived with this, so the tests expect the programs
    // to raise ASCII letters alone: the two bytes of an accented letter stay as they are.
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string in_name(const Program& p, const std::string& base)
{
    return base + "." + p.in_ext;
}

std::string out_name(const Program& p, const std::string& base)
{
    return base + "." + p.out_ext;
}

std::string banner(const Program& p)
{
    return expected_banner(p.title);
}

// The console lines of one file converted; base as shown (upper case).
std::string converted(const Program& p, const std::string& base)
{
    // The carriage return lets the Writing text overprint the Reading text on a screen. Both names
    // stay in the captured bytes, so the comparison sees them side by side.
    return "Reading " + in_name(p, base) + "\rWriting " + out_name(p, base) + "\n" + p.size_lines;
}

// The error line of a failure that ends a name; the bells only on a terminal.
std::string fatal(const Program& p, const std::string& name, const std::string& text, bool terminal = false)
{
    // The full stop is added here even when text ends in one: "Can't create destination file." is
    // expected with two stops at its end.
    return (terminal ? "\a\a\a" : "") + std::string(p.name) + ": " + name + ": Fatal error - " + text + ".\n";
}

std::string write_error(const std::string& name, int code)
{
    // Unlike fatal() this has no bells, no "Fatal error" and no closing full stop, and the tests
    // pair it with exit status 1 instead of 4.
    return "togif: " + name + ": Error " + std::to_string(code) + " writing GIF file\n";
}

// An error line with the reason the system or a rule gave ("" for none).
std::string because(std::string line, const std::string& reason)
{
    if (!reason.empty()) line.insert(line.size() - 1, " (" + reason + ")");
    return line;
}

// Every entry under root (links not followed), with the bytes of each
// regular file; other entries map to a description of their kind.
std::map<std::string, Bytes> snapshot(const std::string& root)
{
    std::map<std::string, Bytes> entries;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        const std::string rel = std::filesystem::relative(e.path(), root).string();
        // The status of the link itself is asked for, not that of its target. Following a link to
        // /dev/zero and reading it would never end, and opening a FIFO could wait for a writer.
        const auto status = e.symlink_status();
        if (std::filesystem::is_regular_file(status))
            entries[rel] = read_file(e.path().string());
        else if (std::filesystem::is_symlink(status))
            entries[rel] = Bytes{'L'};
        else
            entries[rel] = Bytes{'O'};
    }
    return entries;
}

RunOptions split_streams(Stdout to = Stdout::captured)
{
    RunOptions o;
    // Expected output and expected errors are compared separately, so the order in which the two
    // streams were written does not matter to callers of this helper.
    o.separate_errors = true;
    o.stdout_to = to;
    o.timeout_seconds = time_limit;
    return o;
}

// ---- files -------------------------------------------------------------------------

// refused: nothing written; not_found: the input is not read; written: the
// output written where it stands (a device); created: a new output file
// beside what was there.
enum class Outcome { refused, not_found, written, created };

struct FileCase {
    const char* what;
    // Prepares the directory: in and out are the names X.<in> and X.<out>.
    void (*setup)(const TempDir& dir, const std::string& in, const std::string& out);
    Outcome outcome;
    const char* reason = "";  // in the error line's parentheses
};

void write_input(const TempDir& dir, const std::string& in)
{
    // The kind is read off the extension, and the test is case-sensitive: in must come from
    // in_name(). A name ending in ".gif" would be filled with a PCX picture.
    const Program& p = in.ends_with(".GIF") ? topcx() : togif();
    write_file(dir.file(in), p.input);
}

void expect_zero(int result, const char* what)
{
    // ASSERT_EQ leaves only this function, so a setup goes on after a failed call, though the test
    // is already marked as failed. errno is read right after the call, before anything can
    // overwrite it.
    ASSERT_EQ(result, 0) << what << ": " << std::strerror(errno);
}

const FileCase file_cases[] = {
    {"output a symbolic link to the input",
     [](const TempDir& dir, const std::string& in, const std::string& out) {
         write_input(dir, in);
         // The target is the bare name, which the system resolves from the directory that holds
         // the link. A hard link, as in the next row, needs the full path for both names.
         expect_zero(symlink(in.c_str(), dir.file(out).c_str()), "symlink");
     },
     Outcome::refused, "is the input"},
    {"output a hard link to the input",
     [](const TempDir& dir, const std::string& in, const std::string& out) {
         write_input(dir, in);
         // Both names now belong to one file, with nothing in either to mark it as a link. Writing
         // through the output name would overwrite the input.
         expect_zero(link(dir.file(in).c_str(), dir.file(out).c_str()), "link");
     },
     Outcome::refused, "is the input"},
    {"lower-case link to the input: another name, left alone",
     [](const TempDir& dir, const std::string& in, const std::string& out) {
         write_input(dir, in);
         // On a case-sensitive file system x.pcx and X.PCX are two names. The expected result is a
         // new upper-case file, with the link still there and the input unchanged.
         expect_zero(symlink(in.c_str(), dir.file(lower(out)).c_str()), "symlink");
     },
     Outcome::created},
    {"lower-case hard link to the input",
     [](const TempDir& dir, const std::string& in, const std::string& out) {
         write_input(dir, in);
         expect_zero(link(dir.file(in).c_str(), dir.file(lower(out)).c_str()), "link");
     },
     Outcome::created},
    {"another program's output of another case",
     [](const TempDir& dir, const std::string& in, const std::string& out) {
         write_input(dir, in);
         // These six bytes must survive: the final comparison with the first snapshot fails if the
         // lower-case file is replaced, renamed or removed.
         write_file(dir.file(lower(out)), {'t', 'h', 'e', 'i', 'r', 's'});
     },
     Outcome::created},
    {"a directory at the output",
     [](const TempDir& dir, const std::string& in, const std::string& out) {
         write_input(dir, in);
         expect_zero(mkdir(dir.file(out).c_str(), 0755), "mkdir");
     },
     Outcome::refused, "not a regular file"},
    {"read-only output (mode 444), also for root",
     [](const TempDir& dir, const std::string& in, const std::string& out) {
         write_input(dir, in);
         write_file(dir.file(out), {'o', 'l', 'd'});
         expect_zero(chmod(dir.file(out).c_str(), 0444), "chmod");
     },
     Outcome::refused, "read-only"},
    {"FIFO as output, no reader",
     [](const TempDir& dir, const std::string& in, const std::string& out) {
         write_input(dir, in);
         expect_zero(mkfifo(dir.file(out).c_str(), 0644), "mkfifo");
     },
     Outcome::refused, "No such device or address"},
    {"FIFO as input",
     [](const TempDir& dir, const std::string& in, const std::string&) {
         expect_zero(mkfifo(dir.file(in).c_str(), 0644), "mkfifo");
     },
     Outcome::not_found, "not a regular file"},
    {"/dev/null as input",
     [](const TempDir& dir, const std::string& in, const std::string&) {
         expect_zero(symlink("/dev/null", dir.file(in).c_str()), "symlink");
     },
     Outcome::not_found, "not a regular file"},
    {"/dev/zero as input",
     [](const TempDir& dir, const std::string& in, const std::string&) {
         expect_zero(symlink("/dev/zero", dir.file(in).c_str()), "symlink");
     },
     Outcome::not_found, "not a regular file"},
    {"/dev/null as output",
     [](const TempDir& dir, const std::string& in, const std::string& out) {
         write_input(dir, in);
         expect_zero(symlink("/dev/null", dir.file(out).c_str()), "symlink");
     },
     Outcome::written},
};

// Each case alone, and as the second file of a run: by then the directory has
// been listed for the first file's output, and outputs not in that listing
// are made the quick way.
TEST(Files, AnInputIsNeverDestroyedAndNothingWaits)
{
    for (const Program* p : {&topcx(), &togif()}) {
        for (const bool second : {false, true}) {
            for (const FileCase& c : file_cases) {
                const std::string what = std::string(p->name) + ": " + c.what + (second ? ", second file" : "");
                TempDir dir;
                c.setup(dir, in_name(*p, "X"), out_name(*p, "X"));
                const auto before = snapshot(dir.path());
                if (second) write_file(dir.file(in_name(*p, "W")), p->input);
                std::vector<std::string> args{"x"};
                if (second) args.insert(args.begin(), "w");
                const RunResult r = run_program(p->exe, args, dir.path(), split_streams());
                ASSERT_FALSE(r.timed_out) << what;

                int status = 0;
                std::string out = banner(*p);
                if (second) out += converted(*p, "W");
                std::string err;
                const bool is_topcx = p == &topcx();
                switch (c.outcome) {
                case Outcome::refused:
                    out += converted(*p, "X");
                    status = is_topcx ? 4 : 1;
                    err = is_topcx ? fatal(*p, "X.PCX", "Can't create destination file.") : write_error("X.GIF", 1);
                    err = because(err, c.reason);
                    break;
                case Outcome::not_found:
                    status = 4;
                    if (!is_topcx) out += "Reading X.PCX\r";
                    err = because(fatal(*p, in_name(*p, "X"), "File not found"), c.reason);
                    break;
                case Outcome::written:
                case Outcome::created:
                    out += converted(*p, "X");
                    break;
                }
                out += expected_closing();
                EXPECT_EQ(r.status, status) << what;
                EXPECT_EQ(r.output, out) << what;
                EXPECT_EQ(r.errors, err) << what;
                // The input and everything else is as it was, and nothing was
                // added but the first file's picture.
                auto after = snapshot(dir.path());
                if (second) {
                    EXPECT_EQ(after.erase(in_name(*p, "W")), 1u) << what;
                    EXPECT_GT(after[out_name(*p, "W")].size(), 1u) << what;
                    after.erase(out_name(*p, "W"));
                }
                if (c.outcome == Outcome::created) {
                    EXPECT_GT(after[out_name(*p, "X")].size(), 1u) << what;
                    after.erase(out_name(*p, "X"));
                }
                EXPECT_EQ(after, before) << what;
            }
        }
    }
}

// Reads a FIFO until its writer closes it, at most until the deadline.
Bytes read_fifo(int fd, std::chrono::steady_clock::time_point deadline)
{
    Bytes got;
    // A read of 0 bytes means that no writer has the FIFO open at that moment, which is also true
    // before the program opens it. This flag tells that start from the real end.
    bool writer_seen = false;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{fd, POLLIN, 0};
        // The wait is cut into steps of 100 ms so that the deadline is looked at even when no data
        // comes. A timeout and an error both lead back to the loop's condition.
        if (poll(&pfd, 1, 100) <= 0) continue;
        std::uint8_t chunk[4096];
        // A negative result, such as no data on a non-blocking descriptor, matches none of the
        // branches below, and the loop simply polls again.
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            got.insert(got.end(), chunk, chunk + n);
            writer_seen = true;
        } else if (n == 0 && writer_seen) {
            break;
        } else if (n == 0) {
            // POLLHUP before any data: the writer came and went at once.
            writer_seen = true;
        }
    }
    // When the deadline ends the loop, whatever has arrived is returned, and the caller's
    // comparison of the bytes then shows what is lacking.
    return got;
}

// Each program first writes to an ordinary file. Those bytes are then the yardstick for what comes
// out of the FIFO.
TEST(Files, FifoOutputWithAReaderIsWrittenAsItReads)
{
    // Larger than a pipe holds, so the program has to wait for the reader.
    const Bytes big_gif = simple_gif(400, 300, 8, pattern_pixels(std::size_t{400} * 300, 8, 7));
    const Bytes big_pcx = pcx_file(random_picture(400, 300, 8, 7));
    for (const Program* p : {&topcx(), &togif()}) {
        const Bytes& input = p == &topcx() ? big_gif : big_pcx;
        TempDir reference;
        write_file(reference.file(in_name(*p, "X")), input);
        ASSERT_EQ(run_program(p->exe, {"x"}, reference.path(), split_streams()).status, 0);
        const Bytes expected = read_file(reference.file(out_name(*p, "X")));
        // 65536 bytes is the usual capacity of a Linux pipe. Were the output smaller, it would fit
        // whole and the program would never have to wait, so the test would prove nothing.
        ASSERT_GT(expected.size(), 65536u);

        TempDir dir;
        write_file(dir.file(in_name(*p, "X")), input);
        ASSERT_EQ(mkfifo(dir.file(out_name(*p, "X")).c_str(), 0644), 0);
        // With O_NONBLOCK the open returns although nobody is writing yet. It has to come before
        // the run, because a FIFO without a reader is refused, as the table above expects.
        const int fd = open(dir.file(out_name(*p, "X")).c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        Bytes got;
        // The reading must go on beside the run: once the pipe is full the program sleeps until
        // bytes are taken out. From here to join() no ASSERT may be used, since leaving the scope
        // with the thread unjoined would end the whole test program.
        std::thread reader([&] { got = read_fifo(fd, std::chrono::steady_clock::now() + std::chrono::seconds(time_limit)); });
        const RunResult r = run_program(p->exe, {"x"}, dir.path(), split_streams());
        // got belongs to the reader until this returns, so the comparison below may not be moved
        // above it. The descriptor is closed afterwards for the same reason.
        reader.join();
        close(fd);
        EXPECT_FALSE(r.timed_out) << p->name;
        EXPECT_EQ(r.status, 0) << p->name << r.errors;
        EXPECT_EQ(r.errors, "") << p->name;
        EXPECT_EQ(got, expected) << p->name;
        EXPECT_EQ(read_file(dir.file(in_name(*p, "X"))), input) << p->name;
    }
}

// ---- console -------------------------------------------------------------------

struct ConsoleCase {
    const char* what;
    const Program& program;
    std::vector<std::string> args;
    // Input files A and B of the program's kind when asked; a directory in
    // place of A's output.
    bool a, b, block_a_output;
    int status;
    std::string out;  // after the banner
    std::string err;
};

TEST(Console, ErrorsGoToStandardErrorAndTheConsoleNeverDecides)
{
    const Program& x = topcx();
    const Program& y = togif();
    const ConsoleCase cases[] = {
        {"converted", x, {"a"}, true, false, false, 0, converted(x, "A") + expected_closing(), ""},
        {"no name", x, {}, false, false, false, 0,
         "I need the path to at least one GIF file.\n" + expected_closing(), ""},
        {"a failing name in the middle of a batch", x, {"a", "b", "a"}, true, false, false, 4,
         converted(x, "A") + converted(x, "A") + expected_closing(), fatal(x, "b.gif", "File not found")},
        {"output cannot be created, the next name still converted", x, {"a", "b"}, true, true, true, 4,
         converted(x, "A") + converted(x, "B") + expected_closing(),
         because(fatal(x, "A.PCX", "Can't create destination file."), "not a regular file")},
        {"write error, the next name still converted", y, {"a", "b"}, true, true, true, 1,
         converted(y, "A") + converted(y, "B") + expected_closing(), because(write_error("A.GIF", 1), "not a regular file")},
        {"write error for the last name", y, {"b", "a"}, true, true, true, 1,
         converted(y, "B") + converted(y, "A") + expected_closing(), because(write_error("A.GIF", 1), "not a regular file")},
        {"fatal error while reading, then a write error", y, {"b", "c", "a"}, true, true, true, 4,
         converted(y, "B") + "Reading C.PCX\r" + converted(y, "A") + expected_closing(),
         fatal(y, "c.pcx", "File not found") + because(write_error("A.GIF", 1), "not a regular file")},
        {"fatal error while reading", y, {"a", "b"}, true, false, false, 4,
         converted(y, "A") + "Reading B.PCX\r" + expected_closing(), fatal(y, "b.pcx", "File not found")},
        {"quiet: only the error lines", y, {"-q", "a", "b"}, true, false, false, 4, "",
         fatal(y, "b.pcx", "File not found")},
    };
    for (const ConsoleCase& c : cases) {
        const Program& p = c.program;
        auto prepare = [&](const TempDir& dir) {
            if (c.a) write_file(dir.file(in_name(p, "A")), p.input);
            if (c.b) write_file(dir.file(in_name(p, "B")), p.input);
            if (c.block_a_output) {
                ASSERT_EQ(mkdir(dir.file(out_name(p, "A")).c_str(), 0755), 0);
            }
        };
        // With standard output a pipe that is read: the exact texts.
        TempDir reference;
        prepare(reference);
        const auto inputs = snapshot(reference.path());
        const RunResult r = run_program(p.exe, c.args, reference.path(), split_streams());
        const std::string what = std::string(p.name) + ": " + c.what;
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_EQ(r.output, (!c.args.empty() && c.args.front() == "-q" ? "" : banner(p)) + c.out) << what;
        EXPECT_EQ(r.errors, c.err) << what;
        EXPECT_TRUE(is_utf8(r.output)) << what;
        auto after = snapshot(reference.path());
        for (const auto& [name, bytes] : inputs) EXPECT_EQ(after[name], bytes) << what << " " << name;

        // With standard output a pipe nobody reads, a full device, or none
        // at all: the same files, the same error line, the same exit status.
        for (Stdout to : {Stdout::closed_pipe, Stdout::dev_full, Stdout::closed}) {
            const char* how = to == Stdout::closed_pipe ? " (closed pipe)"
                              : to == Stdout::dev_full  ? " (/dev/full)"
                                                        : " (closed)";
            TempDir dir;
            prepare(dir);
            const RunResult s = run_program(p.exe, c.args, dir.path(), split_streams(to));
            EXPECT_EQ(s.signal, 0) << what << how;
            EXPECT_EQ(s.status, c.status) << what << how;
            EXPECT_EQ(s.errors, c.err) << what << how;
            EXPECT_EQ(snapshot(dir.path()), after) << what << how;
        }
    }
}

struct TerminalCase {
    const char* what;
    const Program& program;
    bool terminal;          // else a pipe, for comparison
    // Used in three ways: as the argument, with a lower-case extension as the input on disk, and
    // raised to upper case as the output. It holds the raw bytes even where the console shows
    // question marks.
    std::string base;       // the input file's name without extension, as on disk
    Bytes input;
    bool block_output;      // a directory in place of the output
    int status;
    // A terminal is one stream, so error lines stand between the output lines in the order they
    // were written, before the closing text. The pipe rows are run with both streams merged, to be
    // comparable.
    std::string out;        // standard output and error together, after the banner
};

TEST(Console, OnATerminalTheReadingLineIsEndedAndNamesAreMadeSafe)
{
    const Program& x = topcx();
    const Program& y = togif();
    GifBuilder cut;
    cut.signature().screen(4, 2, 0x81).raw(test_palette(2)).image_descriptor(4, 2, 0).raw({2, 1, 0x0C, 0});
    const std::string esc = "e\x1b[2Jx";        // clears the screen when printed raw
    const std::string osc = "b\x1b]0;t\x07";   // sets the window title
    const std::string csi = "c\xc2\x9b" "2Jx";  // the same as the C1 control CSI
    const std::string bad = "v\xffw\xe2\x96";  // not UTF-8: a stray byte, a cut sequence
    const std::string fine = "caf\xc3\xa9\xe2\x96\x84";  // UTF-8 letters are shown
    const TerminalCase cases[] = {
        {"converted", x, true, "x", x.input, false, 0, converted(x, "X") + expected_closing()},
        {"fatal error under an open Reading line", x, true, "x", cut.bytes(), false, 4,
         "Reading X.GIF\r\n" + fatal(x, "x.gif", "Error reading data", true) + expected_closing()},
        {"same in a pipe: the line stays open, no bells", x, false, "x", cut.bytes(), false, 4,
         "Reading X.GIF\r" + fatal(x, "x.gif", "Error reading data") + expected_closing()},
        {"missing file under an open Reading line", y, true, "x", {}, false, 4,
         "Reading X.PCX\r\n" + fatal(y, "x.pcx", "File not found", true) + expected_closing()},
        {"same in a pipe", y, false, "x", {}, false, 4,
         "Reading X.PCX\r" + fatal(y, "x.pcx", "File not found") + expected_closing()},
        {"C1 control in a name", x, true, csi, x.input, false, 0, converted(x, "C?2JX") + expected_closing()},
        {"bytes that are not UTF-8 in a name", x, true, bad, x.input, false, 0,
         converted(x, "V?W??") + expected_closing()},
        {"UTF-8 letters in a name", x, true, fine, x.input, false, 0,
         converted(x, upper(fine)) + expected_closing()},
        {"escape sequence in a name", x, true, esc, x.input, false, 0,
         converted(x, "E?[2JX") + expected_closing()},
        {"same in a pipe: the name as it is", x, false, esc, x.input, false, 0,
         converted(x, upper(esc)) + expected_closing()},
        {"control characters in a name, write error", y, true, osc, y.input, true, 1,
         converted(y, "B?]0;T?") + because(write_error("B?]0;T?.GIF", 1), "not a regular file") + expected_closing()},
    };
    for (const TerminalCase& c : cases) {
        const Program& p = c.program;
        const std::string what = std::string(p.name) + ": " + c.what;
        TempDir dir;
        if (!c.input.empty()) write_file(dir.file(c.base + "." + lower(p.in_ext)), c.input);
        if (c.block_output) {
            ASSERT_EQ(mkdir(dir.file(out_name(p, upper(c.base))).c_str(), 0755), 0);
        }
        const auto before = snapshot(dir.path());
        const RunResult r = c.terminal ? run_in_terminal(p.exe, {c.base}, dir.path(), time_limit)
                                       : run_program(p.exe, {c.base}, dir.path(), {.timeout_seconds = time_limit});
        ASSERT_FALSE(r.timed_out) << what;
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_EQ(r.output, banner(p) + c.out) << what;
        auto after = snapshot(dir.path());
        for (const auto& [name, bytes] : before) EXPECT_EQ(after[name], bytes) << what << " " << name;
        if (c.status == 0) {
            EXPECT_TRUE(after.contains(out_name(p, upper(c.base)))) << what;
        }
    }
}

// ---- paths -------------------------------------------------------------------------

TEST(Paths, NamesAsTheShellGivesThem)
{
    struct Case {
        std::string argument;  // "@" stands for the scratch directory
        std::string cwd;       // relative to the scratch directory
        std::string on_disk;   // the input, without extension
        std::string shown;     // on the console, without extension
        std::string written;   // the output, relative to the scratch directory
    };
    // Only the last extension is replaced: Photo.x.y reads photo.x with the input's extension and
    // writes PHOTO.X with the output's. A full stop in a directory or at the start of a name
    // begins no extension here. Directories are shown in upper case but keep their own case on
    // disk.
    const Case cases[] = {
        {"./photo", "", "photo", "./PHOTO", "PHOTO"},
        {"./photo.any", "", "photo", "./PHOTO", "PHOTO"},
        {"../pics/photo", "work", "pics/photo", "../PICS/PHOTO", "pics/PHOTO"},
        {"my.pics/photo", "", "my.pics/photo", "MY.PICS/PHOTO", "my.pics/PHOTO"},
        {"./my.pics/Photo.x.y", "", "my.pics/photo.x", "./MY.PICS/PHOTO.X", "my.pics/PHOTO.X"},
        {"2024.03.01-party.gif", "", "2024.03.01-party", "2024.03.01-PARTY", "2024.03.01-PARTY"},
        {".hidden.any", "", ".hidden", ".HIDDEN", ".HIDDEN"},
        {"@/my.pics/photo", "work", "my.pics/photo", "@/MY.PICS/PHOTO", "my.pics/PHOTO"},
    };
    for (const Program* p : {&topcx(), &togif()}) {
        for (const Case& c : cases) {
            const std::string what = std::string(p->name) + " " + c.argument;
            TempDir dir;
            // All three exist for every row, used or not, so that "work" can be the current
            // directory and "../pics" can be reached from it.
            for (const char* sub : {"work", "pics", "my.pics"}) ASSERT_EQ(mkdir(dir.file(sub).c_str(), 0755), 0);
            const std::string input = dir.file(c.on_disk + "." + lower(p->in_ext));
            write_file(input, p->input);
            auto expand = [&](std::string s, bool upper_cased) {
                // The console raises the whole path, the scratch directory too, while the argument
                // must keep the real case. With "@" for /tmp/ab, "@/my.pics/photo" is passed as
                // /tmp/ab/my.pics/photo and expected as /TMP/AB/MY.PICS/PHOTO.
                if (s.starts_with("@")) s = (upper_cased ? upper(dir.path()) : dir.path()) + s.substr(1);
                return s;
            };
            const RunResult r = run_program(p->exe, {expand(c.argument, false)},
                                            c.cwd.empty() ? dir.path() : dir.file(c.cwd), split_streams());
            EXPECT_EQ(r.status, 0) << what;
            EXPECT_EQ(r.output, banner(*p) + converted(*p, expand(c.shown, true)) + expected_closing()) << what;
            EXPECT_EQ(r.errors, "") << what;
            EXPECT_EQ(read_file(input), p->input) << what;
            EXPECT_TRUE(file_exists(dir.file(out_name(*p, c.written)))) << what;
        }
    }
}

// An empty name, or one that ends in '/', names no file: no hidden ".GIF"
// or ".PCX" is read for it, whatever stands there.
TEST(Paths, AnEmptyNameOrAFolderNamesNoFile)
{
    for (const Program* p : {&topcx(), &togif()}) {
        TempDir dir;
        ASSERT_EQ(mkdir(dir.file("pics").c_str(), 0755), 0);
        write_file(dir.file("." + lower(p->in_ext)), p->input);
        write_file(dir.file("pics/." + std::string(p->in_ext)), p->input);
        const RunResult r = run_program(p->exe, {"-q", "", "pics/"}, dir.path(), split_streams());
        EXPECT_EQ(r.status, 4) << p->name;
        EXPECT_EQ(r.output, "") << p->name;
        // Named as typed, with the extension the program supplies.
        EXPECT_EQ(r.errors, fatal(*p, "." + lower(p->in_ext), "File not found") +
                                fatal(*p, "pics/." + lower(p->in_ext), "File not found"))
            << p->name;
        EXPECT_FALSE(file_exists(dir.file("." + std::string(p->out_ext)))) << p->name;
        EXPECT_FALSE(file_exists(dir.file("pics/." + std::string(p->out_ext)))) << p->name;
    }
}

// A small tree of pictures of the program's input kind, with names as
// find reports them: some upper case, a directory with a full stop, a space.
std::vector<std::string> make_tree(const TempDir& dir, const Program& p, std::uint32_t seed_base)
{
    // The order matters: mkdir makes one level at a time, so my.dir has to come before
    // my.dir/deep.
    for (const char* sub : {"sub", "my.dir", "my.dir/deep"}) mkdir(dir.file(sub).c_str(), 0755);
    const std::vector<std::string> bases = {"a", "sub/B", "sub/c", "my.dir/d", "my.dir/deep/e f", "my.dir/deep/G"};
    std::uint32_t seed = seed_base;
    for (const std::string& base : bases) {
        // The two upper-case names also get an upper-case extension, so the tree holds both
        // spellings and the commands have to search with -iname.
        const bool upper_ext = base.back() == 'B' || base.back() == 'G';
        const std::string ext = upper_ext ? p.in_ext : lower(p.in_ext);
        // The seed is raised before each picture, so no two share one: from a base of 10, "a" gets
        // 11 and the last file gets 16. expect_tree_converted() counts the same way and must go
        // through the names in the same order.
        if (&p == &topcx())
            write_file(dir.file(base + "." + ext), simple_gif(9, 4, 3, pattern_pixels(36, 3, ++seed)));
        else
            write_file(dir.file(base + "." + ext), pcx_file(random_picture(9, 4, 3, ++seed)));
    }
    return bases;
}

// Every picture of the tree has its output beside it, and it holds the
// same pixels.
void expect_tree_converted(const TempDir& dir, const Program& p, const std::vector<std::string>& bases,
                           std::uint32_t seed_base, const std::string& what)
{
    std::uint32_t seed = seed_base;
    for (const std::string& base : bases) {
        const std::size_t slash = base.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : base.substr(0, slash + 1);
        // Only the last part of the path is raised: "my.dir/deep/e f" becomes "my.dir/deep/E F". A
        // base without a slash has an empty folder and is raised whole.
        const std::string written = dir.file(folder + upper(base.substr(folder.size())) + "." + p.out_ext);
        // Advanced for either program, before the first check, to stay in step with make_tree().
        ++seed;
        ASSERT_TRUE(file_exists(written)) << what << ": " << written;
        if (&p == &topcx()) {
            const PcxImage pcx = parse_pcx_bytes(read_file(written));
            EXPECT_EQ(pcx.error, "") << what << ": " << written;
            // The pixels are generated again from the seed instead of being read from the input,
            // so a picture that landed under a neighbour's name is noticed as well.
            EXPECT_EQ(pcx.indexes, pattern_pixels(36, 3, seed)) << what << ": " << written;
        } else {
            const Bytes gif = read_file(written);
            // This has to stop the function for a short file, because the next line reads six
            // bytes from the start without a check of its own.
            ASSERT_GE(gif.size(), 6u) << what;
            EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF87a") << what << ": " << written;
        }
    }
}

TEST(Paths, FindExecWithManyNamesAtOnce)
{
    const std::string sh = find_tool("sh");
    if (sh.empty() || find_tool("find").empty()) GTEST_SKIP() << "sh or find not found";
    for (const Program* p : {&topcx(), &togif()}) {
        TempDir dir;
        const auto bases = make_tree(dir, *p, 10);
        const std::string pattern = "*." + lower(p->in_ext);
        // With sh -c the argument after the command becomes $0, so the program's path needs no
        // quoting inside the command text. The "+" hands many names to one run, and find passes
        // each as one argument, so "e f" stays whole.
        const RunResult r = run_program(sh, {"-c", "find . -iname '" + pattern + "' -exec \"$0\" {} +", p->exe},
                                        dir.path(), split_streams());
        EXPECT_EQ(r.status, 0) << p->name << ": " << r.errors;
        EXPECT_EQ(r.errors, "") << p->name;
        // Names from find begin with "./", which must be kept, and the space has to come through
        // as well.
        EXPECT_NE(r.output.find("Reading ./MY.DIR/DEEP/E F." + std::string(p->in_ext)), std::string::npos);
        expect_tree_converted(dir, *p, bases, 10, std::string(p->name) + " find -exec");
    }
}

// The README's batch commands, word for word, over a tree with one damaged
// file in it: every other file is converted, the error line names the
// damaged one, and the command reports the failure.
TEST(Paths, BatchCommandsAsTheReadmeShowsThem)
{
    const std::string sh = find_tool("sh");
    if (sh.empty() || find_tool("find").empty() || find_tool("xargs").empty() || find_tool("nproc").empty())
        GTEST_SKIP() << "sh, find, xargs or nproc not found";
    struct Command {
        const char* tool;
        const char* words;  // after "find . -iname '*.gif' -print0 | "
        int status;         // with one damaged file
    };
    const Command commands[] = {
        {"xargs", "xargs -0 -n 32 -P \"$(nproc)\" ", 123},
        {"parallel", "parallel -0 -X ", 1},
    };
    for (const Command& c : commands) {
        if (find_tool(c.tool).empty()) {
            std::printf("%s not found: its batch line is not tried\n", c.tool);
            continue;
        }
        for (const Program* p : {&topcx(), &togif()}) {
            const std::string what = std::string(p->name) + " " + c.tool;
            TempDir dir;
            const auto bases = make_tree(dir, *p, 20);
            write_file(dir.file("sub/broken." + lower(p->in_ext)), {'x', 'y', 'z'});
            const std::string folder = std::filesystem::path(p->exe).parent_path().string();
            const std::string command = std::string("find . -iname '*.") + lower(p->in_ext) + "' -print0 | " +
                                        c.words + p->name + " -q";
            // GNU parallel's notice about citing it is kept out of the way.
            const RunResult r = run_program(sh, {"-c", "PATH=\"$0:$PATH\"; HOME=\"$PWD\"; mkdir -p .parallel; "
                                                 "touch .parallel/will-cite; " + command, folder},
                                            dir.path(), split_streams());
            EXPECT_EQ(r.status, c.status) << what << ": " << r.errors;
            EXPECT_EQ(r.output, "") << what;
            const char* text = p == &topcx() ? "Not a GIF file" : "File corrupted";
            EXPECT_NE(r.errors.find(fatal(*p, "./sub/broken." + lower(p->in_ext), text)), std::string::npos)
                << what << ": " << r.errors;
            expect_tree_converted(dir, *p, bases, 20, what);
        }
    }
}

// ---- options -----------------------------------------------------------------------

// The help text: the usage line first, every option the program takes, and
// where the manual is.
void expect_help(const Program& p, const std::string& out, const std::string& what)
{
    const std::string head = banner(p) + "Usage: " + p.name + " [OPTION]... [--] NAME...\n";
    EXPECT_EQ(out.substr(0, head.size()), head) << what;
    std::vector<std::string> options{"-d, --output-dir=DIR", "-c, --stdout", "-q, --quiet", "-h, --help",
                                     "--version", "A lone - reads standard input"};
    if (&p == &topcx()) options.push_back("-8, --8-bit");
    for (const std::string& o : options) EXPECT_NE(out.find(o), std::string::npos) << what << ": " << o;
    EXPECT_EQ(out.find("-8, --8-bit") != std::string::npos, &p == &topcx()) << what;
    EXPECT_TRUE(out.ends_with("The manual: man " + std::string(p.name) + "\n")) << what;
}

TEST(Options, HelpVersionAndUnknownOptionsTouchNoFile)
{
    struct Case {
        std::vector<std::string> args;
        std::string on_disk;  // an input file, without extension
        int status;
        enum { help, version, converted_as, quietly_converted, no_name, usage_error } shows;
        std::string shown;    // converted_as: the name on the console; usage_error: the line's text
    };
    const Case cases[] = {
        {{"--help"}, "x", 0, Case::help, ""},
        {{"-h"}, "x", 0, Case::help, ""},
        {{"x", "-h"}, "x", 0, Case::help, ""},
        {{"--help", "--version"}, "x", 0, Case::help, ""},
        {{"--version"}, "x", 0, Case::version, ""},
        {{"x", "--version", "--help"}, "x", 0, Case::version, ""},
        {{"--help", "--bogus"}, "x", 0, Case::help, ""},
        // An unknown option is refused before anything is read.
        {{"-x"}, "-x", 2, Case::usage_error, "unknown option '-x'"},
        {{"-x.any"}, "-x", 2, Case::usage_error, "unknown option '-x.any'"},
        {{"--help.me"}, "--help", 2, Case::usage_error, "unknown option '--help.me'"},
        {{"x", "--bogus", "-y"}, "x", 2, Case::usage_error, "unknown option '--bogus'"},
        {{"--bogus", "--help"}, "x", 2, Case::usage_error, "unknown option '--bogus'"},
        {{"-qx"}, "x", 2, Case::usage_error, "unknown option '-qx'"},
        {{"-v"}, "x", 2, Case::usage_error, "unknown option '-v'"},
        {{"x", "-d"}, "x", 2, Case::usage_error, "option '-d' needs a value"},
        {{"x", "--output-dir"}, "x", 2, Case::usage_error, "option '--output-dir' needs a value"},
        {{"--"}, "x", 0, Case::no_name, ""},
        {{"-q"}, "x", 0, Case::quietly_converted, ""},
        {{"--", "-q"}, "-q", 0, Case::converted_as, "-Q"},
        {{"--", "--help"}, "--help", 0, Case::converted_as, "--HELP"},
        {{"--", "--"}, "--", 0, Case::converted_as, "--"},
        {{"--", "-x.any"}, "-x", 0, Case::converted_as, "-X"},
        {{"-q", "x"}, "x", 0, Case::quietly_converted, "X"},
        {{"x", "--quiet"}, "x", 0, Case::quietly_converted, "X"},
        {{"-q", "--help"}, "x", 0, Case::help, ""},
    };
    for (const Program* p : {&topcx(), &togif()}) {
        for (const Case& c : cases) {
            std::string what = p->name;
            for (const std::string& a : c.args) what += " " + a;
            TempDir dir;
            write_file(dir.file(c.on_disk + "." + lower(p->in_ext)), p->input);
            const auto before = snapshot(dir.path());
            const RunResult r = run_program(p->exe, c.args, dir.path(), split_streams());
            EXPECT_EQ(r.status, c.status) << what;
            std::string out, err;
            switch (c.shows) {
            case Case::help: expect_help(*p, r.output, what); break;
            case Case::version: out = std::string(p->name) + " 1.0\n"; break;
            case Case::converted_as: out = banner(*p) + converted(*p, c.shown) + expected_closing(); break;
            case Case::quietly_converted: break;
            case Case::usage_error: err = std::string(p->name) + ": " + c.shown + " (try --help)\n"; break;
            case Case::no_name:
                out = banner(*p) + "I need the path to at least one " + p->in_ext + " file.\n" + expected_closing();
                break;
            }
            if (c.shows == Case::help) out = r.output;
            EXPECT_EQ(r.output, out) << what;
            EXPECT_EQ(r.errors, err) << what;
            auto after = snapshot(dir.path());
            if (c.shows == Case::converted_as || (c.shows == Case::quietly_converted && !c.shown.empty())) {
                EXPECT_TRUE(after.contains(out_name(*p, c.shown))) << what;
                after.erase(out_name(*p, c.shown));
            }
            EXPECT_EQ(after, before) << what;
        }
    }
}

} // namespace

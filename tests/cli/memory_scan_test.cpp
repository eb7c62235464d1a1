// Running out of memory anywhere in a run, from the options to the last byte
// of the last output: an address-space limit scanned in small steps, from
// below the point where a program can start at all up to what the whole run
// needs. At every step the run ends normally (0, or 4 when a name failed),
// standard error holds nothing but memory failure lines, each name either
// failed and left no output or converted with the very bytes of a run
// without a limit, and no temporary file is left.
#include "gif_builder.h"
#include "pcx_fixture.h"
#include "run.h"
#include "sanitizers.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <cstdint>
#include <cctype>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t kib = 1024;
// Far below what the loader needs to start a program, and far above what
// the largest run here needs.
constexpr std::uint64_t lowest_limit = 256 * kib;
constexpr std::uint64_t highest_limit = 64 * 1024 * kib;
constexpr std::uint64_t step = 8 * kib;
// Steps past the first at which every name converted.
constexpr int steps_past_need = 8;

struct Input {
    std::string file;      // on disk, as the program looks it up
    std::string argument;  // on the command line
    std::string output;    // the file it writes
    Bytes bytes;
};

struct Program {
    const char* name;
    std::string exe;
    std::vector<Input> inputs;
};

Bytes gif_of(const Picture& picture, bool interlaced)
{
    return simple_gif(picture.width, picture.height, picture.bits, picture.pixels, interlaced, picture.palette);
}

// A tiny picture, a larger one whose block is over a MiB, and one in between
// of another form: interlaced 16 colours for topcx, bit planes for togif, and
// for togif a 24-bit picture of few colours.
std::vector<Program> programs()
{
    const Picture tiny = random_picture(24, 16, 8, 1);
    const Picture large = random_picture(1400, 1000, 8, 2);
    const Picture middle = random_picture(320, 200, 4, 3);
    const Bytes colours = distinct_colours(200, 4);
    return {
        {"topcx", TOPCX_EXE,
         {{"TINY.GIF", "tiny", "TINY.PCX", gif_of(tiny, false)},
          {"LARGE.GIF", "large", "LARGE.PCX", gif_of(large, false)},
          {"LACE.GIF", "lace", "LACE.PCX", gif_of(middle, true)}}},
        {"togif", TOGIF_EXE,
         {{"TINY.PCX", "tiny", "TINY.GIF", pcx_file(tiny)},
          {"LARGE.PCX", "large", "LARGE.GIF", pcx_file(large)},
          {"PLANES.PCX", "planes", "PLANES.GIF", pcx_file(middle)},
          {"RGB.PCX", "rgb", "RGB.GIF", rgb_pcx_file(300, 200, rgb_picture(300, 200, colours, 5))}}},
    };
}

RunResult run_with_limit(const Program& p, const std::vector<const Input*>& names, const std::string& dir,
                         std::uint64_t limit)
{
    std::vector<std::string> args;
    for (const Input* in : names) args.push_back(in->argument);
    RunOptions o;
    o.separate_errors = true;
    o.timeout_seconds = 60;
    o.address_space = limit;
    return run_program(p.exe, args, dir, o);
}

// The lines of standard error that are not a memory failure of this
// program, naming one of the names or (before the first name) none.
// `failed` gets the inputs that a line names.
std::vector<std::string> foreign_lines(const Program& p, const std::vector<const Input*>& names,
                                       const std::string& errors, std::set<const Input*>& failed,
                                       bool& nameless)
{
    std::vector<std::string> foreign;
    std::size_t at = 0;
    while (at < errors.size()) {
        std::size_t end = errors.find('\n', at);
        if (end == std::string::npos) end = errors.size();
        const std::string line = errors.substr(at, end - at);
        at = end + 1;
        bool known = false;
        for (const char* text : {"Can't allocate memory", "Can't allocate line buffer"}) {
            const std::string tail = std::string("Fatal error - ") + text + ".";
            if (line == std::string(p.name) + ": " + tail) {
                known = nameless = true;
            }
            for (const Input* in : names) {
                // Before the input is found, it is named as typed (with the
                // extension in lower case).
                std::string typed = in->file;
                for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                for (const std::string& shown : {in->file, in->argument, in->output, typed}) {
                    if (line == std::string(p.name) + ": " + shown + ": " + tail) {
                        known = true;
                        failed.insert(in);
                    }
                }
            }
        }
        if (!known) foreign.push_back(line);
    }
    return foreign;
}

void scan(const Program& p, const std::vector<const Input*>& names)
{
    std::string what = p.name;
    for (const Input* in : names) what += " " + in->argument;
    TempDir dir;
    for (const Input* in : names) write_file(dir.file(in->file), in->bytes);

    // What the run writes with no limit.
    RunOptions plain;
    plain.separate_errors = true;
    std::vector<std::string> args;
    for (const Input* in : names) args.push_back(in->argument);
    const RunResult full = run_program(p.exe, args, dir.path(), plain);
    ASSERT_EQ(full.status, 0) << what << full.errors;
    std::vector<Bytes> expected;
    for (const Input* in : names) {
        expected.push_back(read_file(dir.file(in->output)));
        ASSERT_FALSE(expected.back().empty()) << what;
    }

    std::uint64_t floor = 0;
    std::uint64_t need = 0;
    int past_need = -1;
    for (std::uint64_t limit = lowest_limit; limit <= highest_limit && past_need < steps_past_need;
         limit += step) {
        for (const Input* in : names) std::remove(dir.file(in->output).c_str());
        const RunResult r = run_with_limit(p, names, dir.path(), limit);
        const std::string at = what + " at " + std::to_string(limit / kib) + " KiB";
        ASSERT_FALSE(r.timed_out) << at;
        // Below the floor the program cannot be started: the system cannot
        // map it (killed in exec, without a word) or the loader cannot map
        // the C library or the first thread's storage (its own message and
        // 127, which the programs never use).
        const bool silent_kill = (r.signal == SIGSEGV || r.signal == SIGKILL) && r.errors.empty();
        if (r.status == 127 || (floor == 0 && silent_kill)) continue;
        ASSERT_EQ(r.signal, 0) << at << "\n" << r.errors;
        if (floor == 0) floor = limit;
        std::set<const Input*> failed;
        bool nameless = false;
        EXPECT_EQ(foreign_lines(p, names, r.errors, failed, nameless), std::vector<std::string>{}) << at;
        EXPECT_EQ(r.status, failed.empty() && !nameless ? 0 : 4) << at << "\n" << r.errors;
        EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{}) << at;
        // The line without a name (no memory before the first name) ends
        // the run: it comes alone.
        EXPECT_TRUE(!nameless || failed.empty()) << at << "\n" << r.errors;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const Input* in = names[i];
            const bool present = file_exists(dir.file(in->output));
            if (nameless || failed.count(in) != 0) {
                EXPECT_FALSE(present) << at << ": " << in->output << " left by a failed name";
            } else {
                ASSERT_TRUE(present) << at << ": " << in->output << " missing\n" << r.errors;
                EXPECT_EQ(read_file(dir.file(in->output)), expected[i]) << at << ": " << in->output;
            }
        }
        if (::testing::Test::HasFailure()) return;
        if (need == 0 && failed.empty() && !nameless) need = limit;
        if (need != 0) ++past_need;
    }
    EXPECT_NE(need, 0u) << what << ": never converted within " << highest_limit / kib << " KiB";
    std::printf("%s: starts at %llu KiB, converts every name at %llu KiB\n", what.c_str(),
                static_cast<unsigned long long>(floor / kib), static_cast<unsigned long long>(need / kib));
}

TEST(MemoryScan, EveryLimitIsAFailureOfItsNameNeverAnAbort)
{
    if (sanitized()) GTEST_SKIP() << "the sanitizers reserve far more address space than any limit here";
    for (const Program& p : programs()) {
        const Input* tiny = &p.inputs[0];
        const Input* large = &p.inputs[1];
        std::vector<const Input*> batch;
        for (const Input& in : p.inputs) batch.push_back(&in);
        scan(p, {tiny});
        scan(p, {large});
        scan(p, batch);
    }
}

} // namespace

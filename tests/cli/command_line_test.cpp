// The command line as a Linux user meets it, one table a rule:
//   lookup:     the spelling typed first, then upper-cased, then any case
//   output dir: -d DIR, with every output rule still in force
//   pipes:      '-' and -c, and their usage errors
//   8-bit:      -8 writes the 8-bit form of every picture
//   bells:      none with -q, also on a terminal
#include "gif_builder.h"
#include "pcx_fixture.h"
#include "run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Seconds. The limit goes to the ordinary runs through split_streams() and straight to
// run_in_terminal(), so a program that waits for input it will not get cannot hold up the tests.
constexpr int time_limit = 20;

// Describes one converter, so that a table of cases can run for both programs with the extensions
// filled in. The case of the two extensions matters: the tests build file names from them on a
// case-sensitive file system, and Lookup does letter arithmetic that is right for lower case
// alone.
struct Program {
    const char* name;
    std::string exe;
    const char* from;  // extension read, lower case
    const char* to;    // extension written, upper case
    // A picture of the program's input kind, of the given width.
    Bytes (*input)(std::uint16_t width);
};

// The picture is 3 rows high with 4 bits a pixel, so the pixel count handed over must be width *
// 3. The width is the one thing that varies, which lets width_read() tell the files apart.
Bytes gif_input(std::uint16_t width)
{
    return simple_gif(width, 3, 4, pattern_pixels(std::size_t{width} * 3, 4, width));
}

Bytes pcx_input(std::uint16_t width)
{
    return pcx_file(random_picture(width, 3, 8, width));
}

const Program topcx{"topcx", TOPCX_EXE, "gif", "PCX", gif_input};
const Program togif{"togif", TOGIF_EXE, "pcx", "GIF", pcx_input};
// Pointers to the two objects above, not copies: the tests compare p with &topcx to choose the
// expected exit status.
const Program* const both[] = {&topcx, &togif};

// Keeps standard error out of RunResult::output, so that the tests can compare error lines exactly
// and check separately that standard output stays empty.
RunOptions split_streams()
{
    RunOptions o;
    o.separate_errors = true;
    o.timeout_seconds = time_limit;
    return o;
}

// The width on the size line: which of several files was read.
int width_read(const std::string& console)
{
    // The 12 is the length of "Image size: ", so the two must change together. stoi stops at the
    // first character that is no digit. Without a size line the result is -1, which matches no
    // width in a table.
    const std::size_t at = console.find("Image size: ");
    return at == std::string::npos ? -1 : std::stoi(console.substr(at + 12));
}

// A shell command line in dir (for redirections).
RunResult shell(const std::string& dir, const std::string& command, const Program& p)
{
    const std::string sh = find_tool("sh");
    // The argument after the command text becomes the shell's $0. The commands can therefore write
    // "$0" for the program, and its path needs no quoting of its own. The status that comes back
    // is the shell's, which for a pipeline is that of its last command.
    return run_program(sh, {"-c", command, p.exe}, dir, split_streams());
}

// The programs' output for one input, made the ordinary way in a
// directory of its own.
Bytes converted_normally(const Program& p, const Bytes& input)
{
    TempDir dir;
    // The file is X with a lower-case extension while the argument is x, so this run also relies
    // on the any-case lookup. The output X with the upper-case extension does not collide with it,
    // as the two extensions differ.
    write_file(dir.file(std::string("X.") + p.from), input);
    const RunResult r = run_program(p.exe, {"-q", "x"}, dir.path(), split_streams());
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and so do not
    // compile in a function that returns one.
    EXPECT_EQ(r.status, 0) << p.name << ": " << r.errors;
    return read_file(dir.file(std::string("X.") + p.to));
}

// ---- lookup ------------------------------------------------------------------

TEST(Lookup, TheSpellingTypedFirstThenUpperCasedThenAnyCase)
{
    struct File {
        std::string name;  // without the extension; a '/' makes the folder
        // U, l or m, decoded by the ext lambda below: for topcx they give GIF, gif and Gif.
        const char* ext;   // as on disk, in its case
        std::uint16_t width;
    };
    struct Case {
        const char* what;
        std::vector<File> files;
        std::string argument;
        int width;          // of the file read; 0: none is found
        std::string error;  // the name in the error line, when none is found
    };
    // EXT stands for the program's input extension. Two rows traced for topcx: "photo" beside
    // Photo.Gif and PHOTO.GIF finds no photo.gif, then takes PHOTO.GIF, width 12. Beside pHOTO.gif
    // and Photo.Gif neither photo.gif nor PHOTO.GIF exists, and 'P' sorts before 'p' in byte
    // order, so Photo.Gif is read, width 11.
    const Case cases[] = {
        {"typed spelling beside the upper-cased one", {{"SPRITE", "U", 11}, {"sprite", "l", 12}}, "sprite.EXT", 12, ""},
        {"typed base, the extension supplied in lower case", {{"Photo", "U", 11}, {"photo", "l", 12}}, "photo", 12, ""},
        {"another spelling typed", {{"Photo", "U", 11}, {"photo", "l", 12}}, "Photo.EXT", 11, ""},
        {"an unknown extension is replaced in lower case", {{"photo", "l", 13}}, "photo.xyz", 13, ""},
        {"upper-cased when the typed spelling is not there", {{"Photo", "m", 11}, {"PHOTO", "U", 12}}, "photo", 12, ""},
        {"else the first in byte order in any case", {{"pHOTO", "l", 12}, {"Photo", "m", 11}}, "photo", 11, ""},
        {"a folder as typed", {{"pics/x", "l", 11}, {"PICS/x", "l", 12}}, "pics/x", 11, ""},
        {"a folder upper-cased", {{"pics/x", "l", 11}, {"PICS/x", "l", 12}}, "Pics/x", 12, ""},
        {"a folder in any case", {{"pics/x", "l", 11}}, "Pics/X", 11, ""},
        {"nothing in any spelling: named as typed", {{"other", "l", 11}}, "My Pics/Missing", 0,
         "My Pics/Missing.EXT"},
    };
    for (const Program* p : both) {
        for (const Case& c : cases) {
            const std::string what = std::string(p->name) + ": " + c.what;
            // Subtracting 'a' and adding 'A' is right for lower-case letters alone, which
            // Program::from promises. The letter l meets neither test and leaves the extension as
            // it is.
            auto ext = [&](const char* how) {
                std::string e = p->from;  // "gif"
                if (*how == 'U') for (char& ch : e) ch = static_cast<char>(ch - 'a' + 'A');
                if (*how == 'm') e[0] = static_cast<char>(e[0] - 'a' + 'A');
                return e;
            };
            // Replaces the first EXT if there is one: "sprite.EXT" becomes "sprite.gif" for topcx.
            // Arguments such as "photo" or "photo.xyz" pass through unchanged, since the missing
            // or unknown extension is what those rows test.
            auto spelled = [&](std::string s) {
                const std::size_t at = s.find("EXT");
                if (at != std::string::npos) s.replace(at, 3, std::string(p->from));
                return s;
            };
            // A new directory for each case, as a file left from an earlier row could be found by
            // the any-case search.
            TempDir dir;
            for (const File& f : c.files) {
                const std::size_t slash = f.name.find('/');
                // Makes one level of folder, up to the first slash. The result is not looked at,
                // so files of one row may share a folder: the second mkdir just finds it there.
                if (slash != std::string::npos) mkdir(dir.file(f.name.substr(0, slash)).c_str(), 0755);
                write_file(dir.file(f.name + "." + ext(f.ext)), p->input(f.width));
            }
            // Run without -q, because width_read() needs the size line on the console.
            const RunResult r = run_program(p->exe, {spelled(c.argument)}, dir.path(), split_streams());
            if (c.width == 0) {
                EXPECT_EQ(r.status, 4) << what;
                // The whole text is compared, so a second message or a bell on this stream, which
                // is no terminal, would fail the test too. The name is expected as typed, with the
                // lower-case extension added.
                EXPECT_EQ(r.errors, std::string(p->name) + ": " + spelled(c.error) + ": Fatal error - File not found.\n")
                    << what;
            } else {
                EXPECT_EQ(r.status, 0) << what << ": " << r.errors;
                EXPECT_EQ(width_read(r.output), c.width) << what;
            }
        }
    }
}

// An output's folder is found as an input's; its name is made exactly.
TEST(Lookup, AnOutputGoesIntoTheFolderFoundForIt)
{
    for (const Program* p : both) {
        TempDir dir;
        ASSERT_EQ(mkdir(dir.file("pics").c_str(), 0755), 0);
        write_file(dir.file(std::string("pics/x.") + p->from), p->input(9));
        const RunResult r = run_program(p->exe, {"-q", "Pics/x"}, dir.path(), split_streams());
        EXPECT_EQ(r.status, 0) << p->name << ": " << r.errors;
        // The full listing shows that the output took the upper-cased name inside the existing
        // pics, and that nothing else was left there. 'X' comes before 'x' in byte order, hence
        // the order of the two names.
        EXPECT_EQ(list_dir(dir.file("pics")),
                  (std::vector<std::string>{std::string("X.") + p->to, std::string("x.") + p->from}))
            << p->name;
    }
}

// ---- -d ------------------------------------------------------------------------

TEST(OutputDir, OutputsGoIntoTheFolderAndEveryOutputRuleHolds)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        // Prepares the folder: inputs x and y (and bad, a damaged one) are
        // there already, and the folder out.
        void (*setup)(const TempDir& dir, const Program& p);
        // The programs differ here: when an output cannot be written topcx ends with 4 and togif
        // with 1. A damaged input gives 4 in both, a usage error 2 in both.
        int topcx_status, togif_status;
        std::string errors;               // TO: the output extension; FROM: the input's
        std::vector<std::string> in_out;  // what out holds afterwards
        std::string shown;                // a "Writing" line to find, when not empty
    };
    // Setup is a plain function pointer, so the lambdas given for it must capture nothing; the
    // directory and the program reach them as arguments.
    auto none = [](const TempDir&, const Program&) {};
    // The console shows the folder as OUT although it is out on disk; the listing of out checks
    // the real place. In the row with two -d options the folder nowhere does not exist, so success
    // there shows that the earlier option has no effect.
    const Case cases[] = {
        {"into the folder", {"-d", "out", "x"}, none, 0, 0, "", {"X.TO"}, "Writing OUT/X.TO\n"},
        {"the folder found in any case, the base name only", {"--output-dir=OUT", "pics/x"}, none, 0, 0, "",
         {"X.TO"}, "Writing OUT/X.TO\n"},
        {"the folder with its slash, the last -d counts", {"-d", "nowhere", "--output-dir", "out/", "x"}, none, 0,
         0, "", {"X.TO"}, "Writing OUT/X.TO\n"},
        {"a read-only output is kept, the next name converted", {"-d", "out", "x", "y"},
         [](const TempDir& dir, const Program& p) {
             write_file(dir.file(std::string("out/X.") + p.to), {'o', 'l', 'd'});
             chmod(dir.file(std::string("out/X.") + p.to).c_str(), 0444);
         },
         4, 1, "out/X.TO (read-only)", {"X.TO", "Y.TO"}, ""},
        {"an output that is the input is refused", {"-d", "out", "x"},
         [](const TempDir& dir, const Program& p) {
             // A relative link target is resolved from the link's own folder, so ../x leads from
             // out back to the input. Writing through the output name would overwrite the picture
             // being read.
             symlink((std::string("../x.") + p.from).c_str(), dir.file(std::string("out/X.") + p.to).c_str());
         },
         4, 1, "out/X.TO (is the input)", {"X.TO"}, ""},
        {"a failing name leaves the old output", {"-d", "out", "bad", "x"},
         [](const TempDir& dir, const Program& p) {
             write_file(dir.file(std::string("out/BAD.") + p.to), {'o', 'l', 'd'});
         },
         4, 4, "bad.FROM", {"BAD.TO", "X.TO"}, ""},
        {"a folder that is not there", {"-d", "missing", "x"}, none, 2, 2,
         "output directory 'missing': No such file or directory (try --help)", {}, ""},
        {"a file as the folder", {"-d", "x.FROM", "x"}, none, 2, 2,
         "output directory 'x.FROM': Not a directory (try --help)", {}, ""},
        {"with standard output", {"-d", "out", "-c", "x"}, none, 2, 2,
         "option '-d' does not go with standard output (try --help)", {}, ""},
    };
    for (const Program* p : both) {
        // Fills in TO and FROM wherever they occur. The inner loop searches from the start again
        // after each replacement, so it ends only because no value contains its own key: a value
        // holding TO or FROM would loop for ever.
        auto named = [&](std::string s) {
            for (const auto& [key, value] : {std::pair{"TO", p->to}, std::pair{"FROM", p->from}}) {
                for (std::size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, std::strlen(key), value);
            }
            return s;
        };
        for (const Case& c : cases) {
            const std::string what = std::string(p->name) + ": " + c.what;
            TempDir dir;
            for (const char* folder : {"out", "pics"}) ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0755), 0);
            for (const char* base : {"x", "y", "pics/x"})
                write_file(dir.file(std::string(base) + "." + p->from), p->input(5));
            // Three bytes that are no picture, for the row in which a conversion has to fail after
            // its input was found.
            write_file(dir.file(std::string("bad.") + p->from), {'b', 'a', 'd'});
            // Runs after the folders and inputs are made, because the setups put files and links
            // into out.
            c.setup(dir, *p);
            std::vector<std::string> args;
            for (const std::string& a : c.args) args.push_back(named(a));
            const RunResult r = run_program(p->exe, args, dir.path(), split_streams());
            const int status = p == &topcx ? c.topcx_status : c.togif_status;
            EXPECT_EQ(r.status, status) << what << ": " << r.errors;
            // One error line that names the file (or the usage error).
            if (c.errors.empty()) {
                EXPECT_EQ(r.errors, "") << what;
            } else {
                // Checks the start of the error text up to the first space of c.errors: "out/X.TO
                // (read-only)" gives "topcx: out/X.PCX" for topcx. Without a space find() returns
                // npos and substr() takes the whole string, as for "bad.FROM". rfind with position
                // 0 matches at the very start or not at all.
                EXPECT_EQ(r.errors.rfind(std::string(p->name) + ": " + named(c.errors.substr(0, c.errors.find(' '))),
                                         0),
                          0u)
                    << what << ": " << r.errors;
                // The part in brackets is looked for anywhere in the text, since the wording
                // between name and reason is not part of the table.
                const std::size_t reason = c.errors.find(" (");
                if (reason != std::string::npos) {
                    EXPECT_NE(r.errors.find(named(c.errors.substr(reason))), std::string::npos)
                        << what << ": " << r.errors;
                }
            }
            if (status == 2) {
                EXPECT_EQ(r.output, "") << what;
            }
            if (!c.shown.empty()) {
                EXPECT_NE(r.output.find(named(c.shown)), std::string::npos) << what;
            }
            std::vector<std::string> expected;
            for (const std::string& f : c.in_out) expected.push_back(named(f));
            // Compared in every row, also after usage errors, where the list is empty and out must
            // have stayed empty.
            EXPECT_EQ(list_dir(dir.file("out")), expected) << what;
            // Nothing is written beside the inputs.
            for (const char* base : {"X.", "Y.", "pics/X."})
                EXPECT_FALSE(file_exists(dir.file(std::string(base) + p->to))) << what;
            // A hidden file in out would be something a run left behind, which matters most for
            // the rows that fail.
            EXPECT_EQ(hidden_files(dir.file("out")), std::vector<std::string>{}) << what;
            // The row is recognised by the start of its title, so the title and this string must
            // change together. The listing above proves just that BAD is still there; this proves
            // that its old contents are.
            if (std::string(c.what).starts_with("a failing name")) {
                EXPECT_EQ(read_file(dir.file(std::string("out/BAD.") + p->to)), (Bytes{'o', 'l', 'd'})) << what;
            }
        }
    }
}

// ---- pipes -----------------------------------------------------------------------

TEST(Pipes, StandardInputAndOutputCarryTheSameBytes)
{
    // The redirections and pipes of the table are made by the shell, and shell() itself does not
    // check that one was found.
    if (find_tool("sh").empty()) GTEST_SKIP() << "sh not found";
    struct Case {
        const char* what;
        std::string command;  // $0 is the program; x and bad are there
        bool picture;         // the output is x's picture; else nothing
        int topcx_status, togif_status;
        std::string errors;   // FROM: the input extension
    };
    // The shell creates out before the program starts, so it exists, empty, even when the program
    // fails. Writing to /dev/full fails with "No space left on device"; in that row echo runs last
    // and saves the program's status in out, as the shell's own status would be that of echo.
    const Case cases[] = {
        {"-c with a name", "\"$0\" -c x > out", true, 0, 0, ""},
        {"--stdout, the extension given", "\"$0\" --stdout x.FROM > out", true, 0, 0, ""},
        {"- reads standard input", "\"$0\" - < x.FROM > out", true, 0, 0, ""},
        {"- through a pipe", "cat x.FROM | \"$0\" - > out", true, 0, 0, ""},
        {"- after --", "cat x.FROM | \"$0\" -- - > out", true, 0, 0, ""},
        {"-c and -q together", "\"$0\" -q -c x > out", true, 0, 0, ""},
        {"a damaged input named", "\"$0\" -c bad > out", false, 4, 4, "NAME: bad.FROM: Fatal error"},
        {"a damaged standard input", "cat bad.FROM | \"$0\" - > out", false, 4, 4, "NAME: -: Fatal error"},
        {"a missing input", "\"$0\" -c nothing > out", false, 4, 4,
         "NAME: nothing.FROM: Fatal error - File not found.\n"},
        {"standard output full", "\"$0\" -c x > /dev/full; echo $? > out", false, 4, 1,
         "(No space left on device)\n"},
        {"-c without a name", "\"$0\" -c > out", false, 2, 2,
         "NAME: option '-c' needs exactly one name (try --help)\n"},
        {"-c with two names", "\"$0\" -c x x > out", false, 2, 2,
         "NAME: option '-c' needs exactly one name (try --help)\n"},
        {"- with another name", "\"$0\" - x < x.FROM > out", false, 2, 2,
         "NAME: '-' (standard input) goes with no other name (try --help)\n"},
    };
    for (const Program* p : both) {
        auto named = [&](std::string s) {
            for (const auto& [key, value] : {std::pair{"FROM", p->from}, std::pair{"NAME", p->name}}) {
                for (std::size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, std::strlen(key), value);
            }
            return s;
        };
        const Bytes input = p->input(21);
        // Worked out once for each program from the same input bytes the cases use, so that a
        // piped picture is compared byte for byte with one written to a file.
        const Bytes expected = converted_normally(*p, input);
        for (const Case& c : cases) {
            const std::string what = std::string(p->name) + ": " + c.what;
            TempDir dir;
            write_file(dir.file(std::string("x.") + p->from), input);
            write_file(dir.file(std::string("bad.") + p->from), {'b', 'a', 'd'});
            const RunResult r = shell(dir.path(), named(c.command), *p);
            const int status = p == &topcx ? c.topcx_status : c.togif_status;
            // Here r.status belongs to echo, so the status is read from out instead: for topcx the
            // file must hold "4" and a newline. The '-' in the expected error stands for standard
            // output.
            if (c.command.find("/dev/full") != std::string::npos) {
                const std::string error = p == &topcx ? "topcx: -: Fatal error - Can't write file. "
                                                      : "togif: -: Error 3 writing GIF file ";
                EXPECT_EQ(r.errors, error + c.errors) << what;
                const std::string shown = std::to_string(status) + "\n";
                EXPECT_EQ(read_file(dir.file("out")), Bytes(shown.begin(), shown.end())) << what;
            } else {
                EXPECT_EQ(r.status, status) << what << ": " << r.errors;
                if (c.errors.empty()) {
                    EXPECT_EQ(r.errors, "") << what;
                } else {
                    // Compares the beginning only, because the rows for damaged input stop at
                    // "Fatal error" and leave the reason after it open.
                    EXPECT_EQ(r.errors.rfind(named(c.errors), 0), 0u) << what << ": " << r.errors;
                }
                EXPECT_EQ(read_file(dir.file("out")), c.picture ? expected : Bytes{}) << what;
            }
            // No file is made beside the input; the quiet run prints nothing
            // else on standard output.
            EXPECT_EQ(list_dir(dir.path()),
                      (std::vector<std::string>{std::string("bad.") + p->from, "out", std::string("x.") + p->from}))
                << what;
            EXPECT_EQ(r.output, "") << what;
        }
    }
}

// A picture is never written to a terminal.
TEST(Pipes, NoPictureOnATerminal)
{
    for (const Program* p : both) {
        TempDir dir;
        write_file(dir.file(std::string("x.") + p->from), p->input(5));
        // The first element spells out its type so that the type of the list can be deduced; the
        // bare {"-"} is then converted to it.
        for (const std::vector<std::string>& args : {std::vector<std::string>{"-c", "x"}, {"-"}}) {
            const RunResult r = run_in_terminal(p->exe, args, dir.path(), time_limit);
            EXPECT_EQ(r.status, 2) << p->name << " " << args[0];
            // On a terminal the error line arrives in output, and the exact comparison shows that
            // no byte of a picture came with it. No input is supplied for "-" either: the refusal
            // has to come without waiting for one.
            EXPECT_EQ(r.output, std::string(p->name) +
                                    ": a picture is not written to a terminal: redirect standard output (try --help)\n")
                << p->name;
        }
    }
}

// ---- -8 ------------------------------------------------------------------------

TEST(EightBit, EveryDepthInTheEightBitFormWithItsColours)
{
    for (const std::uint32_t bits : {1u, 2u, 3u, 4u, 8u}) {
        const std::string what = "-8, " + std::to_string(bits) + " bits";
        // An odd width, so that the line length checked below shows whether lines are padded: 13
        // is expected, not 14.
        const std::uint16_t width = 13;
        const Bytes palette = test_palette(bits, 7);
        TempDir dir;
        write_file(dir.file("x.gif"), simple_gif(width, 2, bits, pattern_pixels(width * 2u, bits, 3), false, palette));
        RunResult r = run_program(TOPCX_EXE, {"-q", "-8", "x"}, dir.path(), split_streams());
        ASSERT_EQ(r.status, 0) << what << ": " << r.errors;
        const Bytes pcx = read_file(dir.file("X.PCX"));
        // 128 bytes of header and 769 of palette: one marker byte and 256 colours of 3 bytes. The
        // check must stop the test, because the unsigned subtraction for tail would wrap round on
        // a shorter file.
        ASSERT_GT(pcx.size(), 128u + 769u) << what;
        EXPECT_EQ(pcx[1], 5) << what;    // version
        EXPECT_EQ(pcx[3], 8) << what;    // bits a pixel
        EXPECT_EQ(pcx[65], 1) << what;   // planes
        // The line length is stored low byte first, and << binds tighter than |, so bytes 13 and 0
        // give 13.
        EXPECT_EQ(pcx[66] | pcx[67] << 8, width) << what;
        // The palette block is found from the end, as the packed picture before it varies in
        // length. In a file of 1000 bytes the marker is at 231 and the colours run from 232 to
        // 999.
        const std::size_t tail = pcx.size() - 769;
        EXPECT_EQ(pcx[tail], 12) << what;
        Bytes colours(pcx.begin() + static_cast<std::ptrdiff_t>(tail) + 1, pcx.end());
        Bytes expected = palette;
        expected.resize(768, 0);  // the unused entries black
        EXPECT_EQ(colours, expected) << what;
        // The 8-bit form is what topcx writes for 8 bits anyway.
        if (bits == 8) {
            // Overwrites X.PCX of the first run, whose bytes are already held in pcx.
            r = run_program(TOPCX_EXE, {"-q", "x"}, dir.path(), split_streams());
            EXPECT_EQ(read_file(dir.file("X.PCX")), pcx) << what;
        }
    }
}

// ---- bells ---------------------------------------------------------------------

TEST(Bells, OnATerminalOnlyWithoutQuiet)
{
    for (const Program* p : both) {
        TempDir dir;
        const std::string line = std::string(p->name) + ": missing." + p->from + ": Fatal error - File not found.\n";
        const RunResult quiet = run_in_terminal(p->exe, {"-q", "missing"}, dir.path(), time_limit);
        EXPECT_EQ(quiet.status, 4) << p->name;
        // Exact comparison: a single bell before or after the line would fail it.
        EXPECT_EQ(quiet.output, line) << p->name;
        const RunResult loud = run_in_terminal(p->exe, {"missing"}, dir.path(), time_limit);
        // Three bells must stand directly before the error line. The line is searched for, not
        // compared whole, because a run without -q may print other text around it.
        EXPECT_NE(loud.output.find("\a\a\a" + line), std::string::npos) << p->name;
    }
}

} // namespace

// Both programs as a Windows user meets them: cmd.exe leaves wildcards to
// the program, names arrive as UTF-16, '\' separates folders and paths may
// pass MAX_PATH, read-only is an attribute, and the system matches names in
// any case itself. Files and pipes get the same bytes as on Linux.
#include "gif_builder.h"
#include "pcx_fixture.h"
#include "run.h"

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Program {
    const char* name;
    std::string exe;
    const char* from;  // the extension read, lower case
    const char* to;    // the extension written
};
const Program topcx{"topcx", TOPCX_EXE, "gif", "PCX"};
const Program togif{"togif", TOGIF_EXE, "pcx", "GIF"};

Bytes gif_input(std::uint32_t seed = 1)
{
    return simple_gif(9, 5, 4, pattern_pixels(45, 4, seed));
}

Bytes pcx_input(std::uint32_t seed = 1)
{
    return pcx_file(random_picture(9, 5, 4, seed));
}

Bytes input_of(const Program& p, std::uint32_t seed = 1)
{
    return p.exe == topcx.exe ? gif_input(seed) : pcx_input(seed);
}

RunResult run(const Program& p, const TempDir& dir, const std::vector<std::string>& args)
{
    RunOptions options;
    options.separate_errors = true;
    options.timeout_seconds = 60;
    return run_program(p.exe, args, dir.path(), options);
}

// A path of any length in the \\?\ form (absolute, backslashes only).
std::wstring long_form(const std::string& path)
{
    std::wstring wide = widen(path);
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    return L"\\\\?\\" + wide;
}

// What the program wrote for the input when it had a plain name: what every
// other spelling of the name must give too.
Bytes plain_output(const Program& p, std::uint32_t seed = 1)
{
    TempDir dir;
    write_file(dir.file(std::string("plain.") + p.from), input_of(p, seed));
    const RunResult r = run(p, dir, {"-q", "plain"});
    EXPECT_EQ(r.status, 0) << r.errors;
    return read_file(dir.file(std::string("PLAIN.") + p.to));
}

// Names that only UTF-16 carries whole: accents, another script, and a
// character outside the Basic Multilingual Plane (a surrogate pair).
TEST(WindowsNames, Utf16NamesConvert)
{
    struct Case {
        std::string typed;    // UTF-8 here; the program gets it as UTF-16
        std::string written;  // the output's base name: ASCII letters upper-cased
    };
    const Case cases[] = {
        {"café", "CAFé"},
        {"ünïcödé", "üNïCöDé"},
        {"写真", "写真"},
        {"smile\xF0\x9F\x98\x80", "SMILE\xF0\x9F\x98\x80"},
    };
    for (const Program* p : {&topcx, &togif}) {
        const Bytes expected = plain_output(*p);
        for (const Case& c : cases) {
            TempDir dir;
            write_file(dir.file(c.typed + "." + p->from), input_of(*p));
            const RunResult r = run(*p, dir, {c.typed});
            EXPECT_EQ(r.status, 0) << p->name << " " << c.typed << "\n" << r.errors;
            EXPECT_NE(r.output.find("Writing " + c.written + "." + p->to + "\n"), std::string::npos)
                << p->name << " " << c.typed << "\n" << r.output;
            EXPECT_TRUE(is_utf8(r.output)) << c.typed;
            EXPECT_EQ(read_file(dir.file(c.written + "." + p->to)), expected) << p->name << " " << c.typed;
        }
    }
}

// cmd.exe passes "*.gif" as it is: the program expands it, in byte order,
// files only; a pattern that matches nothing is a name like any other.
TEST(WindowsNames, WildcardsAreExpandedByTheProgram)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> read;     // the "Reading" names, in order
        std::vector<std::string> written;  // outputs made, relative to the folder
        std::string errors;
    };
    for (const Program* p : {&topcx, &togif}) {
        const std::string from = p->from;
        const std::string to = p->to;
        std::string upper_from = from;
        for (char& ch : upper_from) ch = static_cast<char>(ch - 'a' + 'A');
        const Case cases[] = {
            {{"*." + from}, 0, {"A." + upper_from, "B." + upper_from}, {"A." + to, "B." + to}, ""},
            {{"?." + from}, 0, {"A." + upper_from, "B." + upper_from}, {"A." + to, "B." + to}, ""},
            {{"sub\\*." + from}, 0, {"SUB\\C." + upper_from}, {"sub/C." + to}, ""},
            {{"--", "b*"}, 0, {"B." + upper_from}, {"B." + to}, ""},
            {{"-q", "*.none"}, 4, {}, {}, std::string(p->name) + ": *." + from + ": " +
                                             (p->exe == topcx.exe ? "Fatal error - File not found.\n"
                                                                  : "Fatal error - File not found.\n")},
        };
        for (const Case& c : cases) {
            TempDir dir;
            ASSERT_TRUE(CreateDirectoryW(long_form(dir.file("sub")).c_str(), nullptr));
            write_file(dir.file("b." + from), input_of(*p, 2));
            write_file(dir.file("a." + from), input_of(*p, 1));
            write_file(dir.file("sub/c." + from), input_of(*p, 3));
            write_file(dir.file("notes.txt"), {'x'});
            write_file(dir.file("a." + from + "x"), {'x'});  // not a match, whatever its short name
            std::string label = p->name;
            for (const std::string& a : c.args) {
                label += ' ';
                label += a;
            }
            const RunResult r = run(*p, dir, c.args);
            EXPECT_EQ(r.status, c.status) << label << "\n" << r.errors;
            EXPECT_EQ(r.errors, c.errors) << label;
            std::vector<std::string> read;
            for (std::size_t at = r.output.find("Reading "); at != std::string::npos;
                 at = r.output.find("Reading ", at + 1))
                read.push_back(r.output.substr(at + 8, r.output.find('\r', at) - at - 8));
            EXPECT_EQ(read, c.read) << label;
            for (const std::string& out : c.written) EXPECT_TRUE(file_exists(dir.file(out))) << label << " " << out;
            std::size_t outputs = 0;
            for (const std::string& name : list_dir(dir.path()))
                if (name.size() > 4 && name.substr(name.size() - 4) == "." + to) ++outputs;
            for (const std::string& name : list_dir(dir.file("sub")))
                if (name.size() > 4 && name.substr(name.size() - 4) == "." + to) ++outputs;
            EXPECT_EQ(outputs, c.written.size()) << label;
        }
    }
}

// Paths as Windows writes them: '\' between folders (a full stop in a
// folder's name is no extension), -d with a '\', a drive-relative name, and
// paths longer than MAX_PATH.
TEST(WindowsPaths, BackslashesDrivesAndLongPaths)
{
    std::string deep;
    while (deep.size() < 300) deep += "folder-with-a-long-name-" + std::to_string(deep.size()) + "\\";
    struct Case {
        std::vector<std::string> args;
        std::string input;    // relative to the folder, '/' between folders
        std::string written;  // the same
    };
    for (const Program* p : {&topcx, &togif}) {
        const std::string from = p->from;
        const std::string to = p->to;
        std::string long_dir = deep;
        std::replace(long_dir.begin(), long_dir.end(), '\\', '/');
        const Case cases[] = {
            {{"pics\\photo"}, "pics/photo." + from, "pics/PHOTO." + to},
            {{"my.pics\\photo"}, "my.pics/photo." + from, "my.pics/PHOTO." + to},
            {{"pics\\photo", "-d", "out\\"}, "pics/photo." + from, "out/PHOTO." + to},
            {{"--output-dir=my.pics", "pics/photo"}, "pics/photo." + from, "my.pics/PHOTO." + to},
            {{deep + "photo"}, long_dir + "photo." + from, long_dir + "PHOTO." + to},
        };
        const Bytes expected = plain_output(*p);
        for (const Case& c : cases) {
            TempDir dir;
            for (const std::string& folder : {std::string("pics/"), std::string("my.pics/"), std::string("out/"),
                                              long_dir}) {
                for (std::size_t at = 0; (at = folder.find('/', at)) != std::string::npos; ++at)
                    CreateDirectoryW(long_form(dir.file(folder.substr(0, at))).c_str(), nullptr);
            }
            const Bytes input = input_of(*p);
            const HANDLE in = CreateFileW(long_form(dir.file(c.input)).c_str(), GENERIC_WRITE, 0, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(in, INVALID_HANDLE_VALUE) << c.input;
            DWORD put = 0;
            WriteFile(in, input.data(), static_cast<DWORD>(input.size()), &put, nullptr);
            CloseHandle(in);
            std::string label = p->name;
            for (const std::string& a : c.args) {
                label += ' ';
                label.append(a, 0, 40);
            }
            const RunResult r = run(*p, dir, c.args);
            EXPECT_EQ(r.status, 0) << label << "\n" << r.errors;
            const HANDLE out = CreateFileW(long_form(dir.file(c.written)).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(out, INVALID_HANDLE_VALUE) << label;
            Bytes got(expected.size() + 16);
            DWORD read = 0;
            ReadFile(out, got.data(), static_cast<DWORD>(got.size()), &read, nullptr);
            CloseHandle(out);
            got.resize(read);
            EXPECT_EQ(got, expected) << label;
        }
    }
}

// Read-only is the file attribute; the input is known by its volume and
// file index; a missing file ends the name with status 4; an existing
// output whose name differs in case is the output
// (the system matches names in any case) and is replaced, keeping its name.
TEST(WindowsFiles, ReadOnlyTheInputAMissingFileAndAnotherCase)
{
    const Bytes old = {'t', 'h', 'e', ' ', 'o', 'l', 'd', ' ', 'o', 'n', 'e'};
    for (const Program* p : {&topcx, &togif}) {
        const std::string from = p->from;
        const std::string to = p->to;
        const bool is_topcx = p->exe == topcx.exe;
        {
            TempDir dir;
            write_file(dir.file("pic." + from), input_of(*p));
            write_file(dir.file("PIC." + to), old);
            ASSERT_TRUE(SetFileAttributesW(long_form(dir.file("PIC." + to)).c_str(), FILE_ATTRIBUTE_READONLY));
            const RunResult r = run(*p, dir, {"-q", "pic"});
            EXPECT_EQ(r.status, is_topcx ? 4 : 1) << p->name;
            EXPECT_EQ(r.errors, is_topcx ? "topcx: PIC.PCX: Fatal error - Can't create destination file.. (read-only)\n"
                                         : "togif: PIC.GIF: Error 1 writing GIF file (read-only)\n");
            EXPECT_EQ(read_file(dir.file("PIC." + to)), old) << p->name;
            EXPECT_TRUE(hidden_files(dir.path()).empty()) << p->name;
        }
        {
            // The output's name is a second name of the input (a hard
            // link): the same volume and file index, refused.
            TempDir dir;
            const Bytes input = input_of(*p);
            write_file(dir.file("pic." + from), input);
            ASSERT_TRUE(CreateHardLinkW(long_form(dir.file("PIC." + to)).c_str(),
                                        long_form(dir.file("pic." + from)).c_str(), nullptr));
            const RunResult r = run(*p, dir, {"-q", "pic"});
            EXPECT_EQ(r.status, is_topcx ? 4 : 1) << p->name;
            EXPECT_EQ(r.errors, is_topcx ? "topcx: PIC.PCX: Fatal error - Can't create destination file.. (is the input)\n"
                                         : "togif: PIC.GIF: Error 1 writing GIF file (is the input)\n");
            EXPECT_EQ(read_file(dir.file("pic." + from)), input) << p->name;
            EXPECT_TRUE(hidden_files(dir.path()).empty()) << p->name;
        }
        {
            TempDir dir;
            const RunResult r = run(*p, dir, {"-q", "missing", "Other.Xyz"});
            EXPECT_EQ(r.status, 4) << p->name;
            EXPECT_EQ(r.errors, std::string(p->name) + ": missing." + from + ": Fatal error - File not found.\n" +
                                    p->name + ": Other." + from + ": Fatal error - File not found.\n");
            EXPECT_TRUE(list_dir(dir.path()).empty()) << p->name;
        }
        {
            TempDir dir;
            write_file(dir.file("Pic." + from), input_of(*p));
            write_file(dir.file("pic." + std::string(p->exe == topcx.exe ? "pcx" : "gif")), old);
            const RunResult r = run(*p, dir, {"-q", "PIC"});
            EXPECT_EQ(r.status, 0) << p->name << "\n" << r.errors;
            const std::string kept = "pic." + std::string(p->exe == topcx.exe ? "pcx" : "gif");
            EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"Pic." + from, kept})) << p->name;
            EXPECT_EQ(read_file(dir.file(kept)), plain_output(*p)) << p->name;
        }
    }
}

// Standard output and standard error in binary mode: the banner and the
// lines end in "\n" alone, the rule is UTF-8, no bells off a console, and a
// picture on standard output has the bytes of the file (0x0A, 0x1A and all).
TEST(WindowsConsole, PipesGetTheBytesOfLinux)
{
    for (const Program* p : {&topcx, &togif}) {
        TempDir dir;
        write_file(dir.file("pic." + std::string(p->from)), input_of(*p));
        const RunResult r = run(*p, dir, {"pic"});
        EXPECT_EQ(r.status, 0) << p->name;
        const std::string title = p->exe == topcx.exe ? "GIF to PCX translator version 1.0"
                                                      : "PCX to GIF translator version 1.0";
        const std::string upper_to = p->to;
        std::string upper_from = p->from;
        for (char& ch : upper_from) ch = static_cast<char>(ch - 'a' + 'A');
        EXPECT_EQ(r.output, expected_banner(title) + "Reading PIC." + upper_from + "\rWriting PIC." + upper_to +
                                "\nImage size: 9 x 5, 16 colours\nWait...\n" + expected_closing())
            << p->name;
        const RunResult missing = run(*p, dir, {"missing"});
        EXPECT_EQ(missing.status, 4) << p->name;
        EXPECT_EQ(missing.errors, std::string(p->name) + ": missing." + p->from + ": Fatal error - File not found.\n");
        const Bytes file = read_file(dir.file("PIC." + std::string(p->to)));
        const RunResult piped = run(*p, dir, {"-c", "pic"});
        EXPECT_EQ(piped.status, 0) << p->name;
        EXPECT_EQ(Bytes(piped.output.begin(), piped.output.end()), file) << p->name;
    }
}

} // namespace

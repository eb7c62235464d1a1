// What the test helpers do alike on every system: the peers found on PATH
// and the texts the programs print. The processes, files and folders are
// run.cpp's (POSIX) and run_windows.cpp's.
#include "run.h"

#include <fstream>

// The PATH order of find_tools decides which one wins.
std::string find_tool(const std::string& name)
{
    const std::vector<std::string> found = find_tools(name);
    return found.empty() ? std::string() : found.front();
}

namespace {

// A file that cannot be opened, or is shorter than two bytes, counts as no script.
bool is_script(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char start[2] = {};
    return in.read(start, 2) && start[0] == '#' && start[1] == '!';
}

// Keeps standard error apart, so warnings do not mix with the text searched in output. A probe
// that times out does not report status 0, so its candidate is passed over.
RunResult probe(const std::string& exe, const std::vector<std::string>& args)
{
    RunOptions options;
    options.separate_errors = true;
    options.timeout_seconds = 60;
    return run_program(exe, args, "/", options);
}

} // namespace

const std::string& find_imagemagick()
{
    // The static runs the search on the first call and keeps its result, an empty one included.
    // All programs named convert are tried before any named magick.
    static const std::string found = [] {
        for (const char* name : {"convert", "magick"})
            for (const std::string& candidate : find_tools(name)) {
                if (is_script(candidate)) continue;
                const RunResult r = probe(candidate, {"-version"});
                // The exit status alone is not enough, since an unrelated program may also be
                // called convert.
                if (r.status == 0 && r.output.find("Version: ImageMagick") != std::string::npos) return candidate;
            }
        return std::string();
    }();
    return found;
}

const std::string& find_python_with_pil()
{
    // Python exits with a non-zero status when the import fails, so status 0 shows that the module
    // loads.
    static const std::string found = [] {
        for (const std::string& candidate : find_tools("python3"))
            if (probe(candidate, {"-c", "import PIL.Image"}).status == 0) return candidate;
        return std::string();
    }();
    return found;
}

// Decodes one character at a time and checks its value as well as its byte pattern. E2 96 84 gives
// 0x2000 + 0x580 + 4 = 0x2584 and passes.
bool is_utf8(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra;
        std::uint32_t code;
        if (lead < 0x80) {
            ++i;
            // C0 and C1 are left out because they could just encode values below 0x80, which take
            // one byte.
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            code = lead & 0x07;
        } else {
            return false;
        }
        // i + extra is the index of the last byte needed, so a character cut off by the end of the
        // text fails here.
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            code = code << 6 | (c & 0x3F);
        }
        // The smallest value for a given number of extra bytes: E0 80 80 decodes to 0, below
        // 0x800, and is refused as overlong. ED A0 80 gives 0xD800, a surrogate, and is refused
        // too.
        const std::uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
        if (code < least[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

std::string banner_rule()
{
    std::string rule;
    // Three bytes per character, so the rule is 79 x 3 + 1 = 238 bytes long with its line end.
    for (int i = 0; i < 79; ++i) rule += "\xE2\x96\x84";  // U+2584 in UTF-8
    return rule + "\n";
}

std::string expected_banner(const std::string& title)
{
    return title + "  (c) The topcx/togif authors\n" + banner_rule() +
           "  Converts pictures between the GIF and PCX formats.\n"
           "  Give one or more names; the extension is supplied for you,\n"
           "  so PHOTO, photo.gif and photo.pcx all name the same picture.\n"
           "  Each picture is written next to its original, under the same name.\n"
           "  This program is free software; use it and pass it on.\n" +
           banner_rule() + "\n";
}

std::string expected_closing()
{
    return "\nGIF is a trademark of CompuServe. PCX is a trademark of ZSoft Corporation.\n"
           "No pixels were harmed in the making of these pictures.\n";
}

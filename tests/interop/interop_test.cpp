// Interoperability with independent encoders and decoders.
//
// Every picture is made at test time: the test writes a PPM of known
// colours, a tool installed on the machine turns it into a GIF or PCX file,
// topcx or togif converts that file, and the converted file must show the
// same RGB pixels as the tool's own file when decoded. Which decoder reads
// which file is part of each case: normally the tool that wrote the input
// (its own reading of its own file is the reference), netpbm where a tool has
// a known quirk with the form our program writes (Pillow shows 1-bit PCX in
// black and white, ImageMagick ignores the header palette of 1-bit PCX).
// topcx -8 is checked on its own: GIFs of every depth built by the test,
// whose PCX every reader must show in the GIF's colours. Two more kinds of
// case at the end: batches of GIF files a tool writes, all converted by one
// run of topcx, and PCX files of every form built by the test, all converted
// by one run of togif.
//
// Tools, looked up on PATH: ImageMagick (the first convert or magick that is
// ImageMagick itself; the convert found first on PATH may be something else),
// Pillow (the first python3 that imports it), GraphicsMagick (gm), gifsicle,
// netpbm (pamtogif, ppmtogif, ppmtopcx, giftopnm, pcxtoppm). A case whose
// tool is missing is skipped with a message.
#include "gif_builder.h"
#include "gif_probe.h"
#include "pcx_fixture.h"
#include "run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ---- Tools -------------------------------------------------------------------

std::string quoted(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

RunResult shell(const std::string& command, const std::string& cwd)
{
    return run_program("/bin/sh", {"-c", command}, cwd);
}

// A tool by its short name: "im", "pil", "gm", "gifsicle" or a netpbm
// program name. Empty when it is not installed.
std::string tool_path(const std::string& tool)
{
    if (tool == "im") return find_imagemagick();
    if (tool == "pil") return find_python_with_pil();
    return find_tool(tool);
}

// ---- Pictures ------------------------------------------------------------------

struct Rgb {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes;  // 3 per pixel, rows from the top
};

// `colours` distinct colours in a pattern with runs and isolated pixels, every
// colour used at least once when width x height allows.
Rgb make_picture(int width, int height, int colours, unsigned seed)
{
    std::vector<std::uint8_t> table;
    std::uint32_t state = seed * 2654435761u + 1;
    while (static_cast<int>(table.size()) < 3 * colours) {
        state = state * 1664525u + 1013904223u;
        const std::uint8_t r = static_cast<std::uint8_t>(state >> 24);
        const std::uint8_t g = static_cast<std::uint8_t>(state >> 16);
        const std::uint8_t b = static_cast<std::uint8_t>(state >> 8);
        bool seen = false;
        for (std::size_t i = 0; i < table.size(); i += 3)
            seen = seen || (table[i] == r && table[i + 1] == g && table[i + 2] == b);
        if (!seen) table.insert(table.end(), {r, g, b});
    }
    Rgb pic{width, height, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int i = (y * width + x < colours) ? y * width + x
                                                    : (x / 3 + (y / 2) * 5 + (x * y) % 7) % colours;
            pic.bytes.insert(pic.bytes.end(), table.begin() + std::ptrdiff_t{3} * i,
                             table.begin() + std::ptrdiff_t{3} * i + 3);
        }
    return pic;
}

void write_ppm(const std::string& path, const Rgb& pic)
{
    std::string head = "P6\n" + std::to_string(pic.width) + " " + std::to_string(pic.height) + "\n255\n";
    std::vector<std::uint8_t> data(head.begin(), head.end());
    data.insert(data.end(), pic.bytes.begin(), pic.bytes.end());
    write_file(path, data);
}

// PBM, PGM or PPM (binary forms) as RGB; an empty picture when unreadable.
Rgb read_pnm(const std::string& path)
{
    const std::vector<std::uint8_t> data = read_file(path);
    std::size_t at = 0;
    auto token = [&]() {
        std::string t;
        while (at < data.size()) {
            const char c = static_cast<char>(data[at]);
            if (c == '#') {
                while (at < data.size() && data[at] != '\n') ++at;
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                if (!t.empty()) break;
                ++at;
            } else {
                t += c;
                ++at;
            }
        }
        return t;
    };
    const std::string magic = token();
    Rgb pic;
    if (magic != "P4" && magic != "P5" && magic != "P6") return pic;
    const int width = std::stoi(token());
    const int height = std::stoi(token());
    const int maxval = magic == "P4" ? 1 : std::stoi(token());
    ++at;  // the single white space after the header
    if (maxval != 255 && magic != "P4") return pic;
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    pic.bytes.reserve(3 * pixels);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t r, g, b;
            if (magic == "P4") {
                const std::size_t row = (static_cast<std::size_t>(width) + 7) / 8;
                const std::size_t byte = at + y * row + x / 8;
                if (byte >= data.size()) return Rgb{};
                r = g = b = (data[byte] >> (7 - x % 8) & 1) ? 0 : 255;
            } else {
                const std::size_t n = magic == "P5" ? 1 : 3;
                const std::size_t p = at + (static_cast<std::size_t>(y) * width + x) * n;
                if (p + n > data.size()) return Rgb{};
                r = data[p];
                g = data[p + n / 3];
                b = data[p + 2 * (n / 3)];
            }
            pic.bytes.insert(pic.bytes.end(), {r, g, b});
        }
    }
    pic.width = width;
    pic.height = height;
    return pic;
}

// Decodes a GIF or PCX file with a tool ("im", "pil", "gm" or "netpbm") into
// RGB. Fails the test (and returns an empty picture) when the tool cannot.
Rgb decode_with(const std::string& reader, const std::string& file, const TempDir& dir)
{
    const std::string out = dir.file("decoded-" + reader + ".ppm");
    const bool is_gif = file.size() >= 4 && (file.substr(file.size() - 4) == ".GIF" || file.substr(file.size() - 4) == ".gif");
    std::string command;
    if (reader == "im")
        command = quoted(tool_path("im")) + " " + quoted(file) + " -depth 8 ppm:" + quoted(out);
    else if (reader == "gm")
        command = quoted(tool_path("gm")) + " convert " + quoted(file) + " -depth 8 ppm:" + quoted(out);
    else if (reader == "pil")
        command = quoted(tool_path("pil"))
            + " -c 'import sys; from PIL import Image; "
              "Image.open(sys.argv[1]).convert(\"RGB\").save(sys.argv[2], \"PPM\")' "
            + quoted(file) + " " + quoted(out);
    else
        command = quoted(tool_path(is_gif ? "giftopnm" : "pcxtoppm")) + " " + quoted(file) + " > " + quoted(out);
    const RunResult r = shell(command, dir.path());
    EXPECT_EQ(r.status, 0) << reader << " cannot decode " << file << ":\n" << r.output;
    if (r.status != 0) return Rgb{};
    Rgb pic = read_pnm(out);
    EXPECT_GT(pic.width, 0) << reader << " gave no readable picture for " << file;
    return pic;
}

bool reader_present(const std::string& reader, bool gif)
{
    if (reader == "netpbm") return !tool_path(gif ? "giftopnm" : "pcxtoppm").empty();
    return !tool_path(reader).empty();
}

void expect_same_pixels(const Rgb& expected, const Rgb& actual, const std::string& what)
{
    ASSERT_EQ(expected.width, actual.width) << what;
    ASSERT_EQ(expected.height, actual.height) << what;
    std::size_t differing = 0, first = 0;
    for (std::size_t i = 0; i < expected.bytes.size(); i += 3)
        if (expected.bytes[i] != actual.bytes[i] || expected.bytes[i + 1] != actual.bytes[i + 1]
            || expected.bytes[i + 2] != actual.bytes[i + 2]) {
            if (differing++ == 0) first = i / 3;
        }
    EXPECT_EQ(differing, 0u) << what << ": first at x=" << first % expected.width
                             << " y=" << first / expected.width;
}

// 10 log10(255^2 / mean squared error) over all three components.
double psnr(const Rgb& a, const Rgb& b)
{
    double squared = 0;
    for (std::size_t i = 0; i < a.bytes.size(); ++i) {
        const double d = double(a.bytes[i]) - double(b.bytes[i]);
        squared += d * d;
    }
    if (squared == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.bytes.size()) / squared);
}

// ---- File forms --------------------------------------------------------------------

// What a GIF stream holds, as far as the cases below care.
struct GifForm {
    int images = 0;
    int global_bits = 0;  // 0: no global colour table
    bool interlaced = false;
    bool local_table = false;
    int extensions = 0;
    std::string error;    // how the stream's layout is broken, if it is
};

GifForm scan_gif(const std::vector<std::uint8_t>& d)
{
    const GifStream s = walk_gif(d);
    GifForm f;
    f.error = s.error;
    if (s.screen_flags & 0x80) f.global_bits = (s.screen_flags & 7) + 1;
    for (const GifBlock& b : s.blocks) {
        if (!b.image) {
            ++f.extensions;
            continue;
        }
        ++f.images;
        f.interlaced = f.interlaced || (b.flags & 0x40);
        f.local_table = f.local_table || (b.flags & 0x80);
    }
    return f;
}

// "BxP" (bits per pixel x planes) and whether a 256-colour tail is present.
std::string pcx_form(const std::vector<std::uint8_t>& d)
{
    if (d.size() < 128) return "short";
    std::string form = std::to_string(d[3]) + "x" + std::to_string(d[65]);
    if (d.size() > 128 + 769 && d[d.size() - 769] == 12) form += "+tail";
    return form;
}

// ---- Running our programs ----------------------------------------------------

// Converts dir/PIC.<in_ext> with the program; the result file's path, or an
// empty string after a failure (reported).
std::string convert_with(const char* program, const TempDir& dir, const char* out_ext)
{
    const RunResult r = run_program(program, {"pic"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.signal, 0);
    const std::string out = dir.file(std::string("PIC.") + out_ext);
    EXPECT_TRUE(file_exists(out));
    return r.status == 0 ? out : "";
}

// ---- A tool's file ------------------------------------------------------------------

// How a GIF -> PCX or PCX -> GIF case gets its input: a tool writes it from a
// picture of known colours, and two decoders read it and our result.
struct ToolRun {
    std::string writer;     // tool that writes the file
    std::string command;    // writes the file from in.ppm (see expand)
    const char* pil_script; // for Pillow, the script the command completes
    const char* reference;  // decoder of the tool's file
    const char* checker;    // decoder of our converted file
    int width, height, colours;
    unsigned seed;          // of the picture
};

// Command templates: $IM, $GM, $PY (python with Pillow), $NP/<prog> (netpbm),
// $GS (gifsicle); run in the case's directory with in.ppm present.
std::string expand(std::string command)
{
    const std::map<std::string, std::string> vars = {
        {"$IM", quoted(tool_path("im"))},
        {"$GM", quoted(tool_path("gm"))},
        {"$PY", quoted(tool_path("pil"))},
        {"$GS", quoted(tool_path("gifsicle"))},
    };
    for (const auto& [key, value] : vars)
        for (std::size_t at; (at = command.find(key)) != std::string::npos;) command.replace(at, key.size(), value);
    return command;
}

// Why the case cannot run here (its writer, a tool its command names or one
// of its decoders is not installed); empty when it can.
std::string missing_tool(const ToolRun& run)
{
    if (tool_path(run.writer).empty()) return run.writer + " is not installed";
    if (run.command.find("pamtogif") != std::string::npos && tool_path("pamtogif").empty())
        return "pamtogif is not installed";
    if (run.command.find("$IM") != std::string::npos && tool_path("im").empty()) return "ImageMagick is not installed";
    for (const char* reader : {run.reference, run.checker})
        if (!reader_present(reader, true) || !reader_present(reader, false))
            return std::string("decoder ") + reader + " is not installed";
    return "";
}

// Writes in.ppm in dir and runs the case's command there.
void make_tool_file(const ToolRun& run, const TempDir& dir)
{
    write_ppm(dir.file("in.ppm"), make_picture(run.width, run.height, run.colours, run.seed));
    const std::string command = run.writer == "pil" ? expand(run.pil_script) + run.command : expand(run.command);
    const RunResult made = shell(command, dir.path());
    ASSERT_EQ(made.status, 0) << command << "\n" << made.output;
}

// A case whose input a tool writes from a picture of the given seed (Pillow
// by completing pil_script): skipped when a tool it needs is not installed,
// else started with the tool's file in `dir`.
template <class Case, const char* pil_script, unsigned seed>
class ToolFileTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        const Case& c = this->GetParam();
        const ToolRun run{c.writer, c.command, pil_script, c.reference, c.checker, c.width, c.height, c.colours, seed};
        const std::string missing = missing_tool(run);
        if (!missing.empty()) GTEST_SKIP() << missing;
        ASSERT_NO_FATAL_FAILURE(make_tool_file(run, dir));
    }

    TempDir dir;
};

// A parameterised case's test name: the case's name.
const auto case_name = [](const auto& info) { return std::string(info.param.name); };

// ---- GIF -> PCX --------------------------------------------------------------------

struct GifCase {
    const char* name;
    const char* writer;    // tool that writes the GIF
    int width, height, colours;
    const char* command;   // writes out.gif from in.ppm (see make_gif)
    const char* reference; // decoder of the tool's GIF
    const char* checker;   // decoder of our PCX
    int want_bits;         // global colour bits expected in the tool's GIF (0: any)
    bool want_interlaced;
    int want_images;
    bool want_local_table;
    bool want_extensions;  // true: at least one extension block (false: any)
};

void PrintTo(const GifCase& c, std::ostream* os)
{
    *os << c.name;
}

constexpr char pil_gif[] =
    "$PY -c 'import sys; from PIL import Image; "
    "im = Image.open(\"in.ppm\").convert(\"P\", palette=Image.ADAPTIVE, colors=int(sys.argv[1])); "
    "im.save(\"out.gif\", interlace=int(sys.argv[2]))' ";

const GifCase gif_cases[] = {
    {"im_2", "im", 37, 23, 2, "$IM in.ppm out.gif", "im", "netpbm", 1, false, 1, false, false},
    {"im_4", "im", 37, 23, 4, "$IM in.ppm out.gif", "im", "im", 2, false, 1, false, false},
    {"im_8_interlaced", "im", 37, 23, 8, "$IM in.ppm -interlace Line out.gif", "im", "im", 3, true, 1, false, false},
    {"im_16", "im", 64, 50, 16, "$IM in.ppm out.gif", "im", "im", 4, false, 1, false, false},
    {"im_32", "im", 37, 23, 32, "$IM in.ppm out.gif", "im", "im", 5, false, 1, false, false},
    {"im_64", "im", 41, 17, 64, "$IM in.ppm out.gif", "im", "im", 6, false, 1, false, false},
    {"im_256_interlaced", "im", 160, 120, 256, "$IM in.ppm -interlace Line out.gif", "im", "im", 8, true, 1, false, false},
    // Two images, the second with a local colour table: the PCX holds the
    // first image, as that image decodes on its own.
    {"im_two_images", "im", 37, 23, 8,
     "$IM in.ppm -colors 3 a.gif && $IM in.ppm -crop 17x9+2+3 +repage b.gif && "
     "$IM a.gif b.gif out.gif && cp a.gif reference.gif",
     "im", "im", 2, false, 2, true, true},
    {"pil_2", "pil", 37, 23, 2, "2 0", "pil", "netpbm", 0, false, 1, false, false},
    {"pil_16_interlaced", "pil", 37, 23, 16, "16 1", "pil", "pil", 0, true, 1, false, false},
    {"pil_128", "pil", 70, 40, 128, "128 0", "pil", "pil", 0, false, 1, false, false},
    {"pil_256_interlaced", "pil", 640, 480, 256, "256 1", "pil", "pil", 0, true, 1, false, false},
    {"gm_2", "gm", 37, 23, 2, "$GM convert in.ppm out.gif", "gm", "netpbm", 0, false, 1, false, false},
    {"gm_4", "gm", 37, 23, 4, "$GM convert in.ppm out.gif", "gm", "gm", 0, false, 1, false, false},
    {"gm_256_interlaced", "gm", 99, 33, 256, "$GM convert in.ppm -interlace Line out.gif", "gm", "gm", 0, true, 1, false, false},
    {"pamtogif_2", "pamtogif", 37, 23, 2, "pamtogif in.ppm > out.gif", "netpbm", "netpbm", 1, false, 1, false, false},
    {"pamtogif_8_interlaced", "pamtogif", 37, 23, 8, "pamtogif -interlace in.ppm > out.gif", "netpbm", "netpbm", 3, true, 1, false, false},
    {"pamtogif_256", "pamtogif", 300, 7, 256, "pamtogif in.ppm > out.gif", "netpbm", "netpbm", 8, false, 1, false, false},
    {"ppmtogif_16", "ppmtogif", 37, 23, 16, "ppmtogif in.ppm > out.gif", "netpbm", "netpbm", 4, false, 1, false, false},
    {"gifsicle_interlace", "gifsicle", 37, 23, 16, "pamtogif in.ppm > a.gif && $GS --interlace a.gif > out.gif",
     "netpbm", "netpbm", 4, true, 1, false, false},
    {"gifsicle_optimized", "gifsicle", 80, 60, 200, "pamtogif in.ppm > a.gif && $GS -O3 a.gif > out.gif",
     "netpbm", "netpbm", 8, false, 1, false, false},
    {"gifsicle_fewer_colours", "gifsicle", 37, 23, 64, "pamtogif in.ppm > a.gif && $GS --colors 4 a.gif > out.gif",
     "netpbm", "netpbm", 2, false, 1, false, false},
    {"gifsicle_extensions", "gifsicle", 37, 23, 8,
     "pamtogif in.ppm > a.gif && $GS --comment hello --loopcount=3 --delay 5 a.gif > out.gif",
     "netpbm", "netpbm", 3, false, 1, false, true},
    // gifsicle merges the colour tables of the two images into one; the PCX
    // holds the first image.
    {"gifsicle_two_images", "gifsicle", 30, 20, 8,
     "$IM in.ppm -colors 3 first.ppm && pamtogif first.ppm > a.gif && "
     "$IM in.ppm -crop 17x9+2+3 +repage last.ppm && pamtogif last.ppm > b.gif && "
     "$GS a.gif b.gif > out.gif && cp a.gif reference.gif",
     "netpbm", "netpbm", 0, false, 2, false, false},
};

class GifToPcx : public ToolFileTest<GifCase, pil_gif, 7> {};

TEST_P(GifToPcx, ConvertsToThePixelsTheToolDecodes)
{
    const GifCase& c = GetParam();
    const std::vector<std::uint8_t> gif = read_file(dir.file("out.gif"));
    const GifForm form = scan_gif(gif);
    EXPECT_EQ(form.error, "");
    EXPECT_EQ(form.images, c.want_images);
    if (c.want_bits != 0) {
        EXPECT_EQ(form.global_bits, c.want_bits);
    }
    EXPECT_EQ(form.interlaced, c.want_interlaced);
    EXPECT_EQ(form.local_table, c.want_local_table);
    if (c.want_extensions) {
        EXPECT_GT(form.extensions, 0);
    }

    write_file(dir.file("PIC.GIF"), gif);
    const std::string pcx = convert_with(TOPCX_EXE, dir, "PCX");
    ASSERT_FALSE(pcx.empty());

    const std::string reference_file = file_exists(dir.file("reference.gif")) ? dir.file("reference.gif") : dir.file("out.gif");
    const Rgb expected = decode_with(c.reference, reference_file, dir);
    const Rgb actual = decode_with(c.checker, pcx, dir);
    expect_same_pixels(expected, actual, std::string(c.name) + " (PCX form " + pcx_form(read_file(pcx)) + ")");
}

INSTANTIATE_TEST_SUITE_P(Tools, GifToPcx, ::testing::ValuesIn(gif_cases), case_name);

// ---- GIF -> PCX in the 8-bit form (topcx -8) -----------------------------------------
//
// Every reader, whatever it makes of the plane forms, must show the 8-bit
// form of a GIF of any depth in the GIF's own colours.

// 2^bits distinct colours, none of them grey (a reader may turn a picture of
// greys into a grey picture): navy and yellow for 1 bit, spread over the RGB
// cube beyond.
Bytes badge_colours(std::uint32_t bits)
{
    if (bits == 1) return {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x00};
    Bytes colours;
    for (std::uint32_t i = 0; i < (1u << bits); ++i) {
        const auto r = static_cast<std::uint8_t>(i * 37 + 20);
        const auto g = static_cast<std::uint8_t>(i * 11 + 90);
        auto b = static_cast<std::uint8_t>(255 - i);
        if (r == g && g == b) b = static_cast<std::uint8_t>(b ^ 0x40);
        colours.insert(colours.end(), {r, g, b});
    }
    return colours;
}

struct EightBitCase {
    std::uint32_t bits;
    const char* reader;  // "im", "gm", "pil" or "netpbm"
};

void PrintTo(const EightBitCase& c, std::ostream* os)
{
    *os << c.bits << " bits, " << c.reader;
}

class TopcxEightBit : public ::testing::TestWithParam<EightBitCase> {};

TEST_P(TopcxEightBit, ReaderShowsTheGifsColours)
{
    const EightBitCase& c = GetParam();
    const std::map<std::string, const char*> names = {
        {"im", "ImageMagick"}, {"gm", "GraphicsMagick"}, {"pil", "python3 with Pillow"}, {"netpbm", "pcxtoppm"}};
    if (!reader_present(c.reader, false)) GTEST_SKIP() << names.at(c.reader) << " is not installed";
    // Every colour once first, then runs and single pixels; an odd width.
    const int width = 37, height = 23;
    const Bytes colours = badge_colours(c.bits);
    const std::uint32_t count = 1u << c.bits;
    Bytes pixels = pattern_pixels(std::size_t{width} * height, c.bits, c.bits);
    for (std::uint32_t i = 0; i < count; ++i) pixels[i] = static_cast<std::uint8_t>(i);
    Rgb expected{width, height, {}};
    for (const std::uint8_t v : pixels)
        expected.bytes.insert(expected.bytes.end(), colours.begin() + 3 * v, colours.begin() + 3 * v + 3);

    TempDir dir;
    write_file(dir.file("PIC.GIF"), simple_gif(width, height, c.bits, pixels, c.bits % 3 == 0, colours));
    const RunResult r = run_program(TOPCX_EXE, {"-q", "-8", "pic"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string pcx = dir.file("PIC.PCX");
    EXPECT_EQ(pcx_form(read_file(pcx)), "8x1+tail");
    const Rgb actual = decode_with(c.reader, pcx, dir);
    expect_same_pixels(expected, actual, std::to_string(c.bits) + " bits, read by " + c.reader);
}

std::vector<EightBitCase> eight_bit_cases()
{
    std::vector<EightBitCase> cases;
    for (std::uint32_t bits = 1; bits <= 8; ++bits)
        for (const char* reader : {"im", "gm", "pil", "netpbm"}) cases.push_back({bits, reader});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Readers, TopcxEightBit, ::testing::ValuesIn(eight_bit_cases()),
                         [](const ::testing::TestParamInfo<EightBitCase>& info) {
                             return "bits" + std::to_string(info.param.bits) + "_" + info.param.reader;
                         });

// ---- PCX -> GIF --------------------------------------------------------------------

struct PcxCase {
    const char* name;
    const char* writer;
    int width, height, colours;
    const char* command;    // writes out.pcx from in.ppm
    const char* reference;  // decoder of the tool's PCX
    const char* checker;    // decoder of our GIF
    const char* want_form;  // pcx_form of the tool's file
    const char* outcome;    // "pixels", "psnr:<dB>" (at least that close to the tool's
                            // reading), "fatal:<text>", or "any" (converted, pixels not
                            // compared)
};

void PrintTo(const PcxCase& c, std::ostream* os)
{
    *os << c.name;
}

constexpr char pil_pcx[] =
    "$PY -c 'import sys; from PIL import Image; im = Image.open(\"in.ppm\"); "
    "m = sys.argv[1]; "
    "im = im.convert(\"P\", palette=Image.ADAPTIVE, colors=int(sys.argv[2])) if m == \"P\" else im.convert(m); "
    "im.save(\"out.pcx\")' ";

const PcxCase pcx_cases[] = {
    {"ppmtopcx_2", "ppmtopcx", 37, 23, 2, "ppmtopcx in.ppm > out.pcx", "netpbm", "netpbm", "1x1", "pixels"},
    {"ppmtopcx_4", "ppmtopcx", 37, 23, 4, "ppmtopcx in.ppm > out.pcx", "netpbm", "netpbm", "1x2", "pixels"},
    {"ppmtopcx_8", "ppmtopcx", 37, 23, 8, "ppmtopcx in.ppm > out.pcx", "netpbm", "netpbm", "1x3", "pixels"},
    {"ppmtopcx_16", "ppmtopcx", 203, 61, 16, "ppmtopcx in.ppm > out.pcx", "netpbm", "netpbm", "1x4", "pixels"},
    {"ppmtopcx_256", "ppmtopcx", 203, 61, 256, "ppmtopcx in.ppm > out.pcx", "netpbm", "netpbm", "8x1+tail", "pixels"},
    {"ppmtopcx_8bit_4", "ppmtopcx", 37, 23, 4, "ppmtopcx -8bit in.ppm > out.pcx", "netpbm", "netpbm", "8x1+tail", "pixels"},
    {"ppmtopcx_planes4_2", "ppmtopcx", 37, 23, 2, "ppmtopcx -planes 4 in.ppm > out.pcx", "netpbm", "netpbm", "1x4", "pixels"},
    {"ppmtopcx_planes3_4", "ppmtopcx", 37, 23, 4, "ppmtopcx -planes 3 in.ppm > out.pcx", "netpbm", "netpbm", "1x3", "pixels"},
    {"ppmtopcx_packed_2", "ppmtopcx", 37, 23, 2, "ppmtopcx -packed in.ppm > out.pcx", "netpbm", "netpbm", "1x1", "pixels"},
    // Packed 2- and 4-bit pixels, 4 or 2 to a byte.
    {"ppmtopcx_packed_4", "ppmtopcx", 37, 23, 4, "ppmtopcx -packed in.ppm > out.pcx", "netpbm", "netpbm", "2x1", "pixels"},
    {"ppmtopcx_packed_16", "ppmtopcx", 37, 23, 16, "ppmtopcx -packed in.ppm > out.pcx", "netpbm", "netpbm", "4x1", "pixels"},
    // 24-bit: exact up to 256 colours, reduced to 256 beyond.
    {"ppmtopcx_24bit", "ppmtopcx", 37, 23, 300, "ppmtopcx -24bit in.ppm > out.pcx", "netpbm", "netpbm", "8x3", "psnr:35"},
    {"ppmtopcx_24bit_200", "ppmtopcx", 41, 19, 200, "ppmtopcx -24bit in.ppm > out.pcx", "netpbm", "netpbm", "8x3", "pixels"},
    {"im_palette_4", "im", 37, 23, 4, "$IM in.ppm -type palette out.pcx", "im", "im", "8x1+tail", "pixels"},
    {"im_palette_256", "im", 160, 90, 256, "$IM in.ppm -type palette out.pcx", "im", "im", "8x1+tail", "pixels"},
    // ImageMagick writes 24-bit files by default, grey and monochrome ones too.
    {"im_24bit", "im", 160, 90, 1000, "$IM in.ppm out.pcx", "im", "im", "8x3", "psnr:33"},
    {"im_24bit_256", "im", 160, 90, 256, "$IM in.ppm -type truecolor out.pcx", "im", "im", "8x3", "pixels"},
    {"im_24bit_3", "im", 37, 23, 3, "$IM in.ppm -type truecolor out.pcx", "im", "im", "8x3", "pixels"},
    {"im_24bit_grey", "im", 37, 23, 300, "$IM in.ppm -colorspace gray out.pcx", "im", "im", "8x3", "pixels"},
    {"im_24bit_monochrome", "im", 37, 23, 16, "$IM in.ppm -monochrome out.pcx", "im", "im", "8x3", "pixels"},
    {"im_bilevel", "im", 37, 23, 2,
     "$IM in.ppm -colorspace gray -threshold 50% bw.pbm && $IM bw.pbm bw.gif && $IM bw.gif out.pcx", "im", "im",
     "1x1+tail", "pixels"},
    {"pil_palette_16", "pil", 37, 23, 16, "P 16", "pil", "pil", "8x1+tail", "pixels"},
    {"pil_palette_256", "pil", 320, 200, 256, "P 256", "pil", "pil", "8x1+tail", "pixels"},
    {"pil_grey", "pil", 37, 23, 256, "L 0", "pil", "pil", "8x1+tail", "pixels"},
    // Pillow writes 1-bit files with a header palette of zeros, which the
    // reader takes for black and white, as Pillow and pcxtoppm show them.
    {"pil_bilevel", "pil", 37, 23, 2, "1 0", "pil", "pil", "1x1", "pixels"},
    // GraphicsMagick shows 1-bit PCX in black and white whatever the header
    // palette holds; pcxtoppm takes the palette as our reader does.
    {"pil_rgb", "pil", 37, 23, 300, "RGB 0", "pil", "pil", "8x3", "psnr:35"},
    {"pil_rgb_17", "pil", 37, 23, 17, "RGB 0", "pil", "pil", "8x3", "pixels"},
    {"pil_rgb_256", "pil", 64, 40, 256, "RGB 0", "pil", "pil", "8x3", "pixels"},
    {"gm_palette_16", "gm", 37, 23, 16, "$GM convert in.ppm -type Palette out.pcx", "gm", "gm", "8x1+tail", "pixels"},
    {"gm_bilevel", "gm", 37, 23, 2, "$GM convert in.ppm -monochrome out.pcx", "netpbm", "gm", "1x1+tail", "pixels"},
    // Uncompressed files (encoding 0), which some GraphicsMagick builds write
    // by default, in each of its forms; and ImageMagick's.
    {"gm_stored_palette_16", "gm", 37, 23, 16, "$GM convert in.ppm -compress None -type Palette out.pcx", "gm", "gm",
     "8x1+tail", "pixels"},
    {"gm_stored_palette_256", "gm", 160, 90, 256, "$GM convert in.ppm -compress None -type Palette out.pcx", "gm",
     "gm", "8x1+tail", "pixels"},
    {"gm_stored_24bit", "gm", 37, 23, 300, "$GM convert in.ppm -compress None out.pcx", "gm", "gm", "8x3+tail",
     "psnr:35"},
    {"gm_stored_24bit_200", "gm", 41, 19, 200, "$GM convert in.ppm -compress None out.pcx", "gm", "gm", "8x3+tail",
     "pixels"},
    {"im_stored_24bit_256", "im", 160, 90, 256, "$IM in.ppm -compress None -type truecolor out.pcx", "im", "im", "8x3",
     "pixels"},
};

class PcxToGif : public ToolFileTest<PcxCase, pil_pcx, 11> {};

TEST_P(PcxToGif, ConvertsToThePixelsTheToolDecodes)
{
    const PcxCase& c = GetParam();
    const std::vector<std::uint8_t> pcx = read_file(dir.file("out.pcx"));
    EXPECT_EQ(pcx_form(pcx), c.want_form);
    write_file(dir.file("PIC.PCX"), pcx);

    const std::string outcome = c.outcome;
    if (outcome.rfind("fatal:", 0) == 0) {
        const RunResult r = run_program(TOGIF_EXE, {"pic"}, dir.path());
        EXPECT_EQ(r.status, 4);
        EXPECT_NE(r.output.find("togif: PIC.PCX: Fatal error - " + outcome.substr(6) + ".\n"), std::string::npos)
            << r.output;
        EXPECT_FALSE(file_exists(dir.file("PIC.GIF")));
        return;
    }
    const std::string gif = convert_with(TOGIF_EXE, dir, "GIF");
    ASSERT_FALSE(gif.empty());
    const Rgb actual = decode_with(c.checker, gif, dir);
    if (outcome == "any") {
        EXPECT_EQ(actual.width, c.width);
        EXPECT_EQ(actual.height, c.height);
        return;
    }
    const Rgb expected = decode_with(c.reference, dir.file("out.pcx"), dir);
    if (outcome.rfind("psnr:", 0) == 0) {
        ASSERT_EQ(expected.bytes.size(), actual.bytes.size()) << c.name;
        EXPECT_GE(psnr(expected, actual), std::stod(outcome.substr(5))) << c.name;
        return;
    }
    expect_same_pixels(expected, actual, c.name);
}

INSTANTIATE_TEST_SUITE_P(Tools, PcxToGif, ::testing::ValuesIn(pcx_cases), case_name);

// A GraphicsMagick file written uncompressed (encoding 0) and the same
// picture run-length coded give the same GIF, in each of its forms: for
// 1-bit files the readers disagree on the colours, and netpbm refuses
// encoding 0, so the coded file is the measure.
TEST(StoredPcx, SameGifAsTheCodedFile)
{
    if (tool_path("gm").empty()) GTEST_SKIP() << "GraphicsMagick is not installed";
    struct Form {
        const char* name;
        int colours;
        const char* options;
    };
    const Form forms[] = {
        {"bilevel", 2, "-monochrome"}, {"palette_16", 16, "-type Palette"}, {"palette_256", 256, "-type Palette"},
        {"rgb_200", 200, ""},          {"rgb_many", 3000, ""},
    };
    for (const Form& f : forms) {
        TempDir dir;
        write_ppm(dir.file("in.ppm"), make_picture(61, 29, f.colours, 5));
        const std::string gm = quoted(tool_path("gm")) + " convert in.ppm " + f.options;
        const RunResult made = shell(gm + " -compress None STORED.PCX && " + gm + " CODED.PCX", dir.path());
        ASSERT_EQ(made.status, 0) << made.output;
        ASSERT_EQ(read_file(dir.file("STORED.PCX"))[2], 0) << f.name << ": not an uncompressed file";
        const RunResult r = run_program(TOGIF_EXE, {"-q", "stored", "coded"}, dir.path());
        ASSERT_EQ(r.status, 0) << f.name << ": " << r.output;
        EXPECT_TRUE(read_file(dir.file("STORED.GIF")) == read_file(dir.file("CODED.GIF"))) << f.name;
    }
}

// ---- Batches of GIF files through one run of topcx -------------------------------
//
// A tool writes many pictures, one topcx run converts them all, and a tool
// reads both files of each back: it must see the same RGB pixels.

struct BatchCase {
    const char* name;
    const char* language;  // "python" (run by the python with Pillow) or "sh"
    const char* generate;  // writes the GIF files and prints their names
    const char* compare;   // prints "<name> same" for each name whose two files agree
    std::vector<const char*> tools;  // tools handed to the sh scripts as $1...
    std::size_t count;               // names expected
    std::vector<const char*> shown;  // text topcx must print besides the Writing lines
};

void PrintTo(const BatchCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

void write_text(const std::string& path, const std::string& text)
{
    write_file(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Pillow writes paletted pictures of 2, 4, 5 and 8 bits (it gives two-colour
// pictures a table of four), sequential and interlaced, of odd widths.
const char* const pillow_generate = R"(
import random
from PIL import Image
rng = random.Random(7)
for bits in (1, 2, 4, 5, 8):
    for tag, (w, h, interlace) in zip("ABCDE", ((37, 23, False), (37, 23, True), (101, 11, True),
                                                  (1, 9, False), (643, 5, False))):
        colours = 1 << bits
        palette = [rng.randrange(256) for _ in range(3 * colours)]
        pixels, value = [], 0
        for _ in range(w * h):
            if rng.random() < 0.6:
                value = rng.randrange(colours)
            pixels.append(value)
        im = Image.new("P", (w, h))
        im.putpalette(palette)
        im.putdata(pixels)
        name = "P%d%s" % (bits, tag)
        im.save(name + ".GIF", interlace=interlace, optimize=False)
        print(name)
)";

const char* const pillow_compare = R"(
import sys
from PIL import Image
for name in sys.argv[1:]:
    gif = Image.open(name + ".GIF")
    pcx = Image.open(name + ".PCX")
    same = gif.size == pcx.size and gif.convert("RGB").tobytes() == pcx.convert("RGB").tobytes()
    print(name, "same" if same else "DIFFERENT", gif.size, pcx.size, pcx.mode)
)";

// ImageMagick writes 4- to 256-colour pictures; it reads both files back.
// (It ignores the header palette of 1-bit PCX files, so 2 colours are left
// to Pillow and netpbm.)
const char* const magick_generate = R"(
set -e
C=$1
n=0
for colours in 4 16 32 256; do
  for shape in "37x23 -interlace GIF" "101x11 -interlace none" "1x7 -interlace none" "250x9 -interlace GIF"; do
    set -- $shape
    n=$((n + 1))
    "$C" -seed $n -size $1 plasma:fractal +dither -colors $colours $2 $3 M$n.GIF
    echo M$n
  done
done
)";

const char* const magick_compare = R"(
C=$1
shift
for name in "$@"; do
  "$C" $name.GIF -depth 8 rgb:$name.A
  "$C" $name.PCX -depth 8 rgb:$name.B
  if cmp -s $name.A $name.B; then echo "$name same"; else echo "$name DIFFERENT"; fi
done
)";

// Two- and eight-colour pictures from ImageMagick, read back by netpbm,
// which takes the palette of planar PCX files from their header.
const char* const netpbm_generate = R"(
set -e
C=$1
"$C" -seed 5 -size 37x23 plasma:fractal +dither -colors 2 -interlace GIF N1.GIF
"$C" -seed 6 -size 13x5 plasma:fractal -monochrome N2.GIF
"$C" -seed 7 -size 250x9 plasma:fractal +dither -colors 2 N3.GIF
"$C" -seed 8 -size 61x17 plasma:fractal +dither -colors 8 -interlace GIF N4.GIF
"$C" -seed 9 -size 8x3 plasma:fractal +dither -colors 8 N5.GIF
echo N1 N2 N3 N4 N5
)";

const char* const netpbm_compare = R"(
giftopnm=$2 pcxtoppm=$3 ppmtoppm=$4
shift 4
for name in "$@"; do
  "$giftopnm" $name.GIF | "$ppmtoppm" > $name.A
  "$pcxtoppm" $name.PCX | "$ppmtoppm" > $name.B
  if cmp -s $name.A $name.B; then echo "$name same"; else echo "$name DIFFERENT"; fi
done
)";

const BatchCase batch_cases[] = {
    {"pil", "python", pillow_generate, pillow_compare, {}, 25, {}},
    {"im", "sh", magick_generate, magick_compare, {"im"}, 16, {}},
    {"im_netpbm", "sh", netpbm_generate, netpbm_compare, {"im", "giftopnm", "pcxtoppm", "ppmtoppm"}, 5,
     {"37 x 23, 2 colours", "61 x 17, 8 colours"}},
};

class TopcxBatch : public ::testing::TestWithParam<BatchCase> {};

TEST_P(TopcxBatch, BothFilesOfEveryPictureShowTheSamePixels)
{
    const BatchCase& c = GetParam();
    const bool python = std::string(c.language) == "python";
    if (python && tool_path("pil").empty()) GTEST_SKIP() << "no python3 with Pillow on PATH";
    std::vector<std::string> tools;
    for (const char* tool : c.tools) {
        tools.push_back(tool_path(tool));
        if (tools.back().empty())
            GTEST_SKIP() << (std::string(tool) == "im" ? "ImageMagick" : tool) << " is not installed";
    }
    const std::string interpreter = python ? tool_path("pil") : "/bin/sh";
    const char* const extension = python ? ".py" : ".sh";

    TempDir dir;
    write_text(dir.file(std::string("generate") + extension), c.generate);
    write_text(dir.file(std::string("compare") + extension), c.compare);
    std::vector<std::string> args{std::string("generate") + extension};
    args.insert(args.end(), tools.begin(), tools.end());
    const RunResult gen = run_program(interpreter, args, dir.path());
    ASSERT_EQ(gen.status, 0) << gen.output;
    const std::vector<std::string> names = words(gen.output);
    ASSERT_EQ(names.size(), c.count);

    const RunResult r = run_program(TOPCX_EXE, names, dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    for (const std::string& n : names) EXPECT_NE(r.output.find("Writing " + n + ".PCX"), std::string::npos) << n;
    for (const char* text : c.shown) EXPECT_NE(r.output.find(text), std::string::npos) << text;

    args = {std::string("compare") + extension};
    args.insert(args.end(), tools.begin(), tools.end());
    args.insert(args.end(), names.begin(), names.end());
    const RunResult cmp = run_program(interpreter, args, dir.path());
    ASSERT_EQ(cmp.status, 0) << cmp.output;
    for (const std::string& n : names) EXPECT_NE(cmp.output.find(n + " same"), std::string::npos) << cmp.output;
}

INSTANTIATE_TEST_SUITE_P(Tools, TopcxBatch, ::testing::ValuesIn(batch_cases), case_name);

// ---- togif's files of every PCX form, read by other GIF readers --------------------
//
// The PCX files are built here (1-bit planes, 4 planes, 8-bit with a palette
// tail, 24-bit of 200 colours); one togif run converts them all, and the
// reader must see in each GIF the RGB pixels of its PCX.

struct Form {
    const char* name;
    std::uint16_t bits;  // 24: a 24-bit file of 200 colours
    std::uint16_t width, height;
};
const Form forms[] = {{"MONO", 1, 61, 17}, {"SIXTEEN", 4, 99, 31}, {"FULL", 8, 257, 40}, {"TRUE", 24, 83, 29}};

// Writes each form as a PCX file and converts them all with togif; the RGB
// pixels of each.
std::vector<Bytes> convert_forms(const TempDir& dir)
{
    std::vector<Bytes> pictures;
    std::vector<std::string> names;
    for (const Form& f : forms) {
        if (f.bits == 24) {
            pictures.push_back(rgb_picture(f.width, f.height, distinct_colours(200, 4), 5));
            write_file(dir.file(std::string(f.name) + ".PCX"), rgb_pcx_file(f.width, f.height, pictures.back()));
        } else {
            const Picture p = random_picture(f.width, f.height, f.bits, f.bits * 1000u + 3);
            pictures.push_back(rgb_of(p));
            write_file(dir.file(std::string(f.name) + ".PCX"), pcx_file(p));
        }
        names.emplace_back(f.name);
    }
    const RunResult r = run_program(TOGIF_EXE, names, dir.path());
    EXPECT_EQ(r.status, 0) << r.output;
    return pictures;
}

// Writes NAME.RGB from NAME.GIF for every form, with ImageMagick or Pillow.
void rgb_files_with(const std::string& reader, const TempDir& dir)
{
    if (reader == "im") {
        for (const Form& f : forms) {
            const std::string name = f.name;
            const RunResult r =
                run_program(tool_path("im"), {name + ".GIF", "-depth", "8", "RGB:" + name + ".RGB"}, dir.path());
            ASSERT_EQ(r.status, 0) << name << ": " << r.output;
        }
        return;
    }
    const char* script =
        "import sys\n"
        "from PIL import Image\n"
        "for name in sys.argv[1:]:\n"
        "    with Image.open(name + '.GIF') as im:\n"
        "        open(name + '.RGB', 'wb').write(im.convert('RGB').tobytes())\n";
    std::vector<std::string> args = {"-c", script};
    for (const Form& f : forms) args.emplace_back(f.name);
    const RunResult r = run_program(tool_path("pil"), args, dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
}

class TogifForms : public ::testing::TestWithParam<const char*> {};

TEST_P(TogifForms, ReaderSeesThePixelsOfThePcx)
{
    const std::string reader = GetParam();
    if (tool_path(reader).empty()) GTEST_SKIP() << (reader == "im" ? "ImageMagick" : "python3 with Pillow") << " not found";
    TempDir dir;
    const std::vector<Bytes> pictures = convert_forms(dir);
    ASSERT_NO_FATAL_FAILURE(rgb_files_with(reader, dir));
    for (std::size_t i = 0; i < std::size(forms); ++i)
        EXPECT_TRUE(read_file(dir.file(std::string(forms[i].name) + ".RGB")) == pictures[i]) << forms[i].name;
}

INSTANTIATE_TEST_SUITE_P(Tools, TogifForms, ::testing::Values("im", "pil"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace

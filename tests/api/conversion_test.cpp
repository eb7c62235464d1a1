// The conversions of the C interface against the programs themselves: every
// fixture converted in memory gives the bytes the program writes, or the
// status whose text its fatal error line shows; a batch with one carried
// state is one program run over the same files, and fresh states are runs
// of their own. Then the same through callbacks: readers that hand out a
// byte at a time, with and without a seek, and writers that refuse.
#include "api_fixtures.h"

#include "gif_builder.h"
#include "pcx_fixture.h"
#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A runtime limit for every program run here, far above what the small
// files take.
constexpr int time_limit = 20;

struct Program {
    const char* name;
    const char* exe;
    const char* in_ext;
    const char* out_ext;
};
constexpr Program topcx{"topcx", TOPCX_EXE, "GIF", "PCX"};
constexpr Program togif{"togif", TOGIF_EXE, "PCX", "GIF"};

// What the program made of one file of its run.
struct Outcome {
    bool written = false;
    Bytes bytes;        // the output file
    std::string error;  // the text of its fatal error line; empty when none
};

// Runs the program once over the files (F0, F1, ... in order).
std::vector<Outcome> run_batch(const Program& program, const std::vector<Bytes>& files)
{
    TempDir dir;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < files.size(); ++i) {
        names.push_back("F" + std::to_string(i));
        write_file(dir.file(names.back() + "." + program.in_ext), files[i]);
    }
    RunOptions options;
    options.timeout_seconds = time_limit;
    const RunResult r = run_program(program.exe, names, dir.path(), options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(r.status == 0 || r.status == 4) << r.output;
    std::vector<Outcome> outcomes;
    for (const std::string& name : names) {
        Outcome o;
        const std::string out = dir.file(name + "." + program.out_ext);
        o.written = file_exists(out);
        if (o.written) o.bytes = read_file(out);
        const std::string prefix = std::string(program.name) + ": " + name + "." + program.in_ext + ": Fatal error - ";
        const std::size_t at = r.output.find(prefix);
        if (at != std::string::npos) {
            const std::size_t from = at + prefix.size();
            const std::size_t end = r.output.find(".\n", from);
            o.error = r.output.substr(from, end - from);
        }
        outcomes.push_back(o);
    }
    return outcomes;
}

Outcome run_one(const Program& program, const Bytes& file)
{
    return run_batch(program, {file}).front();
}

// The library's answer is the program's: the same bytes, the same failure
// text, or (a GIF without an image) no file and no failure.
void expect_same(const Outcome& program, const Converted& api, const std::string& what)
{
    if (program.written) {
        EXPECT_EQ(program.error, "") << what;
        ASSERT_EQ(api.status, GIFPCX_OK) << what << ": " << gifpcx_status_text(api.status);
        EXPECT_TRUE(api.bytes == program.bytes) << what << ": " << api.bytes.size() << " bytes against "
                                                << program.bytes.size();
    } else if (!program.error.empty()) {
        EXPECT_NE(api.status, GIFPCX_OK) << what;
        EXPECT_EQ(gifpcx_status_text(api.status), program.error) << what;
    } else {
        EXPECT_EQ(api.status, GIFPCX_NO_IMAGE) << what << ": " << gifpcx_status_text(api.status);
    }
}

} // namespace

TEST(ApiConversion, GifToPcxGivesTheProgramsBytes)
{
    Context context;
    int written = 0;
    int failed = 0;
    for (const Fixture& f : gif_fixtures()) {
        const Outcome program = run_one(topcx, f.file);
        written += program.written;
        failed += !program.error.empty();
        expect_same(program, gif_to_pcx(context, f.file), f.what);
        // A fresh context on its own gives the same.
        Context fresh;
        expect_same(program, gif_to_pcx(fresh, f.file), f.what + " (fresh context)");
    }
    EXPECT_EQ(written, 14);
    EXPECT_EQ(failed, 9);
}

TEST(ApiConversion, PcxToGifGivesTheProgramsBytes)
{
    Context context;
    int written = 0;
    int failed = 0;
    for (const Fixture& f : pcx_fixtures()) {
        const Outcome program = run_one(togif, f.file);
        written += program.written;
        failed += !program.error.empty();
        expect_same(program, pcx_to_gif(context, f.file), f.what);
    }
    EXPECT_EQ(written, 23);
    EXPECT_EQ(failed, 6);
}

// The fixtures include what each conversion is there to show.
TEST(ApiConversion, FixturesCoverSuccessesAndEveryFailureKind)
{
    Context context;
    std::vector<int> gif_statuses;
    for (const Fixture& f : gif_fixtures()) gif_statuses.push_back(gif_to_pcx(context, f.file).status);
    for (int status : {GIFPCX_OK, GIFPCX_NOT_GIF, GIFPCX_CORRUPTED, GIFPCX_BAD_DATA, GIFPCX_NO_MEMORY,
                       GIFPCX_NO_LINE_BUFFER, GIFPCX_NO_IMAGE})
        EXPECT_NE(std::count(gif_statuses.begin(), gif_statuses.end(), status), 0) << gifpcx_status_text(status);
    std::vector<int> pcx_statuses;
    for (const Fixture& f : pcx_fixtures()) pcx_statuses.push_back(pcx_to_gif(context, f.file).status);
    for (int status : {GIFPCX_OK, GIFPCX_CORRUPTED, GIFPCX_CANT_READ_IMAGE, GIFPCX_CANT_READ_PALETTE})
        EXPECT_NE(std::count(pcx_statuses.begin(), pcx_statuses.end(), status), 0) << gifpcx_status_text(status);
}

namespace {

// topcx's run: a file without a colour map takes the depth of the last map
// before it; a failure leaves the depth as it found it, a stream without an
// image sets it from its map.
struct TopcxBatch {
    std::vector<Bytes> files;
    std::vector<std::int16_t> depths;  // carried after each file
};

TopcxBatch topcx_batch()
{
    GifBuilder no_map;
    no_map.signature().screen(5, 2, 0).image(5, 2, pattern_pixels(10, 2, 8), 2).trailer();
    GifBuilder no_map_wide;
    no_map_wide.signature().screen(9, 3, 0).image(9, 3, pattern_pixels(27, 1, 2), 2).trailer();
    Bytes cut = simple_gif(40, 20, 2, pattern_pixels(800, 2, 2));
    cut.resize(cut.size() / 2);
    GifBuilder trailer_first;
    trailer_first.signature().screen(4, 2, 0x80).raw(test_palette(1)).trailer();
    return {{simple_gif(7, 3, 3, pattern_pixels(21, 3, 1)), no_map.bytes(), simple_gif(6, 4, 5, pattern_pixels(24, 5, 3)),
             cut, no_map_wide.bytes(), trailer_first.bytes(), no_map.bytes()},
            {3, 3, 5, 5, 5, 1, 1}};
}

std::vector<Bytes> togif_batch()
{
    // PART: version 5, no palette tail: only its 48 header bytes replace the
    // palette area.
    const Bytes part = pcx_form(5, 8, 1, 40, 30, 40, false, false, 31);
    Bytes cut = pcx_file(random_picture(30, 30, 8, 78));
    cut.resize(cut.size() - 700);
    return {part, pcx_file(random_picture(30, 30, 8, 77)), part, cut, part,
            rgb_pcx_file(12, 5, rgb_picture(12, 5, distinct_colours(20, 8), 2)), part};
}

} // namespace

TEST(ApiConversion, TopcxBatchCarriesTheDepthAsTheProgramDoes)
{
    const TopcxBatch batch = topcx_batch();
    const std::vector<Outcome> program = run_batch(topcx, batch.files);
    Context context;
    gifpcx_topcx_state state{};
    for (std::size_t i = 0; i < batch.files.size(); ++i) {
        const Converted api = gif_to_pcx(context, batch.files[i], &state);
        expect_same(program[i], api, "file " + std::to_string(i));
        EXPECT_EQ(state.colour_bits, batch.depths[i]) << "file " << i;
    }
    // The files without a map were written with the carried depths: 3 planes,
    // then 5 bits (8 bits a pixel).
    ASSERT_TRUE(program[1].written && program[4].written);
    EXPECT_EQ(program[1].bytes[65], 3);
    EXPECT_EQ(program[4].bytes[3], 8);

    // Each with a fresh state: each is a run of its own, and a file without
    // a map has no depth to be written with.
    for (std::size_t i = 0; i < batch.files.size(); ++i) {
        gifpcx_topcx_state fresh{};
        const Converted api = gif_to_pcx(context, batch.files[i], &fresh);
        expect_same(run_one(topcx, batch.files[i]), api, "alone: file " + std::to_string(i));
    }
    gifpcx_topcx_state fresh{};
    EXPECT_EQ(gif_to_pcx(context, batch.files[1], &fresh).status, GIFPCX_NO_LINE_BUFFER);
    EXPECT_EQ(fresh.colour_bits, 0);
    EXPECT_EQ(gif_to_pcx(context, batch.files[1], nullptr).status, GIFPCX_NO_LINE_BUFFER);
}

TEST(ApiConversion, TogifBatchCarriesThePaletteAsTheProgramDoes)
{
    const std::vector<Bytes> files = togif_batch();
    const std::vector<Outcome> program = run_batch(togif, files);
    Context context;
    gifpcx_togif_state state{};
    std::vector<Bytes> palettes;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const gifpcx_togif_state before = state;
        const Converted api = pcx_to_gif(context, files[i], &state);
        expect_same(program[i], api, "file " + std::to_string(i));
        if (api.status != GIFPCX_OK) {
            EXPECT_EQ(std::memcmp(&before, &state, sizeof state), 0) << "file " << i;
        }
        palettes.emplace_back(state.palette, state.palette + 768);
    }
    // PART's header colours, then what the file before it left: zeros first,
    // the 256-colour file's tail later, the 24-bit file's table at the end.
    const Bytes header(files[0].begin() + 16, files[0].begin() + 64);
    for (std::size_t i : {0, 2, 4, 6}) EXPECT_TRUE(std::equal(header.begin(), header.end(), palettes[i].begin())) << i;
    EXPECT_TRUE(std::all_of(palettes[0].begin() + 48, palettes[0].end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(palettes[1].begin() + 48, palettes[1].end(), palettes[2].begin() + 48));
    EXPECT_TRUE(palettes[2] == palettes[4]);  // the cut file between them changed nothing
    EXPECT_TRUE(std::equal(palettes[5].begin() + 48, palettes[5].end(), palettes[6].begin() + 48));
    EXPECT_FALSE(program[2].bytes == program[0].bytes);
    EXPECT_FALSE(program[6].bytes == program[4].bytes);

    for (std::size_t i = 0; i < files.size(); ++i) {
        gifpcx_togif_state fresh{};
        expect_same(run_one(togif, files[i]), pcx_to_gif(context, files[i], &fresh), "alone: file " + std::to_string(i));
        expect_same(run_one(togif, files[i]), pcx_to_gif(context, files[i], nullptr), "no state: file " + std::to_string(i));
    }
}

// ---- Callbacks ----------------------------------------------------------------------

namespace {

// A writer that takes everything until it has `limit` bytes, then refuses
// any call that would go past them; it counts the calls after a refusal.
struct Collector {
    std::size_t limit = SIZE_MAX;
    Bytes bytes;
    bool refused = false;
    int calls_after_refusal = 0;

    static int write(void* user, const std::uint8_t* data, std::size_t size)
    {
        auto& c = *static_cast<Collector*>(user);
        if (c.refused) ++c.calls_after_refusal;
        if (c.refused || size > c.limit - c.bytes.size()) {
            c.refused = true;
            return -1;
        }
        c.bytes.insert(c.bytes.end(), data, data + size);
        return 0;
    }
    gifpcx_writer writer() { return {write, this}; }
};

Converted gif_to_pcx_through(gifpcx_context* context, const Bytes& gif, bool seekable, Collector& out,
                             gifpcx_conversion_info* info = nullptr)
{
    Feed feed{&gif};
    const gifpcx_reader in = feed.reader(seekable);
    const gifpcx_writer w = out.writer();
    gifpcx_topcx_state state{};
    const int status = gifpcx_gif_to_pcx(context, &in, 0, &state, &w, nullptr, nullptr, info);
    return {status, out.bytes};
}

Converted pcx_to_gif_through(gifpcx_context* context, const Bytes& pcx, bool seekable, Collector& out,
                             gifpcx_conversion_info* info = nullptr)
{
    Feed feed{&pcx};
    const gifpcx_reader in = feed.reader(seekable);
    const gifpcx_writer w = out.writer();
    gifpcx_togif_state state{};
    const int status = gifpcx_pcx_to_gif(context, &in, &state, &w, nullptr, nullptr, info);
    return {status, out.bytes};
}

} // namespace

TEST(ApiCallbacks, ByteByByteReadersGiveTheBytesOfMemory)
{
    Context context;
    for (bool seekable : {true, false}) {
        for (const Fixture& f : gif_fixtures()) {
            const Converted memory = gif_to_pcx(context, f.file);
            Collector out;
            const Converted through = gif_to_pcx_through(context, f.file, seekable, out);
            EXPECT_EQ(through.status, memory.status) << f.what;
            if (memory.status == GIFPCX_OK) {
                EXPECT_TRUE(through.bytes == memory.bytes) << f.what;
            } else {
                EXPECT_TRUE(through.bytes.empty()) << f.what;
            }
        }
        for (const Fixture& f : pcx_fixtures()) {
            const Converted memory = pcx_to_gif(context, f.file);
            Collector out;
            const Converted through = pcx_to_gif_through(context, f.file, seekable, out);
            EXPECT_EQ(through.status, memory.status) << f.what << (seekable ? "" : " (no seek)");
            if (memory.status == GIFPCX_OK) {
                EXPECT_TRUE(through.bytes == memory.bytes) << f.what;
            }
        }
    }
}

TEST(ApiCallbacks, ConversionInfoTellsSizeAndColours)
{
    Context context;
    Collector out;
    gifpcx_conversion_info info{};
    ASSERT_EQ(gif_to_pcx_through(context, simple_gif(23, 7, 5, pattern_pixels(161, 5, 5)), true, out, &info).status,
              GIFPCX_OK);
    EXPECT_EQ(info.width, 23u);
    EXPECT_EQ(info.height, 7u);
    EXPECT_EQ(info.colours, 32u);
    Collector out2;
    ASSERT_EQ(pcx_to_gif_through(context, pcx_form(5, 1, 4, 13, 5, 2, false, false, 4), false, out2, &info).status,
              GIFPCX_OK);
    EXPECT_EQ(info.width, 13u);
    EXPECT_EQ(info.height, 5u);
    EXPECT_EQ(info.colours, 16u);
}

TEST(ApiCallbacks, ReaderErrorsAreFailuresNotCrashes)
{
    Context context;
    const auto failing = [](void*, std::uint8_t*, std::size_t) -> std::int64_t { return -1; };
    const gifpcx_reader in{failing, nullptr, nullptr};
    gifpcx_picture picture{};
    EXPECT_EQ(gifpcx_gif_decode(context, &in, &picture), GIFPCX_NOT_GIF);
    EXPECT_EQ(gifpcx_pcx_read(context, &in, &picture, nullptr), GIFPCX_CORRUPTED);
    EXPECT_EQ(picture.pixels, nullptr);
}

// Writers that refuse after every few bytes: a failed write, nothing handed
// over, and no call after the refusal.
TEST(ApiCallbacks, RefusingWritersFailCleanly)
{
    Context context;
    const Bytes gif = simple_gif(300, 200, 8, pattern_pixels(60000, 8, 9));
    const Bytes pcx = pcx_file(random_picture(300, 200, 8, 5));
    const Converted whole_pcx = gif_to_pcx(context, gif);
    const Converted whole_gif = pcx_to_gif(context, pcx);
    ASSERT_EQ(whole_pcx.status, GIFPCX_OK);
    ASSERT_EQ(whole_gif.status, GIFPCX_OK);
    ASSERT_GT(whole_pcx.bytes.size(), std::size_t{70000});
    ASSERT_GT(whole_gif.bytes.size(), std::size_t{60000});
    for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{128}, std::size_t{40000},
                              whole_pcx.bytes.size() - 1, whole_gif.bytes.size() - 1}) {
        for (bool to_pcx : {true, false}) {
            Collector out;
            out.limit = limit;
            const Converted c = to_pcx ? gif_to_pcx_through(context, gif, true, out) : pcx_to_gif_through(context, pcx, true, out);
            const Bytes& whole = to_pcx ? whole_pcx.bytes : whole_gif.bytes;
            const std::string what = std::string(to_pcx ? "to PCX" : "to GIF") + ", refused after " + std::to_string(limit);
            if (limit >= whole.size()) {
                EXPECT_EQ(c.status, GIFPCX_OK) << what;
                continue;
            }
            EXPECT_TRUE(c.status == GIFPCX_WRITE_FAILED || c.status == GIFPCX_HEADER_WRITE_FAILED)
                << what << ": " << gifpcx_status_text(c.status);
            EXPECT_STREQ(gifpcx_status_text(c.status), "Can't write file");
            EXPECT_TRUE(out.refused) << what;
            EXPECT_EQ(out.calls_after_refusal, 0) << what;
            EXPECT_TRUE(std::equal(out.bytes.begin(), out.bytes.end(), whole.begin())) << what;
        }
    }
    // The writers of pictures likewise.
    gifpcx_picture picture{};
    ASSERT_EQ(gifpcx_gif_decode_memory(context, gif.data(), gif.size(), &picture), GIFPCX_OK);
    for (std::size_t limit : {std::size_t{0}, std::size_t{1000}, std::size_t{50000}}) {
        Collector out;
        out.limit = limit;
        const gifpcx_writer w = out.writer();
        const int g = gifpcx_gif_write(context, &picture, &w, nullptr, nullptr);
        EXPECT_TRUE(g == GIFPCX_WRITE_FAILED || g == GIFPCX_HEADER_WRITE_FAILED) << limit;
        EXPECT_EQ(out.calls_after_refusal, 0);
        Collector out2;
        out2.limit = limit;
        const gifpcx_writer w2 = out2.writer();
        EXPECT_EQ(gifpcx_pcx_write(&picture, 0, &w2, nullptr, nullptr), GIFPCX_WRITE_FAILED) << limit;
        EXPECT_EQ(out2.calls_after_refusal, 0);
    }
    gifpcx_picture_free(&picture);
}

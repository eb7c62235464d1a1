// The page's side of the library: the two conversions on memory, and the
// preview of a GIF, behind a few plain functions that the worker's script
// calls with numbers and addresses. One conversion at a time: the worker
// runs them one after another, so the results live here until the next.
#include <gifpcx/gifpcx.h>

#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

// The programs' Reading and Writing moments, shown on the page's progress
// line while a large picture converts.
EM_JS(void, page_stage, (int writing, unsigned width, unsigned height, unsigned colours), {
    if (typeof self.pageStage === "function") self.pageStage(writing, width, height, colours);
});

namespace {

struct Result {
    std::uint8_t* output = nullptr;
    std::size_t output_size = 0;
    gifpcx_conversion_info info{};
    bool written = false;  // info holds the Writing moment's figures
};

struct Preview {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;   // of the preview
    std::uint32_t height = 0;
    std::uint32_t picture_width = 0;
    std::uint32_t picture_height = 0;
    std::uint32_t bits = 0;
};

gifpcx_context* context = nullptr;
// What the programs carry from file to file, for the page's "carry" option.
gifpcx_topcx_state topcx_state{};
gifpcx_togif_state togif_state{};
Result result;
Preview preview;

void on_reading(void*)
{
    page_stage(0, 0, 0, 0);
}

void on_writing(void*, const gifpcx_conversion_info* info)
{
    result.info = *info;
    result.written = true;
    page_stage(1, info->width, info->height, info->colours);
}

gifpcx_context* the_context()
{
    if (context == nullptr) {
        context = gifpcx_context_new();
        if (context != nullptr) {
            const gifpcx_events events{on_reading, on_writing, nullptr};
            gifpcx_context_set_events(context, &events);
        }
    }
    return context;
}

void clear_result()
{
    gifpcx_free(result.output);
    result = Result{};
}

// Averages the picture's colours over boxes, so that a large picture's
// preview keeps its dithering and thin lines as tones rather than losing
// them to skipped pixels.
void make_preview(const gifpcx_picture& picture, std::uint32_t max_side)
{
    const std::uint32_t w = picture.width;
    const std::uint32_t h = picture.height;
    const std::uint32_t side = std::max(w, h);
    std::uint32_t pw = w;
    std::uint32_t ph = h;
    if (side > max_side) {
        pw = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::uint64_t{w} * max_side / side));
        ph = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::uint64_t{h} * max_side / side));
    }
    preview.width = pw;
    preview.height = ph;
    preview.rgba.assign(std::size_t{pw} * ph * 4, 0);

    std::vector<std::uint32_t> column(w);
    for (std::uint32_t x = 0; x < w; ++x) column[x] = static_cast<std::uint32_t>(std::uint64_t{x} * pw / w);
    std::vector<std::uint32_t> sums(std::size_t{pw} * 4);
    const std::uint8_t* palette = picture.palette;
    std::uint32_t row_out = 0;
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* line = picture.pixels + std::size_t{y} * w;
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* rgb = palette + std::size_t{3} * line[x];
            std::uint32_t* sum = &sums[std::size_t{4} * column[x]];
            sum[0] += rgb[0];
            sum[1] += rgb[1];
            sum[2] += rgb[2];
            sum[3] += 1;
        }
        const bool last_of_box = y + 1 == h || static_cast<std::uint32_t>(std::uint64_t{y + 1} * ph / h) != row_out;
        if (!last_of_box) continue;
        std::uint8_t* out = &preview.rgba[std::size_t{row_out} * pw * 4];
        for (std::uint32_t x = 0; x < pw; ++x) {
            const std::uint32_t* sum = &sums[std::size_t{4} * x];
            const std::uint32_t n = sum[3] != 0 ? sum[3] : 1;
            out[4 * x + 0] = static_cast<std::uint8_t>((sum[0] + n / 2) / n);
            out[4 * x + 1] = static_cast<std::uint8_t>((sum[1] + n / 2) / n);
            out[4 * x + 2] = static_cast<std::uint8_t>((sum[2] + n / 2) / n);
            out[4 * x + 3] = 255;
        }
        std::fill(sums.begin(), sums.end(), 0);
        ++row_out;
    }
}

} // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE std::uint8_t* page_alloc(std::size_t size)
{
    return static_cast<std::uint8_t*>(std::malloc(size != 0 ? size : 1));
}

EMSCRIPTEN_KEEPALIVE void page_release(std::uint8_t* block)
{
    std::free(block);
}

// direction 0: GIF to PCX (topcx, flags as gifpcx_gif_to_pcx_memory's),
// 1: PCX to GIF (togif). carry: the state of the files before, as the
// programs keep it over one run; otherwise the file on its own. The
// status is the library's; the output and the figures stay until the next
// call (page_output, page_output_size, page_info).
EMSCRIPTEN_KEEPALIVE int page_convert(int direction, const std::uint8_t* input, std::size_t size, unsigned flags,
                                      int carry)
{
    clear_result();
    gifpcx_context* ctx = the_context();
    if (ctx == nullptr) return GIFPCX_NO_MEMORY;
    if (direction == 0) {
        gifpcx_topcx_state alone{};
        return gifpcx_gif_to_pcx_memory(ctx, input, size, flags, carry != 0 ? &topcx_state : &alone, &result.output,
                                        &result.output_size);
    }
    gifpcx_togif_state alone{};
    return gifpcx_pcx_to_gif_memory(ctx, input, size, carry != 0 ? &togif_state : &alone, &result.output,
                                    &result.output_size);
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* page_output()
{
    return result.output;
}

EMSCRIPTEN_KEEPALIVE std::size_t page_output_size()
{
    return result.output_size;
}

// 0: width, 1: height, 2: colours of the last conversion's Writing moment;
// 3: whether there was one.
EMSCRIPTEN_KEEPALIVE std::uint32_t page_info(int which)
{
    switch (which) {
    case 0: return result.info.width;
    case 1: return result.info.height;
    case 2: return result.info.colours;
    default: return result.written ? 1 : 0;
    }
}

// Forgets what the files before left behind (the page's list starts anew).
EMSCRIPTEN_KEEPALIVE void page_reset_carry()
{
    topcx_state = gifpcx_topcx_state{};
    togif_state = gifpcx_togif_state{};
}

// Decodes a GIF (an input, or a conversion's output) into a preview of at
// most max_side pixels a side; page_preview gives its RGBA pixels.
EMSCRIPTEN_KEEPALIVE int page_make_preview(const std::uint8_t* gif, std::size_t size, std::uint32_t max_side)
{
    preview = Preview{};
    gifpcx_context* ctx = the_context();
    if (ctx == nullptr) return GIFPCX_NO_MEMORY;
    gifpcx_picture picture{};
    const int status = gifpcx_gif_decode_memory(ctx, gif, size, &picture);
    if (status != GIFPCX_OK) return status;
    preview.picture_width = picture.width;
    preview.picture_height = picture.height;
    preview.bits = picture.bits;
    make_preview(picture, max_side != 0 ? max_side : 1);
    gifpcx_picture_free(&picture);
    return GIFPCX_OK;
}

// 0: the preview's pixels, 1: its width, 2: its height, 3: the picture's
// width, 4: its height, 5: its bits a pixel.
EMSCRIPTEN_KEEPALIVE std::uintptr_t page_preview(int which)
{
    switch (which) {
    case 0: return reinterpret_cast<std::uintptr_t>(preview.rgba.data());
    case 1: return preview.width;
    case 2: return preview.height;
    case 3: return preview.picture_width;
    case 4: return preview.picture_height;
    default: return preview.bits;
    }
}

EMSCRIPTEN_KEEPALIVE void page_release_preview()
{
    preview = Preview{};
}

EMSCRIPTEN_KEEPALIVE const char* page_status_text(int status)
{
    return gifpcx_status_text(status);
}

} // extern "C"

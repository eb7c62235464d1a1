/*
 * Builds the benchmark pictures in memory from a fixed seed. make_picture fills the palette, draws
 * the blobs and then writes the pixels row by row, taking blobs, grain and noise from one
 * generator. The order of draws is therefore part of the result: one draw more or less changes the
 * random values that follow.
 */
#include "bench_pictures.h"

#include <algorithm>
#include <array>

namespace {

// xorshift32: fixed sequence, so every run sees the same pictures.
struct Random {
    // Must start nonzero: shifts and XORs of zero give zero for ever.
    std::uint32_t state;
    std::uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

struct Blob {
    std::int32_t x, y, radius_sq, shift;
};

std::uint8_t photo_level(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                         const std::array<Blob, 12>& blobs, Random& random)
{
    std::int32_t v = static_cast<std::int32_t>((x * 255 / w + y * 255 / h) / 2);
    for (const Blob& b : blobs) {
        std::int32_t dx = static_cast<std::int32_t>(x) - b.x;
        std::int32_t dy = static_cast<std::int32_t>(y) - b.y;
        // Comparing squares avoids a root. Shifts of overlapping blobs add up.
        if (dx * dx + dy * dy < b.radius_sq) v += b.shift;
    }
    // Grain of +-12 levels dithers the edges between levels, as in a
    // photograph reduced to a palette.
    v += static_cast<std::int32_t>(random.next() % 25) - 12;
    // Clamping comes before narrowing, or a level of 260 would wrap to 4.
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

}  // namespace

BenchPicture make_picture(const std::string& name, Content content, std::uint16_t width,
                          std::uint16_t height, std::uint16_t bits)
{
    BenchPicture p;
    p.name = name;
    p.width = width;
    p.height = height;
    p.bits = bits;
    const std::uint32_t colours = 1u << bits;
    p.palette.resize(std::size_t{3} * colours);
    for (std::uint32_t i = 0; i < colours; ++i) {
        // Spreads the indices over 0 to 255: with 16 colours, index 1 gives 17 and index 15 gives
        // 255. The max avoids dividing by zero when there is one colour.
        std::uint32_t level = i * 255 / std::max(colours - 1, 1u);
        p.palette[std::size_t{3} * i] = static_cast<std::uint8_t>(level);
        p.palette[std::size_t{3} * i + 1] = static_cast<std::uint8_t>(255 - level);
        p.palette[std::size_t{3} * i + 2] = static_cast<std::uint8_t>((level * 7) & 0xFF);
    }
    p.pixels.resize(p.pixel_count());
    Random random{0x2545F491u};
    std::array<Blob, 12> blobs{};
    for (Blob& b : blobs) {
        std::int32_t r = static_cast<std::int32_t>(random.next() % (std::min(width, height) / 5u + 1)) + 4;
        // Braces fix the order of the draws as x, y, shift; function arguments would leave it to
        // the compiler. The shift lies between -60 and 60.
        b = Blob{static_cast<std::int32_t>(random.next() % width),
                 static_cast<std::int32_t>(random.next() % height), r * r,
                 static_cast<std::int32_t>(random.next() % 121) - 60};
    }
    std::uint8_t* out = p.pixels.data();
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            switch (content) {
            // Keeps the top bits of the level: at 4 bits, 200 becomes index 12.
            case Content::photo:
                *out++ = static_cast<std::uint8_t>(photo_level(x, y, width, height, blobs, random) >> (8 - bits));
                break;
            case Content::noise:
                *out++ = static_cast<std::uint8_t>(random.next() % colours);
                break;
            // The remainder keeps the index inside the palette: 201 for 256 colours, 9 for 16.
            case Content::flat:
                *out++ = static_cast<std::uint8_t>(201 % colours);
                break;
            }
        }
    }
    return p;
}

const std::vector<BenchPicture>& standard_pictures()
{
    // Built on the first call only, so pointers to its elements stay valid for registered
    // benchmarks.
    static const std::vector<BenchPicture> pictures = [] {
        std::vector<BenchPicture> v;
        v.push_back(make_picture("photo256", Content::photo, 4000, 3000, 8));
        v.push_back(make_picture("photo16", Content::photo, 4000, 3000, 4));
        v.push_back(make_picture("photo2", Content::photo, 4000, 3000, 1));
        v.push_back(make_picture("noise256", Content::noise, 2000, 2000, 8));
        v.push_back(make_picture("flat256", Content::flat, 4000, 3000, 8));
        return v;
    }();
    return pictures;
}

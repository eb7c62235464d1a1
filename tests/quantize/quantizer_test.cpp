// Colour reduction of 24-bit pictures: exact tables up to 256 colours, a
// quantized palette beyond, in a separate index buffer or in place, with a
// context kept from picture to picture or without, on threads at once.
#include "quantizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

using namespace togif;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Reduced {
    std::uint16_t count = 0;
    Bytes indices;
    Bytes palette;
};

// Runs reduce_colours with a separate index buffer, or in place (the indices
// are then the first pixel_count bytes of the picture's buffer), on a picture
// `width` pixels wide (0: one row).
Reduced reduce(const Bytes& rgb, bool in_place = false, std::uint32_t width = 0)
{
    const std::uint32_t n = static_cast<std::uint32_t>(rgb.size() / 3);
    if (width == 0) width = n;
    const std::uint32_t height = n / width;
    Reduced r;
    r.palette.assign(768, 0xA5);  // anything not written shows up
    if (in_place) {
        Bytes work = rgb;
        r.count = reduce_colours(work.data(), width, height, work.data(), r.palette.data());
        r.indices.assign(work.begin(), work.begin() + n);
    } else {
        r.indices.assign(n, 0xA5);
        r.count = reduce_colours(rgb.data(), width, height, r.indices.data(), r.palette.data());
    }
    return r;
}

void push(Bytes& rgb, std::uint32_t colour)
{
    rgb.push_back(static_cast<std::uint8_t>(colour >> 16));
    rgb.push_back(static_cast<std::uint8_t>(colour >> 8));
    rgb.push_back(static_cast<std::uint8_t>(colour));
}

// Colours spread over the cube; colour(k) for k < 2^24 never repeats.
std::uint32_t colour(unsigned k)
{
    return (k * 0x9E3779B1u) & 0xFFFFFF;
}

// A picture of `colours` distinct colours met in the order colour(0),
// colour(1), ..., each in runs and again later in a scrambled order.
Bytes picture_of(unsigned colours, unsigned length)
{
    Bytes rgb;
    for (unsigned k = 0; k < colours; ++k)
        for (unsigned j = 0; j <= k % 3; ++j) push(rgb, colour(k));
    for (unsigned i = 0; rgb.size() / 3 < length; ++i) push(rgb, colour((i * 7919u) % colours));
    return rgb;
}

// A smooth photo-like picture: gradients, waves and a little fixed noise.
Bytes photo_like(unsigned width, unsigned height)
{
    Bytes rgb;
    std::uint32_t seed = 12345;
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            const double noise = static_cast<double>((seed >> 16) % 9) - 4.0;
            const double fx = static_cast<double>(x) / width;
            const double fy = static_cast<double>(y) / height;
            const double r = 255 * fx + 20 * std::sin(fy * 17) + noise;
            const double g = 200 * fy + 40 * std::sin(fx * 11 + fy * 5) + 30 + noise;
            const double b = 128 + 110 * std::sin(fx * 6 - fy * 9) + noise;
            const auto clamp = [](double v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
            rgb.push_back(clamp(r));
            rgb.push_back(clamp(g));
            rgb.push_back(clamp(b));
        }
    }
    return rgb;
}

// Every red and green level against each other: width x height distinct colours.
Bytes gradient(unsigned width, unsigned height)
{
    Bytes rgb;
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            rgb.push_back(static_cast<std::uint8_t>(x));
            rgb.push_back(static_cast<std::uint8_t>(y));
            rgb.push_back(static_cast<std::uint8_t>((x + 2 * y) / 3 + y / 256 * 40));
        }
    }
    return rgb;
}

double psnr(const Bytes& rgb, const Reduced& r)
{
    double error = 0;
    for (std::size_t i = 0; i < r.indices.size(); ++i) {
        for (std::size_t k = 0; k < 3; ++k) {
            const double d = static_cast<double>(r.palette[std::size_t{3} * r.indices[i] + k]) - rgb[3 * i + k];
            error += d * d;
        }
    }
    const double mse = error / static_cast<double>(rgb.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The picture blurred by a binomial filter (1 4 6 4 1)/16 across and down,
// close to a Gaussian of sigma 1: bands survive it, fine dithering noise does
// not. Edges repeat their last pixel.
std::vector<double> low_pass(const Bytes& rgb, std::uint32_t width)
{
    const std::uint32_t height = static_cast<std::uint32_t>(rgb.size() / 3 / width);
    const double taps[5] = {1.0 / 16, 4.0 / 16, 6.0 / 16, 4.0 / 16, 1.0 / 16};
    const auto at = [](std::int64_t v, std::uint32_t size) {
        return static_cast<std::size_t>(std::clamp<std::int64_t>(v, 0, std::int64_t{size} - 1));
    };
    std::vector<double> across(rgb.size()), both(rgb.size());
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (std::size_t k = 0; k < 3; ++k) {
                double sum = 0;
                for (int t = -2; t <= 2; ++t) sum += taps[t + 2] * rgb[3 * (std::size_t{y} * width + at(x + t, width)) + k];
                across[3 * (std::size_t{y} * width + x) + k] = sum;
            }
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (std::size_t k = 0; k < 3; ++k) {
                double sum = 0;
                for (int t = -2; t <= 2; ++t) sum += taps[t + 2] * across[3 * (at(y + t, height) * width + x) + k];
                both[3 * (std::size_t{y} * width + x) + k] = sum;
            }
    return both;
}

double psnr_of(const std::vector<double>& a, const std::vector<double>& b)
{
    double error = 0;
    for (std::size_t i = 0; i < a.size(); ++i) error += (a[i] - b[i]) * (a[i] - b[i]);
    const double mse = error / static_cast<double>(a.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The reduced picture as RGB bytes.
Bytes expand(const Reduced& r)
{
    Bytes rgb;
    for (std::uint8_t i : r.indices)
        for (std::size_t k = 0; k < 3; ++k) rgb.push_back(r.palette[std::size_t{3} * i + k]);
    return rgb;
}

// Squared distance from pixel i of rgb to entry e of r's palette.
int distance(const Bytes& rgb, std::size_t i, const Reduced& r, unsigned e)
{
    int d = 0;
    for (std::size_t k = 0; k < 3; ++k) {
        const int diff = static_cast<int>(rgb[3 * i + k]) - r.palette[std::size_t{3} * e + k];
        d += diff * diff;
    }
    return d;
}

// The same palette with every pixel on its nearest colour, no dithering.
Reduced nearest_mapping(const Bytes& rgb, const Reduced& r)
{
    Reduced n = r;
    for (std::size_t i = 0; i < r.indices.size(); ++i) {
        unsigned best = 0;
        for (unsigned e = 1; e < r.count; ++e)
            if (distance(rgb, i, r, e) < distance(rgb, i, r, best)) best = e;
        n.indices[i] = static_cast<std::uint8_t>(best);
    }
    return n;
}

std::uint8_t level(double v)
{
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0) + 0.5);
}

// A smooth sky: light from the top, a little across.
Bytes sky(unsigned width, unsigned height)
{
    Bytes rgb;
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            const double fy = static_cast<double>(y) / (height - 1);
            const double fx = static_cast<double>(x) / (width - 1);
            rgb.push_back(level(70 + 150 * fy + 20 * fx));
            rgb.push_back(level(120 + 110 * fy - 10 * fx));
            rgb.push_back(level(200 + 50 * fy));
        }
    return rgb;
}

// Rings of colour around a point off the centre.
Bytes radial(unsigned width, unsigned height)
{
    Bytes rgb;
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            const double dx = static_cast<double>(x) - width / 3.0;
            const double dy = static_cast<double>(y) - height / 2.0;
            const double d = std::sqrt(dx * dx + dy * dy) / width;
            rgb.push_back(level(250 - 180 * d));
            rgb.push_back(level(200 - 150 * d + 30 * dy / height));
            rgb.push_back(level(40 + 140 * d));
        }
    return rgb;
}

std::uint32_t entry(const Reduced& r, unsigned k)
{
    return static_cast<std::uint32_t>(r.palette[std::size_t{3} * k]) << 16
           | static_cast<std::uint32_t>(r.palette[std::size_t{3} * k + 1]) << 8 | r.palette[std::size_t{3} * k + 2];
}

std::uint32_t load(const Bytes& rgb, std::size_t i)
{
    return static_cast<std::uint32_t>(rgb[3 * i]) << 16 | static_cast<std::uint32_t>(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
}

// Every index below the count, every entry at and past it black.
void expect_well_formed(const Reduced& r, const char* what)
{
    ASSERT_GE(r.count, 1) << what;
    ASSERT_LE(r.count, 256) << what;
    for (std::uint8_t v : r.indices) ASSERT_LT(v, r.count) << what;
    for (std::size_t i = std::size_t{3} * r.count; i < 768; ++i)
        ASSERT_EQ(r.palette[i], 0) << what << " entry byte " << i;
}

} // namespace

TEST(Quantizer, UpTo256ColoursTheTableIsExactInOrderOfFirstAppearance)
{
    struct Case {
        unsigned colours;
        unsigned length;
    };
    const Case cases[] = {{1, 10}, {3, 50}, {17, 1000}, {255, 3000}, {256, 5000}, {256, 256 * 3}};
    for (const Case& c : cases) {
        const Bytes rgb = picture_of(c.colours, c.length);
        for (bool in_place : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.colours << " colours, " << (in_place ? "in place" : "separate"));
            const Reduced r = reduce(rgb, in_place);
            ASSERT_EQ(r.count, c.colours);
            expect_well_formed(r, "exact");
            for (unsigned k = 0; k < c.colours; ++k) {
                const std::uint32_t want = colour(k);
                ASSERT_EQ(entry(r, k), want) << "entry " << k;
            }
            for (std::size_t i = 0; i < r.indices.size(); ++i) {
                for (std::size_t k = 0; k < 3; ++k)
                    ASSERT_EQ(r.palette[std::size_t{3} * r.indices[i] + k], rgb[3 * i + k]) << "pixel " << i;
            }
        }
    }
}

TEST(Quantizer, OnePixelPictures)
{
    for (std::uint32_t c : {0x000000u, 0xFFFFFFu, 0x123456u}) {
        Bytes rgb;
        push(rgb, c);
        for (bool in_place : {false, true}) {
            const Reduced r = reduce(rgb, in_place);
            EXPECT_EQ(r.count, 1);
            EXPECT_EQ(r.indices, Bytes{0});
            EXPECT_EQ(Bytes(r.palette.begin(), r.palette.begin() + 3), Bytes(rgb.begin(), rgb.end()));
            expect_well_formed(r, "one pixel");
        }
    }
}

// One colour more than the table holds: the picture is quantized, every
// pixel still close to its colour, and the palette no longer in the order of
// first appearance of all 257 colours.
TEST(Quantizer, A257thColourGoesToTheQuantizer)
{
    Bytes rgb = picture_of(256, 4000);
    push(rgb, 0x808081);  // the 257th, last of all and near others
    for (bool in_place : {false, true}) {
        SCOPED_TRACE(in_place ? "in place" : "separate");
        const Reduced r = reduce(rgb, in_place);
        expect_well_formed(r, "257 colours");
        EXPECT_LE(r.count, 256);
        EXPECT_GT(psnr(rgb, r), 45.0);
        std::set<std::uint32_t> used;
        for (unsigned k = 0; k < r.count; ++k) used.insert(entry(r, k));
        EXPECT_EQ(used.size(), r.count) << "no colour twice";
    }
}

// Same picture, same bytes: twice in a row, and in place or not.
TEST(Quantizer, ResultsAreDeterministicAndTheSameInPlace)
{
    struct Case {
        const char* what;
        Bytes rgb;
        std::uint32_t width;
    };
    Bytes late;  // the 257th colour only after 256 colours have filled the table
    late = picture_of(256, 20000);
    for (unsigned k = 0; k < 300; ++k) push(late, colour(1000 + k));
    const Case cases[] = {
        {"photo-like", photo_like(160, 120), 160},
        {"photo-like, odd width", photo_like(161, 37), 161},
        {"photo-like, narrow", photo_like(40, 50), 40},
        {"257th colour late", late, 0},
        {"3000 colours", picture_of(3000, 9000), 0},
        {"more colours than the exact histogram takes", gradient(256, 260), 256},
    };
    for (const Case& c : cases) {
        const Reduced first = reduce(c.rgb, false, c.width);
        const Reduced second = reduce(c.rgb, false, c.width);
        const Reduced in_place = reduce(c.rgb, true, c.width);
        expect_well_formed(first, c.what);
        EXPECT_EQ(first.count, second.count) << c.what;
        EXPECT_EQ(first.palette, second.palette) << c.what;
        EXPECT_EQ(first.indices, second.indices) << c.what;
        EXPECT_EQ(first.count, in_place.count) << c.what;
        EXPECT_EQ(first.palette, in_place.palette) << c.what;
        EXPECT_EQ(first.indices, in_place.indices) << c.what;
    }
}

// The reduced picture of a photo-like picture stays close to it: well above
// what a fixed 6 x 6 x 6 colour cube gives, and above floors 1 dB under what
// the quantizer measured when this test was written, plain (29.53 dB; the
// picture's fixed noise of +-4 levels costs most of the error, and the
// dithering of its smooth gradients some) and blurred (39.58 dB).
TEST(Quantizer, PhotoLikePictureKeepsAPsnrFloor)
{
    const Bytes rgb = photo_like(320, 240);
    const Reduced r = reduce(rgb, false, 320);
    expect_well_formed(r, "photo-like");
    EXPECT_EQ(r.count, 256);

    Reduced cube;
    cube.count = 216;
    cube.palette.assign(768, 0);
    for (unsigned e = 0; e < 216; ++e) {
        cube.palette[std::size_t{3} * e] = static_cast<std::uint8_t>(e / 36 * 51);
        cube.palette[std::size_t{3} * e + 1] = static_cast<std::uint8_t>(e / 6 % 6 * 51);
        cube.palette[std::size_t{3} * e + 2] = static_cast<std::uint8_t>(e % 6 * 51);
    }
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        const auto level = [](std::uint8_t v) { return static_cast<unsigned>((v + 25) / 51); };
        const unsigned e = level(rgb[i]) * 36 + level(rgb[i + 1]) * 6 + level(rgb[i + 2]);
        cube.indices.push_back(static_cast<std::uint8_t>(e));
    }
    const double ours = psnr(rgb, r);
    const std::vector<double> source = low_pass(rgb, 320);
    const double ours_low = psnr_of(source, low_pass(expand(r), 320));
    const double uniform_low = psnr_of(source, low_pass(expand(cube), 320));
    RecordProperty("psnr", std::to_string(ours));
    RecordProperty("low_pass_psnr", std::to_string(ours_low));
    EXPECT_GT(ours, 28.5);
    EXPECT_GT(ours_low, 38.5);
    EXPECT_GT(ours_low, uniform_low + 6.0) << "uniform cube " << uniform_low;
}

// A picture of more than 4 Mi pixels has its palette made from a sample.
// Every column of a stripe pattern still counts, and so does the end of the
// picture: a green on every other column of the top half (a quarter of the
// pixels) and a red over the last rows are colours of the table, and their
// pixels take them.
TEST(Quantizer, ALargePictureIsSampledAllOver)
{
    constexpr std::uint32_t width = 2048;
    constexpr std::uint32_t height = 2050;
    constexpr std::uint32_t green = 0x00FF00;
    constexpr std::uint32_t red = 0xFF0000;
    Bytes rgb;
    rgb.reserve(std::size_t{3} * width * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            if (y >= height - 64)
                push(rgb, red);
            else if (y < height / 2 && x % 2 == 1)
                push(rgb, green);
            else
                push(rgb, static_cast<std::uint32_t>(x / 8) << 16 | (y / 8) << 8 | 0x40);
        }
    const Reduced r = reduce(rgb, true, width);
    expect_well_formed(r, "large");
    for (const std::uint32_t wanted : {green, red}) {
        SCOPED_TRACE(testing::Message() << std::hex << wanted);
        std::size_t pixels = 0;
        for (std::size_t i = 0; i < r.indices.size(); ++i) {
            if (load(rgb, i) != wanted) continue;
            ++pixels;
            ASSERT_EQ(entry(r, r.indices[i]), wanted) << "pixel " << i;
        }
        EXPECT_GT(pixels, 0u);
    }
}

// Smooth pictures are dithered rather than banded: blurred, the result is
// much closer to the blurred source than the same palette mapped to nearest
// colours, and unblurred it gives up little.
TEST(Quantizer, SmoothPicturesAreDitheredNotBanded)
{
    struct Case {
        const char* what;
        Bytes rgb;
        std::uint32_t width;
    };
    const Case cases[] = {
        {"sky", sky(320, 240), 320},
        {"radial", radial(320, 240), 320},
        {"gradient", gradient(256, 260), 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Reduced r = reduce(c.rgb, false, c.width);
        expect_well_formed(r, c.what);
        const Reduced n = nearest_mapping(c.rgb, r);
        const std::vector<double> source = low_pass(c.rgb, c.width);
        const double dithered_low = psnr_of(source, low_pass(expand(r), c.width));
        const double nearest_low = psnr_of(source, low_pass(expand(n), c.width));
        RecordProperty(std::string(c.what) + "_low_pass", std::to_string(dithered_low));
        EXPECT_GT(dithered_low, nearest_low + 2.0) << "nearest colours " << nearest_low;
        EXPECT_GT(psnr(c.rgb, r), psnr(c.rgb, n) - 3.0);
    }
}

// A pixel whose colour is in the palette keeps it: a flat area stays clean
// next to a dithered gradient, and so do scattered pixels of its colour.
TEST(Quantizer, PixelsOfAPaletteColourAreNeverDithered)
{
    constexpr unsigned width = 200;
    constexpr unsigned height = 150;
    Bytes rgb = sky(width, height);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            const bool flat = (x >= 60 && x < 140 && y >= 40 && y < 110) || (x * 7 + y * 13) % 61 == 0;
            if (!flat) continue;
            const std::size_t i = 3 * (std::size_t{y} * width + x);
            rgb[i] = 0x40;
            rgb[i + 1] = 0x90;
            rgb[i + 2] = 0xE0;
        }
    for (bool in_place : {false, true}) {
        SCOPED_TRACE(in_place ? "in place" : "separate");
        const Reduced r = reduce(rgb, in_place, width);
        expect_well_formed(r, "flat area");
        std::set<std::uint32_t> palette;
        for (unsigned k = 0; k < r.count; ++k) palette.insert(entry(r, k));
        ASSERT_TRUE(palette.count(0x4090E0)) << "the flat colour has its own entry";
        std::size_t checked = 0;
        for (std::size_t i = 0; i < r.indices.size(); ++i) {
            const std::uint32_t c = static_cast<std::uint32_t>(rgb[3 * i]) << 16 |
                                    static_cast<std::uint32_t>(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
            if (!palette.count(c)) continue;
            ++checked;
            ASSERT_EQ(entry(r, r.indices[i]), c) << "pixel " << i;
        }
        EXPECT_GE(checked, std::size_t{80 * 70});
    }
}

// Where every pixel differs strongly from its neighbours there are no bands
// to hide: no error is spread, and every pixel takes a nearest colour.
TEST(Quantizer, BusyPicturesMapEachPixelToANearestColour)
{
    struct Case {
        const char* what;
        unsigned width;
        unsigned height;
    };
    const Case cases[] = {{"wide", 300, 40}, {"tall", 37, 211}, {"one row", 1000, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Dark and light pixels alternate, in random shades.
        Bytes rgb;
        std::uint32_t seed = 99;
        for (unsigned y = 0; y < c.height; ++y)
            for (unsigned x = 0; x < c.width; ++x)
                for (unsigned k = 0; k < 3; ++k) {
                    seed = seed * 1103515245u + 12345u;
                    const unsigned shade = (seed >> 16) % 61;
                    rgb.push_back(static_cast<std::uint8_t>((x + y) % 2 == 0 ? shade : 255 - shade));
                }
        for (bool in_place : {false, true}) {
            const Reduced r = reduce(rgb, in_place, c.width);
            expect_well_formed(r, c.what);
            for (std::size_t i = 0; i < r.indices.size(); ++i) {
                int best = INT32_MAX;
                for (unsigned e = 0; e < r.count; ++e) best = std::min(best, distance(rgb, i, r, e));
                ASSERT_EQ(distance(rgb, i, r, r.indices[i]), best) << "pixel " << i;
            }
        }
    }
}

// No table entry is wasted: each colour of the table is taken by some pixel,
// dithered or not.
TEST(Quantizer, EveryColourOfTheTableIsUsed)
{
    for (const auto& [what, rgb, width] : {std::tuple{"photo-like", photo_like(200, 150), 200u},
                                           std::tuple{"sky", sky(160, 120), 160u}}) {
        const Reduced r = reduce(rgb, false, width);
        std::vector<bool> used(r.count);
        for (std::uint8_t i : r.indices) used[i] = true;
        for (unsigned e = 0; e < r.count; ++e) EXPECT_TRUE(used[e]) << what << ": entry " << e << " of " << r.count;
    }
}

namespace {

struct Sized {
    const char* what;
    Bytes rgb;
    std::uint32_t width;  // 0: one row
};

} // namespace

// A context kept from picture to picture, whatever their sizes, gives each
// the bytes of a call without one: a picture large enough for the cached
// searches and two-lane rows, one of cells and pixel passes, a small one
// searched without the cache, a wide thin one, and among them an exact one.
TEST(Quantizer, AReusedContextGivesTheBytesOfACallWithout)
{
    const Sized pictures[] = {
        {"photo-like", photo_like(400, 300), 400},
        {"200 colours", picture_of(200, 5000), 0},
        {"cells", gradient(256, 260), 256},
        {"small", photo_like(40, 50), 40},
        {"wide sky", sky(700, 20), 700},
    };
    QuantizeContext context;
    for (int round = 0; round < 2; ++round) {
        for (const Sized& p : pictures) {
            const Reduced alone = reduce(p.rgb, false, p.width);
            const std::uint32_t n = static_cast<std::uint32_t>(p.rgb.size() / 3);
            const std::uint32_t width = p.width == 0 ? n : p.width;
            Reduced kept;
            kept.palette.assign(768, 0xA5);
            kept.indices.assign(n, 0xA5);
            kept.count = reduce_colours(context, p.rgb.data(), width, n / width, kept.indices.data(),
                                        kept.palette.data());
            EXPECT_EQ(alone.count, kept.count) << p.what;
            EXPECT_EQ(alone.palette, kept.palette) << p.what;
            EXPECT_EQ(alone.indices, kept.indices) << p.what;
        }
    }
}

// Two threads reducing two pictures at once, again and again, each with and
// without a context of its own, get exactly what one thread alone gets.
TEST(Quantizer, TwoThreadsReduceTwoPicturesAtOnce)
{
    const Sized pictures[2] = {{"photo-like", photo_like(400, 300), 400}, {"rings", radial(300, 400), 300}};
    Reduced alone[2];
    for (int t = 0; t < 2; ++t) alone[t] = reduce(pictures[t].rgb, false, pictures[t].width);
    constexpr int rounds = 4;
    std::vector<Reduced> got[2];
    const auto work = [&](int t) {
        const Sized& p = pictures[t];
        const std::uint32_t n = static_cast<std::uint32_t>(p.rgb.size() / 3);
        QuantizeContext context;
        for (int round = 0; round < rounds; ++round) {
            Reduced r;
            r.palette.assign(768, 0xA5);
            r.indices.assign(n, 0xA5);
            r.count = round % 2 == 0
                          ? reduce_colours(p.rgb.data(), p.width, n / p.width, r.indices.data(), r.palette.data())
                          : reduce_colours(context, p.rgb.data(), p.width, n / p.width, r.indices.data(),
                                           r.palette.data());
            got[t].push_back(std::move(r));
        }
    };
    std::thread first(work, 0);
    std::thread second(work, 1);
    first.join();
    second.join();
    for (int t = 0; t < 2; ++t) {
        ASSERT_EQ(got[t].size(), std::size_t{rounds});
        for (const Reduced& r : got[t]) {
            EXPECT_EQ(alone[t].count, r.count) << pictures[t].what;
            EXPECT_EQ(alone[t].palette, r.palette) << pictures[t].what;
            EXPECT_EQ(alone[t].indices, r.indices) << pictures[t].what;
        }
    }
}

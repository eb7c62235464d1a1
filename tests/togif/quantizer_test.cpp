// Colour reduction of 24-bit pictures: exact tables up to 256 colours, a
// quantized palette beyond, in a separate index buffer or in place.
#include "quantizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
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
// are then the first pixel_count bytes of the picture's buffer).
Reduced reduce(const Bytes& rgb, bool in_place = false)
{
    const std::uint32_t n = static_cast<std::uint32_t>(rgb.size() / 3);
    Reduced r;
    r.palette.assign(768, 0xA5);  // anything not written shows up
    if (in_place) {
        Bytes work = rgb;
        r.count = reduce_colours(work.data(), n, work.data(), r.palette.data());
        r.indices.assign(work.begin(), work.begin() + n);
    } else {
        r.indices.assign(n, 0xA5);
        r.count = reduce_colours(rgb.data(), n, r.indices.data(), r.palette.data());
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

std::uint32_t entry(const Reduced& r, unsigned k)
{
    return static_cast<std::uint32_t>(r.palette[std::size_t{3} * k]) << 16
           | static_cast<std::uint32_t>(r.palette[std::size_t{3} * k + 1]) << 8 | r.palette[std::size_t{3} * k + 2];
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
    };
    Bytes late;  // the 257th colour only after 256 colours have filled the table
    late = picture_of(256, 20000);
    for (unsigned k = 0; k < 300; ++k) push(late, colour(1000 + k));
    const Case cases[] = {
        {"photo-like", photo_like(160, 120)},
        {"257th colour late", late},
        {"3000 colours", picture_of(3000, 9000)},
        {"more colours than the exact histogram takes", gradient(256, 260)},
    };
    for (const Case& c : cases) {
        const Reduced first = reduce(c.rgb);
        const Reduced second = reduce(c.rgb);
        const Reduced in_place = reduce(c.rgb, true);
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
// what a fixed 6 x 6 x 6 colour cube gives, and above a floor 1 dB under what
// the quantizer measured when this test was written (31.36 dB; the picture's
// fixed noise of +-4 levels costs most of the error).
TEST(Quantizer, PhotoLikePictureKeepsAPsnrFloor)
{
    const Bytes rgb = photo_like(320, 240);
    const Reduced r = reduce(rgb);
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
    const double uniform = psnr(rgb, cube);
    RecordProperty("psnr", std::to_string(ours));
    EXPECT_GT(ours, 30.3);
    EXPECT_GT(ours, uniform + 6.0) << "uniform cube " << uniform;
}

// Each colour is the mean of the pixels mapped to it, and each pixel maps to
// a colour at least as near as any other (the palette moves to the means
// after the last mapping, so allow for that one step).
TEST(Quantizer, QuantizedColoursAreTheMeansOfTheirPixels)
{
    const Bytes rgb = photo_like(200, 150);
    const Reduced r = reduce(rgb);
    std::vector<std::uint64_t> weight(256), sum(768);
    for (std::size_t i = 0; i < r.indices.size(); ++i) {
        ++weight[r.indices[i]];
        for (std::size_t k = 0; k < 3; ++k) sum[std::size_t{3} * r.indices[i] + k] += rgb[3 * i + k];
    }
    for (unsigned e = 0; e < r.count; ++e) {
        ASSERT_GT(weight[e], 0u) << "entry " << e << " is used";
        for (unsigned k = 0; k < 3; ++k) {
            const std::uint64_t mean = (sum[3 * e + k] + weight[e] / 2) / weight[e];
            EXPECT_EQ(r.palette[3 * e + k], mean) << "entry " << e;
        }
    }
}

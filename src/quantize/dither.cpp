// Error diffusion: the pixels mapped to the palette, the error spread where
// bands would show.
#include "reduction.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace togif::reduction {

// A set of the palette's colours, to leave pixels of exactly a palette colour
// alone: flat areas and exact colours stay clean.
struct PaletteSet {
    static constexpr unsigned bits = 10;
    std::uint32_t keys[1u << bits];  // colour + 1, 0 when free
    std::uint8_t values[1u << bits];
    // One bit per 16-bit hash of a colour, set for the palette's: nearly
    // every other colour is turned away by one well-predicted test.
    std::uint64_t filter[1u << 10];
};

// What stays the same through the dither pass, by palette index: the
// colour in 16ths of a level (packed), the share of the error its
// neighbourhood takes, and the error limit (in 16ths of a level) and its
// square.
struct DitherColour {
    PackedError colour;
    std::int32_t share;
    std::int32_t limit;
    std::int32_t limit_squared;
};

struct DitherTables {
    DitherColour colour[palette_size];
    PaletteSet set;
};

namespace {

// How much of the error reaching a pixel it takes, in 16ths, is the product
// of two factors (each out of 16):
//  - how calm the source is around it (the largest summed channel difference
//    to a neighbour): all of it where the picture is smooth and bands would
//    show, less towards edges and busy texture, none past busy_activity;
//  - how far apart the palette's colours are there (the distance from the
//    last pixel's colour to its nearest other colour): where they are two or
//    three levels apart a band is one faint step, and spreading all of the
//    error would only add noise, so those areas take less.
// The carried error is also limited to a little more than the colour spacing
// (as a vector, so that it cannot pick a colour off the way in a corner of
// the cube), which keeps each pixel to the colours around its own.
// These figures came from measuring smooth and photographic pictures with
// tools/quantizer_psnr.py, PSNR both plain and after a blur.
constexpr int smooth_activity = 3;
constexpr int busy_activity = 100;
constexpr int close_spacing = 3;
constexpr int wide_spacing = 5;
constexpr int close_strength = 7;
constexpr int min_error_limit = 4;   // levels
constexpr int max_error_limit = 24;  // levels

// root_256ths[v] is the root of v / 256 in 256ths (rounded down), for 0 <= v < 256.
constexpr std::array<std::uint8_t, 256> make_roots()
{
    std::array<std::uint8_t, 256> roots{};
    for (int v = 0; v < 256; ++v) {
        int r = 0;
        while ((r + 1) * (r + 1) <= 256 * v) ++r;
        roots[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(r);
    }
    return roots;
}
constexpr std::array<std::uint8_t, 256> root_256ths = make_roots();
static_assert(root_256ths[0] == 0 && root_256ths[64] == 128 && root_256ths[255] == 255);

constexpr int calm_strength(int activity)
{
    if (activity <= smooth_activity) return 16;
    if (activity >= busy_activity) return 0;
    return 16 * (busy_activity - activity) / (busy_activity - smooth_activity);
}

// calm_strength of every summed difference, 0 to 3 x 255.
constexpr std::array<std::uint8_t, 3 * 255 + 1> make_calm_table()
{
    std::array<std::uint8_t, 3 * 255 + 1> table{};
    for (int a = 0; a <= 3 * 255; ++a) table[static_cast<std::size_t>(a)] = static_cast<std::uint8_t>(calm_strength(a));
    return table;
}
constexpr std::array<std::uint8_t, 3 * 255 + 1> calm_by_activity = make_calm_table();

int spacing_strength(int spacing)
{
    if (spacing <= close_spacing) return close_strength;
    if (spacing >= wide_spacing) return 16;
    return close_strength + (16 - close_strength) * (spacing - close_spacing) / (wide_spacing - close_spacing);
}

std::uint32_t filter_bit(std::uint32_t colour)
{
    return (colour * 0x2545F491u) >> 16;
}

void build_palette_set(const ColourReducer& q, PaletteSet& set)
{
    std::memset(set.keys, 0, sizeof set.keys);
    std::memset(set.filter, 0, sizeof set.filter);
    for (unsigned e = 0; e < q.count; ++e) {
        const std::uint32_t colour =
            static_cast<std::uint32_t>(q.red[e]) << 16 | static_cast<std::uint32_t>(q.green[e]) << 8 |
            static_cast<std::uint32_t>(q.blue[e]);
        std::uint32_t slot = (colour * 0x9E3779B1u) >> (32 - PaletteSet::bits);
        while (set.keys[slot] != 0 && set.keys[slot] != colour + 1) slot = (slot + 1) & ((1u << PaletteSet::bits) - 1);
        if (set.keys[slot] != 0) continue;  // the lowest index of equal colours
        set.filter[filter_bit(colour) / 64] |= std::uint64_t{1} << (filter_bit(colour) % 64);
        set.keys[slot] = colour + 1;
        set.values[slot] = static_cast<std::uint8_t>(e);
    }
}

// The palette index of exactly this colour, or -1.
int palette_index_of(const PaletteSet& set, std::uint32_t colour)
{
    if ((set.filter[filter_bit(colour) / 64] >> (filter_bit(colour) % 64) & 1) == 0) return -1;
    std::uint32_t slot = (colour * 0x9E3779B1u) >> (32 - PaletteSet::bits);
    while (set.keys[slot] != 0) {
        if (set.keys[slot] == colour + 1) return set.values[slot];
        slot = (slot + 1) & ((1u << PaletteSet::bits) - 1);
    }
    return -1;
}

// Per byte of a row, |a[i] - b[i]|: a loop the compiler turns into vector
// instructions.
void byte_differences(const std::uint8_t* a, const std::uint8_t* b, std::size_t count, std::uint8_t* out)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t u = a[i];
        const std::uint8_t v = b[i];
        out[i] = static_cast<std::uint8_t>(u > v ? u - v : v - u);
    }
}

// An error of the dither pass: three signed channel values (in 16ths of a
// level) 21 bits apart in one word. Sums and small multiples of errors work
// on the word as on a number, wrapping, and stay exact while every channel
// is within +-2^20: what reaches a pixel is at most 16 errors of at most
// 16 x 255 each, within 2^16.
constexpr unsigned channel_bits = 21;
constexpr PackedError channel_mask = (PackedError{1} << channel_bits) - 1;
// Adding this makes every channel of a sum positive, so that each can be
// read off on its own.
constexpr PackedError channel_bias =
    (PackedError{1} << (channel_bits - 1)) * (1 + (PackedError{1} << channel_bits) + (PackedError{1} << 2 * channel_bits));

PackedError pack_levels(int red, int green, int blue)  // each 0 or more
{
    return static_cast<PackedError>(red) | static_cast<PackedError>(green) << channel_bits |
           static_cast<PackedError>(blue) << 2 * channel_bits;
}

// Channel k of a packed sum that channel_bias was added to.
int unbiased_channel(PackedError biased, unsigned k)
{
    return static_cast<int>(biased >> (channel_bits * k) & channel_mask) - (1 << (channel_bits - 1));
}

// The dither pass's rows, 31 bytes a column in all.
struct DitherRows {
    std::uint8_t* row;        // the source row, then its last pixel again
    std::uint8_t* below_row;  // the next source row, the same way
    std::uint8_t* across;     // per byte, the difference to the pixel on the right
    std::uint8_t* down;       // per byte, the difference to the pixel below
    std::uint16_t* to_below;  // per pixel, the summed difference to the pixel below
    std::uint8_t* calm;       // per pixel, calm_by_activity of its largest difference
    PackedError* here;        // errors reaching this row, a column of margin each side
    PackedError* below;       // errors for the next row
};

// The largest summed channel difference from each pixel of the row to a
// neighbour, as a strength; a missing neighbour is the pixel itself.
// next_row is the row below (the row itself on the last row).
void find_calm(DitherRows& rows, const std::uint8_t* next_row, std::uint32_t width)
{
    const std::size_t bytes = std::size_t{3} * width;
    byte_differences(rows.row, rows.row + 3, bytes, rows.across);  // 0 for the last pixel
    byte_differences(rows.row, next_row, bytes, rows.down);
    const std::uint8_t* a = rows.across;
    const std::uint8_t* d = rows.down;
    int left = 0;
    for (std::uint32_t x = 0; x < width; ++x, a += 3, d += 3) {
        const int right = a[0] + a[1] + a[2];
        const int lower = d[0] + d[1] + d[2];
        const int vertical = std::max<int>(rows.to_below[x], lower);  // 0 above the first row
        rows.to_below[x] = static_cast<std::uint16_t>(lower);
        rows.calm[x] = calm_by_activity[static_cast<std::size_t>(std::max(std::max(left, right), vertical))];
        left = right;
    }
}

// Rows at least this wide are dithered as two lanes (see dither_row).
constexpr std::uint32_t min_lane_width = 64;

// A stretch of a row being dithered: where it stands, what its last pixel
// passes on (see dither_row), and that pixel's palette index.
struct Lane {
    const std::uint8_t* p;
    const std::uint8_t* calm;
    const PackedError* e;
    PackedError* d;
    std::uint8_t* o;
    PackedError next;
    PackedError behind;
    PackedError under;
    unsigned at;
};

Lane start_lane(const DitherRows& rows, std::uint8_t* out_row, std::ptrdiff_t x, const Lane& carry)
{
    return {rows.row + 3 * x, rows.calm + x, rows.here + x + 1, rows.below + x + 1, out_row + x, 0, 0, 0,
            carry.at};
}

// One pixel of a lane, in the direction of step (1 or -1).
template <int step, bool cached>
[[gnu::always_inline]] inline void dither_pixel(Lane& s, ColourReducer& q, const DitherTables& tables,
                                                NearestCache* cache)
{
    // Looked up even when the colour is the last pixel's: a test for that
    // would be mispredicted too often.
    const int exact = palette_index_of(tables.set, load_colour(s.p));
    PackedError error = 0;
    if (exact >= 0) {
        s.at = static_cast<unsigned>(exact);
    } else {
        const DitherColour& c = tables.colour[s.at];
        const int strength = *s.calm * c.share;  // in 256ths
        int carried[3];
        // Every error is within 16 x 255 either way (in 16ths), so
        // what reaches a pixel, at most 16 of them in 16ths, times
        // the strength in 256ths, stays within 16 x 255 too.
        const PackedError reaching = *s.e + s.next + channel_bias;
        for (unsigned k = 0; k < 3; ++k) carried[k] = (unbiased_channel(reaching, k) * strength + 2048) >> 12;
        const int norm = carried[0] * carried[0] + carried[1] * carried[1] + carried[2] * carried[2];
        if (norm > c.limit_squared) {
            // Scaled down to about the limit: by the root of limit^2 / norm, in 256ths.
            const int scale = root_256ths[c.limit_squared * 256 / norm];
            for (unsigned k = 0; k < 3; ++k) carried[k] = carried[k] * scale / 256;
        }
        int want[3];
        for (unsigned k = 0; k < 3; ++k) want[k] = std::clamp(16 * s.p[k] + carried[k], 0, 16 * 255);
        const int r = (want[0] + 8) >> 4;
        const int g = (want[1] + 8) >> 4;
        const int b = (want[2] + 8) >> 4;
        if constexpr (cached) {
            // nearest_cached, written out so that the usual case is inline
            const std::uint32_t fine = fine_cell(r, g, b);
            const std::uint32_t quad = cache->fine[fine];
            s.at = usable(quad) ? nearest_of_quad(q.finder, quad, r, g, b) : nearest_slow(q, *cache, fine, r, g, b, s.at);
        } else if (4 * distance_to(q, s.at, r, g, b) > q.own_radius[s.at]) {
            int ignored = 0;
            s.at = nearest(q.finder, r, g, b, s.at, ignored);
        }
        error = pack_levels(want[0], want[1], want[2]) - tables.colour[s.at].colour;
    }
    *s.o = static_cast<std::uint8_t>(s.at);
    ++q.weight[s.at];
    s.d[-step] = s.behind + 3 * error;
    s.behind = s.under + 5 * error;
    s.under = error;
    s.next = 7 * error;
    s.p += 3 * step;
    s.calm += step;
    s.e += step;
    s.d += step;
    s.o += step;
}

// One row of the dither pass, in the direction of step (1 or -1); the
// lanes' colours carry from row to row. The error this row passes on is
// summed in registers: next is what the next pixel takes from this one,
// behind and under what the row below takes at the last pixel's column and
// at this one's, each column stored once when complete. A pixel of a
// palette colour passes on none. A wide row is done as two lanes, its two
// halves, a pixel of each in turn: each pixel waits on the one before it,
// but the two lanes do not wait on each other, so the processor works on
// both at once. What the first half's last pixel would pass to the second
// half's first is dropped, as at the picture's edges.
template <int step, bool cached>
void dither_row(const DitherRows& rows, ColourReducer& q, const DitherTables& tables, NearestCache* cache,
                std::uint32_t width, std::uint8_t* out_row, Lane (&carry)[2])
{
    const auto w = static_cast<std::ptrdiff_t>(width);
    if (width < min_lane_width) {
        Lane s = start_lane(rows, out_row, step > 0 ? 0 : w - 1, carry[0]);
        for (std::ptrdiff_t n = 0; n < w; ++n) dither_pixel<step, cached>(s, q, tables, cache);
        s.d[-step] = s.behind;  // the last pixel's column
        carry[0] = s;
        return;
    }
    // The lanes go the same way: [0, half) and [half, width).
    const std::ptrdiff_t half = w / 2;
    Lane a = start_lane(rows, out_row, step > 0 ? 0 : half - 1, carry[0]);
    Lane b = start_lane(rows, out_row, step > 0 ? half : w - 1, carry[1]);
    // The lane that starts at the middle writes its first column of the
    // other lane's; that one's last column then adds to it.
    for (std::ptrdiff_t n = 0; n < half; ++n) {
        dither_pixel<step, cached>(a, q, tables, cache);
        dither_pixel<step, cached>(b, q, tables, cache);
    }
    if (w % 2 != 0) dither_pixel<step, cached>(b, q, tables, cache);
    if (step > 0) {
        a.d[-step] += a.behind;
        b.d[-step] = b.behind;
    } else {
        a.d[-step] = a.behind;
        b.d[-step] += b.behind;
    }
    carry[0] = a;
    carry[1] = b;
}

} // namespace

// Maps the pixels to the palette with error diffusion (Floyd and Steinberg's
// weights, rows in alternating directions), in integers so that every machine
// writes the same bytes. A pixel whose colour is in the palette takes it and
// passes no error on. out may be rgb: a row's indices only overwrite bytes
// of rows already done (or, on the first row, of pixels already read), and
// each row is copied before then. Counts each colour's pixels in weight,
// for finish. False when the memory for the rows cannot be had.
bool dither_pass(Workspace& work, const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height,
                 std::uint8_t* out, NearestCache* cache)
{
    ColourReducer& q = work.reducer;
    const std::size_t row_bytes = std::size_t{3} * width;
    const std::size_t error_words = std::size_t{width} + 2;
    std::uint8_t* const bytes = work.row_bytes.get(4 * row_bytes + 6 + width);
    std::uint16_t* const to_below = work.to_below.get(width);
    PackedError* const errors = work.errors.get(2 * error_words);
    if (!work.dither_tables) work.dither_tables.reset(new DitherTables);
    if (bytes == nullptr || to_below == nullptr || errors == nullptr || !work.dither_tables) return false;
    // The rows' bytes are written before they are read; these are added to.
    std::fill(to_below, to_below + width, 0);
    std::fill(errors, errors + 2 * error_words, 0);
    DitherTables& tables = *work.dither_tables;
    DitherRows rows{};
    rows.row = bytes;
    rows.below_row = rows.row + row_bytes + 3;
    rows.across = rows.below_row + row_bytes + 3;
    rows.down = rows.across + row_bytes;
    rows.calm = rows.down + row_bytes;
    rows.to_below = to_below;
    rows.here = errors;
    rows.below = rows.here + error_words;

    build_finder(q, 255);
    find_own_radii(q);
    std::memset(q.weight, 0, sizeof q.weight);
    build_palette_set(q, tables.set);
    for (unsigned e = 0; e < q.count; ++e) {
        // how far apart the palette's colours are around this one
        const int spacing = q.own_radius[e] == INT_MAX ? 255 : ceil_sqrt(q.own_radius[e] + 1);
        DitherColour& c = tables.colour[e];
        c.colour = pack_levels(16 * q.red[e], 16 * q.green[e], 16 * q.blue[e]);
        c.share = spacing_strength(spacing);
        c.limit = 16 * std::clamp(spacing * 5 / 4, min_error_limit, max_error_limit);
        c.limit_squared = c.limit * c.limit;
    }
    if (cache != nullptr) clear_cache(*cache);
    // Each source row is followed by its last pixel again, so that the
    // last pixel's difference to the right is 0.
    const auto copy_row = [row_bytes](std::uint8_t* to, const std::uint8_t* from) {
        std::memcpy(to, from, row_bytes);
        std::memcpy(to + row_bytes, from + row_bytes - 3, 3);
    };
    copy_row(rows.row, rgb);
    Lane carry[2] = {};
    for (std::uint32_t y = 0; y < height; ++y) {
        const bool more = y + 1 < height;
        if (more) copy_row(rows.below_row, rgb + (y + 1) * row_bytes);
        find_calm(rows, more ? rows.below_row : rows.row, width);
        std::uint8_t* const out_row = out + std::size_t{y} * width;
        if (y % 2 == 0) {
            if (cache != nullptr)
                dither_row<1, true>(rows, q, tables, cache, width, out_row, carry);
            else
                dither_row<1, false>(rows, q, tables, cache, width, out_row, carry);
        } else {
            if (cache != nullptr)
                dither_row<-1, true>(rows, q, tables, cache, width, out_row, carry);
            else
                dither_row<-1, false>(rows, q, tables, cache, width, out_row, carry);
        }
        std::swap(rows.here, rows.below);
        std::swap(rows.row, rows.below_row);
    }
    return true;
}

// Here, where DitherTables is complete.
Workspace::Workspace() = default;
Workspace::~Workspace() = default;

} // namespace togif::reduction

#include "quantizer.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace togif {

// How a picture of more than 256 colours is reduced:
//  1. A histogram of its colours: exact colours while there are at most 64 Ki
//     of them, otherwise cells of 5 bits per channel holding full-precision
//     colour sums. Either way it becomes a list of points (mean colour in
//     quarter units, pixel count) in one 1 MiB table.
//  2. Variance-minimising box splits: the box whose best cut (on any axis)
//     removes the most squared error is cut next, until there are 256 boxes;
//     their means are the first palette.
//  3. k-means (Lloyd) passes over the weighted points.
//  4. Lloyd passes over the pixels themselves when the points were cells
//     (more of them for smaller pictures), each pixel to its exact nearest
//     colour through lists of candidates kept per cell.
//  5. The pixels are mapped with adaptive error diffusion (dither_pass).
// Mapping each pixel to its nearest colour gives the best plain PSNR, but on
// a smooth picture it leaves contour bands that the eye sees at once: the
// nearest colour is off the same way over a whole band. Spreading the error
// brings every area's mean back to its source, which is what the eye (and
// the PSNR after a slight blur) judges, at the cost of some fine noise. So
// the error is spread where bands would show, less or not at all at edges
// and in busy texture, and never from a pixel whose colour is in the palette:
// flat areas and exact colours stay clean. tools/quantizer_psnr.py measures
// both figures, and SSIM, against peers.

namespace {

constexpr unsigned palette_size = 256;
constexpr std::uint32_t no_colour = 0xFFFFFFFFu;  // above every 24-bit colour

// Histogram table: 2^17 words. Exact colours use it as an open-addressed hash
// table at most half full; 5-bit cells use four words each (count, red, green
// and blue sums) for 2^15 cells. Pictures of fewer pixels take a smaller
// table, still twice their pixel count, which never fills.
constexpr unsigned table_bits = 17;
constexpr std::uint32_t table_words = 1u << table_bits;
constexpr unsigned cell_bits = 5;
constexpr std::uint32_t cell_count = 1u << (3 * cell_bits);
static_assert(4 * cell_count == table_words);

// Room for the candidate lists of the pixel passes, in palette indices, and
// the pixel visits below which they are not worth setting up.
constexpr std::uint32_t list_pool = 1u << 18;
constexpr std::uint64_t min_cached_visits = 100000;

// Point coordinates are in quarter units (0..1020), palette colours during
// the point passes too.
constexpr int point_scale = 4;
constexpr int max_point_value = 255 * point_scale;

constexpr unsigned max_point_passes = 32;
// Pixel visits the pixel refinement passes may make in all, and their limit.
constexpr std::uint64_t pixel_pass_budget = 8'000'000;
constexpr unsigned max_pixel_passes = 4;

// Palette sorted by green, for an exact nearest search that stops once the
// green distance alone exceeds the best distance found.
struct Finder {
    int count;
    std::uint8_t index[palette_size];   // palette index at each sorted position
    std::uint16_t position[palette_size];  // sorted position of each palette index
    std::int32_t red[palette_size];
    std::int32_t green[palette_size];
    std::int32_t blue[palette_size];
    std::uint16_t start[max_point_value + 1];  // first position whose green >= v
    // By palette index, in pixel units only: red, green and blue 22 bits
    // apart (see dot_product), and the squared length.
    std::uint64_t packed[palette_size];
    std::int32_t norm[palette_size];
};

// A range of points of the histogram and its best cut.
struct Box {
    std::uint32_t begin;
    std::uint32_t end;
    std::uint64_t weight;
    std::uint64_t sum[3];
    double gain;  // squared error the cut removes, 0 when it cannot be cut
    unsigned axis;
    unsigned cut;  // points whose coordinate is at most cut (whole units) go first
};

struct ColourReducer {
    std::int32_t red[palette_size];
    std::int32_t green[palette_size];
    std::int32_t blue[palette_size];
    unsigned count;
    std::uint64_t weight[palette_size];
    std::uint64_t sum_red[palette_size];
    std::uint64_t sum_green[palette_size];
    std::uint64_t sum_blue[palette_size];
    Finder finder;
    Box boxes[palette_size];
    unsigned box_count;
    std::uint64_t bins[3][256][4];  // per axis and whole-unit coordinate: weight, sums
    // The squared distance from each colour to its nearest other colour,
    // minus one: a colour at squared distance d from e with 4d <= own_radius[e]
    // lies less than half-way to any other, so e is strictly its nearest.
    std::int32_t own_radius[palette_size];
};

ColourReducer reducer;

std::uint32_t load_colour(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
}

int square(int v)
{
    return v * v;
}

// The smallest r with r * r >= v, for 0 <= v < 512 * 512 (three squared
// colour differences stay below that). In integers, so that the program
// needs no maths library, whose loading alone costs more resident memory
// than the whole quantizer.
constexpr int ceil_sqrt(int v)
{
    int low = 0;
    int high = 512;
    while (low < high) {
        const int mid = (low + high) / 2;
        if (mid * mid >= v)
            high = mid;
        else
            low = mid + 1;
    }
    return low;
}
static_assert(ceil_sqrt(0) == 0 && ceil_sqrt(1) == 1 && ceil_sqrt(2) == 2 && ceil_sqrt(4) == 2 &&
              ceil_sqrt(195075) == 442);

// Squared distance from palette colour e to (red, green, blue).
int distance_to(unsigned e, int red, int green, int blue)
{
    const ColourReducer& q = reducer;
    return square(q.red[e] - red) + square(q.green[e] - green) + square(q.blue[e] - blue);
}

// ---------------------------------------------------------------- exact path

// Maps every pixel when there are at most 256 colours; false otherwise. When
// indices is rgb, the index bytes written so far have overwritten the start
// of the picture, so those pixels are put back from their indices before
// giving up.
bool map_exact(const std::uint8_t* rgb, std::uint32_t pixel_count, std::uint8_t* indices,
               std::uint8_t* palette, unsigned& count)
{
    constexpr unsigned slot_bits = 10;
    constexpr std::uint32_t slot_mask = (1u << slot_bits) - 1;
    std::uint32_t keys[1u << slot_bits] = {};  // colour + 1, 0 when free
    std::uint8_t values[1u << slot_bits] = {};
    unsigned found = 0;
    std::uint32_t last = no_colour;
    std::uint8_t last_index = 0;
    for (std::uint32_t i = 0; i < pixel_count; ++i) {
        const std::uint32_t colour = load_colour(rgb + 3 * static_cast<std::size_t>(i));
        if (colour != last) {
            std::uint32_t slot = (colour * 0x9E3779B1u) >> (32 - slot_bits);
            while (keys[slot] != 0 && keys[slot] != colour + 1) slot = (slot + 1) & slot_mask;
            if (keys[slot] == 0) {
                if (found == palette_size) {
                    if (indices == rgb) {
                        std::uint8_t* bytes = indices;
                        // Pixels that begin before byte i, last first: each
                        // one's index byte lies below the bytes it restores.
                        for (std::uint32_t j = i / 3 + (i % 3 != 0); j-- > 0;) {
                            const std::uint8_t* entry = palette + std::size_t{3} * bytes[j];
                            std::memcpy(bytes + 3 * static_cast<std::size_t>(j), entry, 3);
                        }
                    }
                    return false;
                }
                keys[slot] = colour + 1;
                values[slot] = static_cast<std::uint8_t>(found);
                std::uint8_t* const entry = palette + std::size_t{3} * found;
                entry[0] = static_cast<std::uint8_t>(colour >> 16);
                entry[1] = static_cast<std::uint8_t>(colour >> 8);
                entry[2] = static_cast<std::uint8_t>(colour);
                ++found;
            }
            last = colour;
            last_index = values[slot];
        }
        indices[i] = last_index;
    }
    count = found;
    return true;
}

// ---------------------------------------------------------------- histogram

std::uint64_t make_point(std::uint64_t weight, std::uint32_t red, std::uint32_t green, std::uint32_t blue)
{
    return weight << 32 | red << 20 | green << 10 | blue;
}

std::uint32_t point_weight(std::uint64_t point)
{
    return static_cast<std::uint32_t>(point >> 32);
}

int point_coordinate(std::uint64_t point, unsigned axis)
{
    return static_cast<int>((point >> (20 - 10 * axis)) & 0x3FF);
}

bool add_exact(std::uint64_t* table, unsigned bits, std::uint32_t colour, std::uint32_t run, std::uint32_t& distinct)
{
    const std::uint32_t mask = (1u << bits) - 1;
    const std::uint64_t key = colour + 1;
    std::uint32_t slot = (colour * 0x9E3779B1u) >> (32 - bits);
    for (;;) {
        const std::uint64_t entry = table[slot];
        if (entry == 0) {
            if (distinct == mask / 2 + 1) return false;
            ++distinct;
            table[slot] = static_cast<std::uint64_t>(run) << 32 | key;
            return true;
        }
        if ((entry & 0xFFFFFFFFu) == key) {
            table[slot] = entry + (static_cast<std::uint64_t>(run) << 32);
            return true;
        }
        slot = (slot + 1) & mask;
    }
}

void add_cell(std::uint64_t* table, std::uint32_t colour, std::uint32_t run)
{
    const std::uint32_t red = colour >> 16;
    const std::uint32_t green = (colour >> 8) & 0xFF;
    const std::uint32_t blue = colour & 0xFF;
    const std::uint32_t cell = (red >> 3) << 10 | (green >> 3) << 5 | (blue >> 3);
    std::uint64_t* c = table + 4 * static_cast<std::size_t>(cell);
    c[0] += run;
    c[1] += static_cast<std::uint64_t>(red) * run;
    c[2] += static_cast<std::uint64_t>(green) * run;
    c[3] += static_cast<std::uint64_t>(blue) * run;
}

// The pixels the histogram counts: all of them, or on a large picture about
// one in `step`, at gaps of 1 to 2 step - 2 drawn from a fixed sequence, so
// that no stripe pattern of the picture can line up with them.
struct Sampler {
    std::uint32_t step;
    std::uint32_t state;

    std::uint32_t after(std::uint32_t i)
    {
        if (step == 1) return i + 1;
        state = state * 1103515245u + 12345u;
        return i + 1 + static_cast<std::uint32_t>((std::uint64_t{state >> 16} * (2 * step - 2)) >> 16);
    }
};

// Pictures of more than this many pixels have their histogram taken from a
// sample of about sample_pixels: plenty to place 256 colours, and it keeps
// the histogram a small part of the time of a large picture.
constexpr std::uint32_t sample_pixels = 1u << 21;

// Fills the zeroed table of 2^bits words with the picture's points and
// returns how many; only a full-size table falls back to cells.
std::uint32_t build_histogram(const std::uint8_t* rgb, std::uint32_t pixel_count, std::uint64_t* table, unsigned bits,
                              bool& exact)
{
    const std::uint32_t step = pixel_count > 2 * sample_pixels ? pixel_count / sample_pixels : 1;
    std::uint32_t distinct = 0;
    std::uint32_t run_colour = load_colour(rgb);
    std::uint32_t run = 0;
    exact = true;
    Sampler sampler{step, 1};
    for (std::uint32_t i = 0; i < pixel_count && exact; i = sampler.after(i)) {
        const std::uint32_t colour = load_colour(rgb + 3 * static_cast<std::size_t>(i));
        if (colour == run_colour) {
            ++run;
            continue;
        }
        exact = add_exact(table, bits, run_colour, run, distinct);
        run_colour = colour;
        run = 1;
    }
    if (exact) exact = add_exact(table, bits, run_colour, run, distinct);

    std::uint32_t points = 0;
    if (exact) {
        for (std::uint32_t s = 0; s < 1u << bits; ++s) {
            const std::uint64_t entry = table[s];
            if (entry == 0) continue;
            const std::uint32_t colour = static_cast<std::uint32_t>(entry) - 1;
            table[points++] = make_point(entry >> 32, (colour >> 16) * point_scale,
                                         ((colour >> 8) & 0xFF) * point_scale, (colour & 0xFF) * point_scale);
        }
        return points;
    }

    // Only the full-size table gets here: a smaller one has room for twice
    // as many colours as the picture has pixels.
    std::fill(table, table + table_words, 0);
    run_colour = load_colour(rgb);
    run = 0;
    sampler = Sampler{step, 1};
    for (std::uint32_t i = 0; i < pixel_count; i = sampler.after(i)) {
        const std::uint32_t colour = load_colour(rgb + 3 * static_cast<std::size_t>(i));
        if (colour == run_colour) {
            ++run;
            continue;
        }
        add_cell(table, run_colour, run);
        run_colour = colour;
        run = 1;
    }
    add_cell(table, run_colour, run);
    for (std::uint32_t cell = 0; cell < cell_count; ++cell) {
        const std::uint64_t* c = table + 4 * static_cast<std::size_t>(cell);
        const std::uint64_t weight = c[0];
        if (weight == 0) continue;
        const auto mean = [weight](std::uint64_t sum) {
            return static_cast<std::uint32_t>((sum * point_scale + weight / 2) / weight);
        };
        const std::uint64_t point = make_point(weight, mean(c[1]), mean(c[2]), mean(c[3]));
        table[points++] = point;
    }
    return points;
}

// ---------------------------------------------------------------- box splits

void measure_box(Box& box, const std::uint64_t* points)
{
    ColourReducer& q = reducer;
    std::memset(q.bins, 0, sizeof q.bins);
    box.weight = 0;
    box.sum[0] = box.sum[1] = box.sum[2] = 0;
    for (std::uint32_t i = box.begin; i < box.end; ++i) {
        const std::uint64_t p = points[i];
        const std::uint64_t w = point_weight(p);
        const std::uint64_t x[3] = {static_cast<std::uint64_t>(point_coordinate(p, 0)),
                                    static_cast<std::uint64_t>(point_coordinate(p, 1)),
                                    static_cast<std::uint64_t>(point_coordinate(p, 2))};
        const std::uint64_t wx[3] = {w * x[0], w * x[1], w * x[2]};
        for (unsigned a = 0; a < 3; ++a) {
            std::uint64_t* bin = q.bins[a][x[a] / point_scale];
            bin[0] += w;
            bin[1] += wx[0];
            bin[2] += wx[1];
            bin[3] += wx[2];
        }
        box.weight += w;
        box.sum[0] += wx[0];
        box.sum[1] += wx[1];
        box.sum[2] += wx[2];
    }
    box.gain = 0;
    box.axis = 0;
    box.cut = 0;
    const double total = static_cast<double>(box.weight);
    for (unsigned a = 0; a < 3; ++a) {
        std::uint64_t left_weight = 0;
        std::uint64_t left_sum[3] = {0, 0, 0};
        for (unsigned t = 0; t < 255; ++t) {
            const std::uint64_t* bin = q.bins[a][t];
            if (bin[0] == 0) continue;
            left_weight += bin[0];
            for (unsigned k = 0; k < 3; ++k) left_sum[k] += bin[k + 1];
            if (left_weight == box.weight) break;
            // Squared error removed by the cut: wl * wr / w * |mean_l - mean_r|^2.
            const double wl = static_cast<double>(left_weight);
            const double wr = total - wl;
            double distance = 0;
            for (unsigned k = 0; k < 3; ++k) {
                const double ml = static_cast<double>(left_sum[k]) / wl;
                const double mr = static_cast<double>(box.sum[k] - left_sum[k]) / wr;
                distance += (ml - mr) * (ml - mr);
            }
            const double gain = wl * wr / total * distance;
            if (gain > box.gain) {
                box.gain = gain;
                box.axis = a;
                box.cut = t;
            }
        }
    }
}

void split_boxes(std::uint64_t* points, std::uint32_t point_count)
{
    ColourReducer& q = reducer;
    q.boxes[0].begin = 0;
    q.boxes[0].end = point_count;
    measure_box(q.boxes[0], points);
    q.box_count = 1;
    while (q.box_count < palette_size) {
        unsigned chosen = palette_size;
        double best = 0;
        for (unsigned b = 0; b < q.box_count; ++b) {
            if (q.boxes[b].gain > best) {
                best = q.boxes[b].gain;
                chosen = b;
            }
        }
        if (chosen == palette_size) break;
        Box& box = q.boxes[chosen];
        const unsigned axis = box.axis;
        const int limit = static_cast<int>(box.cut) * point_scale + point_scale - 1;
        std::uint64_t* middle = std::partition(points + box.begin, points + box.end, [axis, limit](std::uint64_t p) {
            return point_coordinate(p, axis) <= limit;
        });
        Box& added = q.boxes[q.box_count++];
        added.begin = static_cast<std::uint32_t>(middle - points);
        added.end = box.end;
        box.end = added.begin;
        measure_box(box, points);
        measure_box(added, points);
    }
    q.count = q.box_count;
    for (unsigned b = 0; b < q.box_count; ++b) {
        const Box& box = q.boxes[b];
        const auto mean = [&box](std::uint64_t sum) {
            return static_cast<std::int32_t>((sum + box.weight / 2) / box.weight);
        };
        q.red[b] = mean(box.sum[0]);
        q.green[b] = mean(box.sum[1]);
        q.blue[b] = mean(box.sum[2]);
    }
}

// ---------------------------------------------------------------- nearest colour

void build_finder(int max_value)
{
    ColourReducer& q = reducer;
    Finder& f = q.finder;
    const int n = static_cast<int>(q.count);
    std::uint8_t order[palette_size];
    for (int i = 0; i < n; ++i) order[i] = static_cast<std::uint8_t>(i);
    std::stable_sort(order, order + n, [](std::uint8_t a, std::uint8_t b) { return reducer.green[a] < reducer.green[b]; });
    f.count = n;
    for (int i = 0; i < n; ++i) {
        const unsigned e = order[i];
        f.index[i] = order[i];
        f.position[e] = static_cast<std::uint16_t>(i);
        f.red[i] = q.red[e];
        f.green[i] = q.green[e];
        f.blue[i] = q.blue[e];
    }
    for (int e = 0; e < n; ++e) {
        f.packed[e] = static_cast<std::uint64_t>(q.red[e]) | static_cast<std::uint64_t>(q.green[e]) << 22 |
                      static_cast<std::uint64_t>(q.blue[e]) << 44;
        f.norm[e] = square(q.red[e]) + square(q.green[e]) + square(q.blue[e]);
    }
    int pos = 0;
    for (int v = 0; v <= max_value; ++v) {
        while (pos < n && f.green[pos] < v) ++pos;
        f.start[v] = static_cast<std::uint16_t>(pos);
    }
}

// The palette index nearest to (red, green, blue), the lowest one among equals;
// hint is a likely answer that bounds the search from the start. distance
// receives the squared distance.
unsigned nearest(int red, int green, int blue, unsigned hint, int& distance)
{
    const Finder& f = reducer.finder;
    const int h = f.position[hint];
    int best = square(f.red[h] - red) + square(f.green[h] - green) + square(f.blue[h] - blue);
    unsigned best_index = hint;
    // Takes position i; false once its green alone is too far, and so is
    // every position further out on that side.
    const auto consider = [&](int i) {
        const int dg = square(f.green[i] - green);
        if (dg > best) return false;
        const int d = dg + square(f.red[i] - red) + square(f.blue[i] - blue);
        if (d < best || (d == best && f.index[i] < best_index)) {
            best = d;
            best_index = f.index[i];
        }
        return true;
    };
    const int start = f.start[green];
    for (int i = start; i < f.count && consider(i);) ++i;
    for (int i = start - 1; i >= 0 && consider(i);) --i;
    distance = best;
    return best_index;
}

void find_own_radii()
{
    ColourReducer& q = reducer;
    for (unsigned e = 0; e < q.count; ++e) {
        int gap = INT_MAX;
        for (unsigned f = 0; f < q.count; ++f) {
            if (f == e) continue;
            gap = std::min(gap, distance_to(f, q.red[e], q.green[e], q.blue[e]));
        }
        q.own_radius[e] = gap == INT_MAX ? INT_MAX : gap - 1;
    }
}

void clear_sums()
{
    ColourReducer& q = reducer;
    std::memset(q.weight, 0, sizeof q.weight);
    std::memset(q.sum_red, 0, sizeof q.sum_red);
    std::memset(q.sum_green, 0, sizeof q.sum_green);
    std::memset(q.sum_blue, 0, sizeof q.sum_blue);
}

// Moves every colour that received anything to the mean of what it received;
// true when one of them moved.
bool move_to_means()
{
    ColourReducer& q = reducer;
    bool moved = false;
    for (unsigned e = 0; e < q.count; ++e) {
        const std::uint64_t w = q.weight[e];
        if (w == 0) continue;
        const auto mean = [w](std::uint64_t sum) { return static_cast<std::int32_t>((sum + w / 2) / w); };
        const std::int32_t r = mean(q.sum_red[e]);
        const std::int32_t g = mean(q.sum_green[e]);
        const std::int32_t b = mean(q.sum_blue[e]);
        moved = moved || r != q.red[e] || g != q.green[e] || b != q.blue[e];
        q.red[e] = r;
        q.green[e] = g;
        q.blue[e] = b;
    }
    return moved;
}

// ---------------------------------------------------------------- k-means on points

// One Lloyd pass over the points; true when a colour moved. A colour left
// without points takes the place of the point that costs the most. assigned,
// when there is one, holds each point's colour of the last pass: a point
// still within that colour's own radius keeps it without a search.
bool point_pass(const std::uint64_t* points, std::uint32_t point_count, std::uint8_t* assigned)
{
    ColourReducer& q = reducer;
    build_finder(max_point_value);
    find_own_radii();
    clear_sums();
    unsigned hint = 0;
    double worst_cost = -1;
    std::uint32_t worst = 0;
    for (std::uint32_t i = 0; i < point_count; ++i) {
        const std::uint64_t p = points[i];
        const std::uint64_t w = point_weight(p);
        const int r = point_coordinate(p, 0);
        const int g = point_coordinate(p, 1);
        const int b = point_coordinate(p, 2);
        int distance = 0;
        if (assigned != nullptr) {
            hint = assigned[i];
            distance = distance_to(hint, r, g, b);
            if (4 * distance > q.own_radius[hint]) hint = nearest(r, g, b, hint, distance);
            assigned[i] = static_cast<std::uint8_t>(hint);
        } else {
            hint = nearest(r, g, b, hint, distance);
        }
        q.weight[hint] += w;
        q.sum_red[hint] += w * static_cast<std::uint64_t>(r);
        q.sum_green[hint] += w * static_cast<std::uint64_t>(g);
        q.sum_blue[hint] += w * static_cast<std::uint64_t>(b);
        const double cost = static_cast<double>(w) * distance;
        if (cost > worst_cost) {
            worst_cost = cost;
            worst = i;
        }
    }
    bool moved = move_to_means();
    for (unsigned e = 0; e < q.count; ++e) {
        if (q.weight[e] != 0 || worst_cost <= 0) continue;
        const std::uint64_t p = points[worst];
        q.red[e] = point_coordinate(p, 0);
        q.green[e] = point_coordinate(p, 1);
        q.blue[e] = point_coordinate(p, 2);
        moved = true;
        worst_cost = 0;  // one reseat per pass: the next pass finds the next worst point
    }
    return moved;
}

void to_pixel_units()
{
    ColourReducer& q = reducer;
    for (unsigned e = 0; e < q.count; ++e) {
        q.red[e] = (q.red[e] + point_scale / 2) / point_scale;
        q.green[e] = (q.green[e] + point_scale / 2) / point_scale;
        q.blue[e] = (q.blue[e] + point_scale / 2) / point_scale;
    }
}

// ---------------------------------------------------------------- pixel passes

// Nearest-colour search for the pixel passes, built as pixels need it.
// Coarse cells (5 bits a channel) get a list of the palette colours that can
// be nearest to some colour of the cell: the colour nearest to the cell's
// centre is at most `bound` away from every colour of the cell, so a colour
// whose distance to the cell exceeds that is never nearest. Fine cells (6
// bits a channel) record up to four colours, among which is the nearest to
// every colour of the cell: most pixels then need one look-up and four
// distances, with no branch to mispredict.
struct NearestCache {
    std::uint32_t* coarse;  // offset << 9 | length, 0 when not built, or no_list
    std::uint32_t* fine;    // a quad (below), unbuilt_quad or crowded_quad
    std::uint8_t* pool;     // palette indices, each list in ascending order
    std::uint32_t used;
};
constexpr std::uint32_t no_list = 0xFFFFFFFFu;  // pool full: search the whole palette
// A quad holds four palette indices, one a byte from the lowest, in
// ascending order (the last repeated when there are fewer), so that the
// first of equal distances is the lowest index. The two markers are not
// in ascending order.
constexpr std::uint32_t unbuilt_quad = 0x000000FFu;
constexpr std::uint32_t crowded_quad = 0x0000FFFFu;  // more than four: search the list
constexpr unsigned fine_bits = 6;
constexpr std::uint32_t fine_count = 1u << (3 * fine_bits);

std::uint32_t coarse_cell(int r, int g, int b)
{
    constexpr int shift = 8 - cell_bits;
    return static_cast<std::uint32_t>((r >> shift) << (2 * cell_bits) | (g >> shift) << cell_bits | (b >> shift));
}

// The lowest red, green and blue of a cell of a grid with 2^bits cells a
// side, numbered red first.
template <unsigned bits>
std::array<int, 3> cell_corner(std::uint32_t cell)
{
    constexpr int side = 1 << (8 - bits);
    constexpr std::uint32_t mask = (1u << bits) - 1;
    return {static_cast<int>(cell >> (2 * bits)) * side, static_cast<int>((cell >> bits) & mask) * side,
            static_cast<int>(cell & mask) * side};
}

std::uint32_t build_list(NearestCache& cache, std::uint32_t cell)
{
    const ColourReducer& q = reducer;
    constexpr int side = 1 << (8 - cell_bits);
    const std::array<int, 3> low = cell_corner<cell_bits>(cell);
    int ignored = 0;
    const unsigned centre = nearest(low[0] + side / 2, low[1] + side / 2, low[2] + side / 2, 0, ignored);
    const int c[3] = {q.red[centre], q.green[centre], q.blue[centre]};
    int bound = 0;
    for (unsigned a = 0; a < 3; ++a) bound += square(std::max(c[a] - low[a], low[a] + side - 1 - c[a]));
    if (cache.used + q.count > list_pool) return no_list;
    // Only colours whose green alone is near enough can qualify: scan that
    // stretch of the sorted palette, then put the list in index order.
    const Finder& f = q.finder;
    const int reach = ceil_sqrt(bound);
    const int from = std::max(low[1] - reach, 0);
    const int to = low[1] + side - 1 + reach;
    const std::uint32_t offset = cache.used;
    const auto gap = [](int v, int lo) { return v < lo ? lo - v : v > lo + side - 1 ? v - (lo + side - 1) : 0; };
    for (int i = f.start[from]; i < f.count && f.green[i] <= to; ++i) {
        const int outside = square(gap(f.red[i], low[0])) + square(gap(f.green[i], low[1])) +
                            square(gap(f.blue[i], low[2]));
        if (outside <= bound) cache.pool[cache.used++] = f.index[i];
    }
    std::sort(cache.pool + offset, cache.pool + cache.used);
    return offset << 9 | (cache.used - offset);
}

std::uint32_t coarse_list(NearestCache& cache, std::uint32_t cell)
{
    std::uint32_t list = cache.coarse[cell];
    if (list == 0) list = cache.coarse[cell] = build_list(cache, cell);
    return list;
}

// Colour g is strictly nearer than f at every point p of the fine cell whose
// lowest corner is low when 2 p.(f - g) < |f|^2 - |g|^2 holds there: the
// condition is linear, so it is enough that it holds at the corner
// maximising the left side.
bool dominates(unsigned g, unsigned f, const std::array<int, 3>& low)
{
    const ColourReducer& q = reducer;
    constexpr int side = 1 << (8 - fine_bits);
    const int gc[3] = {q.red[g], q.green[g], q.blue[g]};
    const int fc[3] = {q.red[f], q.green[f], q.blue[f]};
    int left = 0;
    for (unsigned a = 0; a < 3; ++a) {
        const int diff = fc[a] - gc[a];
        left += 2 * (diff > 0 ? low[a] + side - 1 : low[a]) * diff;
    }
    return left < fc[0] * fc[0] + fc[1] * fc[1] + fc[2] * fc[2] - gc[0] * gc[0] - gc[1] * gc[1] - gc[2] * gc[2];
}

// The fine cell's quad: the colours of its coarse list that the colour nearest
// to the cell's centre does not beat everywhere in the cell, thinned when
// there are more than four to those no other candidate beats everywhere.
std::uint32_t build_quad(NearestCache& cache, std::uint32_t fine)
{
    const ColourReducer& q = reducer;
    constexpr int side = 1 << (8 - fine_bits);
    const std::array<int, 3> low = cell_corner<fine_bits>(fine);
    const std::uint32_t list = coarse_list(cache, coarse_cell(low[0], low[1], low[2]));
    if (list == no_list) return crowded_quad;
    const std::uint8_t* begin = cache.pool + (list >> 9);
    const std::uint8_t* end = begin + (list & 0x1FF);
    unsigned centre = *begin;
    int best = INT_MAX;
    for (const std::uint8_t* p = begin; p != end; ++p) {
        // distances to the centre low + (side - 1) / 2, doubled to stay whole
        const int d = square(2 * q.red[*p] - 2 * low[0] - side + 1) + square(2 * q.green[*p] - 2 * low[1] - side + 1) +
                      square(2 * q.blue[*p] - 2 * low[2] - side + 1);
        if (d < best) {
            best = d;
            centre = *p;
        }
    }
    std::uint8_t candidates[palette_size];
    unsigned count = 0;
    for (const std::uint8_t* p = begin; p != end; ++p) {
        if (*p == centre || !dominates(centre, *p, low)) candidates[count++] = *p;
    }
    if (count > 4) {
        unsigned kept = 0;
        for (unsigned i = 0; i < count; ++i) {
            bool beaten = false;
            for (unsigned j = 0; j < count && !beaten; ++j) beaten = j != i && dominates(candidates[j], candidates[i], low);
            if (!beaten) candidates[kept++] = candidates[i];
        }
        count = kept;
        if (count > 4) return crowded_quad;
    }
    std::uint32_t quad = 0;
    for (unsigned k = 0; k < 4; ++k) quad |= static_cast<std::uint32_t>(candidates[std::min(k, count - 1)]) << (8 * k);
    return quad;
}

// The product of a packed colour (Finder::packed) and a colour packed the
// other way round, blue lowest, has their dot product in its top 20 bits: the
// terms below sum to less than 2^44 and those above fall off the top. For
// colours of 0 to 255.
std::uint64_t reversed(int r, int g, int b)
{
    return static_cast<std::uint64_t>(b) | static_cast<std::uint64_t>(g) << 22 | static_cast<std::uint64_t>(r) << 44;
}

int dot_product(std::uint64_t packed, std::uint64_t reversed)
{
    return static_cast<int>((packed * reversed) >> 44);
}
static_assert((0xFFull | 0xFFull << 22 | 0xFFull << 44) * (0xFFull | 0xFFull << 22 | 0xFFull << 44) >> 44 ==
              3 * 255 * 255);

// if_true or if_false, chosen with a mask rather than a branch.
template <typename T>
T pick(bool condition, T if_true, T if_false)
{
    const T mask = static_cast<T>(T{0} - static_cast<T>(condition));
    return static_cast<T>(if_false ^ ((if_false ^ if_true) & mask));
}

// The nearest of the quad's colours, the first among equals: by the squared
// distance less the pixel's own squared length, which orders them the same.
// A knock-out, the winners chosen with masks, not branches: which one wins
// is as good as random where the picture is dithered.
unsigned nearest_of_quad(std::uint32_t quad, int r, int g, int b)
{
    const Finder& f = reducer.finder;
    const std::uint64_t pixel = reversed(r, g, b);
    const auto distance = [&f, pixel](unsigned e) { return f.norm[e] - 2 * dot_product(f.packed[e], pixel); };
    const unsigned i0 = quad & 0xFF;
    const unsigned i1 = quad >> 8 & 0xFF;
    const unsigned i2 = quad >> 16 & 0xFF;
    const unsigned i3 = quad >> 24;
    const int d0 = distance(i0);
    const int d1 = distance(i1);
    const int d2 = distance(i2);
    const int d3 = distance(i3);
    const bool second = d1 < d0;
    const bool fourth = d3 < d2;
    const bool upper = pick(fourth, d3, d2) < pick(second, d1, d0);
    return pick(upper, pick(fourth, i3, i2), pick(second, i1, i0));
}

std::uint32_t fine_cell(int r, int g, int b)
{
    constexpr int shift = 8 - fine_bits;
    return static_cast<std::uint32_t>((r >> shift) << (2 * fine_bits) | (g >> shift) << fine_bits | (b >> shift));
}

// nearest_cached when the fine cell's quad is not ready to use.
unsigned nearest_slow(NearestCache& cache, std::uint32_t fine, int r, int g, int b, unsigned hint)
{
    std::uint32_t quad = cache.fine[fine];
    if (quad == unbuilt_quad) quad = cache.fine[fine] = build_quad(cache, fine);
    if (quad != crowded_quad) return nearest_of_quad(quad, r, g, b);
    const std::uint32_t list = coarse_list(cache, coarse_cell(r, g, b));
    if (list == no_list) {
        int ignored = 0;
        return nearest(r, g, b, hint, ignored);
    }
    const std::uint8_t* entry = cache.pool + (list >> 9);
    const std::uint8_t* end = entry + (list & 0x1FF);
    unsigned best_index = *entry;
    int best = distance_to(best_index, r, g, b);
    for (++entry; entry != end; ++entry) {
        const unsigned e = *entry;
        const int d = distance_to(e, r, g, b);
        const bool better = d < best;
        best = better ? d : best;
        best_index = better ? e : best_index;
    }
    return best_index;
}

bool usable(std::uint32_t quad)
{
    return quad != unbuilt_quad && quad != crowded_quad;
}

unsigned nearest_cached(NearestCache& cache, int r, int g, int b, unsigned hint)
{
    const std::uint32_t fine = fine_cell(r, g, b);
    const std::uint32_t quad = cache.fine[fine];
    if (usable(quad)) return nearest_of_quad(quad, r, g, b);
    return nearest_slow(cache, fine, r, g, b, hint);
}

// Empties the cache for a palette that has changed.
void clear_cache(NearestCache& cache)
{
    std::fill(cache.coarse, cache.coarse + cell_count, 0);
    std::fill(cache.fine, cache.fine + fine_count, unbuilt_quad);
    cache.used = 0;
}

void add_run(std::uint32_t colour, std::uint32_t run, unsigned index)
{
    ColourReducer& q = reducer;
    q.weight[index] += run;
    q.sum_red[index] += static_cast<std::uint64_t>(colour >> 16) * run;
    q.sum_green[index] += static_cast<std::uint64_t>((colour >> 8) & 0xFF) * run;
    q.sum_blue[index] += static_cast<std::uint64_t>(colour & 0xFF) * run;
}

// One Lloyd pass over the pixels: each to its nearest colour (written to out
// when given; out may be rgb), then each colour to the mean of its pixels.
// Without a cache every search goes through the sorted palette.
void pixel_pass(const std::uint8_t* rgb, std::uint32_t pixel_count, std::uint8_t* out, NearestCache* cache)
{
    ColourReducer& q = reducer;
    build_finder(255);
    clear_sums();
    find_own_radii();
    if (cache != nullptr) clear_cache(*cache);
    std::uint32_t run_colour = no_colour;
    std::uint32_t run = 0;
    unsigned index = 0;
    for (std::uint32_t i = 0; i < pixel_count; ++i) {
        const std::uint32_t colour = load_colour(rgb + 3 * static_cast<std::size_t>(i));
        if (colour != run_colour) {
            if (run != 0) add_run(run_colour, run, index);
            run_colour = colour;
            run = 0;
            const int r = static_cast<int>(colour >> 16);
            const int g = static_cast<int>((colour >> 8) & 0xFF);
            const int b = static_cast<int>(colour & 0xFF);
            if (4 * distance_to(index, r, g, b) <= q.own_radius[index]) {
                // the colour of the previous run is still the nearest
            } else if (cache != nullptr) {
                index = nearest_cached(*cache, r, g, b, index);
            } else {
                int ignored = 0;
                index = nearest(r, g, b, index, ignored);
            }
        }
        ++run;
        if (out != nullptr) out[i] = static_cast<std::uint8_t>(index);
    }
    add_run(run_colour, run, index);
    move_to_means();
}

// ---------------------------------------------------------------- error diffusion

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

std::uint32_t filter_bit(std::uint32_t colour)
{
    return (colour * 0x2545F491u) >> 16;
}

void build_palette_set(PaletteSet& set)
{
    const ColourReducer& q = reducer;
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
using PackedError = std::uint64_t;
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
[[gnu::always_inline]] inline void dither_pixel(Lane& s, const DitherTables& tables, NearestCache* cache)
{
    ColourReducer& q = reducer;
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
            s.at = usable(quad) ? nearest_of_quad(quad, r, g, b) : nearest_slow(*cache, fine, r, g, b, s.at);
        } else if (4 * distance_to(s.at, r, g, b) > q.own_radius[s.at]) {
            int ignored = 0;
            s.at = nearest(r, g, b, s.at, ignored);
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
void dither_row(const DitherRows& rows, const DitherTables& tables, NearestCache* cache, std::uint32_t width,
                std::uint8_t* out_row, Lane (&carry)[2])
{
    const auto w = static_cast<std::ptrdiff_t>(width);
    if (width < min_lane_width) {
        Lane s = start_lane(rows, out_row, step > 0 ? 0 : w - 1, carry[0]);
        for (std::ptrdiff_t n = 0; n < w; ++n) dither_pixel<step, cached>(s, tables, cache);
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
        dither_pixel<step, cached>(a, tables, cache);
        dither_pixel<step, cached>(b, tables, cache);
    }
    if (w % 2 != 0) dither_pixel<step, cached>(b, tables, cache);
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

// Maps the pixels to the palette with error diffusion (Floyd and Steinberg's
// weights, rows in alternating directions), in integers so that every machine
// writes the same bytes. A pixel whose colour is in the palette takes it and
// passes no error on. out may be rgb: a row's indices only overwrite bytes
// of rows already done (or, on the first row, of pixels already read), and
// each row is copied before then. Counts each colour's pixels in weight,
// for finish. False when the memory for the rows cannot be had.
bool dither_pass(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height, std::uint8_t* out,
                 NearestCache* cache)
{
    ColourReducer& q = reducer;
    const std::size_t row_bytes = std::size_t{3} * width;
    const std::size_t error_words = std::size_t{width} + 2;
    std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[4 * row_bytes + 6 + width]);
    std::unique_ptr<std::uint16_t[]> to_below(new (std::nothrow) std::uint16_t[width]());
    std::unique_ptr<PackedError[]> errors(new (std::nothrow) PackedError[2 * error_words]());
    std::unique_ptr<DitherTables> tables(new (std::nothrow) DitherTables);
    if (!bytes || !to_below || !errors || !tables) return false;
    DitherRows rows{};
    rows.row = bytes.get();
    rows.below_row = rows.row + row_bytes + 3;
    rows.across = rows.below_row + row_bytes + 3;
    rows.down = rows.across + row_bytes;
    rows.calm = rows.down + row_bytes;
    rows.to_below = to_below.get();
    rows.here = errors.get();
    rows.below = rows.here + error_words;

    build_finder(255);
    find_own_radii();
    std::memset(q.weight, 0, sizeof q.weight);
    build_palette_set(tables->set);
    for (unsigned e = 0; e < q.count; ++e) {
        // how far apart the palette's colours are around this one
        const int spacing = q.own_radius[e] == INT_MAX ? 255 : ceil_sqrt(q.own_radius[e] + 1);
        DitherColour& c = tables->colour[e];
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
                dither_row<1, true>(rows, *tables, cache, width, out_row, carry);
            else
                dither_row<1, false>(rows, *tables, cache, width, out_row, carry);
        } else {
            if (cache != nullptr)
                dither_row<-1, true>(rows, *tables, cache, width, out_row, carry);
            else
                dither_row<-1, false>(rows, *tables, cache, width, out_row, carry);
        }
        std::swap(rows.here, rows.below);
        std::swap(rows.row, rows.below_row);
    }
    return true;
}

// A 6 x 6 x 6 colour cube, when the working memory cannot be had.
void uniform_palette()
{
    ColourReducer& q = reducer;
    q.count = 216;
    for (unsigned e = 0; e < q.count; ++e) {
        q.red[e] = static_cast<std::int32_t>(e / 36 * 51);
        q.green[e] = static_cast<std::int32_t>(e / 6 % 6 * 51);
        q.blue[e] = static_cast<std::int32_t>(e % 6 * 51);
    }
}

// Drops the colours no pixel uses (renumbering the indices) and writes the
// palette with a black tail; returns the number kept.
unsigned finish(std::uint8_t* indices, std::uint32_t pixel_count, std::uint8_t* palette)
{
    ColourReducer& q = reducer;
    std::uint8_t renumber[palette_size];
    unsigned kept = 0;
    for (unsigned e = 0; e < q.count; ++e) {
        if (q.weight[e] == 0) continue;
        renumber[e] = static_cast<std::uint8_t>(kept);
        std::uint8_t* const entry = palette + std::size_t{3} * kept;
        entry[0] = static_cast<std::uint8_t>(q.red[e]);
        entry[1] = static_cast<std::uint8_t>(q.green[e]);
        entry[2] = static_cast<std::uint8_t>(q.blue[e]);
        ++kept;
    }
    if (kept != q.count) {
        for (std::uint32_t i = 0; i < pixel_count; ++i) indices[i] = renumber[indices[i]];
    }
    return kept;
}

} // namespace

std::uint16_t reduce_colours(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height, std::uint8_t* indices,
                             std::uint8_t* palette)
{
    const std::uint32_t pixel_count = width * height;
    std::memset(palette, 0, std::size_t{3} * palette_size);
    unsigned count = 0;
    if (map_exact(rgb, pixel_count, indices, palette, count)) return static_cast<std::uint16_t>(count);
    std::memset(palette, 0, std::size_t{3} * palette_size);

    unsigned bits = 4;
    while (bits < table_bits && (1u << bits) < 2 * static_cast<std::uint64_t>(pixel_count)) ++bits;
    std::unique_ptr<std::uint64_t[]> table(new (std::nothrow) std::uint64_t[std::size_t{1} << bits]());
    unsigned pixel_passes = 0;
    if (table) {
        bool exact = false;
        const std::uint32_t point_count = build_histogram(rgb, pixel_count, table.get(), bits, exact);
        split_boxes(table.get(), point_count);
        // Each point starts with its box's colour.
        std::unique_ptr<std::uint8_t[]> assigned(new (std::nothrow) std::uint8_t[point_count]);
        if (assigned) {
            for (unsigned b = 0; b < reducer.box_count; ++b) {
                const Box& box = reducer.boxes[b];
                std::fill(assigned.get() + box.begin, assigned.get() + box.end, static_cast<std::uint8_t>(b));
            }
        }
        for (unsigned pass = 0; pass < max_point_passes; ++pass) {
            if (!point_pass(table.get(), point_count, assigned.get())) break;
        }
        to_pixel_units();
        table.reset();
        // Exact points already gave the pixels' own Lloyd passes.
        if (!exact) {
            const std::uint64_t passes = pixel_pass_budget / pixel_count;
            pixel_passes = static_cast<unsigned>(std::min<std::uint64_t>(passes, max_pixel_passes));
        }
    } else {
        uniform_palette();
    }

    // Small pictures search the sorted palette for every pixel: cheaper
    // than setting up the cells.
    const bool cached = static_cast<std::uint64_t>(pixel_count) * (pixel_passes + 1) >= min_cached_visits;
    std::unique_ptr<std::uint32_t[]> coarse(cached ? new (std::nothrow) std::uint32_t[cell_count] : nullptr);
    std::unique_ptr<std::uint32_t[]> fine(cached ? new (std::nothrow) std::uint32_t[fine_count] : nullptr);
    std::unique_ptr<std::uint8_t[]> pool(cached ? new (std::nothrow) std::uint8_t[list_pool] : nullptr);
    NearestCache cache{coarse.get(), fine.get(), pool.get(), 0};
    NearestCache* use = coarse && fine && pool ? &cache : nullptr;
    for (unsigned pass = 0; pass < pixel_passes; ++pass) pixel_pass(rgb, pixel_count, nullptr, use);
    if (!dither_pass(rgb, width, height, indices, use)) pixel_pass(rgb, pixel_count, indices, use);
    return static_cast<std::uint16_t>(finish(indices, pixel_count, palette));
}

} // namespace togif

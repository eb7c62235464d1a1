// The colour reduction's own parts, shared by its files: the record of one
// reduction (the palette being built and the tables over it), the work
// areas that a context keeps from picture to picture, and the small helpers
// of the per-pixel paths, inline here so that those paths stay as tight in
// every file that runs them.
//
// How a picture of more than 256 colours is reduced:
//  1. A histogram of its colours (histogram.cpp): exact colours while there
//     are at most 64 Ki of them, otherwise cells of 5 bits per channel holding
//     full-precision colour sums. Either way it becomes a list of points (mean
//     colour in quarter units, pixel count) in one 1 MiB table.
//  2. Variance-minimising box splits (boxes.cpp): the box whose best cut (on
//     any axis) removes the most squared error is cut next, until there are
//     256 boxes; their means are the first palette.
//  3. k-means (Lloyd) passes over the weighted points (refine.cpp).
//  4. Lloyd passes over the pixels themselves when the points were cells
//     (more of them for smaller pictures), each pixel to its exact nearest
//     colour through lists of candidates kept per cell (nearest.cpp).
//  5. The pixels are mapped with adaptive error diffusion (dither.cpp).
// Mapping each pixel to its nearest colour gives the best plain PSNR, but on
// a smooth picture it leaves contour bands that the eye sees at once: the
// nearest colour is off the same way over a whole band. Spreading the error
// brings every area's mean back to its source, which is what the eye (and
// the PSNR after a slight blur) judges, at the cost of some fine noise. So
// the error is spread where bands would show, less or not at all at edges
// and in busy texture, and never from a pixel whose colour is in the palette:
// flat areas and exact colours stay clean. tools/quantizer_psnr.py measures
// both figures, and SSIM, against peers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace togif::reduction {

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

// The palette of one reduction and what is built over it. Every member is
// written before it is read in each reduction, so a record may go from one
// picture to the next as it is.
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

// An error of the dither pass: three signed channel values (in 16ths of a
// level) 21 bits apart in one word (see dither.cpp).
using PackedError = std::uint64_t;
struct DitherTables;

// A work area of T that may be kept for the next picture: at least the
// elements asked for, their values whatever was left there (each user
// writes or clears what it reads). When the memory cannot be had,
// std::bad_alloc: the picture fails, rather than coming out otherwise than
// with memory to spare.
template <typename T>
class WorkArea {
public:
    T* get(std::size_t count)
    {
        if (count > size_) {
            data_.reset();
            size_ = 0;
            data_.reset(new T[count]);
            size_ = count;
        }
        return data_.get();
    }
    void release()
    {
        data_.reset();
        size_ = 0;
    }

private:
    std::unique_ptr<T[]> data_;
    std::size_t size_ = 0;
};

// Everything one reduction works in. A context keeps it from picture to
// picture (keep); a call without one makes it for that call alone and gives
// each work area back as soon as it is done with it, which keeps the peak
// to what each step needs.
struct Workspace {
    Workspace();
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    bool keep = false;
    ColourReducer reducer{};
    WorkArea<std::uint64_t> table;    // the histogram, then its points
    WorkArea<std::uint8_t> assigned;  // each point's colour of the last pass
    WorkArea<std::uint32_t> coarse;
    WorkArea<std::uint32_t> fine;
    WorkArea<std::uint8_t> pool;
    // The dither pass's rows (see DitherRows) and tables.
    WorkArea<std::uint8_t> row_bytes;
    WorkArea<std::uint16_t> to_below;
    WorkArea<PackedError> errors;
    std::unique_ptr<DitherTables> dither_tables;
};

inline std::uint32_t load_colour(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
}

inline int square(int v)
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
inline int distance_to(const ColourReducer& q, unsigned e, int red, int green, int blue)
{
    return square(q.red[e] - red) + square(q.green[e] - green) + square(q.blue[e] - blue);
}

// A point of the histogram: pixel count, then red, green and blue in
// quarter units, 10 bits each.
inline std::uint64_t make_point(std::uint64_t weight, std::uint32_t red, std::uint32_t green, std::uint32_t blue)
{
    return weight << 32 | red << 20 | green << 10 | blue;
}

inline std::uint32_t point_weight(std::uint64_t point)
{
    return static_cast<std::uint32_t>(point >> 32);
}

inline int point_coordinate(std::uint64_t point, unsigned axis)
{
    return static_cast<int>((point >> (20 - 10 * axis)) & 0x3FF);
}

inline std::uint32_t coarse_cell(int r, int g, int b)
{
    constexpr int shift = 8 - cell_bits;
    return static_cast<std::uint32_t>((r >> shift) << (2 * cell_bits) | (g >> shift) << cell_bits | (b >> shift));
}

inline std::uint32_t fine_cell(int r, int g, int b)
{
    constexpr int shift = 8 - fine_bits;
    return static_cast<std::uint32_t>((r >> shift) << (2 * fine_bits) | (g >> shift) << fine_bits | (b >> shift));
}

// The product of a packed colour (Finder::packed) and a colour packed the
// other way round, blue lowest, has their dot product in its top 20 bits: the
// terms below sum to less than 2^44 and those above fall off the top. For
// colours of 0 to 255.
inline std::uint64_t reversed(int r, int g, int b)
{
    return static_cast<std::uint64_t>(b) | static_cast<std::uint64_t>(g) << 22 | static_cast<std::uint64_t>(r) << 44;
}

inline int dot_product(std::uint64_t packed, std::uint64_t reversed)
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
inline unsigned nearest_of_quad(const Finder& f, std::uint32_t quad, int r, int g, int b)
{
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

inline bool usable(std::uint32_t quad)
{
    return quad != unbuilt_quad && quad != crowded_quad;
}

// ---------------------------------------------------------------- the steps

// exact.cpp: maps every pixel when there are at most 256 colours (the palette
// in order of first appearance); false otherwise, the picture as it was.
bool map_exact(const std::uint8_t* rgb, std::uint32_t pixel_count, std::uint8_t* indices, std::uint8_t* palette,
               unsigned& count);

// histogram.cpp: fills the zeroed table of 2^bits words with the picture's
// points and returns how many; exact tells whether they are its colours
// (else 5-bit cells, which only a full-size table falls back to).
std::uint32_t build_histogram(const std::uint8_t* rgb, std::uint32_t pixel_count, std::uint64_t* table, unsigned bits,
                              bool& exact);

// boxes.cpp: the first palette, the means of up to 256 boxes that split the
// points (which it reorders box by box).
void split_boxes(ColourReducer& q, std::uint64_t* points, std::uint32_t point_count);

// nearest.cpp: the sorted palette and the exact searches through it.
void build_finder(ColourReducer& q, int max_value);
// The palette index nearest to (red, green, blue), the lowest one among equals;
// hint is a likely answer that bounds the search from the start. distance
// receives the squared distance.
unsigned nearest(const Finder& f, int red, int green, int blue, unsigned hint, int& distance);
void find_own_radii(ColourReducer& q);
// Empties the cache for a palette that has changed.
void clear_cache(NearestCache& cache);
// nearest_cached when the fine cell's quad is not ready to use.
unsigned nearest_slow(const ColourReducer& q, NearestCache& cache, std::uint32_t fine, int r, int g, int b,
                      unsigned hint);

inline unsigned nearest_cached(const ColourReducer& q, NearestCache& cache, int r, int g, int b, unsigned hint)
{
    const std::uint32_t fine = fine_cell(r, g, b);
    const std::uint32_t quad = cache.fine[fine];
    if (usable(quad)) return nearest_of_quad(q.finder, quad, r, g, b);
    return nearest_slow(q, cache, fine, r, g, b, hint);
}

// refine.cpp: the Lloyd passes.
// One pass over the points; true when a colour moved. assigned, when there
// is one, holds each point's colour of the last pass.
bool point_pass(ColourReducer& q, const std::uint64_t* points, std::uint32_t point_count, std::uint8_t* assigned);
void to_pixel_units(ColourReducer& q);
// One pass over the pixels: each to its nearest colour (written to out when
// given; out may be rgb), then each colour to the mean of its pixels.
// Without a cache every search goes through the sorted palette.
void pixel_pass(ColourReducer& q, const std::uint8_t* rgb, std::uint32_t pixel_count, std::uint8_t* out,
                NearestCache* cache);

// dither.cpp: maps the pixels to the palette with error diffusion, counting
// each colour's pixels in weight; out may be rgb. False when the memory for
// its rows cannot be had.
bool dither_pass(Workspace& work, const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height,
                 std::uint8_t* out, NearestCache* cache);

} // namespace togif::reduction

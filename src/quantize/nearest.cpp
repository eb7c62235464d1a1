// The nearest palette colour: an exact search through the palette sorted by
// green, and the cache of candidates per cell that the pixel passes use.
#include "reduction.h"

#include <algorithm>
#include <climits>

namespace togif::reduction {

void build_finder(ColourReducer& q, int max_value)
{
    Finder& f = q.finder;
    const int n = static_cast<int>(q.count);
    std::uint8_t order[palette_size];
    for (int i = 0; i < n; ++i) order[i] = static_cast<std::uint8_t>(i);
    std::stable_sort(order, order + n, [&q](std::uint8_t a, std::uint8_t b) { return q.green[a] < q.green[b]; });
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

unsigned nearest(const Finder& f, int red, int green, int blue, unsigned hint, int& distance)
{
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

void find_own_radii(ColourReducer& q)
{
    for (unsigned e = 0; e < q.count; ++e) {
        int gap = INT_MAX;
        for (unsigned f = 0; f < q.count; ++f) {
            if (f == e) continue;
            gap = std::min(gap, distance_to(q, f, q.red[e], q.green[e], q.blue[e]));
        }
        q.own_radius[e] = gap == INT_MAX ? INT_MAX : gap - 1;
    }
}

namespace {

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

std::uint32_t build_list(const ColourReducer& q, NearestCache& cache, std::uint32_t cell)
{
    constexpr int side = 1 << (8 - cell_bits);
    const std::array<int, 3> low = cell_corner<cell_bits>(cell);
    int ignored = 0;
    const unsigned centre = nearest(q.finder, low[0] + side / 2, low[1] + side / 2, low[2] + side / 2, 0, ignored);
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

std::uint32_t coarse_list(const ColourReducer& q, NearestCache& cache, std::uint32_t cell)
{
    std::uint32_t list = cache.coarse[cell];
    if (list == 0) list = cache.coarse[cell] = build_list(q, cache, cell);
    return list;
}

// Colour g is strictly nearer than f at every point p of the fine cell whose
// lowest corner is low when 2 p.(f - g) < |f|^2 - |g|^2 holds there: the
// condition is linear, so it is enough that it holds at the corner
// maximising the left side.
bool dominates(const ColourReducer& q, unsigned g, unsigned f, const std::array<int, 3>& low)
{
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
std::uint32_t build_quad(const ColourReducer& q, NearestCache& cache, std::uint32_t fine)
{
    constexpr int side = 1 << (8 - fine_bits);
    const std::array<int, 3> low = cell_corner<fine_bits>(fine);
    const std::uint32_t list = coarse_list(q, cache, coarse_cell(low[0], low[1], low[2]));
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
        if (*p == centre || !dominates(q, centre, *p, low)) candidates[count++] = *p;
    }
    if (count > 4) {
        unsigned kept = 0;
        for (unsigned i = 0; i < count; ++i) {
            bool beaten = false;
            for (unsigned j = 0; j < count && !beaten; ++j) beaten = j != i && dominates(q, candidates[j], candidates[i], low);
            if (!beaten) candidates[kept++] = candidates[i];
        }
        count = kept;
        if (count > 4) return crowded_quad;
    }
    std::uint32_t quad = 0;
    for (unsigned k = 0; k < 4; ++k) quad |= static_cast<std::uint32_t>(candidates[std::min(k, count - 1)]) << (8 * k);
    return quad;
}

} // namespace

unsigned nearest_slow(const ColourReducer& q, NearestCache& cache, std::uint32_t fine, int r, int g, int b,
                      unsigned hint)
{
    std::uint32_t quad = cache.fine[fine];
    if (quad == unbuilt_quad) quad = cache.fine[fine] = build_quad(q, cache, fine);
    if (quad != crowded_quad) return nearest_of_quad(q.finder, quad, r, g, b);
    const std::uint32_t list = coarse_list(q, cache, coarse_cell(r, g, b));
    if (list == no_list) {
        int ignored = 0;
        return nearest(q.finder, r, g, b, hint, ignored);
    }
    const std::uint8_t* entry = cache.pool + (list >> 9);
    const std::uint8_t* end = entry + (list & 0x1FF);
    unsigned best_index = *entry;
    int best = distance_to(q, best_index, r, g, b);
    for (++entry; entry != end; ++entry) {
        const unsigned e = *entry;
        const int d = distance_to(q, e, r, g, b);
        const bool better = d < best;
        best = better ? d : best;
        best_index = better ? e : best_index;
    }
    return best_index;
}

void clear_cache(NearestCache& cache)
{
    std::fill(cache.coarse, cache.coarse + cell_count, 0);
    std::fill(cache.fine, cache.fine + fine_count, unbuilt_quad);
    cache.used = 0;
}

} // namespace togif::reduction

// Lloyd (k-means) passes: over the histogram's points, then over the pixels.
#include "reduction.h"

#include <cstring>

namespace togif::reduction {

namespace {

void clear_sums(ColourReducer& q)
{
    std::memset(q.weight, 0, sizeof q.weight);
    std::memset(q.sum_red, 0, sizeof q.sum_red);
    std::memset(q.sum_green, 0, sizeof q.sum_green);
    std::memset(q.sum_blue, 0, sizeof q.sum_blue);
}

// Moves every colour that received anything to the mean of what it received;
// true when one of them moved.
bool move_to_means(ColourReducer& q)
{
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

void add_run(ColourReducer& q, std::uint32_t colour, std::uint32_t run, unsigned index)
{
    q.weight[index] += run;
    q.sum_red[index] += static_cast<std::uint64_t>(colour >> 16) * run;
    q.sum_green[index] += static_cast<std::uint64_t>((colour >> 8) & 0xFF) * run;
    q.sum_blue[index] += static_cast<std::uint64_t>(colour & 0xFF) * run;
}

} // namespace

// One Lloyd pass over the points; true when a colour moved. A colour left
// without points takes the place of the point that costs the most. assigned,
// when there is one, holds each point's colour of the last pass: a point
// still within that colour's own radius keeps it without a search.
bool point_pass(ColourReducer& q, const std::uint64_t* points, std::uint32_t point_count, std::uint8_t* assigned)
{
    build_finder(q, max_point_value);
    find_own_radii(q);
    clear_sums(q);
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
            distance = distance_to(q, hint, r, g, b);
            if (4 * distance > q.own_radius[hint]) hint = nearest(q.finder, r, g, b, hint, distance);
            assigned[i] = static_cast<std::uint8_t>(hint);
        } else {
            hint = nearest(q.finder, r, g, b, hint, distance);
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
    bool moved = move_to_means(q);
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

void to_pixel_units(ColourReducer& q)
{
    for (unsigned e = 0; e < q.count; ++e) {
        q.red[e] = (q.red[e] + point_scale / 2) / point_scale;
        q.green[e] = (q.green[e] + point_scale / 2) / point_scale;
        q.blue[e] = (q.blue[e] + point_scale / 2) / point_scale;
    }
}

// One Lloyd pass over the pixels: each to its nearest colour (written to out
// when given; out may be rgb), then each colour to the mean of its pixels.
// Without a cache every search goes through the sorted palette.
void pixel_pass(ColourReducer& q, const std::uint8_t* rgb, std::uint32_t pixel_count, std::uint8_t* out,
                NearestCache* cache)
{
    build_finder(q, 255);
    clear_sums(q);
    find_own_radii(q);
    if (cache != nullptr) clear_cache(*cache);
    std::uint32_t run_colour = no_colour;
    std::uint32_t run = 0;
    unsigned index = 0;
    for (std::uint32_t i = 0; i < pixel_count; ++i) {
        const std::uint32_t colour = load_colour(rgb + 3 * static_cast<std::size_t>(i));
        if (colour != run_colour) {
            if (run != 0) add_run(q, run_colour, run, index);
            run_colour = colour;
            run = 0;
            const int r = static_cast<int>(colour >> 16);
            const int g = static_cast<int>((colour >> 8) & 0xFF);
            const int b = static_cast<int>(colour & 0xFF);
            if (4 * distance_to(q, index, r, g, b) <= q.own_radius[index]) {
                // the colour of the previous run is still the nearest
            } else if (cache != nullptr) {
                index = nearest_cached(q, *cache, r, g, b, index);
            } else {
                int ignored = 0;
                index = nearest(q.finder, r, g, b, index, ignored);
            }
        }
        ++run;
        if (out != nullptr) out[i] = static_cast<std::uint8_t>(index);
    }
    add_run(q, run_colour, run, index);
    move_to_means(q);
}

} // namespace togif::reduction

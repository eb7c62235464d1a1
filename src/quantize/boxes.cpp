// Variance-minimising box splits of the points: the first palette.
#include "reduction.h"

#include <algorithm>
#include <cstring>

namespace togif::reduction {

namespace {

void measure_box(ColourReducer& q, Box& box, const std::uint64_t* points)
{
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
            // Points that share a bin on an axis cannot be separated by a cut on that axis.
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
            // An empty bin would give the same split as the cut before it.
            if (bin[0] == 0) continue;
            left_weight += bin[0];
            for (unsigned k = 0; k < 3; ++k) left_sum[k] += bin[k + 1];
            // Nothing is left on the right, so wr would be 0 and the division below would fail.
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
            // Weights 1 and 3 with means 10 apart on one axis give 1 * 3 / 4 * 100 = 75.
            const double gain = wl * wr / total * distance;
            // Being strict, this keeps the first of equal cuts, and leaves gain at 0 when all the
            // points share one bin on every axis.
            if (gain > box.gain) {
                box.gain = gain;
                box.axis = a;
                box.cut = t;
            }
        }
    }
}

} // namespace

void split_boxes(ColourReducer& q, std::uint64_t* points, std::uint32_t point_count)
{
    q.boxes[0].begin = 0;
    q.boxes[0].end = point_count;
    measure_box(q, q.boxes[0], points);
    q.box_count = 1;
    while (q.box_count < palette_size) {
        // palette_size is no valid box index, so it stands for "none found".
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
        // The last coordinate that falls in bin cut: a cut of 2 gives 3 * point_scale - 1. This
        // matches the binning in measure_box, so neither side comes out empty.
        const int limit = static_cast<int>(box.cut) * point_scale + point_scale - 1;
        std::uint64_t* middle = std::partition(points + box.begin, points + box.end, [axis, limit](std::uint64_t p) {
            return point_coordinate(p, axis) <= limit;
        });
        Box& added = q.boxes[q.box_count++];
        added.begin = static_cast<std::uint32_t>(middle - points);
        // Has to be read before box.end is moved down to the cut.
        added.end = box.end;
        box.end = added.begin;
        measure_box(q, box, points);
        measure_box(q, added, points);
    }
    q.count = q.box_count;
    for (unsigned b = 0; b < q.box_count; ++b) {
        const Box& box = q.boxes[b];
        const auto mean = [&box](std::uint64_t sum) {
            // Rounds to nearest: a sum of 11 over weight 4 gives 13 / 4 = 3. The weight must not
            // be 0, so the caller has to pass at least one point.
            return static_cast<std::int32_t>((sum + box.weight / 2) / box.weight);
        };
        q.red[b] = mean(box.sum[0]);
        q.green[b] = mean(box.sum[1]);
        q.blue[b] = mean(box.sum[2]);
    }
}

} // namespace togif::reduction

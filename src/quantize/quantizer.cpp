// The entry points: the exact table when it will do, else the steps of the
// reduction (reduction.h) in a workspace of the caller's context or of the
// call's own.
#include "quantizer.h"

#include "reduction.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace togif {

namespace reduction {

namespace {

// A 6 x 6 x 6 colour cube, when the working memory cannot be had.
void uniform_palette(ColourReducer& q)
{
    q.count = 216;
    for (unsigned e = 0; e < q.count; ++e) {
        q.red[e] = static_cast<std::int32_t>(e / 36 * 51);
        q.green[e] = static_cast<std::int32_t>(e / 6 % 6 * 51);
        q.blue[e] = static_cast<std::int32_t>(e % 6 * 51);
    }
}

// Drops the colours no pixel uses (renumbering the indices) and writes the
// palette with a black tail; returns the number kept.
unsigned finish(const ColourReducer& q, std::uint8_t* indices, std::uint32_t pixel_count, std::uint8_t* palette)
{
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

// A picture of more than 256 colours, the palette area cleared.
unsigned quantize(Workspace& work, const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height,
                  std::uint8_t* indices, std::uint8_t* palette)
{
    ColourReducer& q = work.reducer;
    const std::uint32_t pixel_count = width * height;
    unsigned bits = 4;
    while (bits < table_bits && (1u << bits) < 2 * static_cast<std::uint64_t>(pixel_count)) ++bits;
    const std::size_t table_size = std::size_t{1} << bits;
    std::uint64_t* const table = work.table.get(table_size);
    unsigned pixel_passes = 0;
    if (table != nullptr) {
        std::fill(table, table + table_size, 0);
        bool exact = false;
        const std::uint32_t point_count = build_histogram(rgb, pixel_count, table, bits, exact);
        split_boxes(q, table, point_count);
        // Each point starts with its box's colour.
        std::uint8_t* const assigned = work.assigned.get(point_count);
        if (assigned != nullptr) {
            for (unsigned b = 0; b < q.box_count; ++b) {
                const Box& box = q.boxes[b];
                std::fill(assigned + box.begin, assigned + box.end, static_cast<std::uint8_t>(b));
            }
        }
        for (unsigned pass = 0; pass < max_point_passes; ++pass) {
            if (!point_pass(q, table, point_count, assigned)) break;
        }
        to_pixel_units(q);
        if (!work.keep) {
            work.table.release();
            work.assigned.release();
        }
        // Exact points already gave the pixels' own Lloyd passes.
        if (!exact) {
            const std::uint64_t passes = pixel_pass_budget / pixel_count;
            pixel_passes = static_cast<unsigned>(std::min<std::uint64_t>(passes, max_pixel_passes));
        }
    } else {
        uniform_palette(q);
    }

    // Small pictures search the sorted palette for every pixel: cheaper
    // than setting up the cells.
    const bool cached = static_cast<std::uint64_t>(pixel_count) * (pixel_passes + 1) >= min_cached_visits;
    NearestCache cache{};
    NearestCache* use = nullptr;
    if (cached) {
        std::uint32_t* const coarse = work.coarse.get(cell_count);
        std::uint32_t* const fine = work.fine.get(fine_count);
        std::uint8_t* const pool = work.pool.get(list_pool);
        if (coarse != nullptr && fine != nullptr && pool != nullptr) {
            cache = NearestCache{coarse, fine, pool, 0};
            use = &cache;
        }
    }
    for (unsigned pass = 0; pass < pixel_passes; ++pass) pixel_pass(q, rgb, pixel_count, nullptr, use);
    if (!dither_pass(work, rgb, width, height, indices, use)) pixel_pass(q, rgb, pixel_count, indices, use);
    return finish(q, indices, pixel_count, palette);
}

// The exact table, when the picture has 256 colours or fewer; the palette
// area is cleared either way.
bool exact_colours(const std::uint8_t* rgb, std::uint32_t pixel_count, std::uint8_t* indices, std::uint8_t* palette,
                   unsigned& count)
{
    std::memset(palette, 0, std::size_t{3} * palette_size);
    if (map_exact(rgb, pixel_count, indices, palette, count)) return true;
    std::memset(palette, 0, std::size_t{3} * palette_size);
    return false;
}

} // namespace

} // namespace reduction

QuantizeContext::QuantizeContext() noexcept = default;
QuantizeContext::~QuantizeContext() = default;
QuantizeContext::QuantizeContext(QuantizeContext&&) noexcept = default;
QuantizeContext& QuantizeContext::operator=(QuantizeContext&&) noexcept = default;

std::uint16_t reduce_colours(QuantizeContext& context, const std::uint8_t* rgb, std::uint32_t width,
                             std::uint32_t height, std::uint8_t* indices, std::uint8_t* palette)
{
    unsigned count = 0;
    if (reduction::exact_colours(rgb, width * height, indices, palette, count)) return static_cast<std::uint16_t>(count);
    if (!context.work_) {
        context.work_ = std::make_unique<reduction::Workspace>();
        context.work_->keep = true;
    }
    return static_cast<std::uint16_t>(reduction::quantize(*context.work_, rgb, width, height, indices, palette));
}

std::uint16_t reduce_colours(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height, std::uint8_t* indices,
                             std::uint8_t* palette)
{
    unsigned count = 0;
    if (reduction::exact_colours(rgb, width * height, indices, palette, count)) return static_cast<std::uint16_t>(count);
    const auto work = std::make_unique<reduction::Workspace>();
    return static_cast<std::uint16_t>(reduction::quantize(*work, rgb, width, height, indices, palette));
}

} // namespace togif

// The picture's colours as weighted points: exact colours, or 5-bit cells.
#include "reduction.h"

#include <algorithm>

namespace togif::reduction {

namespace {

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

} // namespace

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

} // namespace togif::reduction

// Pictures of 256 colours or fewer: the table holds exactly their colours.
#include "reduction.h"

#include <cstring>

namespace togif::reduction {

// When indices is rgb, the index bytes written so far have overwritten the
// start of the picture, so those pixels are put back from their indices
// before giving up.
bool map_exact(const std::uint8_t* rgb, std::uint32_t pixel_count, std::uint8_t* indices, std::uint8_t* palette,
               unsigned& count)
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

} // namespace togif::reduction

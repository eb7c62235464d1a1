// Temporary stand-in for the colour reduction until the quantizer lands:
// exact for 256 colours or fewer, a plain 3-3-2 mapping above that.
#pragma once

#include <cstdint>

// Reduces a picture of pixel_count RGB triples (red first) to at most 256
// colours. With 256 distinct colours or fewer the result is exact: the
// palette lists the colours in the order they first appear, and indices map
// every pixel to its colour. Otherwise the picture is quantized. palette
// receives 256 RGB triples, entries at and past the returned count are black.
// indices may be the same address as rgb. Returns the number of colours
// used, 1 to 256.
std::uint16_t reduce_colours(const std::uint8_t* rgb, std::uint32_t pixel_count, std::uint8_t* indices,
                             std::uint8_t* palette);

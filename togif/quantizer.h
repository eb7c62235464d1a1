// Colour reduction for 24-bit pictures: an exact colour table when the
// picture has 256 colours or fewer, otherwise a palette of the program's own
// choosing (variance-minimising box splits refined by k-means) with every
// pixel mapped to its nearest palette colour, without dithering.
#pragma once

#include <cstdint>

namespace togif {

// Reduces a picture of pixel_count RGB triples (red first) to at most 256 colours.
// With 256 distinct colours or fewer the result is exact: the palette lists the colours in the
// order they first appear, and indices map every pixel to its colour. Otherwise the picture is
// quantized. palette receives 256 RGB triples, entries at and past the returned count are black.
// indices may be the same address as rgb (the reduction then works in place).
// Returns the number of colours used, 1 to 256. Deterministic; extra memory at most about 1.5 MiB.
std::uint16_t reduce_colours(const std::uint8_t* rgb, std::uint32_t pixel_count, std::uint8_t* indices,
                             std::uint8_t* palette);

} // namespace togif

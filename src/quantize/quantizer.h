// Colour reduction for 24-bit pictures: an exact colour table when the
// picture has 256 colours or fewer, otherwise a palette of the program's own
// choosing (variance-minimising box splits refined by k-means), the pixels
// mapped to it with error diffusion where the picture is smooth.
#pragma once

#include <cstdint>

namespace togif {

// Reduces a picture of width x height RGB triples (red first, rows top down) to at most 256
// colours; width * height must fit in 32 bits.
// With 256 distinct colours or fewer the result is exact: the palette lists the colours in the
// order they first appear, and indices map every pixel to its colour. Otherwise the picture is
// quantized. palette receives 256 RGB triples, entries at and past the returned count are black.
// indices may be the same address as rgb (the reduction then works in place).
// Returns the number of colours used, 1 to 256. Deterministic (integer arithmetic: the same bytes
// on every machine); extra memory at most about 1.5 MiB plus 34 bytes per column.
std::uint16_t reduce_colours(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height, std::uint8_t* indices,
                             std::uint8_t* palette);

} // namespace togif

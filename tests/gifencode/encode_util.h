// In-process helpers for the GIF writer's tests: encode a picture to a
// scratch file and read its bytes back.
#pragma once

#include "bytes.h"
#include "cli/gif_files.h"

#include <cstdint>
#include <string>

struct Encoded {
    std::int16_t result = -1;
    Bytes file;
};

// encode_gif of a picture of the given pixels into the file `name`; the
// palette is zero-filled to 3 x 2^bits bytes; width and height default to
// pixel count x 1.
std::int16_t encode_to(const std::string& name, std::uint16_t bits, const Bytes& pixels,
                       const Bytes& palette = {}, std::uint16_t width = 0, std::uint16_t height = 0,
                       std::uint16_t background = 0);

// Writes pixels (each below 2^bits) as a GIF through encode_gif and returns
// its bytes. width and height default to pixel count x 1.
Encoded encode_pixels(std::uint16_t bits, const Bytes& pixels, const Bytes& palette = {},
                      std::uint16_t width = 0, std::uint16_t height = 0,
                      std::uint16_t background = 0);

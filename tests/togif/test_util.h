// In-process helpers for togif's tests: encode a picture to a scratch file,
// run the reader and catch the failure that ends a name.
#pragma once

#include "gif_encoder.h"
#include "gif_encoder_state.h"
#include "pcx_fixture.h"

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

// What read_pcx made of a file.
struct ReadOutcome {
    std::string console;   // everything it printed on standard output
    std::string errors;    // and on standard error
    int exit_status = -1;  // -1 when it returned
    ImageDesc desc{};
    Bytes pixels;          // copy of desc.pixels
    Bytes palette;         // copy of the whole 768-byte palette area
};

// Runs read_pcx on the file `path` in-process (the picture is released
// afterwards).
ReadOutcome read_pcx_file(const std::string& path);
ReadOutcome read_pcx_bytes(const Bytes& file);

// The fatal-error line for a message.
std::string fatal_line(const std::string& message);

// A plain reference LZW for GIF raster data, written from the format alone:
// an encoder that gives the codes and the widths a decoder reads them at, and
// a decoder that reads the codes back the way common decoders do (widening as
// soon as the next free code reaches 2^width).
#pragma once

#include "bytes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One LZW code and the number of bits it is written with.
struct Code {
    std::uint32_t value;
    std::uint32_t width;
};

// Codes packed least significant bit first, as GIF stores them.
Bytes pack_codes(const std::vector<Code>& codes);

struct LzwOptions {
    bool leading_clear = true;    // start with a clear code
    bool clear_when_full = true;  // clear when the table is full; else go on at 12 bits
};

// Greedy LZW of the pixels with the code widths a GIF decoder expects,
// ending with the end code.
std::vector<Code> lzw_encode(const Bytes& pixels, std::uint32_t min_code_size, LzwOptions options = {});

struct LzwTrace {
    std::vector<std::uint16_t> codes;   // every code read, clear and end codes included
    std::vector<std::uint8_t> widths;   // the width each code was read at
    Bytes pixels;                       // the decoded pixels
    std::size_t bits_read = 0;          // bits up to and including the end code
    std::string error;                  // empty when the stream was valid
};

LzwTrace read_lzw(const Bytes& data, unsigned min_code_size);

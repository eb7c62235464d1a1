// What the C interface's suites share: a context that frees itself, the
// conversions into vectors, and a table of pictures of every form that the
// programs read, sound and damaged.
#pragma once

#include "gifpcx/gifpcx.h"

#include "bytes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Context {
public:
    Context();
    ~Context() { gifpcx_context_free(context_); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    operator gifpcx_context*() const { return context_; }

private:
    gifpcx_context* context_;
};

// A reader over a vector that hands out at most `step` bytes a call, with a
// seek when asked.
struct Feed {
    const Bytes* bytes;
    std::size_t step = 1;
    std::size_t at = 0;

    static std::int64_t read(void* user, std::uint8_t* buffer, std::size_t size)
    {
        auto& f = *static_cast<Feed*>(user);
        const std::size_t n = std::min({size, f.step, f.bytes->size() - f.at});
        std::copy_n(f.bytes->begin() + static_cast<std::ptrdiff_t>(f.at), n, buffer);
        f.at += n;
        return static_cast<std::int64_t>(n);
    }
    static std::int64_t seek_end(void* user, std::int64_t offset)
    {
        auto& f = *static_cast<Feed*>(user);
        if (offset > 0 || static_cast<std::size_t>(-offset) > f.bytes->size()) return -1;
        f.at = f.bytes->size() - static_cast<std::size_t>(-offset);
        return static_cast<std::int64_t>(f.at);
    }
    gifpcx_reader reader(bool seekable) { return {read, seekable ? seek_end : nullptr, this}; }
};

// A status and the bytes that came with it (none on a failure).
struct Converted {
    int status = GIFPCX_OK;
    Bytes bytes;
};

// Copies and frees a block the library handed over.
Bytes take_block(std::uint8_t* data, std::size_t size);

Converted gif_to_pcx(gifpcx_context* context, const Bytes& gif, gifpcx_topcx_state* state = nullptr,
                     unsigned flags = 0);
Converted pcx_to_gif(gifpcx_context* context, const Bytes& pcx, gifpcx_togif_state* state = nullptr);

struct Fixture {
    std::string what;
    Bytes file;
};

// GIF files: every depth, interlaced, local maps, an animation, a file
// without a colour map, and damaged ones.
std::vector<Fixture> gif_fixtures();
// PCX files: 1 to 4 planes, packed 2 and 4 bits, 6 and 8 bits a byte with
// and without the palette tail, 24-bit and RGBA of few and many colours,
// stored lines, and damaged ones.
std::vector<Fixture> pcx_fixtures();

// A PCX file of any form: each row's plane lines (bytes_per_line bytes each,
// planes of them) from a seeded pattern with runs, run-length coded or
// stored; the header's colour map from the seed; an optional palette tail.
Bytes pcx_form(std::uint8_t version, std::uint8_t bits_per_pixel, std::uint8_t planes, std::uint16_t width,
               std::uint16_t height, std::uint16_t bytes_per_line, bool stored, bool tail, std::uint32_t seed);

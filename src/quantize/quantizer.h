// Colour reduction for 24-bit pictures: an exact colour table when the
// picture has 256 colours or fewer, otherwise a palette of the program's own
// choosing (variance-minimising box splits refined by k-means), the pixels
// mapped to it with error diffusion where the picture is smooth.
#pragma once

#include <cstdint>
#include <memory>

namespace togif {

namespace reduction {
struct Workspace;
}

// The working memory of the colour reduction, kept from one picture to the
// next, so that a batch reduced through one context sets up its work areas
// once. Creating one allocates nothing; its first quantized picture does.
// A context serves one call at a time: threads that reduce pictures at once
// each use their own (or the calls without one). Holds at most about 2.5 MiB
// plus 34 bytes per column of the widest picture it has reduced.
class QuantizeContext {
public:
    QuantizeContext() noexcept;
    ~QuantizeContext();
    QuantizeContext(QuantizeContext&&) noexcept;
    QuantizeContext& operator=(QuantizeContext&&) noexcept;
    QuantizeContext(const QuantizeContext&) = delete;
    QuantizeContext& operator=(const QuantizeContext&) = delete;

private:
    friend std::uint16_t reduce_colours(QuantizeContext& context, const std::uint8_t* rgb, std::uint32_t width,
                                        std::uint32_t height, std::uint8_t* indices, std::uint8_t* palette);
    std::unique_ptr<reduction::Workspace> work_;
};

// Reduces a picture of width x height RGB triples (red first, rows top down) to at most 256
// colours; width * height must fit in 32 bits.
// With 256 distinct colours or fewer the result is exact: the palette lists the colours in the
// order they first appear, and indices map every pixel to its colour. Otherwise the picture is
// quantized. palette receives 256 RGB triples, entries at and past the returned count are black.
// indices may be the same address as rgb (the reduction then works in place).
// Returns the number of colours used, 1 to 256. Deterministic (integer arithmetic: the same bytes
// on every machine, whichever thread and context). Extra memory at most about 1.6 MiB plus 34
// bytes per column, all of it given back on return. Keeps no state between calls.
// When the memory for a quantized picture's record or work areas cannot be had, std::bad_alloc
// is thrown (from the throwing operator new): the result never depends on the memory at hand.
std::uint16_t reduce_colours(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height, std::uint8_t* indices,
                             std::uint8_t* palette);

// The same result, the work areas those of the context, which keeps them
// for its next picture.
std::uint16_t reduce_colours(QuantizeContext& context, const std::uint8_t* rgb, std::uint32_t width,
                             std::uint32_t height, std::uint8_t* indices, std::uint8_t* palette);

} // namespace togif

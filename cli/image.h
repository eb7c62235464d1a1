// ImageBuffer conventions: one byte (a colour index) per pixel, rows from the
// top with no gap between them, width x height bytes in one Block.
#pragma once

#include <cstdint>

// Address of byte number offset of a picture block. Offsets are 32-bit:
// a picture of up to 65535 x 65535 pixels has that many bytes.
inline std::uint8_t* byte_address(std::uint8_t* block, std::uint32_t offset)
{
    return block + offset;
}
inline const std::uint8_t* byte_address(const std::uint8_t* block, std::uint32_t offset)
{
    return block + offset;
}

// ImageBuffer conventions: one byte (a colour index) per pixel, rows from the
// top with no gap between them, width x height bytes in one Block.
#pragma once

#include <cstdint>

// Address of byte number offset of a picture block; offsets are 32-bit
// because a picture may be far larger than 64 KiB.
inline std::uint8_t* byte_address(std::uint8_t* block, std::uint32_t offset)
{
    return block + offset;
}
inline const std::uint8_t* byte_address(const std::uint8_t* block, std::uint32_t offset)
{
    return block + offset;
}

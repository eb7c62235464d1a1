// Blocks of memory for pictures: zero-filled, from the caller's allocator
// when it gives one (a program may know how its system serves large blocks
// best), else from calloc; freed with std::free either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace gifpcx {

// A zero-filled block of n bytes that std::free releases, or null.
using ZeroAllocator = void* (*)(std::size_t n);

struct FreeBlock {
    void operator()(std::uint8_t* p) const noexcept { std::free(p); }
};
using Block = std::unique_ptr<std::uint8_t[], FreeBlock>;

// Empty when n is 0 or there is no memory.
inline Block alloc_zeroed(ZeroAllocator allocator, std::size_t n)
{
    if (n == 0) return Block();
    void* p = allocator != nullptr ? allocator(n) : std::calloc(n, 1);
    return Block(static_cast<std::uint8_t*>(p));
}

} // namespace gifpcx

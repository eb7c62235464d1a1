// Picture memory, straight from the system.
#pragma once

#include "platform/os.h"

#include <cstddef>

using Block = os::Block;
// A zero-filled block of n bytes, or an empty one when n is 0 or no memory is
// available. Large blocks come from the system already zero, so pages a
// picture never touches are never written.
inline Block mem_alloc(std::size_t n)
{
    return os::zeroed_block(n);
}

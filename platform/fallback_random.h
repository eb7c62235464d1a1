// The last resort of os::random_bits on every system, for when its random
// source fails: a count, the time, the process and where this process lies
// in memory, mixed, so that two processes still draw different names.
#pragma once

#include <cstdint>

namespace os::detail {

// A 64-bit finaliser: every bit of the result depends on every bit of x.
inline std::uint64_t mixed(std::uint64_t x)
{
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// state: the caller's count, moved on at each call; place: an address of
// this process.
inline std::uint64_t fallback_bits(std::uint64_t& state, std::uint64_t time, std::uint64_t process,
                                   std::uint64_t place)
{
    state += 0x9E3779B97F4A7C15ULL;
    state ^= mixed(time);
    state ^= mixed(process ^ place);
    return mixed(state);
}

} // namespace os::detail

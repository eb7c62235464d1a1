// The resource limits some test files set on POSIX systems. Windows has none
// of them: each call fails (ENOSYS), and the tests that need a limit skip
// there.
#pragma once

#include <cerrno>
#include <cstdint>

using rlim_t = std::uint64_t;
struct rlimit {
    rlim_t rlim_cur;
    rlim_t rlim_max;
};
inline constexpr int RLIMIT_FSIZE = 1;
inline constexpr int RLIMIT_AS = 9;
inline constexpr rlim_t RLIM_INFINITY = ~rlim_t{0};

inline int getrlimit(int, rlimit* limit)
{
    limit->rlim_cur = limit->rlim_max = RLIM_INFINITY;
    return 0;
}

inline int setrlimit(int, const rlimit*)
{
    errno = ENOSYS;
    return -1;
}

// The few POSIX calls that the portable test files make, for a Windows
// build (included before every test source there): directories made with a
// mode (which Windows has no use for), and symbolic links, which a Windows
// user rarely has and a test there does not make (the calls fail with
// ENOSYS; the tests that need them skip). chmod is the C library's: 0444
// sets the read-only attribute.
#pragma once

#ifdef _WIN32
#include <direct.h>
#include <sys/stat.h>

#include <cerrno>

inline int mkdir(const char* path, int /*mode*/)
{
    return _mkdir(path);
}

inline int symlink(const char*, const char*)
{
    errno = ENOSYS;
    return -1;
}

inline int lstat(const char* path, struct stat* st)
{
    return stat(path, st);
}
#endif

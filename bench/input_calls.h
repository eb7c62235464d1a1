// The calls topcx and togif make on an input file: stat, open, fstat, then
// 4096-byte reads until one comes short. The benchmarks' floors make them
// exactly so.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

// Reads the file whose name is given into data; returns its open handle
// (the caller closes it), or -1 when it cannot be opened. ok is false when
// fstat or a read failed.
inline int read_input(const char* name, std::vector<char>& data, bool& ok)
{
    struct stat info {};
    if (stat(name, &info) != 0) return -1;
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    ok = fstat(fd, &info) == 0;
    data.clear();
    char block[4096];
    for (;;) {
        const ssize_t n = read(fd, block, sizeof block);
        if (n < 0) ok = false;
        if (n <= 0) break;
        data.insert(data.end(), block, block + n);
        if (static_cast<std::size_t>(n) < sizeof block) break;
    }
    return fd;
}

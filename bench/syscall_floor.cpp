// The system-call floor of a batch: for each name N given, copies N.<in> to
// N.<out> with the calls topcx and togif make per file and nothing else:
//
//   stat, open, fstat and 4096-byte reads to the end of the input;
//   lstat of the output name, an exclusive open of a new hidden file beside
//   it, one write and close of that file, its rename over the output name;
//   close of the input.
//
// No converter can take less time for the batch than this copy, so the batch
// rows of run_bench.py show how far above it each tool is.
//
//   syscall_floor IN_EXT OUT_EXT NAME...      (for example: GIF PCX F0001 F0002)
#include "input_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

bool copy_one(const std::string& in_name, const std::string& out_name, std::vector<char>& data)
{
    bool ok = true;
    const int in = read_input(in_name.c_str(), data, ok);
    if (in < 0) return false;
    struct stat info {};
    lstat(out_name.c_str(), &info);
    const std::string temp = "." + out_name + ".floor0";
    const int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out >= 0) {
        ok = write(out, data.data(), data.size()) == static_cast<ssize_t>(data.size()) && ok;
        ok = close(out) == 0 && ok;
        ok = rename(temp.c_str(), out_name.c_str()) == 0 && ok;
    } else {
        ok = false;
    }
    close(in);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fputs("usage: syscall_floor IN_EXT OUT_EXT NAME...\n", stderr);
        return 2;
    }
    const std::string in_ext = std::string(".") + argv[1];
    const std::string out_ext = std::string(".") + argv[2];
    std::vector<char> data;
    int status = 0;
    for (int i = 3; i < argc; ++i) {
        if (!copy_one(argv[i] + in_ext, argv[i] + out_ext, data)) {
            std::fprintf(stderr, "syscall_floor: %s: failed\n", argv[i]);
            status = 1;
        }
    }
    return status;
}

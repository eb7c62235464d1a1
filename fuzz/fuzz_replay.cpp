// Runs a fuzz target's entry point over files, without libFuzzer, so that
// the seed corpus and every kept crasher are replayed by the test suite.
//
//   fuzz_replay_<target> PATH...   (a directory stands for its files)
//
// A missing directory is noted and skipped (a target may have no kept
// crasher yet); finding no input at all is an error.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::string> inputs_of(const std::filesystem::path& path)
{
    std::vector<std::string> files;
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        for (const auto& entry : std::filesystem::directory_iterator(path, ec))
            if (entry.is_regular_file(ec)) files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
    } else if (std::filesystem::is_regular_file(path, ec)) {
        files.push_back(path.string());
    } else {
        std::fprintf(stderr, "%s: not found, skipped\n", path.string().c_str());
    }
    return files;
}

// Closed again before the input runs: the harness checks that no file is
// left open.
bool read_input(const std::string& name, std::vector<std::uint8_t>& data)
{
    std::ifstream in(name, std::ios::binary);
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return in.eof() || !in.fail();
}

} // namespace

int main(int argc, char** argv)
{
    LLVMFuzzerInitialize(&argc, &argv);
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        for (const std::string& name : inputs_of(argv[i])) {
            std::vector<std::uint8_t> data;
            if (!read_input(name, data)) {
                std::fprintf(stderr, "%s: cannot read\n", name.c_str());
                return 1;
            }
            // Named before it runs, so that a crash shows which input did it.
            std::fprintf(stderr, "%s\n", name.c_str());
            LLVMFuzzerTestOneInput(data.data(), data.size());
            ++replayed;
        }
    }
    std::fprintf(stderr, "%zu inputs replayed\n", replayed);
    return replayed > 0 ? 0 : 1;
}

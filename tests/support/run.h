// Helpers for end-to-end tests: run a program in a scratch directory and
// capture what it prints, its exit status and the files it leaves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RunResult {
    int status = -1;       // exit status, or -1 when the program did not exit normally
    int signal = 0;        // terminating signal, if any
    std::string output;    // everything written to standard output
};

// Runs exe with args in directory cwd, standard input from /dev/null,
// standard error merged into output.
RunResult run_program(const std::string& exe, const std::vector<std::string>& args,
                      const std::string& cwd);

// A fresh directory under the system's temporary area, removed with its
// contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::vector<std::uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<std::uint8_t>& data);
bool file_exists(const std::string& path);
// Sorted names of the entries of a directory (without . and ..).
std::vector<std::string> list_dir(const std::string& path);

// Absolute path of a tool found on PATH, or empty.
std::string find_tool(const std::string& name);

// The banner rule: 79 characters U+2584 in UTF-8 and a line end.
std::string banner_rule();
// The whole banner of a program as it appears on a pipe.
std::string expected_banner(const std::string& title);
// The closing notice as it appears on a pipe.
std::string expected_closing();

// Helpers for end-to-end tests: run a program in a scratch directory and
// capture what it prints, its exit status and the files it leaves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RunResult {
    int status = -1;         // exit status, or -1 when the program did not exit normally
    int signal = 0;          // terminating signal, if any
    bool timed_out = false;  // killed because it ran too long
    std::string output;      // everything written to standard output
    std::string errors;      // standard error, when captured apart
};

// Where a program's standard output goes.
enum class Stdout {
    captured,     // a pipe read into RunResult::output
    closed_pipe,  // a pipe whose reading end is already closed
    dev_full,     // /dev/full: every write fails
    closed,       // no standard output at all
};

struct RunOptions {
    bool separate_errors = false;  // standard error into RunResult::errors, not output
    Stdout stdout_to = Stdout::captured;
    int timeout_seconds = 300;     // then the program is killed
    // The program's address-space limit in bytes (RLIMIT_AS, set in the
    // child before the program is started); 0: the limit this process has.
    std::uint64_t address_space = 0;
};

// Runs exe with args in directory cwd, standard input from /dev/null,
// standard error merged into output unless asked otherwise. The program
// starts with SIGPIPE at its default action, as from a shell.
RunResult run_program(const std::string& exe, const std::vector<std::string>& args,
                      const std::string& cwd, const RunOptions& options = {});

// Runs exe on a pseudo-terminal (in raw mode, so the bytes arrive as they
// were written); standard output and standard error both go to it and come
// back in output.
RunResult run_in_terminal(const std::string& exe, const std::vector<std::string>& args,
                          const std::string& cwd, int timeout_seconds = 60);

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
// Those of them that begin with a full stop: temporary files left behind.
std::vector<std::string> hidden_files(const std::string& dir);

// Absolute path of a tool found on PATH, or empty.
std::string find_tool(const std::string& name);
// Every program of that name on PATH, in PATH order, each file once.
std::vector<std::string> find_tools(const std::string& name);

// Peers that a name on PATH may not be: the first convert (else magick) on
// PATH whose -version names ImageMagick and that is the program itself, not
// a script in front of another one, which may change its arguments; and the
// first python3 on PATH that imports Pillow. Empty when there is none; looked
// up once per process.
const std::string& find_imagemagick();
const std::string& find_python_with_pil();

// Whether the bytes are well-formed UTF-8.
bool is_utf8(const std::string& text);

// The banner rule: 79 characters U+2584 in UTF-8 and a line end.
std::string banner_rule();
// The whole banner of a program as it appears on a pipe.
std::string expected_banner(const std::string& title);
// The closing notice as it appears on a pipe.
std::string expected_closing();

#ifdef _WIN32
// UTF-8 text as the UTF-16 of the system's wide calls.
std::wstring widen(const std::string& text);
#endif

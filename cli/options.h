// The options both programs take. An argument that begins with '-' before
// "--" is an option, and one that is not known ends the run before anything
// is read; a lone "-" is a name (standard input), also after "--".
#pragma once

#include <deque>
#include <string>
#include <vector>

enum class Request { convert, help, version, usage_error };

// What a program offers beyond the options they share.
struct ProgramOptions {
    const char* program;     // "topcx"
    const char* title;       // the banner's title
    const char* from;        // the extension read, "GIF"
    const char* to;          // the extension written, "PCX"
    bool eight_bit;          // whether -8/--8-bit is known
    bool not_written_status; // whether exit status 1 means an output not written
};

struct Options {
    Request request = Request::convert;  // the first of -h, --version or an unknown option counts
    bool quiet = false;                  // -q/--quiet (and -c or -): nothing on standard output
    bool eight_bit = false;              // -8/--8-bit
    bool to_stdout = false;              // -c/--stdout
    bool output_dir_given = false;       // -d/--output-dir: the last one counts
    std::string output_dir_typed;        // as given, ending in '/'
    std::string output_dir;              // found on disk, ending in '/'
    std::string usage_error;             // the line's text, for Request::usage_error
    std::vector<const char*> names;      // the picture names, in command-line order
    std::deque<std::string> matches;     // what wildcards matched, where names point (Windows)
};

// Whether a name stands for standard input (and output).
bool is_standard_stream(const char* name);

// Reads the arguments; usage errors (an unknown option, a missing value,
// options that do not go together, an output directory that is not there)
// give Request::usage_error. Out of memory throws std::bad_alloc.
Options parse_options(int argc, char** argv, const ProgramOptions& program);

// The usage text that follows the banner.
void print_usage(const ProgramOptions& program);
// One line: the program's name and version.
void print_version(const char* program);

// The start of every run: answers --version (no banner) and usage errors
// (one line on standard error), prints the banner unless quiet, then
// answers -h/--help. True when that was the whole run; exit_status is then
// what the program returns.
bool answer_options(const Options& options, const ProgramOptions& program, int& exit_status);

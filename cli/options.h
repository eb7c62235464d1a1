// The few options both programs take. Every other argument, also one that
// begins with '-', is a picture name; after "--" every argument is one.
#pragma once

#include <vector>

enum class Request { convert, help, version };

struct Options {
    Request request = Request::convert;  // -h/--help or --version: the first of them counts
    bool quiet = false;                  // -q/--quiet: nothing on standard output
    std::vector<const char*> names;      // the picture names, in command-line order
};

Options parse_options(int argc, char** argv);

// The usage text that follows the banner: program reads NAME.<from> and
// writes NAME.<to>.
void print_usage(const char* program, const char* from, const char* to);
// One line: the program's name and version.
void print_version(const char* program);

// The start of every run: answers --version (no banner), prints the banner
// with `title` unless quiet, then answers -h/--help. True when that was the
// whole run.
bool answer_options(const Options& options, const char* program, const char* title, const char* from,
                    const char* to);

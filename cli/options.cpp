#include "cli/options.h"

#include "cli/ascii.h"
#include "cli/banner.h"
#include "cli/console.h"

#include <cstring>
#include <string>

Options parse_options(int argc, char** argv)
{
    Options options;
    bool names_only = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const bool option = !names_only && arg[0] == '-';
        if (option && std::strcmp(arg, "--") == 0) {
            names_only = true;
        } else if (option && (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0)) {
            if (options.request == Request::convert) options.request = Request::help;
        } else if (option && std::strcmp(arg, "--version") == 0) {
            if (options.request == Request::convert) options.request = Request::version;
        } else if (option && (std::strcmp(arg, "-q") == 0 || std::strcmp(arg, "--quiet") == 0)) {
            options.quiet = true;
        } else {
            options.names.push_back(arg);
        }
    }
    return options;
}

void print_usage(const char* program, const char* from, const char* to)
{
    std::string lower(from);
    for (char& c : lower) c = ascii_lower(c);
    console_print("Usage: %s [OPTION]... [--] NAME...\n"
                  "Reads each NAME.%s and writes its picture as NAME.%s next to it.\n"
                  "An extension given with NAME is replaced, and names are found\n"
                  "without regard to case: photo and Photo.Xyz both read PHOTO.%s\n"
                  "(or photo.%s) and write PHOTO.%s. An existing PHOTO.%s is replaced,\n"
                  "whole or not at all, unless it is read-only; the input never is.\n"
                  "\n"
                  "Each name that fails is reported on standard error, naming the\n"
                  "file, and the others are converted all the same.\n"
                  "\n"
                  "  -h, --help   show this text\n"
                  "  --version    show the program's name and version\n"
                  "  -q, --quiet  print nothing but the error lines\n"
                  "  --           every later argument is a name\n"
                  "Every other argument is a name, also one that begins with '-'.\n"
                  "The manual: man %s\n",
                  program, from, to, from, lower.c_str(), to, to, program);
}

void print_version(const char* program)
{
    console_print("%s 1.0\n", program);
}

bool answer_options(const Options& options, const char* program, const char* title, const char* from,
                    const char* to)
{
    // What was asked for is answered, also with -q.
    if (options.request == Request::version) {
        print_version(program);
        return true;
    }
    if (options.request == Request::help) {
        print_banner(title);
        print_usage(program, from, to);
        return true;
    }
    set_quiet(options.quiet);
    print_banner(title);
    return false;
}

/*
 * Decides from the arguments whether a run converts pictures or only prints text. answer_options
 * scans them once through find_request, then prints what that result calls for; its return value
 * tells the caller whether to stop.
 */
#include "options.h"

#include "ascii.h"
#include "banner.h"
#include "platform.h"

#include <cstring>
#include <string>

Request find_request(int argc, char** argv)
{
    // Starts after argv[0] and looks past names: "photo --help" asks for help, and "--version -h"
    // for the version.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) return Request::help;
        if (std::strcmp(argv[i], "--version") == 0) return Request::version;
    }
    return Request::convert;
}

void print_usage(const char* program, const char* from, const char* to)
{
    std::string lower(from);
    for (char& c : lower) c = ascii_lower(c);
    // The eight arguments fill the %s directives in order, so text and list must change together.
    console_print("Usage: %s NAME...\n"
                  "Reads each NAME.%s and writes its picture as NAME.%s next to it.\n"
                  "An extension given with NAME is replaced, and names are found\n"
                  "without regard to case: photo and Photo.Xyz both read PHOTO.%s\n"
                  "(or photo.%s) and write PHOTO.%s. An existing %s file of that\n"
                  "name is replaced unless it is read-only; the input never is.\n"
                  "\n"
                  "  -h, --help   show this text\n"
                  "  --version    show the program's name and version\n"
                  "Every other argument is a name, also one that begins with '-'.\n"
                  "The manual: man %s\n",
                  program, from, to, from, lower.c_str(), to, to, program);
}

void print_version(const char* program)
{
    console_print("%s 1.0\n", program);
}

bool answer_options(int argc, char** argv, const char* program, const char* title, const char* from,
                    const char* to)
{
    const Request request = find_request(argc, argv);
    if (request == Request::version) {
        print_version(program);
        return true;
    }
    print_banner(title);
    if (request == Request::help) print_usage(program, from, to);
    // For a conversion this is false with the banner already printed, so the caller goes on to the
    // names.
    return request == Request::help;
}

/*
 * Turns the command line into an Options record and answers whatever needs no conversion.
 * parse_options reads the arguments once from left to right and then checks the rules between
 * them; answer_options prints the text asked for or sets the quiet and bell state for the run. The
 * request field links the two: the first help, version or usage error replaces convert, and later
 * ones change nothing. A usage error is therefore only stored as text during parsing and printed
 * afterwards. The names are bare pointers into argv or into the record's own strings, so both must
 * outlive their use.
 */
#include "cli/options.h"

#include "cli/ascii.h"
#include "cli/banner.h"
#include "cli/console.h"
#include "cli/fatal.h"
#include "cli/paths.h"
#include "platform/os.h"

#include <cerrno>
#include <cstring>

namespace {

bool is(const char* arg, const char* short_form, const char* long_form)
{
    return (short_form != nullptr && std::strcmp(arg, short_form) == 0) || std::strcmp(arg, long_form) == 0;
}

void refuse(Options& options, std::string text)
{
    if (options.request != Request::convert) return;  // the first request counts
    options.request = Request::usage_error;
    options.usage_error = std::move(text);
}

// -d's directory, found as any path is; a usage error when it is not there
// or is not a directory (it is never made).
void find_output_dir(Options& options)
{
    // Trailing slashes go before the lookup: "pics//" becomes "pics", while "/" keeps its only
    // character.
    std::string typed = options.output_dir_typed;
    while (typed.size() > 1 && typed.back() == '/') typed.pop_back();
    std::string found = typed.empty() ? typed : resolve_path(typed.c_str(), false);
    os::FileInfo info;
    const bool exists = !found.empty() && os::status(found.c_str(), info, true);
    if (!exists && errno == ENOMEM) no_memory();
    if (!exists || info.kind != os::Kind::directory) {
        // An empty path was never looked up, so it is reported as missing. A path that exists but
        // is no directory gets ENOTDIR, and otherwise errno still holds the reason from
        // os::status.
        const int why = found.empty() ? ENOENT : exists ? ENOTDIR : errno;
        refuse(options, "output directory '" + options.output_dir_typed + "': " + os::error_text(why));
        return;
    }
    // A folder's path ends in a separator (or, on Windows, a drive: "C:").
    if (os::last_component(found.c_str(), found.size()) != found.size()) found += '/';
    // The typed spelling gets its separator by the same test, so that a file name can be appended
    // to either string: "pics" becomes "pics/" and "/" stays as it is.
    if (os::last_component(typed.c_str(), typed.size()) != typed.size()) typed += '/';
    options.output_dir = std::move(found);
    options.output_dir_typed = std::move(typed);
}

// The rules between the options and the names, once all are read.
void check_combinations(Options& options)
{
    // The first broken rule gives the message, so "-c a b" is told about -c. The directory is
    // looked up only once the rules about standard output have passed. An empty list of names is
    // refused here only with -c.
    bool standard_stream = false;
    for (const char* name : options.names)
        if (is_standard_stream(name)) standard_stream = true;
    if (options.to_stdout && options.names.size() != 1) {
        refuse(options, "option '-c' needs exactly one name");
    } else if (standard_stream && options.names.size() != 1) {
        refuse(options, "'-' (standard input) goes with no other name");
    } else if (options.output_dir_given && (options.to_stdout || standard_stream)) {
        refuse(options, "option '-d' does not go with standard output");
    } else if (options.output_dir_given) {
        find_output_dir(options);
    } else if ((options.to_stdout || standard_stream) && os::standard_output_to_terminal()) {
        refuse(options, "a picture is not written to a terminal: redirect standard output");
    }
    // A lone "-" implies -c from here on, so later code needs to test only to_stdout. Quiet is
    // forced because the picture itself goes to standard output, where a banner would corrupt it.
    if (options.to_stdout || standard_stream) {
        options.to_stdout = true;
        options.quiet = true;
    }
}

// A name, or on a system whose shell leaves wildcards to the program, the
// files it matches (a pattern that matches nothing is a name as it is).
void add_name(Options& options, const char* name)
{
    // The pointer stored in names leads into the string just added to matches. Growing matches
    // must not move its strings, since a short string may hold its characters inside the object
    // itself.
    auto add_match = [](void* user, const char* match) {
        auto& opts = *static_cast<Options*>(user);
        opts.names.push_back(opts.matches.emplace_back(match).c_str());
    };
    if (!os::expand_wildcards(name, add_match, &options)) options.names.push_back(name);
}

} // namespace

bool is_standard_stream(const char* name)
{
    return std::strcmp(name, "-") == 0;
}

Options parse_options(int argc, char** argv, const ProgramOptions& program)
{
    Options options;
    // Set by "--": from then on even "-q" is a name.
    bool names_only = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // An empty argument and a lone "-" both count as names. The test of arg[1] is reached only
        // when arg[0] is '-', so it never reads past the terminator.
        if (names_only || arg[0] != '-' || arg[1] == '\0') {
            add_name(options, arg);
        } else if (std::strcmp(arg, "--") == 0) {
            names_only = true;
        } else if (is(arg, "-h", "--help")) {
            if (options.request == Request::convert) options.request = Request::help;
        } else if (is(arg, nullptr, "--version")) {
            if (options.request == Request::convert) options.request = Request::version;
        } else if (is(arg, "-q", "--quiet")) {
            options.quiet = true;
        } else if (is(arg, "-c", "--stdout")) {
            options.to_stdout = true;
        } else if (program.eight_bit && is(arg, "-8", "--8-bit")) {
            // Where the program has no 8-bit mode, -8 falls through to the unknown option error.
            options.eight_bit = true;
        } else if (is(arg, "-d", "--output-dir")) {
            if (i + 1 == argc) {
                refuse(options, std::string("option '") + arg + "' needs a value");
            } else {
                options.output_dir_given = true;
                // The next argument is taken whatever it looks like: "-d -q" names a directory
                // "-q". When -d is repeated, the last value wins.
                options.output_dir_typed = argv[++i];
            }
        } else if (std::strncmp(arg, "--output-dir=", 13) == 0) {
            options.output_dir_given = true;
            // 13 is the length of "--output-dir=", so the value starts right after the equals sign
            // and may be empty.
            options.output_dir_typed = arg + 13;
        } else {
            refuse(options, std::string("unknown option '") + arg + "'");
        }
    }
    // Skipped once help, a version or an error is pending, so "--help -c" shows the help although
    // no name was given.
    if (options.request == Request::convert) check_combinations(options);
    return options;
}

void print_usage(const ProgramOptions& program)
{
    // The arguments of the first print must follow the order of its eight conversions. With GIF as
    // the input extension, the example reads photo.gif, PHOTO.GIF and Photo.GIF.
    std::string lower(program.from);
    for (char& c : lower) c = ascii_lower(c);
    console_print("Usage: %s [OPTION]... [--] NAME...\n"
                  "Reads each NAME.%s and writes its picture as NAME.%s next to it.\n"
                  "An extension given with NAME is replaced. A name is found as typed,\n"
                  "else upper-cased, else in any case: photo reads photo.%s (or\n"
                  "PHOTO.%s, or Photo.%s) and writes PHOTO.%s. An existing PHOTO.%s\n"
                  "is replaced, whole or not at all, unless it is read-only; the input\n"
                  "never is.\n"
                  "\n"
                  "Each name that fails is reported on standard error, naming the\n"
                  "file, and the others are converted all the same.\n"
                  "\n"
                  "  -d, --output-dir=DIR  write the outputs into DIR instead\n"
                  "  -c, --stdout          write the picture of the one NAME to standard output\n",
                  program.program, program.from, program.to, lower.c_str(), program.from, program.from,
                  program.to, program.to);
    if (program.eight_bit)
        console_print("  -8, --8-bit           write every picture as an 8-bit %s, which every\n"
                      "                        reader in use today shows with its colours\n",
                      program.to);
    // In "%s2" the 2 is literal text: the conversion before it adds the entry for status 1, or
    // nothing for a program that does not have that status.
    console_print("  -q, --quiet           print nothing but the error lines\n"
                  "  -h, --help            show this text\n"
                  "      --version         show the program's name and version\n"
                  "  --                    every later argument is a name\n"
                  "A lone - reads standard input and writes standard output.\n"
                  "Exit status: 0 done, %s2 a usage error, 4 a name failed.\n"
                  "The manual: man %s\n",
                  program.not_written_status ? "1 an output not written, " : "", program.program);
}

void print_version(const char* program)
{
    console_print("%s 1.0\n", program);
}

// Returns true when the run is over and the caller should leave with exit_status, false when the
// names are still to be converted.
bool answer_options(const Options& options, const ProgramOptions& program, int& exit_status)
{
    exit_status = exit_ok;
    // What was asked for is answered, also with -q.
    switch (options.request) {
    case Request::version: print_version(program.program); return true;
    case Request::usage_error:
        // Nothing on standard output: a script sees only the line.
        console_error("%s: %s (try --help)\n", program.program, options.usage_error.c_str());
        exit_status = exit_usage;
        return true;
    case Request::help:
        print_banner(program.title);
        print_usage(program);
        return true;
    case Request::convert: break;
    }
    // Quiet has to be set before the banner is printed. It may also come from -c or "-", which
    // then silence the bells too.
    set_quiet(options.quiet);
    set_bells(!options.quiet);
    print_banner(program.title);
    return false;
}

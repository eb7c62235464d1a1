// What both programs do around a conversion of the library: its context,
// set up as the programs use it, the names of one argument's files, the
// console lines shown once a picture is read, and the input file that the
// conversion reads.
#pragma once

#include "cli/options.h"
#include "gifpcx/gifpcx.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A context whose pictures come from the platform's allocator (which knows
// how large blocks are served fastest) and that reports the given moments.
// Null when there is no memory.
gifpcx_context* make_program_context(const gifpcx_events& events);

// The files of one argument.
struct NamePlan {
    bool piped = false;         // "-": standard input and standard output
    std::string typed_input;    // looked up first; an input not found is named so
    std::string shown_input;    // upper-cased, for "Reading"
    std::string found_input;    // as found on disk
    std::string output;         // its directory as typed (or -d's), its name upper-cased
    std::string shown_output;   // upper-cased as a whole, for "Writing"
    std::string created;        // as it is made: its directory found on disk ("-": standard output)

    // The input's name for an error line: as found, else as typed.
    const char* input_for_errors() const
    {
        return found_input.empty() ? typed_input.c_str() : found_input.c_str();
    }
};

// Fills plan for argument (read as NAME.from, written as NAME.to). The
// output's directory is not looked up yet (see find_output).
void plan_names(NamePlan& plan, const char* argument, const char* from, const char* to, const Options& options);
// plan.created: the output's directory found as an input's would be.
void find_output(NamePlan& plan, const Options& options);

// The "Writing" line of `shown`, the size line and "Wait..."; from then on
// a failure names `created`.
void show_writing(const NamePlan& plan, const gifpcx_conversion_info& info);

// A finished picture to standard output, which is then closed: 0 when all
// of it went out, 3 when a write failed and 4 when the close did (the
// reason noted).
int write_standard_output(const std::uint8_t* data, std::size_t size);

// The input of one argument, opened (standard input when piped) and closed
// on every way out, a failure's throw included; standard input is never
// closed. An input that cannot be read ends the name: "File not found",
// with the reason noted. From then on a failure names the input as found.
class InputFile {
public:
    explicit InputFile(NamePlan& plan);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // The library's reader over it.
    gifpcx_reader reader();

private:
    int handle_;
    bool piped_;
};

// Library memory handed over (gifpcx_free'd on every way out).
struct LibraryBlock {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    LibraryBlock() = default;
    LibraryBlock(const LibraryBlock&) = delete;
    LibraryBlock& operator=(const LibraryBlock&) = delete;
    ~LibraryBlock() { gifpcx_free(data); }
};

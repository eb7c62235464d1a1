// What both programs do around a conversion of the library: its context,
// set up as the programs use it, the console lines shown once a picture is
// read, and the input file that the conversion reads.
#pragma once

#include "gifpcx/gifpcx.h"

#include <string>

// A context whose pictures come from the platform's allocator (which knows
// how large blocks are served fastest) and that reports the given moments.
// Null when there is no memory.
gifpcx_context* make_program_context(const gifpcx_events& events);

// The "Writing" line of `output`, the size line and "Wait..."; from then on
// a failure names the output.
void show_writing(const std::string& output, const gifpcx_conversion_info& info);

// An input file of the platform, closed on every way out (a failure's throw
// included).
struct InputFile {
    int handle;
    explicit InputFile(int opened) : handle(opened) {}
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();
};

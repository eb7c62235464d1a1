// In-process helpers for togif's tests: run the reader and catch the failure
// that ends a name.
#pragma once

#include "cli/gif_files.h"
#include "pcx_fixture.h"

#include <cstdint>
#include <string>

// What read_pcx made of a file.
struct ReadOutcome {
    std::string console;   // everything it printed on standard output
    std::string errors;    // and on standard error
    int exit_status = -1;  // -1 when it returned
    ImageDesc desc{};
    Bytes pixels;          // copy of desc.pixels
    Bytes palette;         // copy of the whole 768-byte palette area
};

// Runs read_pcx on the file `path` in-process (the picture is released
// afterwards).
ReadOutcome read_pcx_file(const std::string& path);
ReadOutcome read_pcx_bytes(const Bytes& file);

// The fatal-error line for a message.
std::string fatal_line(const std::string& message);

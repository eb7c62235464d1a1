// The programs' PCX reader over files by name, on the library's reader.
#pragma once

#include "pcx_reader.h"

namespace togif {

// Prints the "Reading" line and reads the file `name` with the process's
// one reader (pcx_reader.h). Returns only on success: every failure goes through
// fatal_error, which ends the name.
void read_pcx(const char* name, ImageDesc& desc, PcxHeader& header);

// That reader's palette area.
const std::uint8_t* reader_palette();

// Releases the picture of the last read_pcx call (desc.pixels then dangles).
void release_picture();

} // namespace togif

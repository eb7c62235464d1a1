// togif's command line: each argument names a PCX file, converted to a GIF
// file of the same name.
#pragma once

#include "gif_files.h"
#include "pcx_header.h"

#include <string>

namespace togif {

// The names of the file being converted, upper-cased. The driver points
// ImageDesc::out_name into output_name after read_pcx, so it stays unchanged
// until encode_gif has created the file.
extern std::string input_name;
extern std::string output_name;

enum class NameResult {
    converted,
    not_written,  // read, but "Error N writing GIF file": the run goes on
    failed,       // a fatal error ended the name; the palette carried to the
                  // next file is as it was before
};

// Converts the picture one argument names, with the driver's record and header.
NameResult convert_pcx(const char* argument, ImageDesc& desc, PcxHeader& header);

// The whole program: banner, every argument in turn, closing notice. Returns
// the exit status: 4 when any name failed, else 1 when a GIF file could not
// be written, else 0.
int togif_main(int argc, char** argv);

} // namespace togif

// togif's command line: each argument names a PCX file, converted to a GIF
// file of the same name.
#pragma once

#include <string>

namespace togif {

// The names of the file being converted, upper-cased. The driver points
// ImageDesc::out_name into output_name after read_pcx, so it stays unchanged
// until encode_gif has created the file.
extern std::string input_name;
extern std::string output_name;

// The whole program: banner, every argument in turn, closing notice. Returns
// the exit status: 0, or 1 when a GIF file could not be written; a fatal
// error ends the process from inside.
int togif_main(int argc, char** argv);

} // namespace togif

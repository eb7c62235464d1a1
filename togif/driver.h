// togif's command line: each argument names a PCX file, converted to a GIF
// file of the same name.
#pragma once

#include "cli/conversion.h"
#include "cli/options.h"
#include "gifpcx/gifpcx.h"

#include <string>

namespace togif {

// The files of the name being converted.
extern NamePlan names;

enum class NameResult {
    converted,
    not_written,  // read, but "Error N writing GIF file": the run goes on
    failed,       // a fatal error ended the name; the palette carried to the
                  // next file is as it was before
};

// The library's context as the program uses it: pictures from the
// platform's allocator, the console's "Writing" lines as the picture is
// read. Null when there is no memory.
gifpcx_context* make_context();

// Converts the picture one argument names: the context is made at the
// first name that needs it, and state carries the palette from file to
// file.
NameResult convert_pcx(const char* argument, const Options& options, gifpcx_context*& context,
                       gifpcx_togif_state& state);

// The whole program: banner, every argument in turn, closing notice. Returns
// the exit status: 4 when any name failed, else 1 when a GIF file could not
// be written, else 0.
int togif_main(int argc, char** argv);

} // namespace togif

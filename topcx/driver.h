// topcx command line: converts each named GIF file into a PCX file, on the
// library's C interface.
#pragma once

#include "cli/conversion.h"
#include "cli/options.h"
#include "gifpcx/gifpcx.h"

#include <string>

namespace topcx {

// The files of the name being converted.
extern NamePlan names;

// The library's context as the program uses it: pictures from the
// platform's allocator, the console's "Reading" and "Writing" lines as the
// conversion goes. Null when there is no memory.
gifpcx_context* make_context();

// Converts the picture that one argument names: the context is made at the
// first name that needs it, and state carries the colour depth from file to
// file. A failure ends only this name (its error line is out); the depth is
// then as it was before. False when it failed.
bool convert_gif(const char* argument, const Options& options, gifpcx_context*& context, gifpcx_topcx_state& state);

// Runs the whole program; returns the exit status: 4 when any name failed,
// else 0.
int topcx_main(int argc, char** argv);

} // namespace topcx

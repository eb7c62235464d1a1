// topcx command line: converts each named GIF file into a PCX file.
#pragma once

namespace topcx {

// Runs the whole program; returns the exit status of a normal end (a fatal
// error ends the process through fatal_error instead).
int topcx_main(int argc, char** argv);

} // namespace topcx

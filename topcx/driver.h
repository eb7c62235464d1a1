// topcx command line: converts each named GIF file into a PCX file.
#pragma once

#include <string>

// Names derived from the argument being converted, upper-cased; they are
// printed by the store ("Reading") and the writer ("Writing"), which also
// creates output_name.
extern std::string input_name;
extern std::string output_name;

// Runs the whole program; returns the exit status of a normal end (a fatal
// error ends the process through fatal_error instead).
int topcx_main(int argc, char** argv);

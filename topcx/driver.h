// topcx command line: converts each named GIF file into a PCX file.
#pragma once

namespace topcx {

// Puts the image store's and the PCX writer's routines into the decoder's
// callback slots, with fatal_error as on_error.
void install_callbacks();

// Converts the picture that one argument names. A failure ends only this
// name (its error line is out); the colour depth carried to the next file is
// then as it was before. False when it failed.
bool convert_gif(const char* argument);

// Runs the whole program; returns the exit status: 4 when any name failed,
// else 0.
int topcx_main(int argc, char** argv);

} // namespace topcx

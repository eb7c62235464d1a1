// The names of the file being converted, upper-cased. The driver sets them
// for each argument; the image store prints input_name ("Reading"), the PCX
// writer prints output_name ("Writing") and creates the file under it.
#pragma once

#include <string>

namespace topcx {

extern std::string input_name;
extern std::string output_name;

} // namespace topcx

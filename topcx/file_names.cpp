/*
 * Gives both shared name strings their single definition; each starts empty.
 */
#include "file_names.h"

namespace topcx {

std::string input_name;
std::string output_name;

} // namespace topcx

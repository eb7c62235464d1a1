// Input and output names from a command-line argument, DOS style.
#pragma once

#include <string>

// buffer = the argument up to (not including) the last '.' after its last
// '/' (a '.' right after that '/', or first in the argument, does not
// count), then '.' and the extension. Names have no length limit.
void derive_name(std::string& buffer, const char* argument, const char* extension);

// Whether the argument names no file at all: it is empty, or it ends in '/'
// (a directory). derive_name would give it a hidden name, ".EXT".
bool names_no_file(const char* argument);

// ASCII a-z become A-Z in place; every other byte stays.
void upper_case(std::string& name);

// Input and output names from a command-line argument, DOS style.
#pragma once

#include <string>

// buffer = the argument up to (not including) the last '.' after its last
// '/' (a '.' right after that '/', or first in the argument, does not
// count), then '.' and the extension. Names have no length limit.
void derive_name(std::string& buffer, const char* argument, const char* extension);

// The spelling of the input as the user typed it, with the supplied
// extension: the typed one when it is that extension in any case
// (photo.Gif), else the extension in lower case (photo and photo.xyz give
// photo.gif). A name is looked for under this spelling first.
void typed_name(std::string& buffer, const char* argument, const char* extension);

// An output's name as it is made: the argument's directory part as typed,
// or `directory` (ending in '/') when one is given, then the derived last
// component upper-cased (pics/photo gives pics/PHOTO.PCX).
void output_name(std::string& buffer, const char* argument, const char* extension, const std::string* directory);

// Whether the argument names no file at all: it is empty, or it ends in '/'
// (a directory). derive_name would give it a hidden name, ".EXT".
bool names_no_file(const char* argument);

// ASCII a-z become A-Z in place; every other byte stays.
void upper_case(std::string& name);

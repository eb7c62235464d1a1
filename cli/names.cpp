#include "cli/names.h"

#include "cli/ascii.h"

#include <cstring>

void derive_name(std::string& buffer, const char* argument, const char* extension)
{
    // Only the last path component names the picture: a full stop in a
    // directory part (./photo, ../pics/photo, my.pics/photo) is kept. Its
    // last full stop starts the extension (2024.03.01-party.gif), unless it
    // is the first character: .hidden has none.
    const char* slash = std::strrchr(argument, '/');
    const char* component = slash != nullptr ? slash + 1 : argument;
    const char* dot = std::strrchr(component, '.');
    if (dot == component) dot = nullptr;
    std::size_t length = dot != nullptr ? static_cast<std::size_t>(dot - argument) : std::strlen(argument);
    buffer.assign(argument, length);
    buffer += '.';
    buffer += extension;
}

bool names_no_file(const char* argument)
{
    const std::size_t length = std::strlen(argument);
    return length == 0 || argument[length - 1] == '/';
}

void upper_case(std::string& name)
{
    for (char& c : name) c = ascii_upper(c);
}

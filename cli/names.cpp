#include "cli/names.h"

#include "cli/ascii.h"
#include "platform/os.h"

#include <cstring>

namespace {

// Where the name's extension starts (its last full stop), or its end. Only
// the last path component names the picture: a full stop in a directory
// part (./photo, ../pics/photo, my.pics/photo) is kept. A full stop first
// in the component does not count: .hidden has no extension.
const char* extension_start(const char* argument)
{
    const char* component = argument + os::last_component(argument, std::strlen(argument));
    const char* dot = std::strrchr(component, '.');
    if (dot == component) dot = nullptr;
    return dot != nullptr ? dot : argument + std::strlen(argument);
}

bool same_in_any_case(const char* a, const char* b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (ascii_upper(*a) != ascii_upper(*b)) return false;
    return *a == *b;
}

} // namespace

void derive_name(std::string& buffer, const char* argument, const char* extension)
{
    buffer.assign(argument, extension_start(argument));
    buffer += '.';
    buffer += extension;
}

void typed_name(std::string& buffer, const char* argument, const char* extension)
{
    const char* const dot = extension_start(argument);
    buffer.assign(argument, dot);
    buffer += '.';
    if (*dot == '.' && same_in_any_case(dot + 1, extension)) {
        buffer += dot + 1;
    } else {
        for (const char* c = extension; *c != '\0'; ++c) buffer += ascii_lower(*c);
    }
}

void output_name(std::string& buffer, const char* argument, const char* extension, const std::string* directory)
{
    std::string derived;
    derive_name(derived, argument, extension);
    const std::size_t last = os::last_component(derived.c_str(), derived.size());
    if (directory != nullptr) buffer = *directory;
    else buffer.assign(derived, 0, last);
    std::string component = derived.substr(last);
    upper_case(component);
    buffer += component;
}

bool names_no_file(const char* argument)
{
    const std::size_t length = std::strlen(argument);
    return os::last_component(argument, length) == length;
}

void upper_case(std::string& name)
{
    for (char& c : name) c = ascii_upper(c);
}

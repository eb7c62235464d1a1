// What the portable parts of the platform layer ask of the operating system.
// Implemented once per system (platform_posix.cpp).
#pragma once

#include <cstdio>

// Whether the stream (standard output or standard error) is a terminal;
// asked once per stream and run.
bool os_is_terminal(std::FILE* stream);

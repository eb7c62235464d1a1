// The one way either program reports a failure that stops it.
#pragma once

// Prints "\a\a\aFatal error - <message>.\n" and ends the process with status 4.
[[noreturn]] void fatal_error(const char* message);

inline constexpr int exit_fatal = 4;
inline constexpr int exit_ok = 0;

// The one way either program reports a failure that stops it.
#pragma once

// Prints "\a\a\aFatal error - <message>.\n" on standard error and ends the
// process with status 4.
[[noreturn]] void fatal_error(const char* message);

inline constexpr int exit_fatal = 4;
inline constexpr int exit_ok = 0;
// togif: the run went on, but at least one GIF file could not be written.
inline constexpr int exit_not_written = 1;

// The few options both programs take. Every other argument, also one that
// begins with '-', is a picture name.
#pragma once

enum class Request { convert, help, version };

// -h or --help asks for the usage text, --version for the version line;
// the first of them among the arguments counts.
Request find_request(int argc, char** argv);

// The usage text that follows the banner: program reads NAME.<from> and
// writes NAME.<to>.
void print_usage(const char* program, const char* from, const char* to);
// One line: the program's name and version.
void print_version(const char* program);

// The start of every run: answers --version (no banner), prints the banner
// with `title`, then answers -h/--help. True when that was the whole run.
bool answer_options(int argc, char** argv, const char* program, const char* title, const char* from,
                    const char* to);

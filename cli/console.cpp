// The console: formatted text on standard output, error lines on standard
// error. Portable: the one thing it asks the system is whether a stream is a
// terminal.

#include "cli/console.h"

#include "platform/os.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

struct Console {
    std::FILE* error_stream = nullptr;  // nullptr: standard error
    bool quiet = false;
    // The last byte written to standard output was a carriage return.
    bool line_open = false;
    // Whether standard output and standard error are terminals: -1 until asked.
    int stdout_terminal = -1;
    int stderr_terminal = -1;
};
Console console;

// Length of the valid UTF-8 sequence at text[0] (1 to 4), or 0 when the
// byte there does not start one. Overlong forms, surrogates and code points
// above U+10FFFF are not valid.
std::size_t utf8_length(const unsigned char* text)
{
    const unsigned char b = text[0];
    if (b < 0x80) return 1;
    auto follows = [text](std::size_t i) { return (text[i] & 0xC0) == 0x80; };
    if (b >= 0xC2 && b <= 0xDF) return follows(1) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        const unsigned char low = b == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = b == 0xED ? 0x9F : 0xBF;
        return text[1] >= low && text[1] <= high && follows(2) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        const unsigned char low = b == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = b == 0xF4 ? 0x8F : 0xBF;
        return text[1] >= low && text[1] <= high && follows(2) && follows(3) ? 4 : 0;
    }
    return 0;
}

// Console text goes out through the system's layer, which on a Windows
// console writes it as characters rather than bytes.
void put(std::FILE* out, const char* text, std::size_t size)
{
    os::console_put(out, text, size);
}

void put(std::FILE* out, const char* text)
{
    put(out, text, std::strlen(text));
}

// A name as a terminal may show it: each control character (C0, DEL, C1)
// and each byte outside valid UTF-8 becomes one '?'.
void put_safe(const char* text, std::FILE* out)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        std::size_t n = utf8_length(p);
        const bool c1 = n == 2 && p[0] == 0xC2 && p[1] < 0xA0;
        if (n == 0 || c1 || (n == 1 && (*p < 32 || *p == 127))) {
            put(out, "?", 1);
            p += n == 0 ? 1 : n;
            continue;
        }
        put(out, reinterpret_cast<const char*>(p), n);
        p += n;
    }
}

// Writes the format with the directives the program's texts use: %s, %d,
// %u and %%. With safe_names the string arguments are shown as put_safe
// shows them; the literal text, with its bells and carriage returns, is
// kept. Returns the last byte written (0 for none).
char put_formatted(std::FILE* out, bool safe_names, const char* format, std::va_list args)
{
    char last = 0;
    const char* p = format;
    while (*p != '\0') {
        const char* plain = p;
        while (*p != '\0' && (*p != '%' || p[1] == '\0')) ++p;
        if (p > plain) {
            put(out, plain, static_cast<std::size_t>(p - plain));
            last = p[-1];
        }
        if (*p == '\0') break;
        char number[24];
        switch (*++p) {
        case 's': {
            const char* text = va_arg(args, const char*);
            if (text == nullptr) text = "(null)";
            if (safe_names) put_safe(text, out);
            else put(out, text);
            if (*text != '\0') last = text[std::strlen(text) - 1];
            break;
        }
        case 'd':
        case 'u':
            if (*p == 'd') std::snprintf(number, sizeof number, "%d", va_arg(args, int));
            else std::snprintf(number, sizeof number, "%u", va_arg(args, unsigned));
            put(out, number);
            last = number[std::strlen(number) - 1];
            break;
        default:  // "%%"
            put(out, p, 1);
            last = *p;
            break;
        }
        ++p;
    }
    return last;
}

// Whether the stream (standard output or standard error) is a terminal;
// asked once per stream and run.
bool is_terminal(std::FILE* stream)
{
    int& cached = stream == stdout ? console.stdout_terminal : console.stderr_terminal;
    if (cached < 0) cached = os::is_terminal(stream) ? 1 : 0;
    return cached == 1;
}

} // namespace

// Console writes are not checked: a closed pipe or a full disk behind a
// redirection changes neither the files nor the exit status.
void console_write(const char* data, std::size_t size)
{
    if (size == 0 || console.quiet) return;
    put(stdout, data, size);
    console.line_open = data[size - 1] == '\r';
}

void console_print(const char* format, ...)
{
    if (console.quiet) return;
    std::va_list args;
    va_start(args, format);
    const char last = put_formatted(stdout, console_is_terminal(), format, args);
    va_end(args);
    if (last != 0) console.line_open = last == '\r';
}

void set_quiet(bool quiet)
{
    console.quiet = quiet;
}

void console_error(const char* format, ...)
{
    if (console.line_open && console_is_terminal()) console_write("\n", 1);
    std::fflush(stdout);
    std::FILE* stream = console.error_stream != nullptr ? console.error_stream : stderr;
    std::va_list args;
    va_start(args, format);
    put_formatted(stream, errors_to_terminal(), format, args);
    va_end(args);
    std::fflush(stream);
}

void set_error_stream(std::FILE* stream)
{
    console.error_stream = stream;
}

bool console_is_terminal()
{
    return is_terminal(stdout);
}

bool errors_to_terminal()
{
    return console.error_stream == nullptr && is_terminal(stderr);
}

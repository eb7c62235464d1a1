#include "cli/banner.h"

#include "cli/console.h"

#include <string>

namespace {

constexpr int rule_length = 79;

// The rule is the PC character set's lower half block (code 220), written as
// U+2584 in UTF-8 wherever it goes, so that logs and pipes hold plain text.
void print_rule()
{
    std::string rule;
    for (int i = 0; i < rule_length; ++i) rule += "\xE2\x96\x84";
    rule += '\n';
    console_write(rule.data(), rule.size());
}

} // namespace

void print_banner(const char* title)
{
    console_print("%s  (c) The topcx/togif authors\n", title);
    print_rule();
    console_print("  Converts pictures between the GIF and PCX formats.\n"
                  "  Give one or more names; the extension is supplied for you,\n"
                  "  so PHOTO, photo.gif and photo.pcx all name the same picture.\n"
                  "  Each picture is written next to its original, under the same name.\n"
                  "  This program is free software; use it and pass it on.\n");
    print_rule();
    console_print("\n");
}

void print_closing_notice()
{
    console_print("\nGIF is a trademark of CompuServe. PCX is a trademark of ZSoft Corporation.\n"
                  "No pixels were harmed in the making of these pictures.\n");
}

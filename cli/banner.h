// Console texts shared by both programs.
#pragma once

// Title line, rule, five-line notice, rule, empty line. title is e.g.
// "GIF to PCX translator version 1.0".
void print_banner(const char* title);
// The trademark notice and a closing remark, printed last in a normal run.
void print_closing_notice();

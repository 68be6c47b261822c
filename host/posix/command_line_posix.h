// Windows command lines for a platform that starts programs from an argument vector.
#pragma once

#include <vector>

#include "host/host.h"

namespace tsj {

// Splits command_line as CommandLineToArgvW does, so that a line written for CreateProcess
// reaches a Linux program with the same arguments. The first token names the program: in
// double quotes it runs to the next double quote, with no escapes; otherwise to the first
// blank. In the later arguments blanks (space, tab) separate outside double quotes; 2n
// backslashes before a double quote give n backslashes and the quote opens or closes a
// quoted part, 2n+1 give n backslashes and a literal quote; other backslashes are literal;
// inside a quoted part "" gives one literal quote. An empty or blank line gives no token.
std::vector<Text> split_command_line(const Text& command_line);

}  // namespace tsj

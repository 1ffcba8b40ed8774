// Text from a server as it may go to a terminal. A server's line can hold escape sequences that clear
// the screen, set the window title or write the clipboard (OSC 52); zaf shows them as visible escapes
// instead: C0 controls, DEL and the C1 controls U+0080 to U+009F as "\x1b" or "\u009b", bytes that
// are not UTF-8 as "\xff". Everything else, UTF-8 included, stays as it is. A pure function.
#pragma once

#include <string>

namespace zaf {

std::string printable(const std::string& text);

}  // namespace zaf

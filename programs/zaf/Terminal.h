// The terminal zaf talks to: whether a stream is one, how wide it is, and reading a password from it
// without echo. Used from the main thread only.
#pragma once

#include <string>

namespace zaf {

bool isTerminal(int fd);

// Columns of the terminal on fd; 80 when it does not say.
int terminalColumns(int fd);

// Prints prompt on the controlling terminal and reads one line there with echo off (restored in
// every case). Throws std::runtime_error when there is no terminal, and Interrupted (Interrupt.h)
// when Ctrl-C is pressed meanwhile.
std::string readPassword(const std::string& prompt);

}  // namespace zaf

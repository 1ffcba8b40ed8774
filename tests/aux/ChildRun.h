// Runs a program as a child process for the tests: argument vector, text on its standard input, extra
// environment entries; collects its standard output and error and its exit status.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace auxtest {

struct ChildResult {
    int exitCode = -1;  // -1 when the child was killed by a signal
    int signal = 0;
    std::string out;
    std::string err;
};

struct ChildOptions {
    std::string input;                     // written to standard input, then closed
    std::vector<std::string> environment;  // "NAME=value" entries added to (or replacing) the inherited ones
    std::function<void(pid_t)> started;    // called with the child's pid right after it was forked
};

// argv[0] is looked up in PATH when it holds no "/". The child's ASan and UBSan report with exit code 86,
// so a sanitizer finding can never pass for one of the programs' own statuses.
ChildResult runChild(const std::vector<std::string>& argv, const ChildOptions& options = {});

// The lines of text, without their line ends.
std::vector<std::string> lines(const std::string& text);

}  // namespace auxtest

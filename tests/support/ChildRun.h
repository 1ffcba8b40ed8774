// Runs a program as a child process for the tests: argument vector, text on its standard input, extra
// environment entries; collects its standard output and error and its exit status.
//
// Any thread may call it: the child is prepared before fork and runs only async-signal-safe code until it
// execs. It waits for the child and closes every pipe before it returns; a pipe or fork that fails throws
// std::runtime_error and leaves no child behind.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace zaftest {

struct ChildResult {
    int exitCode = -1;  // -1 when the child was killed by a signal
    int signal = 0;
    std::string out;
    std::string err;
};

struct ChildOptions {
    std::string input;  // written to standard input, then closed
    // "NAME=value" entries added to (or replacing) the inherited ones; a bare "NAME" removes that variable.
    std::vector<std::string> environment;
    std::function<void(pid_t)> started;  // called with the child's pid right after it was forked
};

// argv[0] is looked up in PATH when it holds no "/". The child's ASan and UBSan report with exit code 86,
// so a sanitizer finding can never pass for one of the programs' own statuses.
ChildResult runChild(const std::vector<std::string>& argv, const ChildOptions& options = {});

// The environment of this process with entries applied in order ("NAME=value" sets, a bare "NAME" removes),
// for a child started by other means.
std::vector<std::string> environmentWith(const std::vector<std::string>& entries);

// The lines of text, without their line ends.
std::vector<std::string> lines(const std::string& text);
// Whether text contains part.
bool has(const std::string& text, const std::string& part);
// Whether one of the lines ends with tail.
bool hasLineEndingIn(const std::vector<std::string>& lines, const std::string& tail);

}  // namespace zaftest

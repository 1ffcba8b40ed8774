// The verify tool's output: progress lines, "error:" lines and plain lines, one per line on standard output.
//
// The server forwards every line to its client and reads "%d MB, %d" as progress (megabytes compared so
// far, then the percentage), and counts lines beginning with "error:". Every line is flushed at once, so
// the server sees progress while the comparison runs. Text that came from a medium or a file name has its
// control characters replaced, so it can never start a line of its own. Single-threaded.
#pragma once

#include <cstdint>
#include <string>

namespace verify {

// Thrown by Report::advance when the server asked for the run to stop.
struct Cancelled {};

class Report {
  public:
    // totalBytes: how much the run will compare, for the percentage (0: unknown, shown as 0).
    explicit Report(uint64_t totalBytes = 0) : total_(totalBytes) {}

    void setTotal(uint64_t totalBytes) { total_ = totalBytes; }

    // Prints "error: " + text.
    void error(const std::string& text);

    // Prints text as it is.
    void line(const std::string& text);

    // Counts compared bytes; prints a progress line whenever another megabyte is complete, and then also
    // looks for the cancel marker the server leaves when it cannot signal the tool (throws Cancelled).
    void advance(uint64_t bytes);

    // Prints the final progress line.
    void finish();

    unsigned errors() const { return errors_; }
    uint64_t done() const { return done_; }

  private:
    void progress();

    uint64_t total_;
    uint64_t done_ = 0;
    uint64_t shownMegabytes_ = 0;
    unsigned errors_ = 0;
};

// text with every control character replaced by "?".
std::string printable(const std::string& text);

}  // namespace verify

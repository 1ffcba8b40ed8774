// The figures of one measure: the project's and the reference's time of every round, and what the
// table prints of them (medians and their ratio against the goal).
//
// Used by the benchmark's one thread.
#pragma once

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace zafbench {

struct Figure {
    // The rounds run are the sizes of the two time lists.
    std::string measure;
    std::string reference;  // what ran beside the daemon
    std::vector<double> projectSeconds;
    std::vector<double> referenceSeconds;
    double goal = 0;  // the largest ratio project / reference that meets the goal
};

// A figure that is a quantity against a fixed limit (memory per connection); the table shows its
// worst round.
struct Limit {
    std::string measure;
    std::vector<double> values;
    double limit = 0;
    std::string unit;
};

double median(std::vector<double> values);

// Seconds the call took, started once the dirty data of the file systems is written back.
template <typename F>
double timed(F&& call) {
    // What an earlier round or measure left to write back would otherwise slow whichever side
    // runs while the disc catches up.
    sync();
    auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The table of medians and ratios, with each goal met or not, on standard output.
void printTable(const std::vector<Figure>& figures, const std::vector<Limit>& limits);

}  // namespace zafbench

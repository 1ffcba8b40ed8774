#include "Report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace verify {

namespace {

constexpr uint64_t kMegabyte = 1024 * 1024;

// The server's cancel for a tool it cannot signal: an empty file named after the tool's process id.
bool cancelRequested() {
    std::string marker = "/tmp/ZAFcancel-" + std::to_string(getpid());
    struct stat info;
    if (stat(marker.c_str(), &info) != 0) return false;
    // Removed so that a later process that happens to get the same id is not stopped by it.
    unlink(marker.c_str());
    return true;
}

}  // namespace

std::string printable(const std::string& text) {
    std::string result = text;
    for (char& c : result)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return result;
}

void Report::error(const std::string& text) {
    ++errors_;
    line("error: " + text);
}

void Report::line(const std::string& text) {
    std::string out = printable(text);
    std::fprintf(stdout, "%s\n", out.c_str());
    std::fflush(stdout);
}

void Report::advance(uint64_t bytes) {
    done_ += bytes;
    if (done_ / kMegabyte <= shownMegabytes_) return;
    shownMegabytes_ = done_ / kMegabyte;
    progress();
    if (cancelRequested()) throw Cancelled{};
}

void Report::finish() {
    progress();
}

void Report::progress() {
    uint64_t percent = total_ == 0 ? 0 : (done_ >= total_ ? 100 : done_ * 100 / total_);
    std::fprintf(stdout, "%llu MB, %llu\n", static_cast<unsigned long long>(done_ / kMegabyte),
                 static_cast<unsigned long long>(percent));
    std::fflush(stdout);
}

}  // namespace verify

// Collects what the core runtime logs, for the Core* unit tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/CoreLog.h"

namespace coretest {

struct LogLine {
    int level;
    std::string topic;  // empty for plain messages
    std::string text;
};

inline std::mutex& logMutex() {
    static std::mutex m;
    return m;
}

inline std::vector<LogLine>& logLines() {
    static std::vector<LogLine> lines;
    return lines;
}

inline void captureSink(int level, const char* topic, const char* text) {
    std::lock_guard<std::mutex> lock(logMutex());
    logLines().push_back({level, topic ? topic : "", text});
}

// Registers the capturing sink and forgets earlier lines.
inline void startCapture() {
    registerCoreLogSink(captureSink);
    std::lock_guard<std::mutex> lock(logMutex());
    logLines().clear();
}

inline std::vector<LogLine> captured() {
    std::lock_guard<std::mutex> lock(logMutex());
    return logLines();
}

}  // namespace coretest

/*
 * Passes messages through one atomic function pointer; the release store pairs with the acquire
 * loads.
 */
#include "core/CoreLog.h"

#include <atomic>

namespace {
// Constant-initialised, so static constructors elsewhere may log before this file's turn.
std::atomic<CoreLogSink> gSink{nullptr};
}  // namespace

void registerCoreLogSink(CoreLogSink sink) {
    gSink.store(sink, std::memory_order_release);
}

bool coreLogRegistered() {
    return gSink.load(std::memory_order_acquire) != nullptr;
}

void coreLog(int level, const char* text) {
    // One load serves both the test and the call, so a concurrent removal cannot turn the call
    // into a null one.
    CoreLogSink sink = gSink.load(std::memory_order_acquire);
    if (sink) sink(level, nullptr, text);
}

void coreLogTopic(const char* topic, const char* text) {
    CoreLogSink sink = gSink.load(std::memory_order_acquire);
    if (sink) sink(0, topic, text);
}

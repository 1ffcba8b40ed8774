// Settings for the log under test: the fields a test sets in place of the configuration store's
// logLevel, supportForm, debug and logDir.
//
// The log reads them on every message, so an object handed to Log::setSettings must outlive the
// log's use of it (gLog keeps reading until the process exits: such objects are static).
#pragma once

#include <functional>
#include <string>

#include "core/Exception.h"
#include "core/Log.h"

class TestLogSettings : public LogSettings {
  public:
    int level = 5;
    bool support = false;
    std::string topics;
    std::string dir;
    // logDir() throws "logDir does not exist", as the store does for an unusable setting.
    bool missingDir = false;
    int logDirCalls = 0;
    // Runs inside the writer whenever it asks for the directory (rotation, reopen).
    std::function<void()> onLogDir;

    int logLevel() override { return level; }
    bool supportForm() override { return support; }
    std::string debugTopics() override { return topics; }
    String logDir() override {
        logDirCalls++;
        if (onLogDir) onLogDir();
        if (missingDir) throw new Exception("logDir does not exist");
        return String(dir.c_str());
    }
};

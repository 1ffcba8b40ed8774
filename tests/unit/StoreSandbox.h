// A throw-away spool for the tests of the store and the sessions: a configuration sandbox whose
// spoolDir is its spool/ directory, the configuration loaded into gConfig, and small helpers to lay
// out session directories and streams.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <string>

#include "ConfigSandbox.h"
#include "core/FileOps.h"
#include "core/InputStream.h"
#include "spool/Store.h"

class StoreSandbox : public testing::Test {
  protected:
    void TearDown() override { Store::deleteShared(); }

    // Loads gConfig from the given configuration lines (no writers, images on the fly unless the
    // lines say otherwise).
    void configure(const std::string& lines) {
        sandbox.write("etc/config", lines);
        sandbox.load(gConfig);
        gConfig.writerCount = 0;
    }

    std::string spool(const std::string& relative = "") const {
        return relative.empty() ? sandbox.path("spool") : sandbox.path("spool/" + relative);
    }

    // A session directory below the spool with the given info file text and modification time.
    void makeSessionDir(const std::string& name, const std::string& info, time_t modified = 0) {
        std::filesystem::create_directories(spool(name));
        sandbox.write("spool/" + name + "/ZAFserver.info", info);
        if (modified != 0) setTime(spool(name), modified);
    }

    static void setTime(const std::string& path, time_t when) {
        struct utimbuf times {
            when, when
        };
        utime(path.c_str(), &times);
    }

    static time_t mtime(const std::string& path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
    }

    static bool exists(const std::string& path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }

    ConfigSandbox sandbox;
};

// A stream over the given bytes that really ends after them (an unnamed temporary file).
class StreamOf {
  public:
    explicit StreamOf(const std::string& bytes) : file(tmpfile()) {
        if (file == nullptr) throw std::runtime_error("tmpfile failed");
        if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
            throw std::runtime_error("write failed");
        fflush(file);
        lseek(fileno(file), 0, SEEK_SET);
        stream = std::make_unique<InputStream>(fileno(file), 16384);
    }
    ~StreamOf() {
        stream.reset();
        fclose(file);
    }

    InputStream* get() { return stream.get(); }
    // What is left on the stream.
    std::string rest() {
        std::string text;
        char buffer[4096];
        int n;
        while ((n = stream->read(buffer, sizeof buffer)) > 0) text.append(buffer, n);
        return text;
    }

  private:
    FILE* file;
    std::unique_ptr<InputStream> stream;
};

// A throw-away configuration directory for tests of the configuration store.
//
// Makes a mkdtemp tree with etc/ (CONFIGDIR), bin/ (BINDIR), tools/ (TOOLSDIR) and the
// directories of the directory items, and points the environment at it; ZAFserverConfig is
// unset. The account files are the fixtures in tests/fixtures/config. The tree is removed at
// the end of the test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TempDir.h"
#include "ThrownMessage.h"
#include "config/Config.h"
#include "paths.h"

using zaftest::thrownMessage;

class ConfigSandbox {
  public:
    ConfigSandbox() : tree(), root(tree.path()) {
        for (const char* dir : {"etc", "bin", "tools", "log", "projects", "spool", "export", "http"})
            std::filesystem::create_directory(root + "/" + dir);
        setenv("CONFIGDIR", (root + "/etc").c_str(), 1);
        setenv("BINDIR", (root + "/bin").c_str(), 1);
        setenv("TOOLSDIR", (root + "/tools").c_str(), 1);
        setenv("LOGDIR", (root + "/log").c_str(), 1);
        setenv("PROJECTSDIR", (root + "/projects").c_str(), 1);
        setenv("SPOOLDIR", (root + "/spool").c_str(), 1);
        setenv("EXPORTDIR", (root + "/export").c_str(), 1);
        setenv("HTTPDIR", (root + "/http").c_str(), 1);
        unsetenv("ZAFserverConfig");
    }
    std::string path(const std::string& relative) const { return root + "/" + relative; }

    void write(const std::string& relative, const std::string& content) const {
        std::ofstream(path(relative), std::ios::binary) << content;
    }

    std::string read(const std::string& relative) const { return zaftest::readFile(path(relative)); }

    // A Config built from etc/config and etc/config-root as they are now.
    void load(Config& config) const {
        config.passwdFile = zaftest::fixture("config/passwd").c_str();
        config.groupFile = zaftest::fixture("config/group").c_str();
        config.load("");
    }

  private:
    zaftest::TempDir tree;

  public:
    const std::string root;
};

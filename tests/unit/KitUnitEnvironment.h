// For unit tests that run the server's drive code on the writer kit in the test process itself: a
// throw-away configuration and kit state for the whole test program, the kit's control command and
// its machine-readable status, and the paths of the kit's tool links.
//
// Include it in one test file per program (it defines the program's global test environment).
// Used from the test's thread only.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "ChildRun.h"
#include "burn/tools/MediumInspection.h"
#include "config/Config.h"
#include "paths.h"

namespace kitunit {

// The sandbox root and the kit's state directory below it (ZAFKIT_STATE).
inline std::string sandbox;
inline std::string kitState;

// Sets an item's file and active value, as a configuration line and a reload would.
inline void setItem(const char* name, const std::string& value) {
    ConfigItem& item = gConfig.getItem(name);
    item.setFileFromText(value.c_str());
    item.copyFileToActive();
}

// The kit's link named tool (cdrecord, readcd, ...) in the build tree.
inline std::string kitBin(const std::string& tool) {
    return std::filesystem::path(zaftest::binary("zafkit")).parent_path().parent_path().string() +
           "/kit-bin/" + tool;
}

// gConfig loaded from an empty directory, simulation off, the verify tool of the build and fast medium
// polls.
class KitEnvironment : public testing::Environment {
  public:
    void SetUp() override {
        char pattern[] = "/tmp/zafkitunit-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        sandbox = pattern;
        kitState = sandbox + "/kit";
        setenv("CONFIGDIR", sandbox.c_str(), 1);
        setenv("LOGDIR", (sandbox + "/log").c_str(), 1);
        setenv("ZAFKIT_STATE", kitState.c_str(), 1);
        gConfig.load("");
        setItem("simulation", "false");
        setItem("verifyPath", zaftest::binary("VOVedovov"));
        gMediumSecondMillis = 10;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(sandbox, ignored);
    }
};

inline const testing::Environment* const environment = testing::AddGlobalTestEnvironment(new KitEnvironment);

// Runs the kit's control command; its standard output.
inline std::string kit(const std::vector<std::string>& words) {
    std::vector<std::string> argv{zaftest::binary("zafkit")};
    argv.insert(argv.end(), words.begin(), words.end());
    zaftest::ChildResult r = zaftest::runChild(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

// The value of key in the kit's machine-readable status of drive ("" when it has none).
inline std::string kitStatus(const std::string& drive, const std::string& key) {
    std::string out = kit({"status", drive, "--machine"});
    std::string prefix = drive + "." + key + "=";
    size_t at = out.find(prefix);
    if (at == std::string::npos) return "";
    size_t end = out.find('\n', at);
    return out.substr(at + prefix.size(), end - at - prefix.size());
}

}  // namespace kitunit

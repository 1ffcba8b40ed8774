// The sandbox the burning tests of zaf share: one CD writer (the kit's sr0 with a blank CD-R), so that
// every job takes it. The reservation leaves the tray alone, so that the medium a test inserted stays;
// with autoloader on, the kit puts a fresh blank medium into an emptied drive (for copies; it would
// also take out a written one that a test wants to read back).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "TempDir.h"
#include "paths.h"

namespace zaftest {

class OneWriterSandbox : public testing::Test {
  protected:
    void SetUp() override {
        std::string sr0 = sandbox.path("kit/dev/sr0");
        sandbox.addConfig("devices=(" + sr0 + " " + sr0 + ")");
        sandbox.addConfig("MP3decoding=on");
        sandbox.addConfig("oggDecoding=on");
        sandbox.addConfig("ejectOnReservation=off");
        sandbox.addConfig("waitForCD=1");
    }
    void start(bool autoloader = false) {
        sandbox.start();
        if (autoloader) {
            ASSERT_EQ(sandbox.kit({"set", "autoloader", "on"}), 0);
        }
    }
    // zaf's argument vector for the sandbox's daemon.
    std::vector<std::string> zafArgv(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {binary("zaf"), "--server",
                                         "127.0.0.1:" + std::to_string(sandbox.port())};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    DaemonSandbox sandbox;
    TempDir home, work;
};

}  // namespace zaftest

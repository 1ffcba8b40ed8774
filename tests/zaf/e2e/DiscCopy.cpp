// zaf copy end to end on the virtual writer kit: a master disc in the kit's reader copied onto a CD-R
// in its writer, read back with bsdtar.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "TempDir.h"
#include "ZafRun.h"
#include "paths.h"

using zaftest::ChildResult;
using zaftest::DaemonSandbox;
using zaftest::runZaf;
using zaftest::TempDir;
using zaftest::ZafProcess;

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class ZafDiscCopy : public testing::Test {
  protected:
    // One CD writer (the kit's sr0 with a blank CD-R), so that every job takes it. The reservation
    // leaves the tray alone, so that the medium a test inserted stays; with autoloader on, the kit
    // puts a fresh blank medium into an emptied drive (for copies; it would also take out a written
    // one that a test wants to read back).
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
    std::vector<std::string> zafArgv(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {zaftest::binary("zaf"), "--server",
                                         "127.0.0.1:" + std::to_string(sandbox.port())};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    DaemonSandbox sandbox;
    TempDir home, work;
};

TEST_F(ZafDiscCopy, ACopyOfAMasterDisc) {
    std::string sr0 = sandbox.path("kit/dev/sr0"), sr2 = sandbox.path("kit/dev/sr2");
    sandbox.addConfig("devices=(" + sr0 + " " + sr0 + ") (" + sr2 + " " + sr2 + ")");
    start();
    std::string tree = zaftest::makeTree(work.path());
    std::string master = work / "master.iso";
    ASSERT_EQ(runZaf(sandbox, home.path(), {"image", tree, "-o", master}).exitCode, 0);
    ASSERT_EQ(sandbox.kit({"insert", "sr2", "CD-R", "--state", "closed", "--image", master}), 0);
    ChildResult r = runZaf(sandbox, home.path(), {"copy", "--copies", "1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.err, "Please insert the master CD")) << r.err;
    EXPECT_EQ(zaftest::imageListing(sr0, work / "copy"), zaftest::treeListing(tree));
}

}  // namespace

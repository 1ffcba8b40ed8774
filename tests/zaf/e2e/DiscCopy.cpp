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
#include "OneWriterSandbox.h"
#include "ZafRun.h"
#include "paths.h"

using zaftest::ChildResult;
using zaftest::DaemonSandbox;
using zaftest::has;
using zaftest::runZaf;

namespace {

using ZafDiscCopy = zaftest::OneWriterSandbox;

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

// The verify tool on a medium the writer kit wrote: equal to its source tree, and one changed byte seen.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ChildRun.h"
#include "TempDir.h"

namespace {

// Builds a small tree, turns it into an image with genisoimage, burns that with the kit's cdrecord
// and lets VOVedovov compare the tree with the resulting device. The first comparison must succeed
// without an error line. The source is then altered while the medium stays as burnt, and the
// second comparison must fail and name the file.
const std::string kBin = AUX_BINDIR;

TEST(VerifyKitMedium, DirectoryWrittenByTheKitVerifiesAndOneChangedByteIsReported) {
    zaftest::TempDir t;
    std::filesystem::create_directories(t / "tree/docs/deeper");
    zaftest::writeFile(t / "tree/readme.txt", "burnt by the kit\n");
    zaftest::writeFile(t / "tree/docs/deeper/data.bin", std::string(300000, '\x5a') + "end");
    zaftest::ChildResult image =
        zaftest::runChild({"genisoimage", "-quiet", "-R", "-J", "-o", t / "image.iso", t / "tree"});
    ASSERT_EQ(image.exitCode, 0) << image.err;

    // Both kit programs get the same state directory: demo-setup has to fill it before cdrecord
    // runs, and the device compared below lies inside it.
    const std::vector<std::string> kitEnv = {"ZAFKIT_STATE=" + (t / "kit")};
    ASSERT_EQ(zaftest::runChild({kBin + "/zafkit", "demo-setup"}, {.environment = kitEnv}).exitCode, 0);
    zaftest::ChildResult burn =
        zaftest::runChild({kBin + "/../kit-bin/cdrecord", "dev=0,0,0", "-tao", "-data", t / "image.iso"},
                          {.environment = kitEnv});
    ASSERT_EQ(burn.exitCode, 0) << burn.out << burn.err;

    const std::string device = t / "kit/dev/sr0";
    zaftest::ChildResult same = zaftest::runChild({kBin + "/VOVedovov", t / "tree", device});
    EXPECT_EQ(same.exitCode, 0) << same.out << same.err;
    EXPECT_EQ(same.out.find("error:"), std::string::npos) << same.out;

    // The size stays 300003 bytes and only the last one, at offset 300002, differs, so comparing
    // sizes or just the start of the file would miss it.
    zaftest::writeFile(t / "tree/docs/deeper/data.bin", std::string(300000, '\x5a') + "enD");
    zaftest::ChildResult changed = zaftest::runChild({kBin + "/VOVedovov", t / "tree", device});
    EXPECT_NE(changed.exitCode, 0);
    bool named = false;
    for (const std::string& line : zaftest::lines(changed.out))
        named = named || (line.rfind("error:", 0) == 0 && line.find("data.bin") != std::string::npos);
    EXPECT_TRUE(named) << changed.out;
}

}  // namespace

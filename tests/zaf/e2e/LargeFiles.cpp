// Files of 4 GiB and more. With xorrisofs as the image tool, zaf image makes an image holding one
// (ISO level 3, several extents), read back by xorriso without extracting the whole file; the file is a
// sparse one and stays on the client (a placeholder), so the test costs no disk. With genisoimage,
// which cannot write such a file, it is refused before the upload, and the server refuses it too.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "TempDir.h"
#include "ZafRun.h"

using zaftest::ChildResult;
using zaftest::DaemonSandbox;
using zaftest::runZaf;
using zaftest::TempDir;

using zaftest::has;

namespace {

constexpr long long kGiB = 1024LL * 1024 * 1024;
constexpr long long kHugeSize = 4 * kGiB + 1024 * 1024;

// Marks written into the sparse file: on both sides of the 4 GiB boundary and at its end.
struct Mark {
    long long offset;
    const char* bytes;
};
const Mark kMarks[] = {
    {0, "first bytes"},
    {4 * kGiB - 6, "across4GiB"},
    {4 * kGiB + 4096, "beyond 4 GiB"},
    {kHugeSize - 8, "the end!"},
};

// tree/huge.bin (4 GiB + 1 MiB, sparse, with the marks) and tree/small.txt; returns the tree.
std::string makeHugeTree(const std::string& parent) {
    std::string tree = parent + "/tree";
    std::filesystem::create_directories(tree);
    FILE* small = fopen((tree + "/small.txt").c_str(), "w");
    if (small == nullptr) throw std::runtime_error("cannot write small.txt");
    fputs("small\n", small);
    fclose(small);
    FILE* huge = fopen((tree + "/huge.bin").c_str(), "w");
    if (huge == nullptr) throw std::runtime_error("cannot write huge.bin");
    for (const Mark& m : kMarks) {
        fseeko(huge, m.offset, SEEK_SET);
        fputs(m.bytes, huge);
    }
    fclose(huge);
    std::filesystem::resize_file(tree + "/huge.bin", static_cast<uintmax_t>(kHugeSize));
    return tree;
}

// Sessions and a spool that hold such a file: the refusals below are the image tool's.
void roomFor(DaemonSandbox& sandbox) {
    sandbox.addConfig("maxMBytesPerSession=10000");
    sandbox.addConfig("maxMBytesInSpoolDir=20000");
}

class LargeFiles : public testing::Test {
  protected:
    void SetUp() override { tree = makeHugeTree(work.path()); }
    TempDir home, work;
    std::string tree;
};

TEST_F(LargeFiles, XorrisofsImagesAFileOf4GiBAndMoreThatXorrisoReadsBack) {
    DaemonSandbox sandbox;
    sandbox.addConfig("mkisofsInternalPath=/usr/bin/xorrisofs");
    roomFor(sandbox);
    sandbox.start();
    EXPECT_TRUE(sandbox.connect().greeting().contains("HINT maxFileSize 429496524800 xorrisofs"));
    std::string iso = work / "big.iso";
    ChildResult r = runZaf(sandbox, home.path(), {"image", tree, "-o", iso});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(sandbox.waitForLog("command: <putDummy huge.bin " + std::to_string(kHugeSize) + " "));
    // The placeholder is a hole in the spool and its data a hole in the image.
    struct stat st {};
    ASSERT_EQ(stat(iso.c_str(), &st), 0);
    EXPECT_GT(st.st_size, kHugeSize);
    EXPECT_LT(static_cast<long long>(st.st_blocks) * 512, 64LL * 1024 * 1024);

    ChildResult listing = zaftest::runChild({"xorriso", "-indev", iso, "-lsl", "/huge.bin"});
    ASSERT_EQ(listing.exitCode, 0) << listing.err;
    EXPECT_TRUE(has(listing.out, " " + std::to_string(kHugeSize) + " ")) << listing.out;
    for (const Mark& m : kMarks) {
        std::string part = work / ("part" + std::to_string(m.offset));
        ChildResult cut =
            zaftest::runChild({"xorriso", "-osirrox", "on", "-indev", iso, "-extract_cut", "/huge.bin",
                               std::to_string(m.offset), std::to_string(strlen(m.bytes)), part});
        ASSERT_EQ(cut.exitCode, 0) << cut.err;
        EXPECT_EQ(zaftest::readFile(part), m.bytes) << "at " << m.offset;
    }
    // bsdtar, a second reader, sees both files with their sizes.
    ChildResult tar = zaftest::runChild({"bsdtar", "tvf", iso});
    ASSERT_EQ(tar.exitCode, 0) << tar.err;
    EXPECT_TRUE(has(tar.out, std::to_string(kHugeSize))) << tar.out;
    EXPECT_TRUE(has(tar.out, "small.txt")) << tar.out;
}

TEST_F(LargeFiles, GenisoimageCannotSoTheFileIsRefusedBeforeTheUpload) {
    DaemonSandbox sandbox;
    sandbox.addConfig("mkisofsInternalPath=/usr/bin/genisoimage");
    roomFor(sandbox);
    sandbox.start();
    ZAFClient client = sandbox.connect();
    EXPECT_TRUE(client.greeting().contains("HINT maxFileSize 4294967294 genisoimage"));

    ChildResult r = runZaf(sandbox, home.path(), {"image", tree, "-o", work / "big.iso"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(has(r.err, "huge.bin holds " + std::to_string(kHugeSize) + " bytes")) << r.err;
    EXPECT_TRUE(has(r.err, "genisoimage takes files of at most 4294967294 bytes")) << r.err;
    EXPECT_FALSE(has(sandbox.logText(), "command: <putDummy")) << "uploaded although refused";
    EXPECT_FALSE(std::filesystem::exists(work / "big.iso"));

    // A client that does not look is refused by the server (uploads growing past the limit: the
    // SessionUpload unit tests).
    ASSERT_TRUE(client.command("newSession").ok());
    ZAFClient::Reply dummy =
        client.command("putDummy", {"huge.bin", std::to_string(kHugeSize), "644", "0", "p1"});
    EXPECT_EQ(
        dummy.text(),
        "\"huge.bin\" is too large: the image tool genisoimage takes files of at most 4294967294 bytes");
    EXPECT_TRUE(client.command("putDummy", {"fits.bin", "4294967294", "644", "0", "p1"}).ok());
    EXPECT_TRUE(client.command("closeSession").ok());
}

}  // namespace

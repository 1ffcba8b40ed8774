// zaf burn --manifest and zaf check: the disc carries the SHA-256 of every file in sha256sum's format,
// which sha256sum itself confirms on the files bsdtar reads off the kit's medium, and zaf check reads
// any disc or image with no server and names every file that was changed, lost or cannot be read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "OneWriterSandbox.h"
#include "TempDir.h"
#include "ZafRun.h"
#include "paths.h"

using zaftest::ChildResult;
using zaftest::has;
using zaftest::runChild;
using zaftest::runZaf;

namespace {

namespace fs = std::filesystem;

// zaf check needs no server: it runs without one.
ChildResult zafCheck(const std::string& source) {
    return runChild({zaftest::binary("zaf"), "check", source});
}

// The start sector of a file of an image, from isoinfo's Rock Ridge listing ("[ LBA 00]").
long long extentOf(const std::string& image, const std::string& dir, const std::string& name) {
    ChildResult r = runChild({"isoinfo", "-R", "-l", "-i", image});
    bool inDir = false;
    for (const std::string& line : zaftest::lines(r.out)) {
        if (line.rfind("Directory listing of ", 0) == 0) inDir = line == "Directory listing of " + dir;
        if (!inDir || line.size() < name.size() + 1 ||
            line.compare(line.size() - name.size() - 1, name.size(), name) != 0)
            continue;
        size_t open = line.find('[');
        if (open != std::string::npos) return std::atoll(line.c_str() + open + 1);
    }
    return -1;
}

void flipByte(const std::string& path, long long offset) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(offset);
    char c = 0;
    f.get(c);
    f.seekp(offset);
    f.put(static_cast<char>(c ^ 0x5a));
}

using ZafManifest = zaftest::OneWriterSandbox;

TEST_F(ZafManifest, ABurntDiscProvesItselfAndAChangedByteIsNamed) {
    start();
    std::string tree = zaftest::makeTree(work.path());
    ChildResult r = runZaf(sandbox, home.path(), {"burn", "--manifest", tree});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // sha256sum, on the files as bsdtar reads them off the disc, agrees with every line.
    std::string medium = work / "medium";
    zaftest::imageListing(sandbox.path("kit/dev/sr0"), medium);
    ChildResult sums = runChild({"env", "-C", medium, "sha256sum", "--strict", "-c", "SHA256SUMS"});
    EXPECT_EQ(sums.exitCode, 0) << sums.out << sums.err;
    EXPECT_EQ(zaftest::lines(sums.out).size(), 5u) << sums.out;
    EXPECT_TRUE(has(sums.out, "docs/sub/name with blank.txt: OK")) << sums.out;

    ChildResult checked = zafCheck(sandbox.path("kit/dev/sr0"));
    EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
    EXPECT_EQ(checked.out, "checked: 5 files equal to the manifest\n");

    // Years later one byte of one file has gone bad.
    std::string copy = work / "aged.iso";
    fs::copy_file(sandbox.path("kit/dev/sr0"), copy);
    long long extent = extentOf(copy, "/docs/", "data.bin");
    ASSERT_GT(extent, 0);
    flipByte(copy, extent * 2048 + 1000);
    checked = zafCheck(copy);
    EXPECT_EQ(checked.exitCode, 1);
    EXPECT_EQ(checked.out,
              "changed: docs/data.bin\n"
              "checked: 4 files equal, 1 changed, 0 missing, 0 unreadable\n");
}

TEST_F(ZafManifest, AnImageNamesMissingAndUnreadableFilesAndADiscWithoutManifestIsNoCheck) {
    start();
    std::string tree = zaftest::makeTree(work.path());
    std::string iso = work / "disc.iso";
    // The big file stays here as a placeholder; the manifest still holds its digest.
    ChildResult r = runZaf(sandbox, home.path(), {"image", "--manifest", tree, "-o", iso});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(zafCheck(iso).out, "checked: 5 files equal to the manifest\n");

    // An image cut short inside a file: that file and those after it cannot be read (the manifest
    // itself lies before them).
    long long extent = extentOf(iso, "/docs/", "data.bin");
    ASSERT_GT(extent, 0);
    std::string cut = work / "cut.iso";
    fs::copy_file(iso, cut);
    fs::resize_file(cut, static_cast<uintmax_t>(extent * 2048 + 4096));
    ChildResult checked = zafCheck(cut);
    EXPECT_EQ(checked.exitCode, 1) << checked.out << checked.err;
    EXPECT_TRUE(has(checked.out, "unreadable: docs/data.bin\n")) << checked.out;
    EXPECT_TRUE(has(checked.out, ", 0 changed, 0 missing, 3 unreadable\n")) << checked.out;
    EXPECT_TRUE(has(checked.err, "zaf: warning: the disc could not be read to its end")) << checked.err;

    // A manifest that lists a file the disc no longer has (made by hand, as a person might).
    std::string hand = work / "hand";
    fs::create_directories(hand);
    zaftest::writeFile(hand + "/kept.txt", "kept\n");
    zaftest::writeFile(hand + "/SHA256SUMS", runChild({"env", "-C", hand, "sha256sum", "kept.txt"}).out +
                                                 std::string(64, '0') + "  gone.txt\n");
    std::string handIso = work / "hand.iso";
    ASSERT_EQ(runChild({"genisoimage", "-quiet", "-R", "-o", handIso, hand}).exitCode, 0);
    checked = zafCheck(handIso);
    EXPECT_EQ(checked.exitCode, 1);
    EXPECT_EQ(checked.out,
              "missing: gone.txt\n"
              "checked: 1 files equal, 0 changed, 1 missing, 0 unreadable\n");

    fs::remove(hand + "/SHA256SUMS");
    ASSERT_EQ(runChild({"genisoimage", "-quiet", "-R", "-o", handIso + "2", hand}).exitCode, 0);
    checked = zafCheck(handIso + "2");
    EXPECT_EQ(checked.exitCode, 2);
    EXPECT_TRUE(has(checked.err, "no readable SHA256SUMS")) << checked.err;
    EXPECT_EQ(zafCheck(work / "no-such.iso").exitCode, 2);
}

}  // namespace

// zaf image against the real daemon and genisoimage: the file is an ISO image that bsdtar and
// isoinfo read like the tree, with the placeholder files' sectors at their offsets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "TempDir.h"
#include "ZafRun.h"
#include "paths.h"

using zaftest::ChildResult;
using zaftest::DaemonSandbox;
using zaftest::runZaf;
using zaftest::TempDir;

using zaftest::has;

namespace {

// The start sector of a file of the image's root, from isoinfo's Rock Ridge listing ("[ LBA 00]").
long long extentOf(const std::string& image, const std::string& name) {
    // Runs isoinfo anew on each call and scans its output. A name that is not listed gives -1, so
    // a caller must check the result before making an offset of it.
    ChildResult r = zaftest::runChild({"isoinfo", "-R", "-l", "-i", image});
    for (const std::string& line : zaftest::lines(r.out)) {
        // The name has to stand at the end of the line with exactly one character after it, the
        // blank isoinfo puts there. For "big.bin" the line needs at least 9 characters and the
        // comparison starts 8 from its end.
        if (line.size() < name.size() + 2 ||
            line.compare(line.size() - name.size() - 1, name.size(), name) != 0)
            continue;
        size_t open = line.find('[');
        // atoll skips the blanks after the bracket and stops at the blank after the number, so "[
        // 1234 00]" gives 1234.
        if (open != std::string::npos) return std::atoll(line.c_str() + open + 1);
    }
    return -1;
}

class ZafImageTest : public testing::Test {
  protected:
    // Also unpacks the image into work/extracted, which the sameTrees checks read afterwards, so
    // it has to be called before them.
    std::vector<std::string> imageListingOf(const std::string& iso) {
        return zaftest::imageListing(iso, work / "extracted");
    }
    // The daemon is already running when a test body begins. A test that needs another
    // configuration stops it, adds the lines and starts it again.
    void SetUp() override {
        sandbox.start();
        tree = zaftest::makeTree(work.path());
    }
    DaemonSandbox sandbox;
    // zaf's environment is built on home, apart from work, so that work holds just the tree and
    // what the test makes from it.
    TempDir home, work;
    std::string tree;
};

TEST_F(ZafImageTest, TheImageHoldsTheTreeWithThePlaceholderFileAtItsSectors) {
    std::string iso = work / "disc.iso";
    ChildResult r = runZaf(sandbox, home.path(), {"image", tree, "-o", iso, "--volume-id", "ZAFTEST"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.err, "zaf: image written to " + iso)) << r.err;
    EXPECT_TRUE(has(r.err, "1 file(s) put in by zaf")) << r.err;
    // The big file was not uploaded: the server got a placeholder.
    EXPECT_TRUE(sandbox.waitForLog("command: <putDummy big.bin 3000000 "));
    EXPECT_EQ(imageListingOf(iso), zaftest::treeListing(tree));
    EXPECT_TRUE(zaftest::sameTrees(tree, work / "extracted")) << "extracted image differs from the tree";
    // isoinfo, another reader, finds the big file's data at its extent.
    long long extent = extentOf(iso, "big.bin");
    // Must stop the test here: -1 cast to size_t and multiplied by 2048 would be an offset far
    // past the end, and substr would throw instead of failing with a message.
    ASSERT_GT(extent, 0);
    std::string image = zaftest::readFile(iso);
    std::string big = zaftest::readFile(tree + "/big.bin");
    // Extents count sectors of 2048 bytes: a file at extent 200 begins at byte 409600 of the
    // image.
    EXPECT_EQ(image.substr(static_cast<size_t>(extent) * 2048, big.size()), big);
    // The primary volume descriptor is sector 16 (16 * 2048 = 32768), and the volume id begins at
    // its byte 40.
    EXPECT_EQ(image.substr(32768 + 40, 7), "ZAFTEST");
    EXPECT_EQ(image.size() % 2048, 0u);
    // Nothing left behind on the server, nor beside the image.
    EXPECT_EQ(zaftest::spoolSessions(sandbox), std::vector<std::string>{});
    std::vector<std::string> beside;
    // The listing of the whole directory shows a temporary file under whatever name. It is sorted
    // because directory_iterator gives the entries in no fixed order; "extracted" comes from the
    // test's own unpacking.
    for (const auto& e : std::filesystem::directory_iterator(work.path()))
        beside.push_back(e.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"disc.iso", "extracted", "tree"}));
}

TEST_F(ZafImageTest, FilesThatLookLikePlaceholdersAreImagedAsTheyAre) {
    // Only the files zaf announced as placeholders are left out of the stream: user files whose
    // first sector reads like one (the placeholder of this very upload among them) are data.
    const std::string lookalikes[] = {"///... 3000000 p1 *", "///... 4096 p2 *\n", "///... 100 a *padding"};
    int n = 0;
    for (const std::string& text : lookalikes) {
        // The text opens the file and 5000 equal characters follow, a different one for each file.
        // The first is 19 + 5000 = 5019 bytes, three sectors, so wrongly taking it for a
        // placeholder would change data that sameTrees compares.
        std::string body = text + std::string(5000, static_cast<char>('0' + n));
        // n goes up only here, after the fill character was taken from it, so lookalike0.txt is
        // the one filled with '0'.
        zaftest::writeFile(tree + "/lookalike" + std::to_string(n++) + ".txt", body);
    }
    std::string iso = work / "disc.iso";
    ChildResult r = runZaf(sandbox, home.path(), {"image", tree, "-o", iso});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The count stays at 1, the same as for the tree without the lookalikes.
    EXPECT_TRUE(has(r.err, "1 file(s) put in by zaf")) << r.err;
    EXPECT_EQ(imageListingOf(iso), zaftest::treeListing(tree));
    EXPECT_TRUE(zaftest::sameTrees(tree, work / "extracted")) << "extracted image differs from the tree";
}

TEST_F(ZafImageTest, RockRidgeModesAreMadeReadableUnlessKeptOnRequest) {
    // Mode 0600 differs from the readable default in both ways: it has a write bit to lose, and no
    // read bits for group and others.
    std::filesystem::permissions(tree + "/a.txt",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Makes the image afresh with the extra options, over the same modes.iso, and returns the ten
    // mode characters that begin the file's line in the Rock Ridge listing.
    auto modeOnDisc = [&](const std::vector<std::string>& extra) {
        std::string iso = work / "modes.iso";
        std::vector<std::string> args = {"image", tree, "-o", iso};
        args.insert(args.end(), extra.begin(), extra.end());
        ChildResult r = runZaf(sandbox, home.path(), args);
        // EXPECT and not ASSERT, as ASSERT returns without a value and this lambda returns a
        // string.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        for (const std::string& line :
             zaftest::lines(zaftest::runChild({"isoinfo", "-R", "-l", "-i", iso}).out))
            if (line.size() > 7 && line.compare(line.size() - 7, 7, " a.txt ") == 0)
                return line.substr(0, 10);
        // Stands in for the mode, so that a missing file fails the comparison with a readable
        // text.
        return std::string("(a.txt not found)");
    };
    EXPECT_EQ(modeOnDisc({}), "-r--r--r--");
    EXPECT_EQ(modeOnDisc({"--keep-modes"}), "-rw-------");
}

TEST_F(ZafImageTest, AnIsolinuxTreeIsMadeBootableWithWordsAndKeptAsItIsOnRequest) {
    std::filesystem::create_directories(tree + "/isolinux");
    zaftest::writeFile(tree + "/isolinux/isolinux.cfg", "default linux\n");
    // Known contents of two whole sectors, to be compared byte by byte with what the second image
    // holds.
    std::string loader(4096, 'L');
    zaftest::writeFile(tree + "/isolinux/isolinux.bin", loader);
    std::string iso = work / "boot.iso";
    ChildResult r = runZaf(sandbox, home.path(), {"image", tree, "-o", iso});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.err, "zaf: warning: the server makes the disc bootable with isolinux/isolinux.cfg"))
        << r.err;
    EXPECT_TRUE(has(r.err, "boot: the isolinux tree makes the disc bootable")) << r.err;
    EXPECT_TRUE(has(zaftest::runChild({"isoinfo", "-d", "-i", iso}).out, "El Torito")) << "no boot record";

    // Written over the bootable image of the first run, so the missing El Torito record also shows
    // that the old file was replaced.
    r = runZaf(sandbox, home.path(), {"image", "--no-auto-boot", tree, "-o", iso});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(has(r.err, "bootable")) << r.err;
    EXPECT_FALSE(has(zaftest::runChild({"isoinfo", "-d", "-i", iso}).out, "El Torito"));
    // With -x isoinfo writes the contents of the file to its standard output, which runChild
    // collects in out.
    std::string bin = zaftest::runChild({"isoinfo", "-R", "-x", "/isolinux/isolinux.bin", "-i", iso}).out;
    EXPECT_EQ(bin, loader) << "isolinux.bin was changed";
}

TEST_F(ZafImageTest, WithoutPlaceholdersAndToStandardOutput) {
    std::string iso = work / "stdout.iso";
    // The shell sends zaf's standard output into the file, while its messages still come back in
    // r.err. The second "sh" becomes $0, so "$@" is exactly the zaf command line, and the shell
    // ends with zaf's exit status.
    ChildResult r = zaftest::runChild(
        {"sh", "-c", "\"$@\" > " + iso, "sh", zaftest::binary("zaf"), "--server",
         "127.0.0.1:" + std::to_string(sandbox.port()), "image", "--no-placeholders", tree, "-o", "-"},
        {.environment = zaftest::zafEnvironment(home.path())});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // No placeholder was announced, so big.bin went to the server as data like the other files.
    EXPECT_EQ(sandbox.countInLog("command: <putDummy"), 0);
    EXPECT_EQ(imageListingOf(iso), zaftest::treeListing(tree));
    EXPECT_TRUE(zaftest::sameTrees(tree, work / "extracted"));
}

TEST_F(ZafImageTest, GraftsAndExportLinksGoWhereTheySay) {
    sandbox.writeFile("export/shared/readme.txt", "from the server\n");
    std::string iso = work / "graft.iso";
    // Three ways into the image: "docs=" names the place of a directory, a.txt goes to the root
    // under its own name, and --link takes a file from the server's export directory. The 16 bytes
    // listed for info/README are the text written above with its newline.
    ChildResult r = runZaf(sandbox, home.path(),
                           {"image", "docs=" + tree + "/docs", tree + "/a.txt", "--link",
                            "shared/readme.txt=info/README", "-o", iso});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> listing = imageListingOf(iso);
    EXPECT_EQ(listing, (std::vector<std::string>{
                           "a.txt 12", "docs/", "docs/data.bin 70000", "docs/notes.txt 5000", "docs/sub/",
                           "docs/sub/name with blank.txt 6", "info/", "info/README 16"}));
    EXPECT_EQ(zaftest::readFile(work / "extracted/info/README"), "from the server\n");
}

TEST_F(ZafImageTest, TheServersTransferLimitIsItsOwnTextAndLeavesNoFile) {
    // The limit is added while the daemon is down, so that it starts with it.
    sandbox.stop();
    sandbox.addConfig("transferLimitMB=1");
    sandbox.start();
    std::string iso = work / "limited.iso";
    // Without placeholders the 3000000 bytes of big.bin have to come from the server, well over
    // the limit of 1 MB.
    ChildResult r = runZaf(sandbox, home.path(), {"image", "--no-placeholders", tree, "-o", iso});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(has(
        r.err, "zaf: The transfer of image files is currently limited by the owner of the server to 1 MB!\n"))
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(iso));
    EXPECT_EQ(zaftest::spoolSessions(sandbox), std::vector<std::string>{});
}

TEST_F(ZafImageTest, AFileThatGrewSinceItWasMeasuredFailsTheImage) {
    // The image tool waits for the gate, so big.bin (a placeholder: zaf puts it into the image
    // itself) grows after zaf measured it and before its place in the image comes.
    sandbox.stop();
    sandbox.addConfig("mkisofsInternalPath=" + zaftest::fixture("burn/gatedmkisofs"));
    std::string gate = work / "gate";
    // Set before the start, as a process gets its environment when it is started.
    sandbox.setEnv("ZAFTEST_IMAGE_GATE", gate);
    sandbox.start();
    std::string iso = work / "grown.iso";
    // Runs beside the test instead of being waited for, since the file has to change while zaf is
    // at work.
    zaftest::ZafProcess zaf({zaftest::binary("zaf"), "--server",
                             "127.0.0.1:" + std::to_string(sandbox.port()), "image", tree, "-o", iso},
                            zaftest::zafEnvironment(home.path()));
    // By this command the upload is over and big.bin is measured; growing it earlier could let zaf
    // measure the new length and succeed.
    ASSERT_TRUE(sandbox.waitForLog("command: <createImage>", 60000));
    {
        // The block closes the stream, so the four bytes are in the file before the gate opens.
        std::ofstream grow(tree + "/big.bin", std::ios::binary | std::ios::app);
        grow << "more";
    }
    // Lets the image tool go on; without it zaf would keep waiting for the image.
    zaftest::writeFile(gate, "");
    EXPECT_EQ(zaf.wait(), 1);
    EXPECT_TRUE(has(zaf.errors(), "zaf: " + tree + "/big.bin became longer since it was measured\n"))
        << zaf.errors();
    // The image had been begun when the error came, and no part of it may stay under the final
    // name.
    EXPECT_FALSE(std::filesystem::exists(iso));
}

TEST_F(ZafImageTest, JsonGivesOneObjectPerLine) {
    std::string iso = work / "json.iso";
    ChildResult r = runZaf(sandbox, home.path(), {"--json", "image", tree, "-o", iso});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> events = zaftest::lines(r.out);
    ASSERT_GT(events.size(), 3u);
    for (const std::string& e : events) {
        EXPECT_EQ(e.front(), '{') << e;
        EXPECT_EQ(e.back(), '}') << e;
    }
    EXPECT_TRUE(has(r.out, "{\"event\":\"uploaded\",\"files\":5,")) << r.out;
    EXPECT_TRUE(has(r.out, "{\"event\":\"placeholder\",\"text\":\"3000000 p1\"}")) << r.out;
    EXPECT_TRUE(has(r.out, "{\"event\":\"ok\",\"text\":\"cdrecord success\"}")) << r.out;
    // With --json even the closing report is an event on standard output, so a successful run
    // leaves standard error empty.
    EXPECT_EQ(r.err, "");
}

}  // namespace

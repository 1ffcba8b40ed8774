// What zaf says before an upload: --dry-run lists the disc without a server, and the names Joliet
// changes are told (or, when the image tool would refuse them, stop the burn) before a byte is sent.
// The disc's own views are read back with isoinfo.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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

using ZafPreflight = zaftest::OneWriterSandbox;

TEST_F(ZafPreflight, ADryRunListsTheDiscAgainstTheMediumWithoutAServer) {
    std::string tree = work / "tree";
    fs::create_directories(tree + "/sub");
    zaftest::writeFile(tree + "/a:b.txt", "colon\n");
    zaftest::writeFile(tree + "/sub/" + std::string(70, 'l') + ".txt", "long\n");
    ASSERT_EQ(mkfifo((tree + "/pipe").c_str(), 0600), 0);
    // Nothing listens on this port: the dry run goes on without the server's word.
    std::vector<std::string> zaf = {zaftest::binary("zaf"), "--server", "127.0.0.1:1", "burn", "--dry-run"};
    zaf.push_back(tree);
    ChildResult r = runChild(zaf, {.environment = {"HOME=" + home.path()}});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "file  a:b.txt  6 B\n")) << r.out;
    EXPECT_TRUE(has(r.out, "dir   sub/\n")) << r.out;
    EXPECT_TRUE(has(r.out, "names: Joliet (Windows) shows a:b.txt as \"a_b.txt\"\n")) << r.out;
    EXPECT_TRUE(has(r.out, "names: Joliet (Windows) shows sub/" + std::string(70, 'l') + ".txt as \"" +
                               std::string(64, 'l') + "\"\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "skipped: ")) << r.out;
    EXPECT_TRUE(has(r.out, "2 files, 1 directories, 11 B to upload\n")) << r.out;
    EXPECT_TRUE(has(r.out, " a CD-R holds\n")) << r.out;
    EXPECT_TRUE(has(r.out, "largest file: 4294967294 bytes (genisoimage, no server reached: ")) << r.out;

    // A tree too big for a CD-R is told so at once (a sparse file costs no disk here).
    int fd = open((tree + "/big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 800LL << 20), 0);
    close(fd);
    r = runChild(zaf, {.environment = {"HOME=" + home.path()}});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.out, " a CD-R holds: it does not fit\n")) << r.out;
    zaf.insert(zaf.end() - 1, {"--medium", "DVD+R"});
    r = runChild(zaf, {.environment = {"HOME=" + home.path()}});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, " a DVD+R holds\n")) << r.out;

    // One byte more than genisoimage takes: it would fit the DVD, but the image tool refuses it.
    ASSERT_EQ(truncate((tree + "/big.bin").c_str(), 4294967295), 0);
    r = runChild(zaf, {.environment = {"HOME=" + home.path()}});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(
        has(r.out,
            "too large: big.bin holds 4294967295 bytes (4.00 GiB): the server's image tool genisoimage "
            "takes files of at most 4294967294 bytes; a server whose mkisofs is xorrisofs takes larger "
            "ones\n"))
        << r.out;
    EXPECT_FALSE(has(r.out, "it does not fit")) << r.out;
}

// A tree too big for the medium is told before the upload, with the writer that would take it (the
// sandbox's sr1 writes DVDs).
TEST(ZafRoom, ATreeTooBigForACdIsToldBeforeTheUploadWithTheDvdWriter) {
    zaftest::DaemonSandbox sandbox;
    sandbox.addConfig("DVDSupport=on");
    sandbox.start();
    zaftest::TempDir home, work;
    std::string tree = work.path() + "/tree";
    fs::create_directories(tree);
    int fd = open((tree + "/big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 800LL << 20), 0);
    close(fd);
    // Without a status page the greeting's media say what to ask for.
    ChildResult r = runZaf(sandbox, home.path(), {"burn", tree});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(has(r.err,
                    "zaf: the image is about 800.3 MiB, more than the 702.8 MiB a CD-R holds; the "
                    "server writes DVD-R, "))
        << r.err;
    // With one, the writer.
    sandbox.writeFile("http/status.html", "<html><table><!-- writers --></table></html>");
    r = runZaf(sandbox, home.path(), {"burn", tree});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(
        has(r.err, "zaf: the image is about 800.3 MiB, more than the 702.8 MiB a CD-R holds; writer 2 ("))
        << r.err;
    EXPECT_TRUE(has(r.err, ") takes it on a blank DVD-R")) << r.err;
    EXPECT_TRUE(has(r.err, ": put one in and give --medium DVD-R\n")) << r.err;
    EXPECT_FALSE(has(r.err, "writer 1 (")) << r.err;
    EXPECT_EQ(sandbox.countInLog("command: <newSession"), 0);
    // Asked for a DVD, the same tree fits.
    r = runZaf(sandbox, home.path(), {"burn", "--medium", "DVD+R", "--dry-run", tree});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "image: about 800.3 MiB of the 4482.6 MiB a DVD+R holds\n")) << r.out;
    // The server's greeting gave the largest file, without a login (no password asked) or a session.
    EXPECT_TRUE(has(r.out, "largest file: 4294967294 bytes (genisoimage, as the server at 127.0.0.1:" +
                               std::to_string(sandbox.port()) + " says)\n"))
        << r.out;
    EXPECT_EQ(sandbox.countInLog("command: <newSession"), 0);
}

// A medium word zaf does not know is a usage error naming the words, before any connection (nothing
// listens on the port).
TEST_F(ZafPreflight, AMisspelledMediumIsAUsageErrorBeforeTheConnection) {
    std::string tree = work / "tree";
    fs::create_directories(tree);
    zaftest::writeFile(tree + "/a.txt", "a\n");
    for (const char* command : {"burn", "blank"}) {
        std::vector<std::string> zaf = {
            zaftest::binary("zaf"), "--server", "127.0.0.1:1", command, "--medium", "CDR"};
        if (std::string(command) == "burn") zaf.push_back(tree);
        ChildResult r = runChild(zaf, {.environment = {"HOME=" + home.path()}});
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_TRUE(has(r.err,
                        "zaf: --medium CDR: no such medium (the media: CD-R, CD-RW, DVD-R, DVD-RW, "
                        "DVD+R, DVD+RW, DVD-RAM, \"DVD+R DL\")\n"))
            << r.err;
        EXPECT_FALSE(has(r.err, "connect")) << r.err;
    }
}

TEST_F(ZafPreflight, JolietNamesAreToldBeforeTheUploadAndTheDiscShowsThem) {
    start();
    std::string tree = work / "tree";
    fs::create_directories(tree);
    zaftest::writeFile(tree + "/a:b", "one\n");
    zaftest::writeFile(tree + "/a?b", "two\n");
    ChildResult r = runZaf(sandbox, home.path(), {"burn", tree});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.err, "zaf: warning: Joliet (Windows) shows a:b and a?b both as \"a_b\"\n")) << r.err;
    // As told: Joliet lists a_b twice, Rock Ridge keeps both names exact.
    std::string device = sandbox.path("kit/dev/sr0");
    std::string joliet = runChild({"isoinfo", "-J", "-l", "-i", device}).out;
    std::string rock = runChild({"isoinfo", "-R", "-l", "-i", device}).out;
    size_t first = joliet.find(" a_b \n");
    ASSERT_NE(first, std::string::npos) << joliet;
    EXPECT_NE(joliet.find(" a_b \n", first + 1), std::string::npos) << joliet;
    EXPECT_TRUE(has(rock, " a:b \n") && has(rock, " a?b \n")) << rock;
}

TEST_F(ZafPreflight, NamesJolietCannotHoldStopTheBurnBeforeTheUpload) {
    start();
    std::string tree = work / "tree";
    fs::create_directories(tree);
    const std::string c64(64, 'c');
    zaftest::writeFile(tree + "/" + c64 + "1", "one\n");
    zaftest::writeFile(tree + "/" + c64 + "2", "two\n");
    ChildResult r = runZaf(sandbox, home.path(), {"burn", tree});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_TRUE(has(r.err, "Joliet cannot hold both " + c64 + "1 and " + c64 + "2")) << r.err;
    EXPECT_EQ(sandbox.countInLog("command: <newSession"), 0);
    // Without Joliet the same tree burns, every name exact.
    r = runZaf(sandbox, home.path(), {"burn", "--no-joliet", tree});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string rock = runChild({"isoinfo", "-R", "-l", "-i", sandbox.path("kit/dev/sr0")}).out;
    EXPECT_TRUE(has(rock, " " + c64 + "1 \n") && has(rock, " " + c64 + "2 \n")) << rock;
}

// genisoimage's Joliet ends a name at its emoji: zaf says so, and refuses the tree the tool would
// abort on ("Incorrectly encoded string") before the upload.
TEST_F(ZafPreflight, JolietNamesEndAtACharacterBeyondTheBasicPlaneWithGenisoimage) {
    start();
    std::string tree = work / "tree";
    fs::create_directories(tree);
    zaftest::writeFile(tree + "/a😀b.txt", "one\n");
    zaftest::writeFile(tree + "/plain.txt", "two\n");
    std::string iso = work / "astral.iso";
    ChildResult r = runZaf(sandbox, home.path(), {"image", tree, "-o", iso});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.err, "zaf: warning: Joliet (Windows) shows a😀b.txt as \"a\"\n")) << r.err;
    ChildResult joliet = runChild({"isoinfo", "-J", "-f", "-i", iso}, {.environment = {"LC_ALL=C.UTF-8"}});
    EXPECT_EQ(joliet.out, "/a\n/plain.txt\n") << joliet.err;
    ChildResult rock = runChild({"isoinfo", "-R", "-f", "-i", iso}, {.environment = {"LC_ALL=C.UTF-8"}});
    EXPECT_EQ(rock.out, "/a😀b.txt\n/plain.txt\n") << rock.err;

    zaftest::writeFile(tree + "/a😀c.txt", "three\n");
    int sessions = sandbox.countInLog("command: <newSession");
    r = runZaf(sandbox, home.path(), {"image", tree, "-o", work / "refused.iso"});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_TRUE(has(r.err, "Joliet cannot hold both a😀b.txt and a😀c.txt: both are cut to \"a\"")) << r.err;
    EXPECT_EQ(sandbox.countInLog("command: <newSession"), sessions);
}

}  // namespace

// "burnSession", "blank" and "setMedium" with DVD media on the kit's DVD writer: data sessions and
// further sessions through growisofs -M, images, the format of a blank or forced DVD+RW, the DL and
// DVD-Video words, blanks of a DVD-RW, copies on two DVD writers, and the failures of closed, small and
// unopenable media, each read back from the kit's medium with bsdtar, isoinfo or its raw bytes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "BurnSandbox.h"
#include "ChildRun.h"
#include "DiscOperator.h"
#include "TempDir.h"
#include "paths.h"

using zaftest::BurnSandbox;
using zaftest::FileTree;

using zaftest::hasLineEndingIn;

namespace {

// Reads the kernel's child list of the process's main thread, the one whose thread id equals pid.
// The kernel writes all PIDs on one line with spaces between them, so an entry of the result is
// not one child. The tests therefore ask just whether the result is empty. A child that has exited
// but was not waited for still counts as present.
std::vector<std::string> childrenOf(int pid) {
    std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
    return zaftest::lines(zaftest::readFile(task + "/children"));
}

// The log's growisofs command lines, one argument list per run, the program first.
std::vector<std::vector<std::string>> growisofsRuns(const BurnSandbox& sandbox) {
    // Both patterns run to the closing quote at the end of the line, so quotes inside an argument
    // stay part of it. A line ending in 1: "-Z" gives -Z. The number must follow white space, and
    // its value is not kept: arguments are stored in log order.
    static const std::regex program(R"re(Process: "(.*)"$)re"), argument(R"re(^.*\s\d+: "(.*)"$)re");
    std::vector<std::vector<std::string>> runs;
    bool inRun = false;
    for (const std::string& line : zaftest::lines(sandbox.logText())) {
        std::smatch m;
        if (std::regex_search(line, m, program)) {
            // "/growisofs" has 10 characters, and the size test comes first because size() - 10
            // would wrap around for a shorter path. "/usr/bin/growisofs" has 18, so the comparison
            // starts at 8 and matches. A different program sets inRun to false, which keeps its
            // argument lines out of the result.
            inRun =
                m[1].str().size() >= 10 && m[1].str().compare(m[1].str().size() - 10, 10, "/growisofs") == 0;
            if (inRun) runs.push_back({m[1].str()});
        } else if (inRun && std::regex_match(line, m, argument)) {
            // runs has a last element here, since inRun becomes true just before a run is pushed.
            // With the program at index 0, the tests find -Z or -M at 1, the device at 2 and the
            // word after it at 3.
            runs.back().push_back(m[1].str());
        } else {
            // The first line that is neither a program nor an argument ends the run, so a later
            // quoted and numbered line is not taken for one of its arguments.
            inRun = false;
        }
    }
    return runs;
}

// The first bytes of a file: a medium blanked with zeros is as large as the whole DVD.
std::string head(const std::string& path, size_t bytes) {
    std::ifstream in(path, std::ios::binary);
    std::string text(bytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(bytes));
    // A file shorter than asked for yields just the bytes it has, and one that can't be opened
    // yields an empty string, because gcount() is then 0. Without the resize the result would keep
    // its filling of zero bytes.
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

bool hasArg(const std::vector<std::string>& run, const std::string& arg) {
    for (const std::string& a : run)
        if (a == arg) return true;
    return false;
}

// Logs in through the sandbox and picks the medium for the jobs that follow. It uses EXPECT
// because ASSERT returns without a value and so doesn't compile in a function returning a client.
// After a refused medium the test is marked as failed but goes on with the client.
ZAFClient dvdSession(BurnSandbox& sandbox, const std::string& name, const std::string& medium) {
    ZAFClient client = sandbox.session(name);
    EXPECT_EQ(client.command("setMedium", {medium}).last(), "OK ") << medium;
    return client;
}

// Burns twice on one disc through two separate clients. The inner block destroys the first client
// before the second job starts, and the log keeps growing across both, so the runs at index 0 and
// 1 belong to the first and second job.
TEST(DvdBurn, DataSessionOnADvdPlusRThenAFurtherSessionHoldingBoth) {
    BurnSandbox sandbox;
    sandbox.start();
    ASSERT_EQ(sandbox.kit({"insert", "sr1", "DVD+R"}), 0);
    FileTree first = zaftest::sampleTree(1, 30000);
    FileTree second = zaftest::sampleTree(2, 9000);
    {
        ZAFClient client = dvdSession(sandbox, "first", "DVD+R");
        BurnSandbox::upload(client, first);
        ZAFClient::Reply burnt = client.command("burnSession");
        ASSERT_EQ(burnt.last(), "OK cdrecord success") << sandbox.logText();
        EXPECT_TRUE(burnt.contains("HINT growisofs started"));
        EXPECT_TRUE(burnt.contains("HINT fixating"));
    }
    EXPECT_EQ(sandbox.discFiles("sr1"), first);
    EXPECT_TRUE(hasLineEndingIn(sandbox.sessionsLog(), " D OK"));
    EXPECT_EQ(sandbox.countInLog("growisofs success"), 1);
    // Pushes the same disc back in instead of inserting a new one: the second job has to find the
    // first session on it to choose -M.
    ASSERT_EQ(sandbox.kit({"tray", "sr1", "close"}), 0);
    ZAFClient client = dvdSession(sandbox, "second", "DVD+R");
    BurnSandbox::upload(client, second);
    ASSERT_EQ(client.command("burnSession").last(), "OK cdrecord success") << sandbox.logText();
    std::vector<std::vector<std::string>> runs = growisofsRuns(sandbox);
    ASSERT_EQ(runs.size(), 2u) << sandbox.logText();
    EXPECT_EQ(runs[0][1], "-Z");
    EXPECT_EQ(runs[1][1], "-M");
    EXPECT_EQ(sandbox.countInLog("MB already in use"), 1);
    EXPECT_EQ(sandbox.kitStatus("sr1", "sessions"), "2");
    // The further session starts where growisofs' -C said; its file system holds both sessions' files.
    std::string tracks = sandbox.kitStatus("sr1", "tracks");
    // Takes the number after the last comma, the start of the newest track: "0,16384" gives 16384.
    // Without a comma, rfind returns npos, adding 1 wraps to 0, and the whole text is parsed.
    long start = std::atol(tracks.c_str() + tracks.rfind(',') + 1);
    FileTree both = first;
    both.insert(second.begin(), second.end());
    EXPECT_EQ(sandbox.sessionFiles("sr1", start), both);
    // The start is counted in sectors of 2048 bytes, and 512 of them make 1 MB. A start of 16384
    // therefore has to appear in the log as "32 MB already in use".
    EXPECT_EQ(sandbox.countInLog(std::to_string(start / 512) + " MB already in use"), 1);
    EXPECT_TRUE(childrenOf(sandbox.pid()).empty());
}

// The same setCloseCD goes to all three jobs, so the difference comes from the argument of
// burnSession: a DVD+R burnt with "multi" stays appendable although closing was requested. A
// sandbox per case gives each job its own daemon, log and writer state.
TEST(DvdBurn, WriteOnceDvdsAreClosedUnlessTheJobAsksForMultiSession) {
    struct Case {
        const char* medium;
        bool multi;
        const char* state;
    };
    const Case cases[] = {
        {"DVD+R", false, "closed"}, {"DVD-R", false, "closed"}, {"DVD+R", true, "appendable"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.medium) + (c.multi ? " multi" : ""));
        BurnSandbox sandbox;
        sandbox.start();
        ASSERT_EQ(sandbox.kit({"insert", "sr1", c.medium}), 0);
        FileTree files = zaftest::sampleTree(1, 5000);
        ZAFClient client = dvdSession(sandbox, "disc", c.medium);
        ASSERT_EQ(client.command("setCloseCD").last(), "OK ");
        BurnSandbox::upload(client, files);
        ZAFClient::Reply burnt =
            c.multi ? client.command("burnSession", {"multi"}) : client.command("burnSession");
        ASSERT_EQ(burnt.last(), "OK cdrecord success") << sandbox.logText();
        EXPECT_EQ(sandbox.discFiles("sr1"), files);
        EXPECT_EQ(sandbox.kitStatus("sr1", "state"), c.state);
    }
}

TEST(DvdBurn, TwoCopiesOnTwoDvdWriters) {
    BurnSandbox sandbox;
    ASSERT_EQ(sandbox.kit({"create", "sr3", "--kind", "dvd-writer", "--bus", "0,3,0"}), 0);
    // Builds a list of drive pairs such as "(a a) (b b)", naming each device twice and putting a
    // space before all but the first pair. It includes the newly created sr3 and goes into the
    // configuration before the daemon starts.
    std::string devices;
    for (const char* drive : {"sr0", "sr1", "sr2", "sr3"})
        devices += std::string(devices.empty() ? "" : " ") + "(" + sandbox.device(drive) + " " +
                   sandbox.device(drive) + ")";
    sandbox.addConfig("devices=" + devices);
    sandbox.start();
    ASSERT_EQ(sandbox.kit({"insert", "sr1", "DVD+R"}), 0);
    ASSERT_EQ(sandbox.kit({"insert", "sr3", "DVD+R"}), 0);
    // Protocol 6: the worker's lines reach the client too, each behind its writer's number.
    ZAFClient client = sandbox.session("copies", 6);
    ASSERT_EQ(client.command("setMedium", {"DVD+R"}).last(), "OK ");
    FileTree tree = zaftest::sampleTree(5, 20000);
    BurnSandbox::upload(client, tree);
    ASSERT_EQ(client.command("setCopies", {"2"}).last(), "OK ");
    // The reply and the discs are declared outside the block because they are checked after the
    // operator is gone. The operator has to exist while burnSession runs, and its discs are
    // fetched before its destructor ends its work.
    ZAFClient::Reply burnt;
    std::vector<FileTree> discs;
    {
        zaftest::DiscOperator person(sandbox, {"sr1", "sr3"}, "DVD+R");
        burnt = client.command("burnSession");
        discs = person.discs();
    }
    ASSERT_EQ(burnt.last(), "OK cdrecord success") << sandbox.logText();
    // Picks the success lines out of the reply in the order they arrived. The checks by index thus
    // require copy 1 to be reported before copy 2, and the size check comes first so that both
    // indexes exist.
    std::vector<std::string> copies;
    for (const std::string& line : burnt.lines)
        if (line.find("101 growisofs success (copy ") != std::string::npos) copies.push_back(line);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_NE(copies[0].find("(copy 1)"), std::string::npos);
    EXPECT_NE(copies[1].find("(copy 2)"), std::string::npos);
    EXPECT_EQ(burnt.lines.back(), "OK cdrecord success");
    // Two threads shared the job, the connection's own and one worker (key connection * 100 + 1);
    // which of the writers burnt how many copies is up to their pace.
    EXPECT_EQ(sandbox.countInLog("01 ready"), 1);
    ASSERT_EQ(discs.size(), 2u);
    for (const FileTree& disc : discs) EXPECT_EQ(disc, tree);
}

// Burns a finished image, not a tree, so the medium can be compared byte for byte with the source
// file.
TEST(DvdBurn, AnImageOnADvdMinusREqualsTheImageAndIsVerified) {
    BurnSandbox sandbox;
    sandbox.start();
    ASSERT_EQ(sandbox.kit({"insert", "sr1", "DVD-R"}), 0);
    zaftest::TempDir scratch;
    std::filesystem::create_directories(scratch / "tree/dir");
    zaftest::writeFile(scratch / "tree/dir/file.txt", std::string(100000, 'i'));
    std::string image = (scratch / "image.iso");
    ASSERT_EQ(zaftest::runChild({"genisoimage", "-quiet", "-R", "-o", image, (scratch / "tree")}).exitCode,
              0);
    ZAFClient client = dvdSession(sandbox, "image", "DVD-R");
    BurnSandbox::uploadTrack(client, "iso", image);
    ASSERT_TRUE(client.command("setVerify").ok());
    ZAFClient::Reply burnt = client.command("burnSession");
    ASSERT_EQ(burnt.last(), "OK cdrecord success") << sandbox.logText();
    EXPECT_TRUE(burnt.contains("HINT verifying"));
    std::string bytes = zaftest::readFile(image);
    // Reads just as many bytes as the image has, so whatever the medium holds behind the image
    // does not affect the comparison.
    EXPECT_EQ(head(sandbox.device("sr1"), bytes.size()), bytes);
    std::vector<std::vector<std::string>> runs = growisofsRuns(sandbox);
    ASSERT_EQ(runs.size(), 1u);
    // An image is passed to growisofs as device=source, whereas a tree burn has the bare device in
    // this place. The length plus 1 takes in the equals sign; the source behind it is left
    // unchecked.
    EXPECT_EQ(runs[0][2].substr(0, sandbox.device("sr1").size() + 1), sandbox.device("sr1") + "=");
    EXPECT_TRUE(hasLineEndingIn(sandbox.sessionsLog(), " D OK"));
}

// Runs two jobs on one disc. Counts taken from the log add up over both: one format without -force
// after the first job, then two formats, one of them with -force, after the second.
TEST(DvdBurn, ABlankDvdPlusRwIsFormattedFirstAndSetFormatForcesAFreshFormat) {
    BurnSandbox sandbox;
    sandbox.start();
    ASSERT_EQ(sandbox.kit({"insert", "sr1", "DVD+RW"}), 0);
    FileTree tree = zaftest::sampleTree(3, 4000);
    {
        ZAFClient client = dvdSession(sandbox, "rw", "DVD+RW");
        BurnSandbox::upload(client, tree);
        ZAFClient::Reply burnt = client.command("burnSession");
        ASSERT_EQ(burnt.last(), "OK cdrecord success") << sandbox.logText();
        EXPECT_TRUE(burnt.contains("HINT dvd-format started"));
        EXPECT_TRUE(burnt.contains("HINT percentDone 99.900000"));
    }
    EXPECT_EQ(sandbox.countInLog("ServerPro::run_DVDplusRW_format"), 1);
    EXPECT_EQ(sandbox.countInLog("1: \"-force\""), 0);
    EXPECT_EQ(sandbox.discFiles("sr1"), tree);
    // A used DVD+RW is not formatted again unless the client asks for it; then -Z starts it afresh.
    ASSERT_EQ(sandbox.kit({"tray", "sr1", "close"}), 0);
    FileTree other = zaftest::sampleTree(4, 3000);
    ZAFClient client = dvdSession(sandbox, "forced", "DVD+RW");
    BurnSandbox::upload(client, other);
    ASSERT_EQ(client.command("setFormat").last(), "OK ");
    ASSERT_EQ(client.command("burnSession").last(), "OK cdrecord success") << sandbox.logText();
    EXPECT_EQ(sandbox.countInLog("ServerPro::run_DVDplusRW_format"), 2);
    EXPECT_EQ(sandbox.countInLog("1: \"-force\""), 1);
    std::vector<std::vector<std::string>> runs = growisofsRuns(sandbox);
    ASSERT_EQ(runs.size(), 2u);
    // Without setFormat a used disc could be extended, so the second run must show -Z. The final
    // comparison with the second tree alone confirms that the files of the first job are gone.
    EXPECT_EQ(runs[1][1], "-Z");
    EXPECT_EQ(runs[1][3], "-use-the-force-luke=notray,tty");
    EXPECT_EQ(sandbox.discFiles("sr1"), other);
}

// Writer detection never offers double layer media: the configuration names the DVD writer's speed.
const char kDoubleLayerSpeed[] = "device.ZAFKITDVD+-RWKIT-DW16-1.DVD+R_DL=8";

// The -dvd-video word needs both setDVDVideo and a VIDEO_TS directory in the session. All three
// cases send setDVDVideo, but the plain README.TXT trees must still be burnt without the word. The
// double layer case also expects 4gms among the forced options.
TEST(DvdBurn, DoubleLayerAndDvdVideoWords) {
    BurnSandbox sandbox;
    sandbox.addConfig(kDoubleLayerSpeed);
    sandbox.start();
    struct Case {
        const char* medium;
        bool videoTS;
        const char* luke;
        bool dvdVideo;
    };
    int n = 0;
    for (const Case& c : {Case{"DVD+R DL", false, "-use-the-force-luke=notray,4gms", false},
                          Case{"DVD+R", true, "-use-the-force-luke=notray", true},
                          Case{"DVD+R", false, "-use-the-force-luke=notray", false}}) {
        SCOPED_TRACE(std::string(c.medium) + (c.videoTS ? " VIDEO_TS" : ""));
        ASSERT_EQ(sandbox.kit({"insert", "sr1", c.medium}), 0);
        ZAFClient client = dvdSession(sandbox, "video" + std::to_string(n), c.medium);
        FileTree tree = {{"README.TXT", "no video"}};
        if (c.videoTS) tree = {{"VIDEO_TS/VIDEO_TS.IFO", std::string(2048, 'v')}, {"AUDIO_TS/.keep", "x"}};
        BurnSandbox::upload(client, tree);
        ASSERT_TRUE(client.command("setDVDVideo").ok());
        // The reply is not looked at, because this test is about the command line, which it reads
        // from the log.
        client.command("burnSession");
        std::vector<std::vector<std::string>> runs = growisofsRuns(sandbox);
        // The three cases share one log, so the number of runs grows by one per case. Before the
        // increment n names the session, "video0" for the first; after it, n is the expected
        // count, 1.
        ASSERT_EQ(runs.size(), static_cast<size_t>(++n)) << sandbox.logText();
        EXPECT_EQ(runs.back()[3], c.luke);
        EXPECT_EQ(hasArg(runs.back(), "-dvd-video"), c.dvdVideo);
    }
}

TEST(DvdBurn, BlankAllAndFastOfADvdRwTouchNoDirectoryButTheirOwn) {
    BurnSandbox sandbox;
    sandbox.start();
    zaftest::TempDir scratch;
    std::filesystem::create_directories(scratch / "tree");
    zaftest::writeFile(scratch / "tree/old.txt", "old contents");
    std::string image = (scratch / "old.iso");
    ASSERT_EQ(zaftest::runChild({"genisoimage", "-quiet", "-o", image, (scratch / "tree")}).exitCode, 0);
    ZAFClient client = sandbox.connect();
    // Raised ahead of the blanks, since the "all" mode writes zeros over the medium and takes far
    // longer to answer than an ordinary command.
    client.setTimeout(120000);
    ASSERT_TRUE(client.setProtocol(4).ok());
    ASSERT_EQ(client.command("login", {"alice", "secret"}).last(), "OK LOGIN completed");
    ASSERT_EQ(client.command("setMedium", {"DVD-RW"}).last(), "OK ");
    for (const char* mode : {"all", "fast"}) {
        SCOPED_TRACE(mode);
        // Each mode starts from a disc that really holds "old contents"; on an empty disc the
        // later search for that text would prove nothing.
        ASSERT_EQ(sandbox.kit({"insert", "sr1", "DVD-RW", "--state", "appendable", "--image", image}), 0);
        ZAFClient::Reply blanked = client.command("blank", {mode});
        ASSERT_EQ(blanked.last(), "OK cdrecord success") << sandbox.logText();
        EXPECT_TRUE(blanked.contains("HINT growisofs started"));
        // Searches the first 1048576 bytes, which is enough for the tiny image inserted above and
        // avoids loading a whole DVD into memory.
        EXPECT_EQ(head(sandbox.device("sr1"), 1 << 20).find("old contents"), std::string::npos);
        // The writer is released (its tray opened) after the reply: the next command waits for that.
        ASSERT_TRUE(client.command("noop").ok());
    }
    std::vector<std::vector<std::string>> runs = growisofsRuns(sandbox);
    ASSERT_EQ(runs.size(), 2u) << sandbox.logText();
    EXPECT_EQ(runs[0][2], sandbox.device("sr1") + "=/dev/zero");
    // The fast blank's empty file system came from a directory made for it, gone afterwards.
    EXPECT_EQ(runs[1][2], sandbox.device("sr1"));
    const std::string& empty = runs[1][3];
    // rfind with position 0 can match at the start alone, so this is a prefix test; the rest of
    // the directory's name may differ from run to run.
    EXPECT_EQ(empty.rfind("/tmp/ZAFserver-blank-", 0), 0u) << empty;
    struct stat st;
    // stat returns 0 for a path that exists, so a nonzero result means that the directory was
    // removed. The path comes from the logged command line, as the reply doesn't give it.
    EXPECT_NE(stat(empty.c_str(), &st), 0);
    EXPECT_EQ(sandbox.countInLog("/tmp/ZAFserver/blank"), 0);
    // This looks at the disc of the last round, the fast one. The order of the modes matters: a
    // fast blank leaves an empty file system that can be listed, while an "all" blank leaves
    // zeros.
    EXPECT_TRUE(sandbox.discFiles("sr1").empty());
}

// The tree becomes an image, the image a closed disc in the reader sr2, and growisofs then reads
// that drive directly as its source. A single run whose argument is sr1=sr2 shows that no image
// file was made in between.
TEST(DvdBurn, ADvdMasterIsCopiedByGrowisofsFromTheMastersDevice) {
    BurnSandbox sandbox;
    sandbox.start();
    FileTree tree = zaftest::sampleTree(6, 40000);
    for (const auto& [name, bytes] : tree) sandbox.writeFile("master-tree/" + name, bytes);
    std::string image = sandbox.path("master.iso");
    ASSERT_EQ(
        zaftest::runChild({"genisoimage", "-quiet", "-R", "-o", image, sandbox.path("master-tree")}).exitCode,
        0);
    ASSERT_EQ(sandbox.kit({"insert", "sr2", "DVD-R", "--state", "closed", "--image", image}), 0);
    ASSERT_EQ(sandbox.kit({"insert", "sr1", "DVD+R"}), 0);
    ZAFClient client = dvdSession(sandbox, "copy", "DVD+R");
    ZAFClient::Reply copied = client.command("burnCopy");
    ASSERT_TRUE(copied.ok()) << copied.last() << sandbox.logText();
    std::vector<std::vector<std::string>> runs = growisofsRuns(sandbox);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0][2], sandbox.device("sr1") + "=" + sandbox.device("sr2"));
    EXPECT_EQ(sandbox.discFiles("sr1"), tree);
}

// The answer comes from the configuration and the known writers; no disc is inserted here. DVD+R
// DL is accepted because of the configured speed line, and switching DVDSupport off refuses DVD+R
// but leaves CD-R usable. DVDSupport must be set before start(), hence a sandbox per case.
TEST(DvdBurn, SetMediumRefusesMediaNoWriterWrites) {
    struct Case {
        const char* dvdSupport;
        const char* medium;
        const char* reply;
    };
    for (const Case& c : {Case{"on", "BD-R", "ERR No BD-R writer available!"},
                          Case{"on", "R", "ERR No R writer available!"}, Case{"on", "DVD+R DL", "OK "},
                          Case{"off", "DVD+R", "ERR DVD+R support disabled!"}, Case{"off", "CD-R", "OK "}}) {
        SCOPED_TRACE(std::string(c.medium) + " DVDSupport=" + c.dvdSupport);
        BurnSandbox sandbox;
        sandbox.addConfig(std::string("DVDSupport=") + c.dvdSupport);
        sandbox.addConfig(kDoubleLayerSpeed);
        sandbox.start();
        ZAFClient client = sandbox.session("media");
        EXPECT_EQ(client.command("setMedium", {c.medium}).last(), c.reply);
    }
}

// Five failing jobs run against one daemon, so each also shows that the one before it left the
// drive usable and no child process behind.
TEST(DvdBurn, FailuresEndTheJobWithTheirMessageAndNothingLoggedAsSuccess) {
    BurnSandbox sandbox;
    sandbox.start();
    zaftest::TempDir scratch;
    std::filesystem::create_directories(scratch / "tree");
    zaftest::writeFile(scratch / "tree/a.txt", "first session");
    std::string image = (scratch / "a.iso");
    ASSERT_EQ(zaftest::runChild({"genisoimage", "-quiet", "-o", image, (scratch / "tree")}).exitCode, 0);
    // insert and fault hold the words that follow "insert sr1" and "fault sr1"; an empty fault
    // means that the disc itself causes the failure, as the closed one does. reply is the
    // beginning of the expected answer: the too-small case ends after the device and ": ", leaving
    // the rest open.
    struct Case {
        std::vector<std::string> insert;
        std::vector<std::string> fault;
        std::string reply;
    };
    const std::string dev = sandbox.device("sr1");
    for (const Case& c : {
             Case{{"DVD+R", "--state", "closed", "--image", image},
                  {},
                  "ERR growisofs [" + dev + ": media is not appendable]"},
             Case{{"DVD+R"}, {"too-small", "1"}, "ERR growisofs [" + dev + ": "},
             Case{{"DVD+R"},
                  {"4gb-boundary", "1"},
                  "ERR :-( next session would cross 4GB boundary, aborting..."},
             Case{{"DVD+R"}, {"unable-to-open", "3"}, "ERR unable to open " + dev},
             Case{{"DVD+R"}, {"write-error", "1", "40"}, "ERR growisofs [write failed: Input/output error]"},
         }) {
        SCOPED_TRACE(c.reply);
        std::vector<std::string> insert = {"insert", "sr1"};
        insert.insert(insert.end(), c.insert.begin(), c.insert.end());
        ASSERT_EQ(sandbox.kit(insert), 0);
        if (!c.fault.empty()) {
            std::vector<std::string> fault = {"fault", "sr1"};
            fault.insert(fault.end(), c.fault.begin(), c.fault.end());
            ASSERT_EQ(sandbox.kit(fault), 0);
        }
        ZAFClient client = dvdSession(sandbox, "failing", "DVD+R");
        BurnSandbox::upload(client, {{"b.txt", "second"}});
        std::string reply = client.command("burnSession").last();
        // Cuts the answer to the expected length before comparing. An answer shorter than that is
        // compared whole and fails the check without throwing.
        EXPECT_EQ(reply.substr(0, c.reply.size()), c.reply) << sandbox.logText();
        EXPECT_TRUE(childrenOf(sandbox.pid()).empty());
        // An empty value shows that no unable-to-open fault is still pending. A leftover one would
        // make the next case fail for the wrong reason.
        EXPECT_EQ(sandbox.kitStatus("sr1", "fault.unable-to-open"), "");
    }
    // Covers all five jobs through the shared log, and has to come before the job below, whose
    // success would add to the count.
    EXPECT_EQ(sandbox.countInLog("growisofs success"), 0);
    EXPECT_FALSE(hasLineEndingIn(sandbox.sessionsLog(), " D OK"));
    // The writer was released each time: a job after the failures gets it.
    ASSERT_EQ(sandbox.kit({"insert", "sr1", "DVD+R"}), 0);
    ZAFClient client = dvdSession(sandbox, "after", "DVD+R");
    BurnSandbox::upload(client, {{"c.txt", "works"}});
    EXPECT_EQ(client.command("burnSession").last(), "OK cdrecord success");
}

// A DVD+RW for a DVD+R job is ejected once, with what is wanted; pushed back in it stays, and the wait
// goes on until the right medium is in.
TEST(DvdBurn, AWrongMediumIsEjectedOnceAndTheWaitGoesOnForTheRightOne) {
    BurnSandbox sandbox;
    sandbox.start();
    ASSERT_EQ(sandbox.kit({"insert", "sr1", "DVD+RW"}), 0);
    ZAFClient client = dvdSession(sandbox, "wrong", "DVD+R");
    BurnSandbox::upload(client, {{"d.txt", "right medium"}});
    // Sends the line without waiting for the answer, because the test has to handle the drive
    // while the job is still waiting. The final reply is read at the end, once the right disc is
    // in.
    client.sendLine("burnSession");
    std::string line;
    // Skips other lines until the wanted message comes. If reading fails first, the loop ends too,
    // and the comparison below reports it.
    while (client.readLine(line) && line.rfind("INFO DVD+RW found", 0) != 0) {
    }
    EXPECT_EQ(line, "INFO DVD+RW found, DVD+R wanted: waiting for a DVD+R (a DVD+RW is not ejected again)");
    EXPECT_EQ(sandbox.kitStatus("sr1", "tray"), "open");
    ASSERT_EQ(sandbox.kit({"tray", "sr1", "close"}), 0);  // the same disc pushed back in
    // Two more rounds of the wait look at the drive and leave the disc in it.
    int inquiries = sandbox.countInLog("\"-inq\"");
    // Polls at most 600 times with 100 ms between looks, about 60 seconds. The baseline was taken
    // after the tray was closed, so a count of 5 then means waiting for 7.
    for (int i = 0; i < 600 && sandbox.countInLog("\"-inq\"") < inquiries + 2; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(sandbox.kitStatus("sr1", "tray"), "closed");
    // One entry after the further rounds shows that the disc pushed back in was not ejected a
    // second time.
    EXPECT_EQ(sandbox.countInLog("DVD+R expected, DVD+RW found -> eject"), 1);
    ASSERT_EQ(sandbox.kit({"take", "sr1"}), 0);
    ASSERT_EQ(sandbox.kit({"insert", "sr1", "DVD+R"}), 0);
    EXPECT_EQ(client.readReply().last(), "OK cdrecord success") << sandbox.logText();
    EXPECT_EQ(sandbox.discFiles("sr1"), (FileTree{{"d.txt", "right medium"}}));
}

}  // namespace

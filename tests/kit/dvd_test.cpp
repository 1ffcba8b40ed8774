// The kit's DVD tools and disc copies: dvd+rw-mediainfo, dvd+rw-format, growisofs (image, copy, mkisofs
// pipe and further sessions) and cdrdao's on-the-fly copy, with the lines the server reads from them.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "KitRunner.h"

using namespace kittest;

namespace {

std::vector<std::string> lines(const std::string& text) {
    return serverLines(text);
}

// Gives the first line that holds the marker, or an empty string if there is none. A find on that
// empty string yields npos, so a check that some text is present also fails when its whole line is
// missing.
std::string lineWith(const std::string& text, const std::string& marker) {
    for (auto& l : lines(text))
        if (l.find(marker) != std::string::npos) return l;
    return "";
}

bool has(const std::vector<std::string>& v, const std::string& x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

// GoogleTest builds a new fixture object for each test, so each starts with its own kit and the
// demo drives: sr1 is the DVD writer with a blank DVD+RW in it, and sr2 is a reader with no
// medium.
class DvdTest : public ::testing::Test {
  protected:
    void SetUp() override { kit.control({"demo-setup"}); }
    // growisofs runs the program named in MKISOFS to build its file system. Runs that pass files
    // instead of a ready image need this, and the name then shows up in the "Executing" line.
    std::vector<std::string> mkisofsEnv() const { return {"MKISOFS=genisoimage"}; }
    Kit kit;
};

TEST_F(DvdTest, MediainfoNamesTheMediumAndItsState) {
    struct Case {
        std::string medium, mounted;
    };
    for (const Case& c :
         {Case{"DVD+RW", "1Ah, DVD+RW"}, Case{"DVD+R", "1Bh, DVD+R"},
          Case{"DVD+R_DL", "2Bh, DVD+R Double Layer"}, Case{"DVD-RW", "14h, DVD-RW Sequential"},
          Case{"DVD-R", "11h, DVD-R Sequential"}, Case{"DVD-RAM", "12h, DVD-RAM"}}) {
        // Each insert replaces the medium of the round before, so one drive serves all six types
        // and none carries a state over.
        kit.control({"insert", "sr1", c.medium});
        Result r = kit.run("dvd+rw-mediainfo", {kit.dev("sr1")});
        EXPECT_EQ(r.rc, 0) << c.medium << r.err;
        EXPECT_NE(lineWith(r.out, "Mounted Media:").find(c.mounted), std::string::npos) << r.out;
        EXPECT_NE(lineWith(r.out, "Disc status:").find("blank"), std::string::npos);
        EXPECT_NE(lineWith(r.out, "Track State:").find("blank"), std::string::npos);
    }
    // The two refusals have their own exit codes, 252 for a disc that is no DVD and 251 for an
    // empty drive, so a caller can tell them apart without reading the text.
    kit.control({"insert", "sr1", "CD-R"});
    Result cd = kit.run("dvd+rw-mediainfo", {kit.dev("sr1")});
    EXPECT_EQ(cd.rc, 252);
    EXPECT_NE(cd.err.find(":-( non-DVD media mounted, exiting..."), std::string::npos);
    Result none = kit.run("dvd+rw-mediainfo", {kit.dev("sr2")});
    EXPECT_EQ(none.rc, 251);
    EXPECT_NE(none.err.find(":-( no media mounted, exiting..."), std::string::npos);
}

// Formats the demo DVD+RW, then tries again: a second format is declined with a message unless
// -force is given, and write-once DVD+R is refused altogether.
TEST_F(DvdTest, FormattingReportsProgressAndFormats) {
    Result f = kit.run("dvd+rw-format", {kit.dev("sr1")});
    ASSERT_EQ(f.rc, 0) << f.err;
    // Starting below zero makes the check after the loop fail if no progress line parses.
    // Otherwise the last percentage wins, so the display has to reach the end and not just begin.
    float last = -1;
    for (auto& l : lines(f.err)) {
        float v = 0;
        if (sscanf(l.c_str(), "* formatting %f", &v) == 1) last = v;
    }
    EXPECT_GT(last, 99.0f);
    EXPECT_NE(kit.run("dvd+rw-mediainfo", {kit.dev("sr1")}).out.find("formatted:"), std::string::npos);
    Result again = kit.run("dvd+rw-format", {kit.dev("sr1")});
    EXPECT_NE(again.err.find("media is already formatted"), std::string::npos);
    EXPECT_EQ(kit.run("dvd+rw-format", {"-force", kit.dev("sr1")}).rc, 0);
    kit.control({"insert", "sr1", "DVD+R"});
    EXPECT_EQ(kit.run("dvd+rw-format", {kit.dev("sr1")}).rc, 252);
}

// Builds three sessions on one DVD+R and checks the block numbers that growisofs hands to mkisofs
// for each. A wrong pair would give a disc whose newest directory points at the wrong blocks.
TEST_F(DvdTest, GrowisofsImageAndFurtherSessionOnDvdPlusR) {
    kit.control({"insert", "sr1", "DVD+R"});
    std::string iso = makeIso(kit, "d1.iso", {}, fixtures() + "/tree");
    Result w =
        kit.run("growisofs", {"-Z", kit.dev("sr1") + "=" + iso, "-use-the-force-luke=notray", "-speed=4"});
    ASSERT_EQ(w.rc, 0) << w.err;
    EXPECT_NE(w.out.find("Executing 'builtin_dd if=" + iso + " of=" + kit.dev("sr1") + " obs=32k seek=0'"),
              std::string::npos);
    long long done = 0, total = 0;
    // Lines that do not start with a number leave both values alone, so after the loop they hold
    // the last progress line. An image of 178 blocks ends at 364544/364544.
    for (auto& l : lines(w.out)) sscanf(l.c_str(), "%lld/%lld", &done, &total);
    EXPECT_EQ(total, (long long)readFile(iso).size());
    EXPECT_EQ(done, total);
    EXPECT_NE(w.err.find("closing session"), std::string::npos);
    EXPECT_EQ(w.err.find("reloading tray"), std::string::npos);  // notray
    // The track may be longer than the image because of padding, so just the first part is
    // compared.
    EXPECT_EQ(readFile(kit.dev("sr1")).substr(0, readFile(iso).size()), readFile(iso));

    Result m = kit.run(
        "growisofs", {"-M", kit.dev("sr1"), "-use-the-force-luke=notray", "-R", fixtures() + "/session2.txt"},
        "", mkisofsEnv());
    ASSERT_EQ(m.rc, 0) << m.err;
    std::string exec = lineWith(m.out, "Executing '");
    int a = -1, b = -1;
    size_t at = exec.find(" -C ");
    // This must be an ASSERT: the next line uses the position as an offset into the string, and
    // npos would point far outside it.
    ASSERT_NE(at, std::string::npos) << m.out;
    ASSERT_EQ(sscanf(exec.c_str() + at, " -C %d,%d", &a, &b), 2);
    long n1 = long(readFile(iso).size() / 2048);
    EXPECT_EQ(a, 16);  // the first session starts at 0; mkisofs reads its descriptors 16 blocks in
    // Sessions start on a multiple of 16 blocks, the 32k unit in which the disc is written. With
    // 178 blocks, (178 + 15) / 16 = 12 and 12 * 16 = 192; a length of exactly 192 would stay 192.
    EXPECT_EQ(b, (n1 + 15) / 16 * 16);
    // mkisofs gets the old session through an inherited file descriptor rather than by opening the
    // drive itself.
    EXPECT_NE(exec.find("-M /dev/fd/3"), std::string::npos);
    EXPECT_NE(m.err.find("extents written"), std::string::npos);  // mkisofs' own lines pass through
    // The descriptors lie 16 blocks into the new session, at 208 if b is 192. Finding both names
    // there shows that the new directory took over the files of the first session as well.
    auto names = isoRootNames(kit.dev("sr1"), b + 16);
    EXPECT_TRUE(has(names, "SESSION2.TXT") && has(names, "README.TXT"));
    // A third session: mkisofs is pointed 16 blocks into the second one.
    Result third = kit.run(
        "growisofs", {"-M", kit.dev("sr1"), "-use-the-force-luke=notray", "-R", fixtures() + "/session2.txt"},
        "", mkisofsEnv());
    ASSERT_EQ(third.rc, 0) << third.err;
    std::string exec3 = lineWith(third.out, "Executing '");
    int a3 = -1, b3 = -1;
    ASSERT_EQ(sscanf(exec3.c_str() + exec3.find(" -C "), " -C %d,%d", &a3, &b3), 2) << exec3;
    EXPECT_EQ(a3, b + 16);
    // The exact start depends on how much mkisofs wrote for the second session, so the test asks
    // just that it lies further on.
    EXPECT_GT(b3, b);
    Result info = kit.run("dvd+rw-mediainfo", {kit.dev("sr1")});
    // Without -dvd-compat the disc stays open after all three writes, ready for another session.
    EXPECT_NE(lineWith(info.out, "Disc status:").find("appendable"), std::string::npos);
    EXPECT_EQ(lineWith(info.out, "Track State:").find("blank"), std::string::npos);

    // -Z on a used write-once medium is refused; -dvd-compat closes the disc.
    EXPECT_EQ(kit.run("growisofs", {"-Z", kit.dev("sr1") + "=" + iso}).rc, 252);
    kit.control({"insert", "sr1", "DVD+R"});
    ASSERT_EQ(kit.run("growisofs", {"-dvd-compat", "-Z", kit.dev("sr1") + "=" + iso}).rc, 0);
    EXPECT_EQ(kit.status("sr1", "state"), "closed");
}

// A DVD+RW can be overwritten, so growing it changes the one file system it holds instead of
// adding a session. The second half covers the -Z cases on rewritable media: dry runs, reuse and a
// full blank.
TEST_F(DvdTest, GrowisofsGrowsADvdPlusRwInPlace) {
    Result z =
        kit.run("growisofs", {"-Z", kit.dev("sr1"), "-use-the-force-luke=notray", "-R", fixtures() + "/tree"},
                "", mkisofsEnv());
    ASSERT_EQ(z.rc, 0) << z.err;
    EXPECT_NE(z.out.find("Executing 'genisoimage -R " + fixtures() +
                         "/tree | builtin_dd of=" + kit.dev("sr1") + " obs=32k seek=0'"),
              std::string::npos)
        << z.out;
    EXPECT_NE(z.err.find("writing lead-out"), std::string::npos);
    EXPECT_NE(z.err.find(kit.dev("sr1") + ": pre-formatting blank DVD+RW...\n"), std::string::npos);
    Result m = kit.run(
        "growisofs", {"-M", kit.dev("sr1"), "-use-the-force-luke=notray", "-R", fixtures() + "/session2.txt"},
        "", mkisofsEnv());
    ASSERT_EQ(m.rc, 0) << m.err;
    // The old file system still starts at block 0 however often the disc is grown, so its
    // descriptors are at 16.
    EXPECT_NE(lineWith(m.out, "Executing").find(" -C 16,"), std::string::npos);
    EXPECT_EQ(m.err.find("pre-formatting"), std::string::npos);  // formatted by the first write
    // The grown file system is found where readers look: its descriptors were copied to the start.
    auto names = isoRootNames(kit.dev("sr1"), 16);
    EXPECT_TRUE(has(names, "SESSION2.TXT") && has(names, "README.TXT"));

    kit.control({"insert", "sr1", "DVD+RW"});
    // There is nothing to grow on a blank disc, so -M must fail and point to -Z.
    Result blank = kit.run("growisofs", {"-M", kit.dev("sr1"), "-R", fixtures() + "/tree"}, "", mkisofsEnv());
    EXPECT_NE(blank.err.find("you most likely want to use -Z option"), std::string::npos);
    EXPECT_NE(blank.rc, 0);
    // There are two ways to ask for a trial run, a separate program and an option. Both must
    // report success and still leave the medium blank.
    for (auto& tool : {std::string("growisofs-dummy"), std::string("growisofs")}) {
        std::vector<std::string> args = {"-Z", kit.dev("sr1"), "-R", fixtures() + "/tree"};
        if (tool == "growisofs") args.insert(args.begin(), "-dry-run");
        EXPECT_EQ(kit.run(tool, args, "", mkisofsEnv()).rc, 0);
        EXPECT_EQ(kit.status("sr1", "state"), "blank");
    }
    // A used DVD-RW is started afresh with -Z. /dev/zero over it (the server's full blank) leaves what a
    // real disc keeps: one zero-filled track over the whole medium, the old file system gone.
    kit.control({"insert", "sr1", "DVD-RW"});
    ASSERT_EQ(
        kit.run("growisofs", {"-Z", kit.dev("sr1") + "=" + makeIso(kit, "rw.iso", {}, fixtures() + "/tree")})
            .rc,
        0);
    EXPECT_EQ(kit.status("sr1", "state"), "appendable");
    ASSERT_EQ(kit.run("growisofs", {"-Z", kit.dev("sr1") + "=/dev/zero", "-use-the-force-luke"}).rc, 0);
    // The capacity is asked for after the blanking and used for both the track length and the file
    // size, so the test holds no disc size of its own.
    const std::string capacity = kit.status("sr1", "capacity");
    EXPECT_EQ(kit.status("sr1", "tracks"), "0+" + capacity + ":data:1");
    EXPECT_NE(kit.status("sr1", "state"), "blank");
    struct stat st {};
    ASSERT_EQ(stat(kit.dev("sr1").c_str(), &st), 0);
    // The capacity counts 2048-byte blocks. For 2295104 blocks the product is 4700372992, more
    // than 32 bits hold, and stoll keeps the sum in 64 bits. Using stat avoids reading several
    // gigabytes.
    EXPECT_EQ(st.st_size, std::stoll(capacity) * 2048);
    // The first 32 blocks include block 16, where the descriptors of the old file system were.
    EXPECT_EQ(blocks(kit.dev("sr1"), 0, 32), std::string(32 * 2048, '\0'));
    EXPECT_TRUE(isoRootNames(kit.dev("sr1"), 16).empty());
    Result v = kit.run("growisofs", {"-version"});
    EXPECT_EQ(v.out.compare(0, 39, "* growisofs by <appro@fy.chalmers.se>, "), 0);
    EXPECT_NE(v.out.find("version 7.1,"), std::string::npos);
}

// Copies one master twice, with cdrdao from reader to CD writer and with growisofs from reader to
// DVD writer, and compares each result with the image file instead of with the source drive.
TEST_F(DvdTest, DiscCopiesWithCdrdaoAndGrowisofs) {
    std::string iso = makeIso(kit, "master.iso", {}, fixtures() + "/tree");
    kit.control({"insert", "sr2", "CD-R", "--state", "closed", "--image", iso});
    Result c = kit.run("cdrdao", {"copy", "-n", "--on-the-fly", "--source-driver", "generic-mmc-raw",
                                  "--driver", "generic-mmc", "--speed", "16", "-v", "2", "--source-device",
                                  "0,2,0", "--device", "0,0,0"});
    ASSERT_EQ(c.rc, 0) << c.err;
    bool dataTrack = false, progress = false;
    for (auto& l : lines(c.err)) {
        int t = 0, f = 0, w = 0, total = 0;
        // A blank in the format matches any run of spaces, so the table row " 1      DATA    4"
        // gives 1 and 4. The "Leadout DATA" row does not match because it has no leading number.
        dataTrack = dataTrack || (sscanf(l.c_str(), "%d DATA %d", &t, &f) == 2 && t == 1);
        progress = progress || sscanf(l.c_str(), "Wrote %d of %d MB (Buffer", &w, &total) == 2;
    }
    EXPECT_TRUE(dataTrack);
    EXPECT_EQ(readFile(kit.dev("sr0")).substr(0, readFile(iso).size()), readFile(iso));
    EXPECT_EQ(kit.status("sr0", "state"), "closed");
    // The copied medium is not empty any more: a second copy onto it is refused.
    Result again =
        kit.run("cdrdao", {"copy", "--on-the-fly", "-n", "--source-device", "0,2,0", "--device", "0,0,0"});
    EXPECT_EQ(again.rc, 1);
    EXPECT_NE(again.err.find("ERROR: On-the-fly CD copying failed."), std::string::npos);

    // The source after the equals sign is a device here; growisofs reads it just as it would an
    // image file.
    Result g =
        kit.run("growisofs", {"-Z", kit.dev("sr1") + "=" + kit.dev("sr2"), "-use-the-force-luke=notray"});
    ASSERT_EQ(g.rc, 0) << g.err;
    EXPECT_EQ(readFile(kit.dev("sr1")).substr(0, readFile(iso).size()), readFile(iso));
    // A copy from an empty reader fails the way growisofs fails to open it.
    kit.control({"take", "sr2"});
    Result empty = kit.run("growisofs", {"-Z", kit.dev("sr1") + "=" + kit.dev("sr2")});
    EXPECT_NE(empty.err.find("No medium found"), std::string::npos);
}

}  // namespace

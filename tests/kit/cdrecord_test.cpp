// cdrecord and readcd of the kit: drive listing, inquiry and capabilities in the server's markers, and
// writes that read back byte for byte (images, on-the-fly data, sessions appended with -multi, audio).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "KitRunner.h"

using namespace kittest;

namespace {

// Splits at newlines only, so text redrawn with carriage returns stays in one line. A last line
// without a newline still counts, and empty text gives no lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    return out;
}

// The quoted value of an inquiry line ("Vendor_info    : 'ZAFKIT  '"), as the server cuts it out.
std::string quoted(const std::string& text, const std::string& label) {
    // The label must start the line, and the first such line decides. Blanks inside the quotes are
    // kept, so callers compare the padded fields exactly.
    for (auto& l : lines(text))
        if (l.compare(0, label.size(), label) == 0) {
            size_t a = l.find('\''), b = l.find('\'', a + 1);
            return l.substr(a + 1, b - a - 1);
        }
    // No expected value looks like this, so a missing line fails the caller's comparison with a
    // readable text.
    return "<none>";
}

// Rounds down, which is exact for ISO images because they consist of whole 2048-byte blocks.
long fileBlocks(const std::string& path) {
    return long(readFile(path).size() / 2048);
}

// Tests that insert nothing write to the blank CD-R that demo-setup leaves in sr0, and count on
// sr2 being empty. As each test has its own Kit, flavours, speeds and written discs do not carry
// over to the next.
class CdrecordTest : public ::testing::Test {
  protected:
    void SetUp() override { kit.control({"demo-setup"}); }
    Kit kit;
};

TEST_F(CdrecordTest, ScanbusListsEveryDriveAndEachAnswersInquiryAndCapabilities) {
    Result scan = kit.run("cdrecord", {"-scanbus"});
    ASSERT_EQ(scan.rc, 0) << scan.err;
    // The server takes lines with "CD-ROM" and reads the digits and commas after the leading blanks.
    std::vector<std::string> buses;
    // A line such as "\t0,3,0\t  3) *" is a free address without "CD-ROM" and is skipped. For a
    // drive, i lands on the first digit after the tab and j on the tab behind the address, which
    // leaves "0,0,0".
    for (auto& l : lines(scan.out)) {
        if (l.find("CD-ROM") == std::string::npos) continue;
        size_t i = l.find_first_not_of(" \t");
        size_t j = l.find_first_not_of("0123456789,", i);
        buses.push_back(l.substr(i, j - i));
    }
    EXPECT_EQ(buses, (std::vector<std::string>{"0,0,0", "0,1,0", "0,2,0"}));
    EXPECT_NE(scan.out.find("\t0,3,0\t  3) *\n"), std::string::npos);

    struct Expect {
        std::string bus, product;
        bool writesCdR, readsDvd, writesDvdR;
    };
    // Inquiry fields have fixed widths, 8 characters for the vendor, 16 for the product and 4 for
    // the revision, so "CD-RW KIT-CDW52 " must keep its closing blank.
    for (const Expect& e : {Expect{"0,0,0", "CD-RW KIT-CDW52 ", true, false, false},
                            Expect{"0,1,0", "DVD+-RW KIT-DW16", true, true, true},
                            Expect{"0,2,0", "DVD-ROM KIT-DR16", false, true, false}}) {
        Result inq = kit.run("cdrecord", {"dev=" + e.bus, "-inq"});
        EXPECT_EQ(inq.rc, 0) << e.bus;
        EXPECT_EQ(quoted(inq.out, "Vendor_info"), "ZAFKIT  ");
        EXPECT_EQ(quoted(inq.out, "Identification"), e.product);
        EXPECT_EQ(quoted(inq.out, "Revision"), "1.00");
        Result cap = kit.run("cdrecord", {"dev=" + e.bus, "-prcap"});
        EXPECT_EQ(cap.rc, 0);
        // The blank after "CD-R" keeps the line about CD-RW from matching. A drive that lacks the
        // ability prints "Does not write", which does not contain the text either.
        EXPECT_EQ(cap.out.find("Does write CD-R ") != std::string::npos, e.writesCdR) << e.bus;
        EXPECT_EQ(cap.out.find("Does read DVD") != std::string::npos, e.readsDvd) << e.bus;
        EXPECT_EQ(cap.out.find("Does write DVD-R ") != std::string::npos, e.writesDvdR) << e.bus;
    }
    // A drive is also found by its raw device path.
    EXPECT_EQ(kit.run("cdrecord", {"dev=" + kit.dev("sr1"), "-inq"}).rc, 0);
}

TEST_F(CdrecordTest, OriginalFlavourUsesItsOwnSpellings) {
    Result wodim = kit.run("cdrecord", {"-version"});
    // wodim prints its version on the error stream and nothing on standard output, while the
    // cdrecord flavour below answers on standard output.
    EXPECT_EQ(wodim.out, "");
    EXPECT_NE(wodim.err.find("\nWodim 1.1.11\nCopyright (C) 2006 Cdrkit suite contributors\n"),
              std::string::npos);
    kit.control({"set", "flavour", "cdrecord"});
    Result v = kit.run("cdrecord", {"-version"});
    // This also holds when the word is missing, because npos is greater than 0. The next line
    // rules that out, so together they say that the word is there but not at the very start.
    EXPECT_GT(v.out.find("Copyright"), 0u);
    EXPECT_EQ(v.out.find("Copyright") == std::string::npos, false);
    Result inq = kit.run("cdrecord", {"dev=0,0,0", "-inq"});
    EXPECT_EQ(quoted(inq.out, "Identifikation"), "CD-RW KIT-CDW52 ");
    Result bad = kit.run("cdrecord", {"dev=9,9,9", "-inq"});
    EXPECT_EQ(bad.rc, 255);
    EXPECT_NE(bad.err.find("cdrecord: No such file or directory. Cannot open SCSI driver."),
              std::string::npos);
}

TEST_F(CdrecordTest, RefusesWhatTheRealToolRefuses) {
    struct Case {
        std::vector<std::string> args;
        std::string marker;
    };
    // Exit code 255 is what a caller sees of a tool that ends with -1. The -toc row for 0,2,0
    // needs the empty sr2 of demo-setup, and the last row fails because a device alone gives
    // cdrecord nothing to do.
    for (const Case& c : std::vector<Case>{
             {{"-frobnicate"}, "wodim: Bad Option: -frobnicate."},
             {{"dev=0,0,0", "tsize=12q", "-"}, "Bad Option: tsize=12q."},
             {{"dev=7,7,7", "-toc"}, "Cannot open SCSI driver!"},
             {{"dev=0,2,0", "-toc"}, "No disk / Wrong disk!"},
             {{"dev=0,0,0", "blank=sideways"}, "Illegal blanking type 'sideways'."},
             {{"dev=0,0,0"}, "No tracks specified"},
         }) {
        Result r = kit.run("cdrecord", c.args);
        EXPECT_EQ(r.rc, 255) << c.marker;
        EXPECT_NE(r.err.find(c.marker), std::string::npos) << r.err;
    }
    // A CD-R cannot be blanked: the drive's sense text and cdrecord's advice.
    Result b = kit.run("cdrecord", {"dev=0,0,0", "-v", "blank=fast"});
    EXPECT_EQ(b.rc, 255);
    EXPECT_NE(b.err.find("(cannot format medium - incompatible medium)"), std::string::npos);
    EXPECT_NE(b.err.find("wodim: Cannot blank disk, aborting."), std::string::npos);
}

// Writes an image without -multi, looks for the lines the server parses, then reads the data back
// through readcd and the raw device. The write must come first, as the later checks use the same
// disc.
TEST_F(CdrecordTest, ImageReadsBackByteForByteAndReportsTheServersMarkers) {
    std::string iso = makeIso(kit, "one.iso", {}, fixtures() + "/tree");
    long n = fileBlocks(iso);
    ASSERT_GT(n, 0);
    Result w = kit.run("cdrecord", {"dev=0,0,0", "-v", "speed=8", "-tao", "-data", iso});
    ASSERT_EQ(w.rc, 0) << w.err;
    int total = 0, current = 0, remaining = 0;
    bool blocksLine = false, progressLine = false, startLine = false;
    for (auto& l : lines(w.out)) {
        // sscanf returns 3 only when all three numbers were read. Once that has happened the ||
        // skips further calls, so later lines cannot overwrite the figures checked below.
        blocksLine =
            blocksLine || sscanf(l.c_str(), "Blocks total: %d Blocks current: %d Blocks remaining: %d",
                                 &total, &current, &remaining) == 3;
        int speed = 0;
        startLine = startLine || sscanf(l.c_str(), "Starting to write CD/DVD at speed %d", &speed) == 1;
    }
    // Progress updates are redrawn with carriage returns.
    std::string pieces = w.out;
    // sscanf matches from the start of a line. Without this change all redrawn states would form
    // one long line, and only its beginning could match.
    for (auto& c : pieces)
        if (c == '\r') c = '\n';
    for (auto& l : lines(pieces)) {
        int t = 0, a = 0, b = 0, fifo = 0;
        // All four numbers must be there, so a progress line without its fifo figure does not
        // count.
        progressLine = progressLine ||
                       sscanf(l.c_str(), "Track %d: %d of %d MB written (fifo %d", &t, &a, &b, &fifo) == 4;
    }
    EXPECT_TRUE(blocksLine && startLine);
    EXPECT_EQ(total, 359849);
    EXPECT_EQ(current, total);  // first session: nothing written before
    EXPECT_NE(w.out.find("\nFixating...\n"), std::string::npos);
    EXPECT_NE(w.out.find("\nFixating time:"), std::string::npos);
    EXPECT_NE(w.out.find("Last chance to quit"), std::string::npos);
    EXPECT_NE(w.out.find("Is not erasable"), std::string::npos);
    EXPECT_NE(w.out.find("Manuf. index: 3"), std::string::npos);
    EXPECT_NE(w.out.find("Current Secsize: 2048"), std::string::npos);
    EXPECT_NE(w.out.find("single session"), std::string::npos);
    EXPECT_TRUE(progressLine);

    std::string back = kit.path("back.iso");
    Result r = kit.run("readcd", {"dev=0,0,0", "speed=8", "sectors=0-" + std::to_string(n), "f=" + back});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(readFile(back), readFile(iso));
    // The track on the device may be longer than the image because of padding and run-out, so only
    // the first n blocks are compared.
    EXPECT_EQ(readFile(kit.dev("sr0")).substr(0, size_t(n) * 2048), readFile(iso));
    // With f=- the data takes standard output for itself and the messages go to the error stream.
    // The range 0-2 covers sectors 0 and 1, 4096 bytes.
    Result toStdout = kit.run("readcd", {"dev=" + kit.dev("sr0"), "sectors=0-2", "f=-"});
    EXPECT_EQ(toStdout.out, readFile(iso).substr(0, 4096));
    EXPECT_NE(toStdout.err.find("end:         2\n"), std::string::npos);
    // Written without -multi, the disc is closed, so there is no next writable address for -msinfo
    // to report.
    EXPECT_EQ(kit.status("sr0", "state"), "closed");
    EXPECT_NE(kit.run("cdrecord", {"dev=0,0,0", "-msinfo"}).err.find("Cannot read first writable address"),
              std::string::npos);
}

TEST_F(CdrecordTest, OnTheFlyDataFromStandardInputWithTsizeWaitiAndPadsize) {
    std::string iso = makeIso(kit, "fly.iso", {}, fixtures() + "/tree");
    long n = fileBlocks(iso);
    // padsize below is 512 - n sectors and must stay above zero.
    ASSERT_LT(n, 512);
    // The image arrives on standard input, so cdrecord learns its length from tsize=. The s suffix
    // counts 2048-byte sectors, and n of data plus 512 - n of padding always make a 512-sector
    // track.
    Result w = kit.run("cdrecord",
                       {"dev=0,0,0", "-v", "-multi", "tsize=" + std::to_string(n) + "s", "-waiti",
                        "padsize=" + std::to_string(512 - n) + "s", "-data", "-"},
                       iso);
    ASSERT_EQ(w.rc, 0) << w.err;
    EXPECT_NE(w.out.find("Track 01: Total bytes read/written: " + std::to_string(n * 2048) + "/" +
                         std::to_string(512 * 2048) + " (512 sectors)."),
              std::string::npos)
        << w.out;
    std::string dev = readFile(kit.dev("sr0"));
    // The image must be followed directly by zero bytes up to sector 512. The run-out behind that
    // is not compared.
    EXPECT_EQ(dev.substr(0, size_t(n) * 2048), readFile(iso));
    EXPECT_EQ(dev.substr(size_t(n) * 2048, size_t(512 - n) * 2048),
              std::string(size_t(512 - n) * 2048, '\0'));
    // 512 sectors and two run-out blocks, then the lead-out, lead-in and pregap of a first session.
    EXPECT_EQ(kit.run("cdrecord", {"dev=0,0,0", "-msinfo"}).out, "0,11914\n");
}

// Writes `data` to `fd` in pieces of `piece` bytes, `pause` after each; stops when the reader is gone.
void feed(int fd, const std::string& data, size_t piece, std::chrono::milliseconds pause) {
    // `piece` must be above zero, or the loop would not advance. The last piece may be shorter,
    // and the pause follows it too.
    for (size_t at = 0; at < data.size(); at += piece) {
        size_t n = std::min(piece, data.size() - at);
        // write may take fewer bytes than asked, for instance when a pipe is nearly full, so the
        // rest of the piece is offered again.
        for (size_t done = 0; done < n;) {
            ssize_t w = write(fd, data.data() + at + done, n - done);
            if (w <= 0) return;
            done += size_t(w);
        }
        std::this_thread::sleep_for(pause);
    }
}

// The figures of cdrecord's closing fifo line.
struct FifoLine {
    // The values stay at -1 when the line is not found. Both cases of the fifo test then fail on
    // `empty`, even though -1 would pass as a low fill.
    int empty = -1, full = -1, minFill = -1;
};
FifoLine fifoLine(const std::string& err) {
    FifoLine f;
    size_t at = err.find("wodim: fifo was ");
    if (at != std::string::npos)
        sscanf(err.c_str() + at, "wodim: fifo was %d times empty and %d times full, min fill was %d%%.",
               &f.empty, &f.full, &f.minFill);
    return f;
}

TEST_F(CdrecordTest, FifoShowsWhetherStandardInputKeepsUpWithThePacedDrive) {
    // 8x at ten times real speed takes 12 MB a second: an input of 1.3 MB a second cannot keep up, one that
    // is all there at once always can.
    kit.control({"set", "speed", "10"});
    // 3 MiB are 1536 sectors, three times the 1 MiB fifo, so the fifo must be refilled while the
    // drive writes. The byte pattern repeats every 251 bytes, which does not divide 2048, so a
    // sector in the wrong place shows up in the comparison.
    std::string data(3 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 % 251);
    struct Case {
        std::string name;
        size_t piece;
        std::chrono::milliseconds pause;
        bool runsDry;
    };
    // 65536 bytes every 50 ms are about 1.3 MB a second, and the 48 pieces take at least 2.4
    // seconds. The fast case offers the same data as three pieces of 1 MiB without a pause.
    for (const Case& c : {Case{"slow input", 65536, std::chrono::milliseconds(50), true},
                          Case{"fast input", 1 << 20, std::chrono::milliseconds(0), false}}) {
        SCOPED_TRACE(c.name);
        kit.control({"insert", "sr0", "CD-R"});
        Result w = kit.runFed("cdrecord",
                              {"dev=0,0,0", "-v", "gracetime=2", "speed=8", "fs=1m",
                               "tsize=" + std::to_string(data.size() / 2048) + "s", "-waiti", "-data", "-"},
                              [&](int fd) { feed(fd, data, c.piece, c.pause); });
        ASSERT_EQ(w.rc, 0) << w.err;
        EXPECT_NE(w.out.find("FIFO size      : 1048576 = 1024 KB\n"), std::string::npos);
        FifoLine f = fifoLine(w.err);
        // A fifo that ran dry must have been seen empty and below half full. An input that keeps
        // up must never empty it and must hold it at half or more.
        if (c.runsDry) {
            EXPECT_GT(f.empty, 0) << w.err;
            EXPECT_LT(f.minFill, 50) << w.err;
        } else {
            EXPECT_EQ(f.empty, 0) << w.err;
            EXPECT_GE(f.minFill, 50) << w.err;
        }
        EXPECT_TRUE(readFile(kit.dev("sr0")).substr(0, data.size()) == data) << "the medium differs";
        // The track is the 1536 sectors of data and two run-out blocks, 1538 in all. It is the
        // same for both inputs, so a dry fifo delays the write without changing what is written.
        EXPECT_EQ(kit.status("sr0", "tracks"), "0+" + std::to_string(data.size() / 2048 + 2) + ":data:1");
    }

    // Input that ends before tsize= fails the write as on a drive, and the CD-R is spoilt.
    kit.control({"set", "speed", "0"});
    kit.control({"insert", "sr0", "CD-R"});
    writeFile(kit.path("short.bin"), data.substr(0, 100 * 2048));
    // Only 100 of the promised 600 sectors arrive, and padsize= does not make up for the missing
    // 500.
    Result shortInput =
        kit.run("cdrecord", {"dev=0,0,0", "-v", "tsize=600s", "-waiti", "padsize=212s", "-data", "-"},
                kit.path("short.bin"));
    EXPECT_EQ(shortInput.rc, 254);
    EXPECT_NE(shortInput.err.find("wodim: Input buffer error, aborting."), std::string::npos)
        << shortInput.err;
    EXPECT_NE(shortInput.out.find("write track data: error after "), std::string::npos);
    EXPECT_EQ(kit.status("sr0", "state"), "closed");
}

TEST_F(CdrecordTest, LastChanceToQuitCountsDownEachSecondInPlace) {
    std::string iso = makeIso(kit, "grace.iso", {}, fixtures() + "/tree");
    struct Case {
        std::vector<std::string> args;
        int from;  // the first second shown
    };
    // Without gracetime= the countdown starts at 9. Two seconds is the least, so gracetime=0 shows
    // the same lines as gracetime=2.
    const std::vector<Case> cases = {
        {{}, 9}, {{"gracetime=5"}, 5}, {{"gracetime=2"}, 2}, {{"gracetime=0"}, 2}};
    for (const Case& c : cases)
        for (bool blank : {false, true}) {
            SCOPED_TRACE((c.args.empty() ? "default" : c.args[0]) + (blank ? " blank" : " write"));
            // Each of the eight runs needs a fresh medium, and a blanking run needs a CD-RW
            // because a CD-R is refused.
            kit.control({"insert", "sr0", blank ? "CD-RW" : "CD-R"});
            std::vector<std::string> args = {"dev=0,0,0", "-v"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            if (blank)
                args.push_back("blank=fast");
            else
                args.insert(args.end(), {"-data", iso});
            Result r = kit.run("cdrecord", args);
            ASSERT_EQ(r.rc, 0) << r.err;
            // The server's line reader gives one line per redrawn state.
            std::vector<std::string> shown, want;
            for (auto& l : serverLines(r.out))
                if (l.rfind("Last chance to quit", 0) == 0) shown.push_back(l);
            // Zero is shown as well, so a start of 2 gives three lines. The number is padded to
            // four places, and only the line for zero has the closing words.
            for (int s = c.from; s >= 0; --s) {
                char line[128];
                snprintf(line, sizeof line, "Last chance to quit, starting real write in %4d seconds.%s", s,
                         s == 0 ? " Operation starts." : "");
                want.push_back(line);
            }
            EXPECT_EQ(shown, want);
        }

    // When the kit is paced, the seconds are real ones, whatever the speed factor.
    kit.control({"set", "speed", "100"});
    kit.control({"insert", "sr0", "CD-R"});
    // Only a lower bound is checked, so a slow machine cannot fail it. A countdown shortened by
    // the speed factor of 100 would end far below two seconds.
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(kit.run("cdrecord", {"dev=0,0,0", "gracetime=2", "-data", iso}).rc, 0);
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.0);
}

// Writes two sessions and follows the addresses through them: what -msinfo prints after the first
// is what the second image is built for and where it must start.
TEST_F(CdrecordTest, SessionsAppendedWithMultiAreFoundByMsinfoTocAndTheirIsoHeader) {
    std::string first = makeIso(kit, "s1.iso", {}, fixtures() + "/tree");
    long n1 = fileBlocks(first);
    ASSERT_EQ(kit.run("cdrecord", {"dev=0,0,0", "-v", "-multi", "-data", first}).rc, 0);
    Result ms1 = kit.run("cdrecord", {"dev=0,0,0", "-msinfo"});
    long s1 = 0, next1 = 0;
    ASSERT_EQ(sscanf(ms1.out.c_str(), "%ld,%ld", &s1, &next1), 2) << ms1.out << ms1.err;
    EXPECT_EQ(ms1.err, "");
    EXPECT_EQ(s1, 0);
    // A track has at least 300 sectors, then come two run-out blocks and the 11400 sectors between
    // a first session and the next. An image below 300 blocks therefore gives 300 + 2 + 11400 =
    // 11702.
    EXPECT_EQ(next1, std::max(n1, 300L) + 2 + 11400);

    // The substr drops the newline from the -msinfo output, as -C wants just "start,next". -M
    // reads the earlier session from the device to merge its files, so the first write must be
    // finished by now.
    std::string second =
        makeIso(kit, "s2.iso", {"-C", ms1.out.substr(0, ms1.out.size() - 1), "-M", kit.dev("sr0")},
                fixtures() + "/session2.txt");
    long n2 = fileBlocks(second);
    ASSERT_EQ(kit.run("cdrecord", {"dev=0,0,0", "-v", "-multi", "-data", second}).rc, 0);
    Result ms2 = kit.run("cdrecord", {"dev=0,0,0", "-msinfo"});
    long s2 = 0, next2 = 0;
    ASSERT_EQ(sscanf(ms2.out.c_str(), "%ld,%ld", &s2, &next2), 2);
    EXPECT_EQ(s2, next1);
    // After a second session the gap is 6900 sectors instead of 11400; the minimum length and the
    // run-out are the same.
    EXPECT_EQ(next2, next1 + std::max(n2, 300L) + 2 + 6900);

    // The last session's volume descriptor sees both sessions' files; the first one sees only its own.
    auto names = isoRootNames(kit.dev("sr0"), s2 + 16);
    EXPECT_NE(std::find(names.begin(), names.end(), "SESSION2.TXT"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "README.TXT"), names.end());
    auto old = isoRootNames(kit.dev("sr0"), 16);
    EXPECT_EQ(std::find(old.begin(), old.end(), "SESSION2.TXT"), old.end());

    Result toc = kit.run("cdrecord", {"dev=0,0,0", "-toc"});
    long lastLba = -1;
    for (auto& l : lines(toc.out)) {
        int t = 0, lba = 0;
        // The lead-out line begins with "track:lout", where %d finds no number, so lastLba ends as
        // the start of the last real track.
        if (sscanf(l.c_str(), "track: %d lba: %d", &t, &lba) == 2) lastLba = lba;
    }
    EXPECT_EQ(lastLba, s2);
    EXPECT_NE(toc.out.find("BURNFREE"), std::string::npos);
    EXPECT_EQ(kit.status("sr0", "state"), "appendable");
    // -fix closes the disc without a further track.
    ASSERT_EQ(kit.run("cdrecord", {"dev=0,0,0", "-fix"}).rc, 0);
    EXPECT_EQ(kit.status("sr0", "state"), "closed");
    EXPECT_EQ(kit.run("cdrecord", {"dev=0,0,0", "-msinfo"}).rc, 255);
}

TEST_F(CdrecordTest, AudioTracksAreStoredIn2352ByteSectors) {
    // Writes a 44-byte header and the samples to the file but returns only the samples, because
    // the header must not reach the disc.
    auto wav = [&](const std::string& name, size_t sectors, char fill) {
        std::string data(sectors * 2352, fill);
        // Gives the low n bytes of v, lowest first, as WAV headers need: le(44100, 4) is 44 AC 00
        // 00 in hex.
        auto le = [](uint32_t v, int n) {
            std::string s;
            for (int i = 0; i < n; ++i) s += char((v >> (8 * i)) & 0xff);
            return s;
        };
        // The RIFF size counts everything after its own field, 36 header bytes and the data: 300
        // sectors are 705600 bytes, so it is 705636. The byte rate is 44100 * 4 = 176400.
        std::string h = "RIFF" + le(uint32_t(36 + data.size()), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) +
                        le(2, 2) + le(44100, 4) + le(176400, 4) + le(4, 2) + le(16, 2) + "data" +
                        le(uint32_t(data.size()), 4);
        writeFile(kit.path(name), h + data);
        return data;
    };
    // Both files fill whole sectors, so -pad adds nothing. The different letters and lengths would
    // reveal swapped tracks or a wrong boundary.
    std::string a = wav("a.wav", 300, 'a'), b = wav("b.wav", 310, 'b');
    // Each .inf file lies beside its WAV under the same base name, and -useinfo must find it
    // there.
    writeFile(kit.path("a.inf"), "Tracktitle=\t'First'\n");
    writeFile(kit.path("b.inf"), "Tracktitle=\t'Second'\n");
    Result w = kit.run("cdrecord", {"dev=0,0,0", "-v", "-pad", "-dao", "-text", "-useinfo", "-audio",
                                    kit.path("a.wav"), kit.path("b.wav")});
    ASSERT_EQ(w.rc, 0) << w.err;
    EXPECT_EQ(w.err.find("Cannot open inf file"), std::string::npos);
    // The whole device is compared, so neither headers nor run-out blocks may lie between or
    // behind the tracks.
    EXPECT_EQ(readFile(kit.dev("sr0")), a + b);
    EXPECT_EQ(kit.status("sr0", "tracks"), "0+300:audio:1,300+310:audio:1");
    Result toc = kit.run("cdrecord", {"dev=0,0,0", "-toc"});
    EXPECT_NE(toc.out.find("track:   2 lba:       300 (     1200) 00:06:00 adr: 1 control: 0 mode: -1"),
              std::string::npos)
        << toc.out;
    // A WAV that is not CD audio is refused.
    writeFile(kit.path("mono.wav"),
              std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0", 24) +
                  std::string("\x44\xac\0\0\x88\x58\x01\0\x02\0\x10\0data\0\0\0\0", 20));
    kit.control({"insert", "sr0", "CD-R"});
    // The single channel is what makes this file unfit, as the rate and the sample size are those
    // of a CD.
    Result mono = kit.run("cdrecord", {"dev=0,0,0", "-audio", kit.path("mono.wav")});
    EXPECT_EQ(mono.rc, 255);
    EXPECT_NE(mono.err.find("Inappropriate audio coding"), std::string::npos);
}

// Blanking goes from the smaller step to the larger: blank=session takes away the last of two
// sessions, then blank=fast empties the disc. The dummy runs need that blank disc.
TEST_F(CdrecordTest, BlankingAndDummyRuns) {
    kit.control({"insert", "sr0", "CD-RW"});
    std::string iso = makeIso(kit, "rw.iso", {}, fixtures() + "/tree");
    ASSERT_EQ(kit.run("cdrecord", {"dev=0,0,0", "-multi", "-data", iso}).rc, 0);
    ASSERT_EQ(kit.run("cdrecord", {"dev=0,0,0", "-multi", "-data", iso}).rc, 0);
    EXPECT_EQ(kit.status("sr0", "sessions"), "2");
    Result session = kit.run("cdrecord", {"dev=0,0,0", "-v", "blank=session"});
    ASSERT_EQ(session.rc, 0) << session.err;
    EXPECT_EQ(kit.status("sr0", "sessions"), "1");
    Result fast = kit.run("cdrecord", {"dev=0,0,0", "-v", "blank=fast"});
    ASSERT_EQ(fast.rc, 0);
    EXPECT_NE(fast.out.find("Blanking PMA, TOC, pregap"), std::string::npos);
    EXPECT_NE(fast.out.find("Blanking time:"), std::string::npos);
    EXPECT_EQ(kit.status("sr0", "state"), "blank");
    EXPECT_EQ(readFile(kit.dev("sr0")), "");

    // -dummy and the -dummy tool name go through the motions and write nothing.
    for (auto& tool : {std::string("cdrecord"), std::string("cdrecord-dummy")}) {
        std::vector<std::string> args = {"dev=0,0,0", "-v", "-data", iso};
        if (tool == "cdrecord") args.insert(args.begin(), "-dummy");
        Result d = kit.run(tool, args);
        EXPECT_EQ(d.rc, 0) << tool;
        EXPECT_NE(d.out.find("in dummy TAO mode"), std::string::npos);
        EXPECT_EQ(kit.status("sr0", "state"), "blank");
        EXPECT_EQ(readFile(kit.dev("sr0")), "");
    }
}

TEST_F(CdrecordTest, TrayAndInquiryTraceForTheServersMediumChecks) {
    // With -V the SCSI commands are traced on the error stream. Six zero bytes are TEST UNIT
    // READY, which finishes without sense data when a medium is ready.
    Result ready = kit.run("cdrecord", {"dev=0,0,0", "-inq", "-V"});
    EXPECT_NE(ready.err.find("CDB:  00 00 00 00 00 00\ncmd finished"), std::string::npos) << ready.err;
    ASSERT_EQ(kit.run("cdrecord", {"dev=0,0,0", "-eject"}).rc, 0);
    EXPECT_EQ(kit.status("sr0", "tray"), "open");
    // Sense code 0x3A means that no medium is present, and the qualifier tells why: 0x02 for an
    // open tray, 0x01 for a closed, empty drive like sr2 below.
    Result open = kit.run("cdrecord", {"dev=0,0,0", "-inq", "-V"});
    EXPECT_NE(open.err.find("Sense Code: 0x3A Qual 0x02 (medium not present - tray open)"),
              std::string::npos);
    ASSERT_EQ(kit.run("cdrecord", {"dev=0,0,0", "-load"}).rc, 0);
    EXPECT_EQ(kit.status("sr0", "tray"), "closed");
    Result empty = kit.run("cdrecord", {"dev=0,2,0", "-inq", "-V"});
    EXPECT_NE(empty.err.find("Sense Code: 0x3A Qual 0x01 (medium not present - tray closed)"),
              std::string::npos);
}

}  // namespace

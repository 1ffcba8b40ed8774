// Every fault of the kit fires as often as it is set, with the real tools' failure lines, and then the drive
// works again.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "KitRunner.h"

using namespace kittest;

namespace {

// One row of the fault table. The same run is used while the fault fires and once more afterwards,
// so it must be able to succeed on the drive as the failed runs leave it, or prepare the drive
// itself.
struct FaultCase {
    std::string drive;
    std::string fault;
    std::vector<std::string> setting;  // after the count
    std::function<Result(const Kit&)> run;
    std::string firedMarker;  // in stdout + stderr while the fault fires
    // Zero where the fault shows up just in the command trace: an inquiry still succeeds on a
    // drive without a ready medium.
    int firedRc;
    // May be null. It is called after each fired run, not after the normal one.
    std::function<void(const Kit&)> afterFired;  // what a fired fault leaves behind
};

// Puts in a fresh CD-R for every call, since a failed write can leave the disc closed and the next
// run would then fail for that reason instead of the fault.
Result writeImage(const Kit& kit) {
    std::string iso = kit.path("f.iso");
    // The image is built on the first call in a kit and reused by the later ones.
    if (readFile(iso).empty()) makeIso(kit, "f.iso", {}, fixtures() + "/tree");
    kit.control({"insert", "sr0", "CD-R"});
    return kit.run("cdrecord", {"dev=0,0,0", "-v", "-data", iso});
}

// Needs no new medium between calls: sr1 holds a DVD+RW, which -Z can write over.
Result growImage(const Kit& kit) {
    std::string iso = kit.path("f.iso");
    if (readFile(iso).empty()) makeIso(kit, "f.iso", {}, fixtures() + "/tree");
    return kit.run("growisofs", {"-Z", kit.dev("sr1") + "=" + iso, "-use-the-force-luke=notray"});
}

Result formatDvd(const Kit& kit) {
    return kit.run("dvd+rw-format", {kit.dev("sr1")});
}

// Sets each fault to a count of two and runs the tool three times. Two failures show that the
// fault does not end early, and the clean third run shows that it ends on time and leaves a usable
// drive.
TEST(KitFaults, EachFaultFiresAsSetAndCountsDown) {
    const std::vector<FaultCase> cases = {
        {"sr0",
         "no-medium",
         {},
         [](const Kit& k) {
             return k.run("cdrecord", {"dev=0,0,0", "-inq", "-V"});
         },
         "Sense Code: 0x3A Qual 0x01 (medium not present - tray closed)",
         0,
         nullptr},
        {"sr0",
         "becoming-ready",
         {},
         [](const Kit& k) {
             return k.run("cdrecord", {"dev=0,0,0", "-inq", "-V"});
         },
         "Sense Code: 0x04 Qual 0x01 (logical unit is in process of becoming ready)",
         0,
         nullptr},
        {"sr0",
         "tray-stuck",
         {},
         [](const Kit& k) {
             return k.run("cdrecord", {"dev=0,0,0", "-eject"});
         },
         "(medium removal prevented)",
         255,
         [](const Kit& k) { EXPECT_EQ(k.status("sr0", "tray"), "closed"); }},
        {"sr0",
         "no-device",
         {},
         [](const Kit& k) {
             return k.run("cdrecord", {"dev=0,0,0", "-inq"});
         },
         "No such device or address",
         255,
         nullptr},
        {"sr0",
         "pca-error",
         {},
         writeImage,
         "Sense Code: 0x73 Qual 0x03 (power calibration area error)",
         254,
         [](const Kit& k) { EXPECT_EQ(k.status("sr0", "state"), "blank"); }},
        {"sr0",
         "write-error",
         {"50"},
         writeImage,
         "Sense Code: 0x0C Qual 0x00 (write error)",
         254,
         [](const Kit& k) { EXPECT_EQ(k.status("sr0", "state"), "closed"); }},
        {"sr0", "too-small", {}, writeImage, "may not fit on current disk", 254, nullptr},
        {"sr1", "unable-to-open", {}, growImage, ":-( unable to open64(\"", 144, nullptr},
        {"sr1", "no-medium", {}, growImage, "No medium found", 251, nullptr},
        {"sr1", "pca-error", {}, growImage, "POWER CALIBRATION AREA ERROR", 133, nullptr},
        {"sr1", "write-error", {"30"}, growImage, ":-( write failed: Input/output error", 5, nullptr},
        {"sr1", "too-small", {}, growImage, "blocks are free,", 156, nullptr},
        {"sr1",
         "4gb-boundary",
         {},
         growImage,
         ":-( next session would cross 4GB boundary, aborting...",
         156,
         [](const Kit& k) { EXPECT_EQ(k.status("sr1", "state"), "blank"); }},
        {"sr1",
         "format-error",
         {"40"},
         formatDvd,
         ":-[ FORMAT UNIT failed with SK=3h/ASC=0Ch/ACQ=00h]: Input/output error",
         5,
         [](const Kit& k) {
             EXPECT_NE(k.run("dvd+rw-mediainfo", {k.dev("sr1")}).out.find("unformatted:"), std::string::npos);
         }},
    };
    for (const FaultCase& c : cases) {
        // Some faults are listed for both drives, so the exit code is added to tell the rows
        // apart: write-error gives 254 with cdrecord and 5 with growisofs.
        SCOPED_TRACE(c.fault + " " + std::to_string(c.firedRc));
        Kit kit;
        kit.control({"demo-setup"});
        std::vector<std::string> set = {"fault", c.drive, c.fault, "2"};
        // Extra values follow the count, as in "fault sr0 write-error 2 50".
        set.insert(set.end(), c.setting.begin(), c.setting.end());
        kit.control(set);
        for (int i = 0; i < 2; ++i) {
            Result r = c.run(kit);
            EXPECT_EQ(r.rc, c.firedRc) << r.err;
            // The tools differ in which stream carries the failure line, so both are searched
            // together.
            EXPECT_NE((r.out + r.err).find(c.firedMarker), std::string::npos) << r.out << r.err;
            if (c.afterFired) c.afterFired(kit);
        }
        Result normal = c.run(kit);
        EXPECT_EQ(normal.rc, 0) << normal.err;
        EXPECT_EQ((normal.out + normal.err).find(c.firedMarker), std::string::npos);
    }
}

TEST(KitFaults, HangKeepsTheToolSilentForItsSeconds) {
    Kit kit;
    kit.control({"demo-setup"});
    kit.control({"fault", "sr0", "hang", "1", "1"});
    // Times a whole run, process start included, which can add to the hang but not shorten it.
    auto timed = [&] {
        auto t0 = std::chrono::steady_clock::now();
        Result r = kit.run("cdrecord", {"dev=0,0,0", "-toc"});
        EXPECT_EQ(r.rc, 255);  // blank medium: no table of contents
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    EXPECT_GE(timed(), 1.0);
    // A fault that has used up its count is gone from the status.
    EXPECT_EQ(kit.status("sr0", "fault.hang"), "");
}

// The write itself must report success: the damage is there to be found by a later comparison, not
// by the burning tool.
TEST(KitFaults, VerifyMismatchFlipsOneByteOfWhatIsWritten) {
    Kit kit;
    kit.control({"demo-setup"});
    std::string iso = makeIso(kit, "v.iso", {}, fixtures() + "/tree");
    kit.control({"fault", "sr0", "verify-mismatch", "1"});
    ASSERT_EQ(kit.run("cdrecord", {"dev=0,0,0", "-data", iso}).rc, 0);
    // The track is padded beyond the image, so it is cut to the image's length. The size check
    // that follows stops the test before the loop could index past a shorter result.
    std::string want = readFile(iso), got = readFile(kit.dev("sr0")).substr(0, want.size());
    ASSERT_EQ(got.size(), want.size());
    int differ = 0;
    for (size_t i = 0; i < want.size(); ++i) differ += want[i] != got[i];
    EXPECT_EQ(differ, 1);
    // The count was one, so the same image on a new disc must now come back unchanged.
    kit.control({"insert", "sr0", "CD-R"});
    ASSERT_EQ(kit.run("cdrecord", {"dev=0,0,0", "-data", iso}).rc, 0);
    EXPECT_EQ(readFile(kit.dev("sr0")).substr(0, want.size()), want);
}

}  // namespace

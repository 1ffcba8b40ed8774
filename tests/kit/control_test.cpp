// The kit's control command: drives, media, trays and settings, refusals of bad input, a damaged state
// directory, the autoloader, whole states under concurrent runs, and the speed mode.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "KitRunner.h"

using namespace kittest;

namespace {

TEST(KitControl, DrivesMediaAndTraysThroughTheirLife) {
    Kit kit;
    // control() fails the test by itself when zafkit does not succeed, so these set-up steps need
    // no check of their own.
    kit.control({"create", "w1", "--kind", "dvd-writer", "--bus", "1,0,0", "--product", "DVD+-RW TEST"});
    EXPECT_EQ(kit.status("w1", "bus"), "1,0,0");
    EXPECT_EQ(kit.status("w1", "medium"), "none");
    EXPECT_EQ(kit.status("w1", "dev"), kit.dev("w1"));
    // The drive's device is an ordinary file that holds the medium's content, and it is empty
    // while no medium is in.
    EXPECT_EQ(readFile(kit.dev("w1")), "");
    kit.control({"insert", "w1", "DVD-R", "--capacity", "1000"});
    EXPECT_EQ(kit.status("w1", "medium"), "DVD-R");
    EXPECT_EQ(kit.status("w1", "state"), "blank");
    EXPECT_EQ(kit.status("w1", "capacity"), "1000");
    kit.control({"tray", "w1", "open"});
    EXPECT_EQ(kit.status("w1", "tray"), "open");
    kit.control({"tray", "w1", "close"});
    EXPECT_EQ(kit.status("w1", "tray"), "closed");
    std::string iso = makeIso(kit, "c.iso", {}, fixtures() + "/tree");
    // Inserted over the blank DVD-R without a take first: the new medium replaces the old one. A
    // disc made from an image counts as appendable.
    kit.control({"insert", "w1", "CD-R", "--image", iso});
    EXPECT_EQ(kit.status("w1", "state"), "appendable");
    // The device file has to equal the image byte for byte.
    EXPECT_EQ(readFile(kit.dev("w1")), readFile(iso));
    kit.control({"take", "w1"});
    EXPECT_EQ(kit.status("w1", "medium"), "none");
    EXPECT_EQ(readFile(kit.dev("w1")), "");
    Result human = kit.control({"status"});
    EXPECT_NE(human.out.find("w1  1,0,0  " + kit.dev("w1") + "  'ZAFKIT' 'DVD+-RW TEST' '1.00'"),
              std::string::npos);
    kit.control({"remove", "w1"});
    // The only drive is gone, and a bus scan that finds none exits with 255.
    EXPECT_EQ(kit.run("cdrecord", {"-scanbus"}).rc, 255);
}

TEST(KitControl, BadInputIsRefusedAndChangesNothing) {
    Kit kit;
    kit.control({"demo-setup"});
    // The snapshot that the state is compared with after all the bad commands.
    Result before = kit.control({"status", "--machine"});
    const std::vector<std::vector<std::string>> bad = {
        {"create", "sr0"},
        {"create", "x1", "--bus", "0,1,0"},
        {"create", "x2", "--bus", "zero"},
        {"create", "../x3"},
        {"create", "x4", "--kind", "tape"},
        {"create", "x5", "--writes", "BLURAY:4"},
        {"insert", "sr0", "LaserDisc"},
        {"insert", "sr0", "CD-R", "--image", "/nonexistent.iso"},
        {"insert", "sr0", "CD-R", "--state", "blank", "--image", "x"},
        {"insert", "sr9", "CD-R"},
        {"fault", "sr0", "gremlins", "1"},
        {"fault", "sr0", "write-error", "1", "100"},
        {"fault", "sr0", "hang", "1"},
        {"tray", "sr0", "sideways"},
        {"set", "flavour", "nero"},
        {"set", "speed", "-2"},
        {"frobnicate"},
    };
    for (auto& args : bad) {
        // Uses run() because control() would fail the test on the very exit codes expected here.
        Result r = kit.run("zafkit", args);
        // The size check is for the row with a single word, which has no second argument to print.
        EXPECT_NE(r.rc, 0) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        // Compares the first 8 characters, the length of "zafkit: ". Shorter or empty output
        // simply compares unequal.
        EXPECT_EQ(r.err.compare(0, 8, "zafkit: "), 0) << r.err;
    }
    // Checked once after the loop, so a failure says that some command changed the state but not
    // which one.
    EXPECT_EQ(kit.control({"status", "--machine"}).out, before.out);
}

TEST(KitControl, DamagedStateDirectoryGivesAClearMessage) {
    Kit kit;
    kit.control({"demo-setup"});
    // The lines have the right form, but the capacity is no number. Further down the file is
    // replaced by text that is not even NAME=VALUE, so both kinds of damage are covered.
    writeFile(kit.dir() + "/drives/sr0.conf", "bus=0,0,0\nmedium.type=CD-R\nmedium.capacity=lots\n");
    Result scan = kit.run("cdrecord", {"-scanbus"});
    Result inq = kit.run("cdrecord", {"dev=0,0,0", "-inq"});
    EXPECT_EQ(inq.rc, 255);
    EXPECT_NE(inq.err.find("damaged state file " + kit.dir() + "/drives/sr0.conf"), std::string::npos)
        << inq.err;
    EXPECT_EQ(scan.rc, 255);
    writeFile(kit.dir() + "/drives/sr0.conf", "this is no state\n");
    Result status = kit.run("zafkit", {"status"});
    // The same damage gives 1 under the name zafkit and 255 under cdrecord: the exit code goes
    // with the tool being played.
    EXPECT_EQ(status.rc, 1);
    EXPECT_NE(status.err.find("damaged state file"), std::string::npos);
    Result mediainfo = kit.run("dvd+rw-mediainfo", {kit.dev("sr0")});
    EXPECT_NE(mediainfo.rc, 0);
    EXPECT_NE(mediainfo.err.find("damaged"), std::string::npos);
    // The added entry gives the variable an empty value, which is reported like a missing one.
    Result unset = kit.run("cdrecord", {"-scanbus"}, "", {"ZAFKIT_STATE="});
    EXPECT_EQ(unset.rc, 255);
    EXPECT_NE(unset.err.find("ZAFKIT_STATE is not set"), std::string::npos);
}

TEST(KitControl, AutoloaderPutsFreshBlankMediaIn) {
    Kit kit;
    kit.control({"demo-setup", "--autoloader"});
    std::string iso = makeIso(kit, "a.iso", {}, fixtures() + "/tree");
    // ASSERT, because the later steps are about the disc written here.
    ASSERT_EQ(kit.run("cdrecord", {"dev=0,0,0", "-data", iso}).rc, 0);
    ASSERT_EQ(kit.status("sr0", "state"), "closed");
    // Closing the tray keeps the medium that lies in it (the server does so before verifying).
    ASSERT_EQ(kit.run("cdrecord", {"dev=0,0,0", "-eject"}).rc, 0);
    ASSERT_EQ(kit.run("cdrecord", {"dev=0,0,0", "-load"}).rc, 0);
    EXPECT_EQ(kit.status("sr0", "state"), "closed");
    // An inquiry that finds the tray open: the written medium is taken out and a blank one goes in.
    ASSERT_EQ(kit.run("cdrecord", {"dev=0,0,0", "-eject"}).rc, 0);
    // No -load comes before this: the inquiry itself has to change the disc and close the tray.
    Result inq = kit.run("cdrecord", {"dev=0,0,0", "-inq", "-V"});
    EXPECT_NE(inq.err.find("CDB:  00 00 00 00 00 00\ncmd finished"), std::string::npos);
    EXPECT_EQ(kit.status("sr0", "state"), "blank");
    EXPECT_EQ(kit.status("sr0", "tray"), "closed");
    // The written disc was kept, readable by bsdtar like the tree burnt onto it.
    std::string first = kit.dir() + "/out/001-sr0-CD-R.img";
    zaftest::ChildResult listing = zaftest::runChild({"bsdtar", "tf", first});
    EXPECT_EQ(listing.exitCode, 0) << listing.err;
    EXPECT_NE(listing.out.find("readme.txt"), std::string::npos) << listing.out;
    // A second one, still lying in the open tray, is collected by zafkit out; the list is in order.
    ASSERT_EQ(kit.run("cdrecord", {"dev=0,0,0", "-data", iso}).rc, 0);
    ASSERT_EQ(kit.run("cdrecord", {"dev=0,0,0", "-eject"}).rc, 0);
    Result kept = kit.run("zafkit", {"out"});
    EXPECT_EQ(kept.rc, 0) << kept.err;
    // Found at position 0, so the first disc opens the list and the second can only come after it.
    EXPECT_EQ(kept.out.find(first + "  "), 0u) << kept.out;
    EXPECT_NE(kept.out.find(kit.dir() + "/out/002-sr0-CD-R.img  "), std::string::npos) << kept.out;
    EXPECT_EQ(kit.status("sr0", "medium"), "none");
    // Taking from a drive that is already empty has to succeed too, as control() checks.
    kit.control({"take", "sr0"});
    ASSERT_EQ(kit.run("cdrecord", {"dev=0,0,0", "-load"}).rc, 0);
    EXPECT_EQ(kit.status("sr0", "medium"), "CD-R");
    // The reader has no default medium: it stays empty.
    ASSERT_EQ(kit.run("cdrecord", {"dev=0,2,0", "-load"}).rc, 0);
    EXPECT_EQ(kit.status("sr2", "medium"), "none");
}

TEST(KitControl, ConcurrentRunsAlwaysSeeWholeStates) {
    Kit kit;
    kit.control({"demo-setup"});
    // Threads count failures here and the test checks the number after the join. It is atomic
    // because all four workers may add to it.
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&, w] {
            for (int i = 0; i < 10; ++i) {
                Result r =
                    w % 2 ? kit.run("zafkit", {"insert", "sr0", i % 2 ? "CD-RW" : "CD-R", "--atip", "11"})
                          : kit.run("cdrecord", {"dev=0,0,0", "-atip"});
                if (r.rc != 0 || r.err.find("damaged") != std::string::npos) ++failures;
                // The insertions set index 11. Index 3 is accepted as well, because a reader may
                // come before the first insertion and still see the medium of the demo setup.
                if (w % 2 == 0 && r.out.find("Manuf. index: 11") == std::string::npos &&
                    r.out.find("Manuf. index: 3") == std::string::npos)
                    ++failures;
            }
        });
    // The workers use kit and failures by reference, so they have to end before the count is read
    // and before either goes out of scope.
    for (auto& t : workers) t.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(KitControl, SpeedModePacesTheData) {
    Kit kit;
    kit.control({"demo-setup"});
    kit.control({"insert", "sr0", "CD-R", "--state", "closed"});  // 300 blocks
    kit.control({"set", "speed", "0.1"});
    // A steady clock, so that setting the system time during the run cannot distort the
    // measurement.
    auto t0 = std::chrono::steady_clock::now();
    Result r = kit.run("readcd", {"dev=0,0,0", "sectors=0-300", "f=" + kit.path("out.bin")});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(r.rc, 0) << r.err;
    // 300 blocks at 48x times 0.1: 300 / 75 / 4.8 s.
    EXPECT_GE(seconds, 0.8);
    EXPECT_NE(kit.control({"status"}).out.find("speed 0.1"), std::string::npos);
}

}  // namespace

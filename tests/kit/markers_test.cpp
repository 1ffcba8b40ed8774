// The kit prints the real tools' formats (as rendered in shared/toolout): a table of the lines the server
// parses, each on the stream the real tool uses.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "KitRunner.h"

using namespace kittest;

namespace {

// One tool run and the text it must print. Each expression is searched on its own, so the order of
// lines is fixed within an expression that spans them but not between two expressions.
struct Scenario {
    std::string name;
    std::function<Result(const Kit&)> run;
    std::vector<std::string> stdoutLines;  // regular expressions, searched in the whole stream
    std::vector<std::string> stderrLines;
};

// Builds the image once per kit. The fixture tree makes 178 blocks, and the sizes in the table
// below follow from that: 178 * 2048 = 364544 bytes.
std::string image(const Kit& kit) {
    std::string iso = kit.path("m.iso");
    if (readFile(iso).empty()) makeIso(kit, "m.iso", {}, fixtures() + "/tree");
    return iso;
}

// Runs each scenario in a fresh kit and searches its two streams separately. The numbers in the
// expressions depend on the demo drives and on the size of the fixture image, so a change to
// either moves them.
TEST(KitMarkers, LinesMatchTheRealFormats) {
    const std::vector<Scenario> table = {
        {"scanbus",
         [](const Kit& k) { return k.run("cdrecord", {"-scanbus"}); },
         {R"(^scsibus0:\n\t0,0,0\t  0\) 'ZAFKIT  ' 'CD-RW KIT-CDW52 ' '1\.00' Removable CD-ROM\n)",
          R"(\t0,7,0\t  7\) \*\n)"},
         {}},
        {"inquiry",
         [](const Kit& k) {
             return k.run("cdrecord", {"dev=0,1,0", "-inq"});
         },
         {R"(Vendor_info    : 'ZAFKIT  '\nIdentification : 'DVD\+-RW KIT-DW16'\nRevision       : '1\.00'\n)"},
         {}},
        {"capabilities",
         [](const Kit& k) {
             return k.run("cdrecord", {"dev=0,0,0", "-prcap"});
         },
         {R"(\n  Does write CD-R media\n)", R"(\n  Does write CD-RW media\n)",
          R"(\n  Does not read DVD-ROM media\n)",
          R"(  Maximum read  speed:  8468 kB/s \(CD  48x, DVD  0x\)\n)"},
         {}},
        {"write",
         [](const Kit& k) {
             // The image is shorter than the smallest track of 300 sectors, so it is padded:
             // 364544 bytes are read and 300 * 2048 = 614400 written. The remaining blocks drop by
             // the same 300, from 359849 to 359549. With -tao given, no warning about a missing
             // mode is expected.
             return k.run("cdrecord", {"dev=0,0,0", "-v", "-tao", "driveropts=burnfree", image(k)});
         },
         {R"(Driver flags   : MMC-3 SWABAUDIO BURNFREE \n)", R"(Track 01: data     0 MB        \n)",
          R"(Current Secsize: 2048\nATIP info from disk:\n)", R"(  Is not erasable\n)",
          R"(Manuf\. index: 3\n)",
          R"(Blocks total: 359849 Blocks current: 359849 Blocks remaining: 359549\n)",
          R"(Starting to write CD/DVD at speed  48\.0 in real TAO mode for single session\.\n)",
          // The default grace time of nine seconds, each second redrawn over the last with 13 backspaces.
          R"(Last chance to quit, starting real write in    9 seconds\.(\x08{13}   [0-8] seconds\.){9} )"
          R"(Operation starts\.\n)",
          R"(Starting new track at sector: 0\n\rTrack 01:    0 of    0 MB written\.)",
          R"(Track 01: writing \d+ KB of pad data\.\n)",
          R"(Track 01: Total bytes read/written: 364544/614400 \(300 sectors\)\.\n)",
          R"(Writing  time: +\d+\.\d{3}s\n)", R"(\nFixating\.\.\.\nFixating time: +\d+\.\d{3}s\n)",
          R"(BURN-Free was never needed\.\n)"},
         {R"(wodim: fifo had \d+ puts and \d+ gets\.\n)"}},
        {"no write mode",
         [](const Kit& k) {
             // The same write without -tao, to get the warning about the assumed mode, which
             // belongs on stderr.
             return k.run("cdrecord", {"dev=0,0,0", "-v", image(k)});
         },
         {},
         {R"(^wodim: No write mode specified\.\nwodim: Assuming -tao mode\.\n)"}},
        {"msinfo",
         [](const Kit& k) {
             // -multi leaves the disc open, which -msinfo needs in order to name a next session.
             // The result of this preparing run is dropped; if it failed, the run after it would
             // not print the expected pair.
             k.run("cdrecord", {"dev=0,0,0", "-multi", image(k)});
             // The pair is the start of the last session and that of the next one. The first
             // session's lead-out begins at 302, and lead-out, lead-in and pregap take 6750 + 4500
             // + 150 = 11400 blocks, which gives 11702.
             return k.run("cdrecord", {"dev=0,0,0", "-msinfo"});
         },
         {R"(^0,11702\n$)"},
         {}},
        {"toc",
         [](const Kit& k) {
             k.run("cdrecord", {"dev=0,0,0", "-multi", image(k)});
             // The lead-out row shows block 302 in three forms: as it is, in 512-byte units (302 *
             // 4 = 1208), and as a time that includes the two-second offset: 302 + 150 = 452 = 6 *
             // 75 + 2, so 00:06:02.
             return k.run("cdrecord", {"dev=0,0,0", "-toc"});
         },
         {R"(first: 1 last 1\ntrack:   1 lba:         0 \(        0\) 00:02:00 adr: 1 control: 4 mode: 1\n)",
          R"(track:lout lba:       302 \(     1208\) 00:06:02 adr: 1 control: 4 mode: -1\n)"},
         {}},
        {"power calibration",
         [](const Kit& k) {
             // A count of one is enough, as the burn below is the single run that meets the fault.
             // Its error report is matched as one expression, so the lines must follow each other
             // without a gap.
             k.control({"fault", "sr0", "pca-error", "1"});
             return k.run("cdrecord", {"dev=0,0,0", "-v", "-tao", image(k)});
         },
         {R"(Performing OPC\.\.\.\n)"},
         {R"(Errno: 5 \(Input/output error\), send opc scsi sendcmd: no error\nCDB:  54 01 00 00 00 00 00 00 00 00\n)"
          R"(status: 0x2 \(CHECK CONDITION\)\nSense Bytes: 70 00 03 00 00 00 00 0A 00 00 00 00 73 03 00 00\n)"
          R"(Sense Key: 0x3 Medium Error, Segment 0\n)"
          R"(Sense Code: 0x73 Qual 0x03 \(power calibration area error\) Fru 0x0\nSense flags: Blk 0 \(not valid\) \n)"
          R"(cmd finished after)",
          R"(wodim: OPC failed\.\n)"}},
        {"readcd",
         [](const Kit& k) {
             k.run("cdrecord", {"dev=0,0,0", image(k)});
             // f=- sends the sector itself to stdout, so the messages have to go to stderr. The
             // end of the range is not read: 0-1 is one block, reported as 2.00 kB. The capacity
             // of 302 is that of the padded track, not of the image.
             return k.run("readcd", {"dev=0,0,0", "sectors=0-1", "f=-"});
         },
         {},
         {R"(^Read  speed:  8468 kB/s \(CD  48x, DVD  0x\)\.\nWrite speed:  8468 kB/s \(CD  48x, DVD  0x\)\.\n)"
          R"(Capacity: 302 Blocks = 604 kBytes = 0 MBytes = 0 prMB\nSectorsize: 2048 Bytes\n)"
          R"(Copy from SCSI \(0,0,0\) disk to file '-'\nend:         1\naddr:        0 cnt: 1\raddr:        1\n)"
          R"(Time total: \d+\.\d{3}sec\nRead 2\.00 kB at [\d.]+ kB/sec\.\n$)"}},
        {"growisofs image",
         [](const Kit& k) {
             // No notray option is given here, so the "reloading tray" line is expected at the end
             // of stderr. The average line counts 2 KB blocks, 178 of them.
             return k.run("growisofs", {"-Z", k.dev("sr1") + "=" + image(k)});
         },
         {R"(^Executing 'builtin_dd if=\S+ of=\S+ obs=32k seek=0'\n)",
          R"(\n {10}0/364544 \( 0\.0%\) @0x, remaining \?\?:\?\? RBU 100\.0% UBU   0\.0%\n)",
          R"(\n {5}364544/364544 \(100\.0%\) @[\d.]+x, remaining \d+:\d\d RBU 100\.0% UBU  99\.9%\n)",
          R"(builtin_dd: 178\*2KB out @ average [\d.]+x1385KBps\n)"},
         {R"(^\S+/sr1: pre-formatting blank DVD\+RW\.\.\.\n\S+/sr1: "Current Write Speed" is 8\.0x1385KBps\.\n)",
          R"(/sr1: flushing cache\n\S+/sr1: writing lead-out\n)", R"(/sr1: reloading tray\n$)"}},
        {"mediainfo",
         [](const Kit& k) { return k.run("dvd+rw-mediainfo", {k.dev("sr1")}); },
         {R"(^INQUIRY:                \[ZAFKIT  \]\[DVD\+-RW KIT-DW16\]\[1\.00\]\nGET \[CURRENT\] CONFIGURATION:\n)"
          R"( Mounted Media:         1Ah, DVD\+RW\n)",
          R"(READ DISC INFORMATION:\n Disc status:           blank\n Number of Sessions:    1\n)"
          R"( State of Last Session: empty\n "Next" Track:          1\n)",
          R"(READ FORMAT CAPACITIES:\n unformatted:\t\t2295104\*2048=4700372992\n)",
          R"(READ TRACK INFORMATION\[#1\]:\n Track State:           blank\n)"},
         {}},
        {"format",
         [](const Kit& k) { return k.run("dvd+rw-format", {k.dev("sr1")}); },
         {},
         {R"(^\* BD/DVD±RW/-RAM format utility by <appro@fy\.chalmers\.se>, version 7\.1\.\n)"
          R"(\* 4\.7GB DVD\+RW media detected\.\n\* formatting \.\x080\.0%\x08\x08\x08\x0810\.0%)"}},
        {"cdrdao",
         [](const Kit& k) {
             // The image goes into the reader as it is, without the padding a burn adds, so the
             // track is 178 blocks long: 2 * 75 + 28, shown as 00:02:28. Unlike the table of
             // contents above, these times start at zero.
             k.control({"insert", "sr2", "CD-R", "--state", "closed", "--image", image(k)});
             return k.run("cdrdao",
                          {"copy", "-n", "--on-the-fly", "--source-device", "0,2,0", "--device", "0,0,0"});
         },
         {},
         {R"(^Cdrdao version 1\.2\.4 - \(C\) Andreas Mueller <andreas@daneb\.de>\n)"
          R"(0,0,0: ZAFKIT CD-RW KIT-CDW52\tRev: 1\.00\nUsing driver: Generic SCSI-3/MMC - Version 2\.0 \(options 0x0000\)\n\n)",
          R"(\nTrack   Mode    Flags  Start                Length\n-{60}\n)"
          R"( 1      DATA    4      00:00:00\(     0\)     00:02:28\(   178\)\n)"
          R"(Leadout DATA    4      00:02:28\(   178\)\n\n)",
          R"(Writing track 01 \(mode MODE1_RAW/MODE1_RAW \)\.\.\.\n)",
          R"(Wrote 178 blocks\. Buffer fill min 92%/max 100%\.\n)",
          R"(Writing finished successfully\.\nOn-the-fly CD copying finished successfully\.\n$)"}},
    };
    for (const Scenario& s : table) {
        SCOPED_TRACE(s.name);
        Kit kit;
        kit.control({"demo-setup"});
        // The exit code is left out of the comparison because a row may fail on purpose, as the
        // power calibration one does.
        Result r = s.run(kit);
        // Searching stdout and stderr apart means that a correct line on the wrong stream counts
        // as missing. The message prints the expression and the whole stream, since one row holds
        // several expressions.
        for (auto& re : s.stdoutLines)
            EXPECT_TRUE(std::regex_search(r.out, std::regex(re))) << "stdout lacks " << re << "\n" << r.out;
        for (auto& re : s.stderrLines)
            EXPECT_TRUE(std::regex_search(r.err, std::regex(re))) << "stderr lacks " << re << "\n" << r.err;
    }
}

}  // namespace

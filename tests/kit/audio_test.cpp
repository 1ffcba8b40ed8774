// Audio CDs on the kit: cdrecord's track type by file name, the samples a written medium keeps (exported
// with "zafkit export" and read with sox), and audio masters put in for disc copies.
#include <gtest/gtest.h>

#include <cstdio>

#include "KitRunner.h"

using namespace kittest;

namespace {

// One CD audio sector holds 588 stereo samples of 4 bytes, and 75 sectors make a second: 75 * 588
// = 44100.
constexpr size_t kSector = 2352;

// Tests build a tone with sox, put it on a medium through cdrecord or "insert", export the track
// again and compare decoded samples, so differing file headers do not matter. gtest makes a new
// fixture, and so a new Kit, for each test.
class AudioTest : public ::testing::Test {
  protected:
    void SetUp() override { kit.control({"demo-setup"}); }

    // A 440 Hz tone in CD audio made by sox, as a WAV file.
    std::string tone(const std::string& name, const std::string& seconds) const {
        return sox({"-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed", kit.path(name), "synth",
                    seconds, "sine", "440"},
                   name);
    }
    // The same samples in another file format (its name and `format` arguments say which), undithered.
    std::string converted(const std::string& from, const std::string& name,
                          const std::vector<std::string>& format = {}) const {
        // sox applies format options to the file name that follows them, so they must stand
        // between the input and the output. -D keeps the sample values exact, which the later
        // comparisons rely on.
        std::vector<std::string> args = {"-D", from};
        args.insert(args.end(), format.begin(), format.end());
        args.push_back(kit.path(name));
        return sox(args, name);
    }
    // `name` only builds the returned path; the caller must have put the same kit.path(name) into
    // `args` as sox's output.
    std::string sox(const std::vector<std::string>& args, const std::string& name) const {
        std::vector<std::string> argv = {"sox"};
        argv.insert(argv.end(), args.begin(), args.end());
        zaftest::ChildResult r = zaftest::runChild(argv);
        // An ASSERT cannot be used in a function that returns a value, so after a failed sox run
        // the test goes on with a path that may not exist.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return kit.path(name);
    }
    // Track `n` of the drive's medium as "zafkit export" writes it.
    std::string exported(const std::string& drive, int n) const {
        // The name has no extension, so sox must recognise an exported audio track by its header.
        // Exporting the same track again reuses the same path.
        std::string out = kit.path(drive + "-track" + std::to_string(n));
        kit.control({"export", drive, std::to_string(n), out});
        return out;
    }

    Kit kit;
};

// The samples of an audio file as sox decodes them: 16-bit stereo, low byte first, as on a CD.
std::string samples(const std::string& path) {
    zaftest::ChildResult r =
        zaftest::runChild({"sox", path, "-t", "raw", "-e", "signed", "-b", "16", "-L", "-"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

long soxiSamples(const std::string& path) {
    // soxi counts samples per channel, so a stereo sector adds 588 and not 1176. Output that is no
    // number gives 0.
    zaftest::ChildResult r = zaftest::runChild({"soxi", "-s", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return atol(r.out.c_str());
}

// The samples padded with silence to whole sectors, as cdrecord -pad writes them.
std::string padded(std::string s) {
    // Rounds up: 793800 bytes are 337.5 sectors and become 338 * 2352 = 794976. A length that is
    // already whole, or zero, stays as it is.
    s.resize((s.size() + kSector - 1) / kSector * kSector, '\0');
    return s;
}

TEST_F(AudioTest, TrackTypeFollowsTheFileNameUntilDataOrAudioIsGiven) {
    // 4.5 seconds: 337.5 sectors, so -pad makes 338 of them.
    const std::string wav = tone("t.wav", "4.5");
    const std::string au = converted(wav, "t.au");
    const std::string bigEndian = converted(wav, "t.be", {"-t", "raw", "-B"});
    const std::string littleEndian = converted(wav, "t.le", {"-t", "raw", "-L"});
    const std::string iso = makeIso(kit, "d.iso", {}, fixtures() + "/tree");
    const std::string sound = padded(samples(wav));
    // The literal 338 in the cases below depends on this length, so a tone of another size stops
    // the test here.
    ASSERT_EQ(sound.size(), 338 * kSector);
    // As data the whole WAV file, header included, is cut into 2048-byte blocks, the last one
    // filled up. With a 44-byte header that is 793844 bytes, 388 blocks, and 390 with the run-out.
    const long wavAsData = long((readFile(wav).size() + 2047) / 2048) + 2;  // TAO run-out blocks

    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string tracks;  // as the kit's status shows them
    };
    // Each track reads start+length:type, and the next one starts where the last ended. The
    // image's 302 sectors are the 300-sector minimum of a track plus two run-out blocks. The order
    // matters: the check after the loop reads the medium left by the last case.
    const std::vector<Case> cases = {
        {"a .wav name is audio", {"-pad", wav}, "0+338:audio:1"},
        {"a .au name is audio", {"-pad", au}, "0+338:audio:1"},
        {"every audio name counts", {"-pad", wav, au}, "0+338:audio:1,338+338:audio:1"},
        {"-data holds for a .wav", {"-data", wav}, "0+" + std::to_string(wavAsData) + ":data:1"},
        {"-audio takes raw samples high byte first", {"-audio", "-pad", bigEndian}, "0+338:audio:1"},
        {"-swab takes them low byte first", {"-audio", "-swab", "-pad", littleEndian}, "0+338:audio:1"},
        {"a data track may follow audio", {"-pad", wav, "-data", iso}, "0+338:audio:1,338+302:data:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case needs an unwritten disc, as a write without -multi closes it.
        kit.control({"insert", "sr0", "CD-R"});
        std::vector<std::string> args = {"dev=0,0,0", "-v", "-tao"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result w = kit.run("cdrecord", args);
        ASSERT_EQ(w.rc, 0) << w.err;
        EXPECT_EQ(kit.status("sr0", "tracks"), c.tracks);
        bool audio = c.tracks.find(":audio:") != std::string::npos;
        // Compares both ways: the CD-DA line must appear when an audio track is expected and must
        // be absent for the data-only case.
        EXPECT_EQ(w.out.find("TOC Type: 0 = CD-DA") != std::string::npos, audio);
        if (audio) {
            // The WAV and .au headers are not written; every track holds the tone, and nothing else.
            std::string back = exported("sr0", 1);
            EXPECT_TRUE(samples(back) == sound) << "the tone differs";
            EXPECT_EQ(soxiSamples(back), 338 * 588);
        } else {
            // A data track comes back in whole blocks with padding and run-out behind the file, so
            // only the front can equal the WAV.
            EXPECT_TRUE(readFile(exported("sr0", 1)).substr(0, readFile(wav).size()) == readFile(wav));
        }
    }
    EXPECT_TRUE(readFile(exported("sr0", 2)).substr(0, readFile(iso).size()) == readFile(iso));

    // Audio may follow data: the data track stays a file system image at the front of the raw device.
    kit.control({"insert", "sr0", "CD-R"});
    // Here -pad stands after the image and before the audio file. The tone starts at sector 302,
    // right behind the data track's run-out.
    Result mixed = kit.run("cdrecord", {"dev=0,0,0", "-data", iso, "-pad", "-audio", wav});
    ASSERT_EQ(mixed.rc, 0) << mixed.err;
    EXPECT_EQ(kit.status("sr0", "tracks"), "0+302:data:1,302+338:audio:1");
    EXPECT_TRUE(readFile(kit.dev("sr0")).substr(0, readFile(iso).size()) == readFile(iso));
    EXPECT_EQ(zaftest::runChild({"isoinfo", "-d", "-i", kit.dev("sr0")}).exitCode, 0);
    EXPECT_TRUE(samples(exported("sr0", 2)) == sound);
}

TEST_F(AudioTest, MixedModeMasterKeepsItsDataAndSamplesThroughReadcdAndCdrdao) {
    const std::string wav = tone("t.wav", "2"), iso = makeIso(kit, "d.iso", {}, fixtures() + "/tree");
    // "insert" stores the image as it is, without the 300-sector minimum or run-out that cdrecord
    // adds, so the audio starts exactly at this block. Two seconds of tone are 150 whole sectors
    // and need no padding.
    const long blocks = long(readFile(iso).size() / 2048);
    kit.control({"insert", "sr2", "CD-R", "--image", iso, "--audio", wav});
    const std::string tracks =
        "0+" + std::to_string(blocks) + ":data:1," + std::to_string(blocks) + "+150:audio:1";
    EXPECT_EQ(kit.status("sr2", "tracks"), tracks);
    EXPECT_EQ(kit.status("sr2", "state"), "closed");
    EXPECT_EQ(zaftest::runChild({"isoinfo", "-d", "-i", kit.dev("sr2")}).exitCode, 0);

    // The end of the range is exclusive: 0-N reads N sectors and stops just before the first audio
    // sector.
    Result read =
        kit.run("readcd", {"dev=0,2,0", "sectors=0-" + std::to_string(blocks), "f=" + kit.path("r.bin")});
    ASSERT_EQ(read.rc, 0) << read.err;
    EXPECT_TRUE(readFile(kit.path("r.bin")) == readFile(iso));

    // The copy goes to the disc that demo-setup left in sr0, and must keep the source's layout
    // without adding run-out blocks.
    Result copy =
        kit.run("cdrdao", {"copy", "-n", "--on-the-fly", "--source-device", "0,2,0", "--device", "0,0,0"});
    ASSERT_EQ(copy.rc, 0) << copy.err;
    EXPECT_NE(copy.err.find(" 1      DATA    4      00:00:00(     0)"), std::string::npos) << copy.err;
    EXPECT_EQ(kit.status("sr0", "tracks"), tracks);
    EXPECT_TRUE(readFile(exported("sr0", 1)) == readFile(iso));
    EXPECT_TRUE(samples(exported("sr0", 2)) == samples(wav));

    // A medium whose state names one sector size for all of it, as the kit wrote it before media mixed
    // data and audio, reads as it did.
    kit.control({"insert", "sr2", "CD-R", "--audio", wav});
    std::string conf = kit.path("drives/sr2.conf");
    std::string text = readFile(conf);
    size_t at = text.find("medium.widefrom=0\n");
    ASSERT_NE(at, std::string::npos) << text;
    // 18 is the length of "medium.widefrom=0\n", newline included, so exactly one line is
    // exchanged. The medium must not be inserted again after this edit, or the state under test
    // would be lost.
    writeFile(conf, text.replace(at, 18, "medium.sectorsize=2352\n"));
    EXPECT_EQ(kit.status("sr2", "tracks"), "0+150:audio:1");
    EXPECT_TRUE(samples(exported("sr2", 1)) == samples(wav));
}

TEST_F(AudioTest, AudioMasterIsSeenAsAudioByTocReadcdAndCdrdao) {
    const std::string first = tone("first.wav", "4.5"), second = tone("second.wav", "3");
    kit.control({"insert", "sr2", "CD-R", "--audio", first, "--audio", second});
    EXPECT_EQ(kit.status("sr2", "tracks"), "0+338:audio:1,338+225:audio:1");
    EXPECT_EQ(kit.status("sr2", "state"), "closed");

    Result toc = kit.run("cdrecord", {"dev=0,2,0", "-toc"});
    ASSERT_EQ(toc.rc, 0) << toc.err;
    // The bracketed figure is the address times four, 338 * 4 = 1352. The time includes the
    // 150-sector lead of a CD: 338 + 150 = 488 sectors, which is 6 seconds and 38 frames.
    EXPECT_NE(toc.out.find("first: 1 last 2\n"
                           "track:   1 lba:         0 (        0) 00:02:00 adr: 1 control: 0 mode: -1\n"
                           "track:   2 lba:       338 (     1352) 00:06:38 adr: 1 control: 0 mode: -1\n"
                           "track:lout lba:       563 (     2252) 00:09:38 adr: 1 control: 0 mode: -1\n"),
              std::string::npos)
        << toc.out;
    Result read = kit.run("readcd", {"dev=0,2,0", "sectors=0-10", "f=" + kit.path("r.bin")});
    EXPECT_NE(read.rc, 0);
    EXPECT_NE(read.err.find("(illegal mode for this track)"), std::string::npos) << read.err;

    Result copy =
        kit.run("cdrdao", {"copy", "-n", "--on-the-fly", "--source-device", "0,2,0", "--device", "0,0,0"});
    ASSERT_EQ(copy.rc, 0) << copy.err;
    // cdrdao's times leave out the 150 sectors, so 338 is 4 seconds and 38 frames here, against
    // 00:06:38 in the table of contents above.
    EXPECT_NE(copy.err.find(" 1      AUDIO   0      00:00:00(     0)     00:04:38(   338)\n"),
              std::string::npos)
        << copy.err;
    EXPECT_NE(copy.err.find(" 2      AUDIO   0      00:04:38(   338)     00:03:00(   225)\n"),
              std::string::npos);
    EXPECT_EQ(kit.status("sr0", "tracks"), kit.status("sr2", "tracks"));
    // The first tone ends in half a sector and comes back padded; the second is 225 whole sectors
    // and must come back unchanged.
    EXPECT_TRUE(samples(exported("sr2", 1)) == padded(samples(first)));
    EXPECT_TRUE(samples(exported("sr0", 2)) == samples(second));
    EXPECT_EQ(soxiSamples(exported("sr0", 2)), 225 * 588);
}

TEST_F(AudioTest, RefusedMastersAndExportsChangeNothing) {
    const std::string wav = tone("t.wav", "1"), iso = makeIso(kit, "d.iso", {}, fixtures() + "/tree");
    // A 44-byte WAV header with one channel and no samples. The explicit lengths 24 and 20 are
    // needed because a string built from a plain literal would end at its first zero byte.
    writeFile(kit.path("mono.wav"),
              std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0", 24) +
                  std::string("\x44\xac\0\0\x88\x58\x01\0\x02\0\x10\0data\0\0\0\0", 20));
    kit.control({"insert", "sr2", "CD-R", "--audio", wav});
    const std::string before = kit.status("sr2", "tracks");
    // The one-second master is a single track, so exports of tracks 0 and 2 miss it on either
    // side. Each row needs at least four entries, since args[3] labels a failure.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"insert", "sr2", "DVD+R", "--audio", wav},
             {"insert", "sr2", "CD-R", "--audio", wav, "--state", "blank"},
             {"insert", "sr2", "CD-R", "--audio", kit.path("mono.wav")},
             {"insert", "sr2", "CD-R", "--audio", iso},
             {"insert", "sr2", "CD-R", "--audio", kit.path("missing.wav")},
             {"export", "sr2", "0", kit.path("x.wav")},
             {"export", "sr2", "2", kit.path("x.wav")},
             {"export", "sr1", "1", kit.path("x.wav")},
         }) {
        Result r = kit.run("zafkit", args);
        EXPECT_EQ(r.rc, 1) << args[3];
        EXPECT_NE(r.err.find("zafkit: "), std::string::npos);
        EXPECT_EQ(kit.status("sr2", "tracks"), before);
    }
}

}  // namespace

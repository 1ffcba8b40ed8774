// "burnSession" on the kit's CD writer: data CDs made on the fly and from the writer's image file, a
// second session on an open CD, and audio CDs from MP3, Ogg and WAV uploads, each read back from the
// kit's medium with bsdtar, isoinfo or soxi.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BurnSandbox.h"
#include "ChildRun.h"
#include "TempDir.h"
#include "paths.h"

using zaftest::BurnSandbox;
using zaftest::FileTree;

using zaftest::hasLineEndingIn;

namespace {

// The daemon's children (tools left running would show here).
std::vector<std::string> childrenOf(int pid) {
    std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
    return zaftest::lines(zaftest::readFile(task + "/children"));
}

TEST(BurnSession, DataCDOnTheFlyHoldsTheUploadedTreeAndIsVerified) {
    BurnSandbox sandbox;
    sandbox.start();
    ZAFClient client = sandbox.session("onthefly");
    FileTree tree = zaftest::sampleTree(1, 70000);
    BurnSandbox::upload(client, tree);
    ASSERT_TRUE(client.command("setVerify").ok());
    ZAFClient::Reply burnt = client.command("burnSession");
    ASSERT_EQ(burnt.last(), "OK cdrecord success") << sandbox.logText();
    for (const char* hint : {"HINT writer reserved", "HINT CD detected", "HINT making image",
                             "HINT image ready", "HINT cdrecord started", "HINT verifying"})
        EXPECT_TRUE(burnt.contains(hint)) << hint;
    EXPECT_EQ(sandbox.countInLog("-print-size"), 1);
    EXPECT_EQ(sandbox.countInLog("-waiti"), 1);
    EXPECT_EQ(sandbox.discFiles("sr0"), tree);
    EXPECT_EQ(sandbox.kitStatus("sr0", "state"), "appendable");  // protocol 4 keeps the disc open
    EXPECT_TRUE(hasLineEndingIn(sandbox.sessionsLog(), " S OK"));
    // The session was closed with the burn: an upload has nowhere to go.
    EXPECT_EQ(client.command("mkdir", {"later", "755", "0"}).last(), "ERR no open session");
    EXPECT_TRUE(childrenOf(sandbox.pid()).empty());
}

// The start block of the last session on the medium in drive, from the kit's track list
// ("start+length:data|audio:session,...").
long lastSessionStart(const BurnSandbox& sandbox, const std::string& drive) {
    std::string tracks = sandbox.kitStatus(drive, "tracks");
    size_t last = tracks.rfind(',');
    return std::atol(tracks.c_str() + (last == std::string::npos ? 0 : last + 1));
}

TEST(BurnSession, ImageFileThenASecondSessionHoldingBothSessionsFiles) {
    BurnSandbox sandbox;
    sandbox.addConfig("imageOnTheFly=off");
    sandbox.start();
    FileTree first = zaftest::sampleTree(1, 5000);
    FileTree second = zaftest::sampleTree(2, 9000);
    {
        ZAFClient client = sandbox.session("first");
        BurnSandbox::upload(client, first);
        ASSERT_EQ(client.command("burnSession").last(), "OK cdrecord success") << sandbox.logText();
    }
    EXPECT_EQ(sandbox.discFiles("sr0"), first);
    EXPECT_EQ(sandbox.countInLog("-waiti"), 0);
    // The disc went out with the burn; the user puts it back for the next session.
    ASSERT_EQ(sandbox.kit({"tray", "sr0", "close"}), 0);
    ZAFClient client = sandbox.session("second");
    BurnSandbox::upload(client, second);
    ZAFClient::Reply burnt = client.command("burnSession", {"multi"});
    ASSERT_EQ(burnt.last(), "OK cdrecord success") << sandbox.logText();
    EXPECT_EQ(sandbox.kitStatus("sr0", "sessions"), "2");
    FileTree both = first;
    both.insert(second.begin(), second.end());
    EXPECT_EQ(sandbox.sessionFiles("sr0", lastSessionStart(sandbox, "sr0")), both);
}

TEST(BurnSession, AudioCDHasOneTrackPerUploadOfTheRightLength) {
    BurnSandbox sandbox;
    sandbox.addConfig("audioCDSupport=on");
    sandbox.addConfig("MP3decoding=on");
    sandbox.addConfig("oggDecoding=on");
    sandbox.start();
    std::string wav = sandbox.path("tone.wav");
    ASSERT_EQ(zaftest::runChild(
                  {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "4.01", "sine", "440"})
                  .exitCode,
              0);
    // What each upload decodes to, by the decoders themselves; a track is padded to whole sectors.
    std::string mp3 = zaftest::fixture("audio/stereo44-4s5-id3.mp3");
    std::string ogg = zaftest::fixture("audio/stereo44-4s5.ogg");
    std::string decoded = sandbox.path("mp3.wav");
    ASSERT_EQ(zaftest::runChild({"mpg123", "-q", "-w", decoded, mp3}).exitCode, 0);
    auto samples = [](const std::string& file) {
        return std::atol(zaftest::runChild({"soxi", "-s", file}).out.c_str());
    };
    auto padded = [](long frames) { return (frames + 587) / 588 * 588; };
    long expected[] = {padded(samples(decoded)), padded(samples(ogg)), padded(samples(wav))};

    ZAFClient client = sandbox.session("audio");
    BurnSandbox::uploadTrack(client, "mp3", mp3);
    BurnSandbox::uploadTrack(client, "ogg", ogg);
    BurnSandbox::uploadTrack(client, "wav", wav);
    ASSERT_EQ(client.command("burnSession").last(), "OK cdrecord success") << sandbox.logText();
    EXPECT_EQ(sandbox.kitStatus("sr0", "tracks").find(":data:"), std::string::npos);
    for (int track = 1; track <= 3; track++)
        EXPECT_EQ(sandbox.trackSamples("sr0", track), expected[track - 1]) << "track " << track;
    EXPECT_TRUE(hasLineEndingIn(sandbox.sessionsLog(), " A OK"));
}

TEST(BurnSession, TheTracksTagsAndTheClientsTrackInformationBecomeCDText) {
    BurnSandbox sandbox;
    sandbox.addConfig("audioCDSupport=on");
    sandbox.addConfig("MP3decoding=on");
    sandbox.addConfig("oggDecoding=on");
    sandbox.start();
    std::string wav = sandbox.path("tone.wav"), ogg = sandbox.path("tagged.ogg");
    ASSERT_EQ(zaftest::runChild(
                  {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "4.2", "sine", "440"})
                  .exitCode,
              0);
    ASSERT_EQ(zaftest::runChild({"oggenc", "-Q", "-t", "Zweiter Titel", "-a", "K\xc3\xbcnstlerin", "-l",
                                 "Die Platte", wav, "-o", ogg})
                  .exitCode,
              0);
    ZAFClient client = sandbox.session("cdtext");
    // lame's tag: title "Tone", artist "ZAF", no album.
    BurnSandbox::uploadTrack(client, "mp3", zaftest::fixture("audio/stereo44-4s5-id3.mp3"));
    BurnSandbox::uploadTrack(client, "ogg", ogg);
    BurnSandbox::uploadTrack(client, "wav", wav);
    // The third track's title comes from the client, its performer from nowhere.
    std::string inf = "Tracktitle=\t'Sinus'\n";
    client.sendLine("putTrack inf " + std::to_string(inf.size()));
    client.sendRaw(inf);
    ASSERT_EQ(client.readReply().last(), "OK file stored");
    ASSERT_EQ(client.command("burnSession").last(), "OK cdrecord success") << sandbox.logText();
    EXPECT_EQ(sandbox.kitStatus("sr0", "cdtext.1.title"), "Tone");
    EXPECT_EQ(sandbox.kitStatus("sr0", "cdtext.1.performer"), "ZAF");
    EXPECT_EQ(sandbox.kitStatus("sr0", "cdtext.2.title"), "Zweiter Titel");
    EXPECT_EQ(sandbox.kitStatus("sr0", "cdtext.2.performer"), "K\xc3\xbcnstlerin");
    EXPECT_EQ(sandbox.kitStatus("sr0", "cdtext.3.title"), "Sinus");
    EXPECT_EQ(sandbox.kitStatus("sr0", "cdtext.3.performer"), "");
    EXPECT_EQ(sandbox.kitStatus("sr0", "cdtext.0.title"), "Die Platte");
    EXPECT_EQ(sandbox.kitStatus("sr0", "cdtext.0.performer"), "K\xc3\xbcnstlerin");
}

TEST(BurnSession, ShortAudioTracksAreRefusedBeforeAWriterIsTaken) {
    BurnSandbox sandbox;
    sandbox.addConfig("audioCDSupport=on");
    sandbox.start();
    std::string longer = sandbox.path("long.wav"), shorter = sandbox.path("short.wav");
    for (auto [file, seconds] : {std::pair{longer, "4.5"}, std::pair{shorter, "2"}})
        ASSERT_EQ(zaftest::runChild({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", file, "synth",
                                     seconds, "sine", "440"})
                      .exitCode,
                  0);
    ZAFClient client = sandbox.session("audio");
    BurnSandbox::uploadTrack(client, "wav", longer);
    BurnSandbox::uploadTrack(client, "wav", shorter);
    ZAFClient::Reply burnt = client.command("burnSession");
    EXPECT_EQ(burnt.last(),
              "ERR track 2 lasts 2.00 seconds; an audio track must last at least 4 seconds (pad it with "
              "silence: setPadShortTracks, zaf --pad-short)");
    EXPECT_FALSE(burnt.contains("HINT writer reserved"));
    EXPECT_EQ(sandbox.kitStatus("sr0", "tracks"), "");
    // Nothing is lost: both tracks are still in the session, which stays open for another try.
    int tracks = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(sandbox.path("spool")))
        if (entry.path().extension() == ".wav") tracks++;
    EXPECT_EQ(tracks, 2);
    // Asked to, the server pads the short track with silence to the 4 seconds a CD track needs.
    ASSERT_TRUE(client.command("setPadShortTracks").ok());
    ASSERT_EQ(client.command("burnSession").last(), "OK cdrecord success") << sandbox.logText();
    EXPECT_EQ(sandbox.trackSamples("sr0", 2), 4 * 44100);
}

}  // namespace

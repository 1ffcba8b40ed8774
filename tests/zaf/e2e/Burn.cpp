// zaf's burning commands end to end on the virtual writer kit: burn (data, audio, copies, offline,
// links) and blank, and Ctrl-C while queued and while writing. Every result is read back from the
// kit's medium with tools nobody here wrote (bsdtar, the kit's own track list). The disc copy is in
// DiscCopy.cpp.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "OneWriterSandbox.h"
#include "TempDir.h"
#include "ZafRun.h"
#include "paths.h"

using zaftest::ChildResult;
using zaftest::DaemonSandbox;
using zaftest::has;
using zaftest::runZaf;
using zaftest::ZafProcess;

namespace {

// The value of one key of "zafkit status sr0 --machine" ("sr0.tracks=...").
std::string kitStatus(const DaemonSandbox& sandbox, const std::string& drive, const std::string& key) {
    // ZAFKIT_STATE points zafkit at this sandbox's kit directory, so the answer is about the
    // drives of the daemon under test.
    ChildResult r = zaftest::runChild({zaftest::binary("zafkit"), "status", drive, "--machine"},
                                      {.environment = {"ZAFKIT_STATE=" + sandbox.path("kit")}});
    // The prefix ends in "=" and must stand at the start of the line, so a key never matches a
    // longer one that begins alike. For sr0 and "cdtext.1.title" the prefix is
    // "sr0.cdtext.1.title=", and what follows it is returned, "Tone" in the audio test.
    for (const std::string& line : zaftest::lines(r.out)) {
        std::string prefix = drive + "." + key + "=";
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    }
    // A missing key and a key with an empty value look the same to the caller. A test must
    // therefore expect something that is not empty, or a count above zero, to notice that the key
    // is absent.
    return "";
}

// The search goes on one character after the start of the last match, not after its end, so
// matches that share a character both count: ":audio:" is found twice in ":audio:audio:".
int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

using ZafBurning = zaftest::OneWriterSandbox;

TEST_F(ZafBurning, ATreeBurntIsReadBackByBsdtarAsTheTree) {
    start();
    std::string tree = zaftest::makeTree(work.path());
    ChildResult r =
        runZaf(sandbox, home.path(), {"burn", "--medium", "CD-R", "--volume-id", "ZAFBURN", tree});
    // Fatal on purpose: without a written disc the checks of the medium below would only add
    // misleading failures.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.err, "zaf: done: the disc is written\n")) << r.err;
    // The person is to read zaf's own wording. These two texts belong to the raw progress of the
    // burn and must not reach standard error in a run without extra options.
    EXPECT_FALSE(has(r.err, "cdrecord success")) << r.err;
    EXPECT_FALSE(has(r.err, "The CD-writer No.")) << r.err;
    EXPECT_TRUE(has(r.err, "zaf: writer 1 (")) << r.err;
    EXPECT_TRUE(has(r.err, "zaf: uploaded 5 files")) << r.err;
    EXPECT_TRUE(has(r.err, "zaf: writing on writer 1")) << r.err;
    // The listing comes first because it is the call that is given the directory work/medium to
    // fill; sameTrees below then compares the contents found there with the source tree.
    EXPECT_EQ(zaftest::imageListing(sandbox.path("kit/dev/sr0"), work / "medium"),
              zaftest::treeListing(tree));
    EXPECT_TRUE(zaftest::sameTrees(tree, work / "medium"));
    // A finished burn must leave no session behind in the server's spool.
    EXPECT_EQ(zaftest::spoolSessions(sandbox), std::vector<std::string>{});
}

TEST_F(ZafBurning, VerifySaysInPlainWordsThatTheDiscHoldsTheUsersFiles) {
    start();
    std::string tree = zaftest::makeTree(work.path());
    // A file of more than one 4 MiB piece: its digest goes with "putFileEnd".
    std::string big(9 << 20, '\0');
    // 9 MiB makes three pieces of 4, 4 and 1 MiB. A changing byte is set every 4093 bytes, which
    // does not divide the piece size: the first piece has a mark at offset 0, the second has its
    // first at offset 1021. Pieces that were swapped or repeated would therefore change the
    // contents.
    for (size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>(i / 4093);
    zaftest::writeFile(tree + "/pieces.bin", big);
    ChildResult r = runZaf(sandbox, home.path(), {"burn", "--verify", "--medium", "CD-R", tree});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Six is the five files of makeTree, as counted in the test above, and pieces.bin. The leading
    // newline makes sure that the message starts a line of its own.
    EXPECT_TRUE(has(r.err, "\nverified: 6 files equal to yours\n")) << r.err;
    EXPECT_EQ(zaftest::imageListing(sandbox.path("kit/dev/sr0"), work / "medium"),
              zaftest::treeListing(tree));
    EXPECT_TRUE(zaftest::sameTrees(tree, work / "medium"));
}

TEST_F(ZafBurning, AnAudioCDOfThreeFilesHasThreeAudioTracks) {
    start();
    std::string wav = work / "tone.wav";
    // The third source is made here in the CD's own sample format, 44.1 kHz, stereo, 16 bit. Its
    // 4.2 seconds are 315 sectors at 75 a second, just above the four seconds an audio track
    // needs.
    ASSERT_EQ(zaftest::runChild(
                  {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "4.2", "sine", "440"})
                  .exitCode,
              0);
    // Track numbers follow the order of the files: 1 is the MP3, 2 the Ogg file, 3 the WAV. The
    // MP3 gets no option for its track, so that its tag has to supply title and performer.
    ChildResult r = runZaf(sandbox, home.path(),
                           {"burn", "--audio", "--title", "Drei T\xc3\xb6ne", "--track-title", "3=Sinus",
                            "--track-performer", "2=Ogg", zaftest::fixture("audio/stereo44-4s5-id3.mp3"),
                            zaftest::fixture("audio/stereo44-4s5.ogg"), wav});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string tracks = kitStatus(sandbox, "sr0", "tracks");
    EXPECT_EQ(countOf(tracks, ":audio:"), 3) << tracks;
    // Zero data tracks says something only together with the count above, since an empty status
    // would give zero here too.
    EXPECT_EQ(countOf(tracks, ":data:"), 0) << tracks;
    // CD-TEXT: the options, and where they say nothing the MP3's own tag (lame's "Tone" by "ZAF").
    EXPECT_EQ(kitStatus(sandbox, "sr0", "cdtext.0.title"), "Drei T\xc3\xb6ne");
    EXPECT_EQ(kitStatus(sandbox, "sr0", "cdtext.1.title"), "Tone");
    EXPECT_EQ(kitStatus(sandbox, "sr0", "cdtext.1.performer"), "ZAF");
    EXPECT_EQ(kitStatus(sandbox, "sr0", "cdtext.2.performer"), "Ogg");
    EXPECT_EQ(kitStatus(sandbox, "sr0", "cdtext.3.title"), "Sinus");
    // A track that is not there is a usage error before anything is sent.
    r = runZaf(sandbox, home.path(), {"burn", "--audio", "--track-title", "4=X", wav});
    // One file makes one track, so number 4 is out of range.
    EXPECT_EQ(r.exitCode, 2) << r.err;
}

TEST_F(ZafBurning, ThreeCopiesAreThreeCopies) {
    start(true);
    std::string tree = zaftest::makeTree(work.path());
    ChildResult r = runZaf(sandbox, home.path(), {"burn", "--copies", "3", "--medium", "CD-R", tree});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.err, "zaf: copy 1 of 3 written\n")) << r.err;
    EXPECT_TRUE(has(r.err, "zaf: copy 2 of 3 written\n")) << r.err;
    EXPECT_TRUE(has(r.err, "zaf: copy 3 of 3 written\n")) << r.err;
    EXPECT_TRUE(has(r.err, "zaf: done: 3 copies written\n")) << r.err;
    // Counted in the server's log, so the three copies do not rest on zaf's messages alone.
    EXPECT_EQ(sandbox.countInLog("cdrecord success"), 3);
}

TEST_F(ZafBurning, CtrlCWhileQueuedBehindAnotherJobCancelsItAndItNeverTakesTheWriter) {
    start();
    ASSERT_EQ(sandbox.kit({"take", "sr0"}), 0);  // the first job waits for a medium, holding the writer
    std::string tree = zaftest::makeTree(work.path());
    ZafProcess first(zafArgv({"--json", "burn", tree}), zaftest::zafEnvironment(home.path()));
    // The second zaf may start only once the first holds the writer; otherwise either of them
    // could get it and the roles below would be open.
    ASSERT_NE(first.waitForLine("\"text\":\"writer reserved\""), "") << first.output() << first.errors();
    ZafProcess second(zafArgv({"--json", "burn", tree}), zaftest::zafEnvironment(home.path()));
    // The rank event shows that the second job stands in the queue, so the signal meets it while
    // waiting and not while uploading.
    ASSERT_NE(second.waitForLine("\"kind\":\"rank\""), "") << second.output() << second.errors();
    second.signal(SIGINT);
    // 130 is the shell's convention for an end by Ctrl-C: 128 plus SIGINT's number, 2.
    EXPECT_EQ(second.wait(), 130);
    EXPECT_TRUE(has(second.errors(), "zaf: cancelled: waiting for writer cancelled")) << second.output();
    // The first job is interrupted only after the second has gone. In the other order the freed
    // writer could pass to the second. The message differs as well, since this job had a
    // reservation to give up.
    first.signal(SIGINT);
    EXPECT_EQ(first.wait(), 130);
    EXPECT_TRUE(has(first.errors(), "zaf: cancelled: reservation cancelled")) << first.output();
    EXPECT_EQ(sandbox.countInLog("cdrecord success"), 0);
    EXPECT_EQ(zaftest::spoolSessions(sandbox), std::vector<std::string>{});
}

TEST_F(ZafBurning, CtrlCWhileWritingAsksAgainAndTheBurnGoesOnOnTheServer) {
    start();
    ASSERT_EQ(sandbox.kit({"set", "speed", "1"}), 0);  // paced: a few seconds of writing
    std::string tree = work / "paced";
    std::filesystem::create_directories(tree);
    zaftest::writeFile(tree + "/data.bin", std::string(1 << 20, 'p'));
    ZafProcess zaf(zafArgv({"--json", "burn", tree}), zaftest::zafEnvironment(home.path()));
    // The signal must fall into the writing. Sent earlier, it would cancel the job as in the test
    // above.
    ASSERT_NE(zaf.waitForLine("\"text\":\"cdrecord started\""), "") << zaf.output() << zaf.errors();
    zaf.signal(SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // With WNOHANG, waitpid returns 0 while the child is still running and its pid once it has
    // ended. The half second before gives zaf the time to leave if it took the first Ctrl-C as
    // final.
    EXPECT_EQ(waitpid(zaf.pid(), nullptr, WNOHANG), 0) << "zaf left at the first Ctrl-C";
    zaf.signal(SIGINT);
    EXPECT_EQ(zaf.wait(), 130);
    EXPECT_TRUE(has(zaf.errors(), "writing has begun and goes on on the server")) << zaf.errors();
    // The server finishes the medium without zaf.
    EXPECT_TRUE(sandbox.waitForLog("cdrecord success", 120000));
}

TEST_F(ZafBurning, AnOfflineBurnEndsAtTheReservationAndTheServerGoesOn) {
    start();
    std::string tree = zaftest::makeTree(work.path());
    ChildResult r = runZaf(sandbox, home.path(), {"burn", "--offline", tree});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.err, "the server burns on without zaf (offline)")) << r.err;
    // zaf returns before the disc is written, so the end of the burn has to be awaited in the log.
    EXPECT_TRUE(sandbox.waitForLog("cdrecord success", 120000));
}

TEST_F(ZafBurning, LinkBurnsAnExportFileWithoutUploadingIt) {
    sandbox.writeFile("export/shared/big.bin", std::string(1 << 20, 's'));
    start();
    // The first path is relative to the export directory, the second is the place on the disc. The
    // two differ so that a mix-up shows in the listing below.
    ChildResult r = runZaf(sandbox, home.path(), {"link", "--md5", "shared/big.bin", "data/big.bin"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.out, "  data/big.bin\n")) << r.out;  // md5sum's format
    EXPECT_EQ(zaftest::imageListing(sandbox.path("kit/dev/sr0"), work / "medium"),
              (std::vector<std::string>{"data/", "data/big.bin 1048576"}));
}

TEST_F(ZafBurning, BlankFastEmptiesACDRW) {
    start();
    // The disc goes in closed, so that "blank" afterwards can only be the work of the command.
    ASSERT_EQ(sandbox.kit({"insert", "sr0", "CD-RW", "--state", "closed"}), 0);
    ChildResult r = runZaf(sandbox, home.path(), {"blank", "--fast"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(kitStatus(sandbox, "sr0", "state"), "blank");
    // The two ways of blanking exclude each other, which makes the pair a usage error.
    ChildResult help = runZaf(sandbox, home.path(), {"blank", "--fast", "--all"});
    EXPECT_EQ(help.exitCode, 2);
}

// With the kit's two writers, --writer names the one the burn goes to, by the number that zaf status
// shows, though writer 1 stands free with a blank CD-R.
TEST(ZafWriterChoice, TheBurnGoesToTheNamedWriterOnly) {
    DaemonSandbox sandbox;
    sandbox.addConfig("ejectOnReservation=off");
    sandbox.addConfig("waitForCD=1");
    sandbox.start();
    zaftest::TempDir home, work;
    ASSERT_EQ(sandbox.kit({"take", "sr1"}), 0);
    ASSERT_EQ(sandbox.kit({"insert", "sr1", "CD-R"}), 0);
    std::string tree = zaftest::makeTree(work.path());
    // zaf counts writers from 1 and the kit its drives from 0, so writer 2 is sr1.
    ChildResult r = runZaf(sandbox, home.path(), {"burn", "--writer", "2", "--medium", "CD-R", tree});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.err, "zaf: writing on writer 2")) << r.err;
    EXPECT_EQ(zaftest::imageListing(sandbox.path("kit/dev/sr1"), work / "medium"),
              zaftest::treeListing(tree));
    EXPECT_EQ(kitStatus(sandbox, "sr0", "state"), "blank");

    ChildResult cannot = runZaf(sandbox, home.path(), {"burn", "--writer", "1", "--medium", "DVD-R", tree});
    EXPECT_NE(cannot.exitCode, 0);
    EXPECT_TRUE(has(cannot.err, "Writer 1 cannot write 1x DVD-R!")) << cannot.err;
    // The successful burn above has already logged uploads, so the refusal is judged by the count
    // staying the same, not by its being zero.
    int uploads = sandbox.countInLog("putFile");
    ChildResult unknown = runZaf(sandbox, home.path(), {"burn", "--writer", "7", tree});
    EXPECT_NE(unknown.exitCode, 0);
    EXPECT_TRUE(has(unknown.err, "unknown writer 7")) << unknown.err;
    EXPECT_EQ(sandbox.countInLog("putFile"), uploads);  // refused before the upload
    EXPECT_EQ(zaftest::spoolSessions(sandbox), std::vector<std::string>{});
    // Neither refused burn may have touched the free writer's disc.
    EXPECT_EQ(kitStatus(sandbox, "sr0", "state"), "blank");

    ChildResult help = runZaf(sandbox, home.path(), {"burn", "--help"});
    EXPECT_TRUE(has(help.out + help.err, "its number as zaf status")) << help.out << help.err;
}

}  // namespace

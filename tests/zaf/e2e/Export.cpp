// zaf ls and zaf stat on the daemon's export tree.
#include <gtest/gtest.h>

#include <string>

#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "TempDir.h"
#include "ZafRun.h"

using zaftest::ChildResult;
using zaftest::DaemonSandbox;
using zaftest::runZaf;
using zaftest::TempDir;

namespace {

// A WAV file of one second of CD audio.
std::string wavOfOneSecond() {
    // Lays the value out low byte first, as WAV headers need. The brace list makes a string of
    // exactly four chars, so zero bytes stay in it.
    auto le32 = [](unsigned v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto le16 = [](unsigned v) { return std::string{char(v), char(v >> 8)}; };
    unsigned data = 44100 * 4;
    // The RIFF length counts what follows its own 8 bytes: 36 more header bytes plus 176400 of
    // samples. With the 44-byte header the file has 176444 bytes, the size the test below expects.
    return "RIFF" + le32(36 + data) + "WAVEfmt " + le32(16) + le16(1) + le16(2) + le32(44100) +
           le32(44100 * 4) + le16(4) + le16(16) + "data" + le32(data) + std::string(data, '\0');
}

TEST(ZafExport, ListAndStat) {
    DaemonSandbox sandbox;
    sandbox.writeFile("export/music/one second.wav", wavOfOneSecond());
    sandbox.writeFile("export/music/notes.txt", "12345");
    // The test does not look at this file itself; it gives the root a second directory to list.
    sandbox.writeFile("export/docs/a", std::string(3000, 'a'));
    sandbox.start();
    TempDir home;
    ChildResult root = runZaf(sandbox, home.path(), {"ls"});
    EXPECT_EQ(root.exitCode, 0) << root.err;
    EXPECT_NE(root.out.find("  docs/\n"), std::string::npos) << root.out;
    EXPECT_NE(root.out.find("  music/\n"), std::string::npos) << root.out;

    ChildResult music = runZaf(sandbox, home.path(), {"ls", "music"});
    EXPECT_EQ(music.exitCode, 0) << music.err;
    EXPECT_NE(music.out.find("f            5  notes.txt\n"), std::string::npos) << music.out;
    // The duration comes from the header: 176400 data bytes at 176400 bytes per second make 0:01.
    EXPECT_NE(music.out.find("f       176444  one second.wav  WAV 0:01\n"), std::string::npos) << music.out;

    ChildResult file = runZaf(sandbox, home.path(), {"stat", "music/one second.wav"});
    EXPECT_EQ(file.out, "music/one second.wav: file, 176444 bytes, WAV 0:01\n") << file.out;
    ChildResult dir = runZaf(sandbox, home.path(), {"stat", "music"});
    // 174 fits sizes rounded up to whole KiB file by file, 173 for the WAV and 1 for the notes.
    // The plain sum of 176449 bytes would be about 172.3 KiB.
    EXPECT_EQ(dir.out, "music: directory, 2 files, 174 KiB in all\n") << dir.out;

    ChildResult json = runZaf(sandbox, home.path(), {"--json", "ls", "music"});
    EXPECT_NE(
        json.out.find("{\"event\":\"entry\",\"type\":\"file\",\"name\":\"one second.wav\",\"size\":176444,"
                      "\"audio\":\"WAV\",\"seconds\":1}"),
        std::string::npos)
        << json.out;

    // A name that does not exist gets the same text as one that is no directory. Comparing the
    // whole of stderr also shows that nothing else is printed.
    ChildResult missing = runZaf(sandbox, home.path(), {"ls", "nothing"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "zaf: not a directory\n");
    ChildResult up = runZaf(sandbox, home.path(), {"stat", "../config"});
    EXPECT_EQ(up.exitCode, 1);
    EXPECT_EQ(up.err, "zaf: file name contains /../\n");
}

}  // namespace

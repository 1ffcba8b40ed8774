// Uploads as an attacker or a careless client sends them: the links of a session are never written
// through, names that name the whole entry are refused, modes as clients send them, sizes refused
// before anything is written, the tree walk of "stat" through links, and the anonymous sessions of
// an earlier run of the daemon.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "DaemonSandbox.h"
#include "TempDir.h"

using zaftest::DaemonSandbox;
using zaftest::readFile;

namespace {

namespace fs = std::filesystem;

// A canonical header of CD audio for dataBytes bytes of samples.
std::string cdAudio(int dataBytes) {
    // Gives the low byte first, as RIFF numbers are stored: 44100 is 0xAC44 and becomes the bytes
    // 44 AC 00 00.
    auto le = [](unsigned value, int bytes) {
        std::string s;
        for (int i = 0; i < bytes; i++) s.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        return s;
    };
    // The 36 is what follows the size field before the samples: 4 bytes of "WAVE", 24 of the "fmt
    // " chunk and 8 of the "data" chunk's head. For 8 sample bytes the field holds 44 and the file
    // has 52 bytes. The rate of 176400 bytes a second is 44100 frames of 4 bytes, two channels of
    // 16 bits each.
    return "RIFF" + le(dataBytes + 36, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(2, 2) + le(44100, 4) +
           le(176400, 4) + le(4, 2) + le(16, 2) + "data" + le(dataBytes, 4) + std::string(dataBytes, 'S');
}

// Uses lstat, so a link would be reported as itself and not as the file it points to. A path that
// cannot be read fails the test but does not end it; the caller then gets a zeroed structure.
struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
    return st;
}

// Each test gets a fixture, and so a sandbox, of its own. The daemon is not started here, because
// tests first write configuration and export files; every test has to call sandbox.start() before
// it connects.
class UploadSafety : public testing::Test {
  protected:
    // A client under protocol 4 with a fresh anonymous session.
    ZAFClient withSession() {
        // The checks are EXPECT and not ASSERT because gtest's ASSERT macros return without a
        // value, which does not compile in a function that returns a client.
        ZAFClient client = sandbox.connect();
        EXPECT_TRUE(client.setProtocol(4).ok());
        EXPECT_EQ(client.command("newSession").last(), "OK ");
        return client;
    }
    // The one session directory of the spool.
    std::string sessionDir() const {
        // Takes the first directory it meets, in no defined order, so the answer is only
        // meaningful while the spool holds a single session.
        for (const auto& entry : fs::directory_iterator(sandbox.path("spool")))
            if (entry.is_directory()) return entry.path();
        // An empty string tells that no session directory exists; the last test checks for it
        // before it restarts the daemon.
        return "";
    }
    // Sends a command line and its upload bytes, returns the closing line.
    static std::string upload(ZAFClient& client, const std::string& line, const std::string& bytes) {
        // The bytes go out without waiting for an answer to the line. When the daemon refuses the
        // command they are already on their way, and unless it skips them it would read them as
        // the next command; the "noop" after a refused upload checks for that.
        client.sendLine(line);
        client.sendRaw(bytes);
        return client.readReply().last();
    }

    // Outlives the clients, which are locals of the test bodies, so connections are closed before
    // the sandbox is destroyed.
    DaemonSandbox sandbox;
};

// Gives three exported files a known content, mode and time, tries to change them through links in
// the session, and compares all three properties at the end.
TEST_F(UploadSafety, LinksOfTheSessionAreNeverWrittenThrough) {
    sandbox.writeFile("export/m/a.txt", "aaaa");
    sandbox.writeFile("export/m/b.txt", "bbbb");
    sandbox.writeFile("export/m/cd.wav", cdAudio(8));
    std::vector<std::string> serverFiles = {"export/m/a.txt", "export/m/b.txt", "export/m/cd.wav"};
    for (const std::string& file : serverFiles) {
        // Mode and time are fixed before the daemon runs. A write through a link would move the
        // time away from this past value even if the content happened to stay the same.
        chmod(sandbox.path(file).c_str(), 0644);
        struct utimbuf times {
            1500000000, 1500000000
        };
        utime(sandbox.path(file).c_str(), &times);
    }
    sandbox.start();
    ZAFClient client = withSession();

    // Tracks linked from the export tree: a data track and a CD audio file.
    EXPECT_EQ(client.command("linkTrack", {"m/a.txt", "iso"}).last(), "OK track linked");
    EXPECT_EQ(upload(client, "putTrack continue 5", "12345"), "ERR cannot add to a linked track");
    EXPECT_EQ(client.command("noop").last(), "OK ");  // the refused bytes were skipped
    EXPECT_EQ(client.command("linkTrack", {"m/cd.wav", "wav"}).last(), "OK track linked");
    EXPECT_EQ(upload(client, "putTrack continue 5", "12345"), "ERR cannot add to a linked track");

    // A finished upload replaced by a link: there is nothing left to close.
    EXPECT_EQ(upload(client, "putFile x 1 644 0", "x"), "OK file stored");
    // "putFile" has already closed its file, so the name can be removed and linked without any
    // upload being open. A "putFileEnd" that still remembered the name x would now reach the
    // exported file.
    EXPECT_EQ(client.command("remove", {"x"}).last(), "OK file removed");
    EXPECT_EQ(client.command("linkFile", {"m/b.txt", "x"}).last(), "OK file linked");
    // Mode 6777, with its set-user-ID and set-group-ID bits, and time 0 both differ from the 0644
    // and 1500000000 set above, so either one applied to the link's target shows in the final
    // checks.
    EXPECT_EQ(client.command("putFileEnd", {"6777", "0"}).last(), "ERR no open file");
    // An open upload whose name became a link meanwhile is not put there.
    EXPECT_EQ(client.command("putFileStart", {"y"}).last(), "OK file created");
    EXPECT_EQ(upload(client, "putFileContinue 1", "y"), "OK file continued");
    EXPECT_EQ(client.command("remove", {"y"}).last(), "OK file removed");
    EXPECT_EQ(client.command("linkFile", {"m/b.txt", "y"}).last(), "OK file linked");
    // Here an upload is still open, unlike with x, so the refusal is about the link that has taken
    // the name and not about a missing file.
    EXPECT_EQ(client.command("putFileEnd", {"6777", "0"}).last(), "ERR file name contains link");
    EXPECT_EQ(client.command("noop").last(), "OK ");

    EXPECT_EQ(readFile(sandbox.path("export/m/a.txt")), "aaaa");
    EXPECT_EQ(readFile(sandbox.path("export/m/b.txt")), "bbbb");
    EXPECT_EQ(readFile(sandbox.path("export/m/cd.wav")), cdAudio(8));
    for (const std::string& file : serverFiles) {
        // The mask 07777 keeps the set-user-ID, set-group-ID and sticky bits in the comparison,
        // not just the nine permission bits.
        struct stat st = statOf(sandbox.path(file));
        EXPECT_EQ(st.st_mode & 07777, 0644u) << file;
        EXPECT_EQ(st.st_mtime, 1500000000) << file;
    }
}

TEST_F(UploadSafety, PutFileEndWithoutAnUploadLeavesTheSessionAlone) {
    sandbox.start();
    ZAFClient client = withSession();
    // With no file open, the mode 0 and time 0 must not fall on the session directory instead: it
    // would lose its 0700 and get a time in 1970, which the two checks below would show.
    EXPECT_EQ(client.command("putFileEnd", {"0", "0"}).last(), "ERR no open file");
    struct stat st = statOf(sessionDir());
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_GT(st.st_mtime, 1000000000);
    // The session stays usable: an upload afterwards is stored and closed once.
    EXPECT_EQ(upload(client, "putFile a 1 644 0", "a"), "OK file stored");
    // "putFile" closes its own file, so there is nothing for a separate "putFileEnd" to finish.
    EXPECT_EQ(client.command("putFileEnd", {"0", "0"}).last(), "ERR no open file");
}

TEST_F(UploadSafety, NamesThatNameTheWholeEntryAreRefused) {
    sandbox.writeFile("export/m/a.txt", "aaaa");
    sandbox.start();
    ZAFClient client = withSession();
    // Gives the names below something to hit: "./keep", "keep/." and "keep/./me" all lead to this
    // entry if the dots are resolved instead of refused.
    EXPECT_EQ(upload(client, "putFile keep/me 4 644 0", "kept"), "OK file stored");
    // "%2E" is the percent-encoded dot, so a check made only before decoding would let it through.
    for (const char* name : {".", "/", "//", "./keep", "keep/.", "keep/./me", "%2E"}) {
        SCOPED_TRACE(name);
        std::string n = name;
        EXPECT_EQ(upload(client, "putFile " + n + " 3 644 0", "xyz"), "ERR invalid file name");
        EXPECT_EQ(client.command("noop").last(), "OK ");
        EXPECT_EQ(client.commandLine("putFileStart " + n).last(), "ERR invalid file name");
        EXPECT_EQ(client.commandLine("mkdir " + n + " 755 0").last(), "ERR invalid file name");
        EXPECT_EQ(client.commandLine("remove " + n).last(), "ERR invalid file name");
        EXPECT_EQ(client.commandLine("linkFile m/a.txt " + n).last(), "ERR invalid file name");
        EXPECT_EQ(client.commandLine("putDummy " + n + " 100 644 0 t").last(), "ERR invalid file name");
    }
    // Uploads sent without a "putTrack" lie under track001. The content must have survived all
    // seven names tried with each of the six commands.
    EXPECT_EQ(readFile(sessionDir() + "/track001/keep/me"), "kept");
}

TEST_F(UploadSafety, ModesAreTheirPermissionBits) {
    sandbox.start();
    ZAFClient client = withSession();
    // Clients that send a whole st_mode: a regular file's and a directory's.
    EXPECT_EQ(upload(client, "putFile a 3 100644 0", "abc"), "OK file stored");
    EXPECT_EQ(client.command("mkdir", {"d", "40755", "0"}).last(), "OK directory created");
    EXPECT_EQ(client.command("putFileStart", {"b"}).last(), "OK file created");
    EXPECT_EQ(client.command("putFileEnd", {"100600", "0"}).last(), "OK file closed");
    EXPECT_EQ(client.command("putDummy", {"c", "100", "100640", "0", "t"}).last(), "OK dummy created");
    std::string entry = sessionDir() + "/track001/";
    EXPECT_EQ(readFile(entry + "a"), "abc");
    EXPECT_EQ(statOf(entry + "a").st_mode & 07777, 0644u);
    EXPECT_TRUE(fs::is_directory(entry + "d"));
    EXPECT_EQ(statOf(entry + "b").st_mode & 07777, 0600u);
    EXPECT_EQ(statOf(entry + "c").st_mode & 07777, 0640u);
    // A negative mode is a syntax error, in contrast to the oversized but valid modes above.
    EXPECT_EQ(upload(client, "putFile e 1 -644 0", "e"), "ERR error in command");
}

TEST_F(UploadSafety, OversizedPlaceholderIsRefusedBeforeAnythingIsWritten) {
    sandbox.addConfig("maxMBytesPerSession=1");
    sandbox.start();
    ZAFClient client = withSession();
    EXPECT_EQ(client.command("putDummy", {"d", "1000000000000", "644", "0", "t"}).last(),
              "ERR session to big");
    // The limit of 1 MB is 1048576 bytes: one byte more is refused, and exactly that many are
    // accepted on the next line. That also shows that the two refused placeholders were not
    // counted against the session.
    EXPECT_EQ(client.command("putDummy", {"e", "1048577", "644", "0", "t"}).last(), "ERR session to big");
    EXPECT_EQ(client.command("putDummy", {"f", "1048576", "644", "0", "t"}).last(), "OK dummy created");
    std::string dir = sessionDir();
    EXPECT_FALSE(fs::exists(dir + "/track001/d"));
    EXPECT_FALSE(fs::exists(dir + "/track001/e"));
    EXPECT_EQ(fs::file_size(dir + "/track001/f"), 1048576u);
}

// Every path below the accounts' session directories of the spool with the contents of its files.
std::map<std::string, std::string> spoolContents(const std::string& spool) {
    // Paths map to contents so that two snapshots can be compared with ==, which finds added,
    // missing and changed entries alike.
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(spool)) {
        std::string path = entry.path().string();
        // Leaves out spool entries whose names begin with a colon. Anonymous sessions come and go
        // between the two snapshots of the next test and must not make them differ.
        if (path.find("/spool/:") != std::string::npos) continue;
        // Directories get a marker instead of contents, so an empty directory left behind by a
        // refused command shows as well.
        contents[path] = entry.is_regular_file() ? readFile(path) : "<dir>";
    }
    return contents;
}

TEST_F(UploadSafety, SizesNearTwoToTheSixtyThirdAreRefusedAndChangeNothing) {
    sandbox.addConfig("maxMBytesPerSession=20");
    sandbox.start();
    ASSERT_EQ(sandbox.addAccount("alice").exitCode, 0);
    ASSERT_EQ(sandbox.addAccount("bob").exitCode, 0);
    // Logs in and opens a session: "stored" is made with "newSession", any other name goes through
    // "openSession", which also has to make "work" on its first use.
    auto loggedIn = [&](const std::string& user, const std::string& session) {
        ZAFClient client = sandbox.connect();
        EXPECT_TRUE(client.setProtocol(4).ok());
        EXPECT_EQ(client.command("login", {user, "secret"}).last(), "OK LOGIN completed");
        // The connection before may still be closing the session.
        for (int tries = 0; tries < 200; tries++) {
            // Only the "already active" answer is tried again, up to 200 times 50 ms apart, about
            // ten seconds. Any other answer ends the loop and must be a success.
            ZAFClient::Reply opened =
                client.command(session == "stored" ? "newSession" : "openSession", {session});
            if (opened.last() != "ERR The session ID is already active.") {
                EXPECT_TRUE(opened.ok()) << opened.last();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return client;
    };
    {
        // Both sessions are closed and both clients gone at the end of this block, so the snapshot
        // that follows is taken of a spool at rest.
        ZAFClient bob = loggedIn("bob", "stored");
        EXPECT_EQ(upload(bob, "putFile kept 4 644 0", "bobs"), "OK file stored");
        EXPECT_EQ(bob.command("closeSession").last(), "OK ");
        ZAFClient alice = loggedIn("alice", "work");
        EXPECT_EQ(upload(alice, "putFile a 5 644 0", "alice"), "OK file stored");
        EXPECT_EQ(alice.command("closeSession").last(), "OK ");
    }
    const std::string spool = sandbox.path("spool");
    const auto before = spoolContents(spool);

    const std::string limitPlusOne = std::to_string(20LL * 1048576 + 1);
    // The counts sit at the edges of number types: one byte over the 20 MB limit (20971521), both
    // sides of the signed 32-bit maximum, 2 to the 53rd, both sides of the signed 64-bit maximum,
    // and a number too long for 64 bits. A count that wrapped to a small or negative value would
    // pass the limit.
    const std::vector<std::string> counts = {limitPlusOne,
                                             "2147483647",
                                             "2147483648",
                                             "9007199254740992",
                                             "9223372036854775807",
                                             "9223372036854775808",
                                             "99999999999999999999999"};
    for (const std::string& count : counts) {
        SCOPED_TRACE(count);
        // Announced bytes that cannot be stored nor skipped: refused at once, then the connection ends.
        for (const std::string& line :
             {"putFile x " + count + " 644 0", "putTrack iso " + count, "putTrack continue " + count}) {
            SCOPED_TRACE(line);
            // Every line needs a new login, since the refusal ends the connection.
            ZAFClient alice = loggedIn("alice", "work");
            // Compares the whole reply, so an extra line before the error would fail too; the
            // empty readAll() then shows that the stream ended with nothing more sent.
            EXPECT_EQ(alice.commandLine(line).lines, std::vector<std::string>{"ERR session to big"});
            EXPECT_EQ(alice.readAll(), "");
        }
        ZAFClient anonymous = withSession();
        // "putFileContinue" needs an open file, so that the refusal comes from the size and not
        // from a missing upload.
        EXPECT_EQ(anonymous.command("putFileStart", {"b"}).last(), "OK file created");
        EXPECT_EQ(anonymous.commandLine("putFileContinue " + count).lines,
                  std::vector<std::string>{"ERR session to big"});
        EXPECT_EQ(anonymous.readAll(), "");
        // A placeholder has no bytes to follow: the connection goes on.
        ZAFClient alice = loggedIn("alice", "work");
        EXPECT_EQ(alice.commandLine("putDummy x " + count + " 644 0 t").last(), "ERR session to big");
        EXPECT_EQ(alice.command("closeSession").last(), "OK ");
    }
    // Counts that are not plain decimal digits are syntax errors and not size errors. No upload
    // bytes are sent after the "putFile" line, and "closeSession" must still be answered, so the
    // daemon may not wait for any.
    for (const std::string& count : {"-1", "-9223372036854775808", "0x10", "12abc", "+5"}) {
        SCOPED_TRACE(count);
        ZAFClient alice = loggedIn("alice", "work");
        EXPECT_EQ(alice.commandLine(std::string("putDummy x ") + count + " 644 0 t").last(),
                  "ERR error in command");
        EXPECT_EQ(alice.commandLine(std::string("putFile x ") + count + " 644 0").last(),
                  "ERR error in command");
        EXPECT_EQ(alice.command("closeSession").last(), "OK ");
    }
    EXPECT_TRUE(sandbox.running());
    // One comparison covers all the refused commands: bob's and alice's files are unchanged and no
    // partial file x exists.
    EXPECT_EQ(spoolContents(spool), before);
    ZAFClient alice = loggedIn("alice", "work");
    ZAFClient::Reply info = alice.command("getSessionInfo", {"work"});
    // The session's own count must agree with the disk: just the file a stored at the start.
    EXPECT_TRUE(info.contains("HINT files 1")) << info.lines[0];
}

TEST_F(UploadSafety, AnonymousPlaceholdersNeverEvictAnAccountsSession) {
    sandbox.addConfig("maxMBytesInSpoolDir=10");
    sandbox.addConfig("maxMBytesPerSession=4");
    sandbox.start();
    ASSERT_EQ(sandbox.addAccount("alice").exitCode, 0);
    {
        ZAFClient alice = sandbox.connect();
        ASSERT_TRUE(alice.setProtocol(4).ok());
        ASSERT_EQ(alice.command("login", {"alice", "secret"}).last(), "OK LOGIN completed");
        EXPECT_EQ(alice.command("newSession", {"stored"}).last(), "OK ");
        EXPECT_EQ(alice.command("putDummy", {"kept", "2000000", "644", "0", "t"}).last(), "OK dummy created");
        // The account's session is closed and idle from here on, so nothing but its owner keeps it
        // from being removed to make room.
        EXPECT_EQ(alice.command("closeSession").last(), "OK ");
    }
    const std::string stored = sandbox.path("spool/alice-stored/track001/kept");
    ASSERT_EQ(fs::file_size(stored), 2000000u);

    // A placeholder counts against the session as the file it stands for.
    ZAFClient first = withSession();
    EXPECT_EQ(first.command("putDummy", {"a", "3500000", "644", "0", "t"}).last(), "OK dummy created");
    // 3500000 + 1000000 bytes is 4500000, over the session limit of 4 MB, which is 4194304.
    EXPECT_EQ(first.command("putDummy", {"b", "1000000", "644", "0", "t"}).last(), "ERR session to big");
    ZAFClient second = withSession();
    EXPECT_EQ(second.command("putDummy", {"a", "3500000", "644", "0", "t"}).last(), "OK dummy created");
    // The spool is full; the only session that could go is the account's, which anonymous writes never
    // take.
    ZAFClient third = withSession();
    // The spool limit of 10 MB is 10485760 bytes. The account's 2000000 and two anonymous 3500000
    // make 9000000; a third would make 12500000. The first two anonymous sessions are still open
    // and may not be taken either.
    EXPECT_EQ(third.command("putDummy", {"a", "3500000", "644", "0", "t"}).last(), "ERR out of disk space");
    EXPECT_EQ(fs::file_size(stored), 2000000u);
    // Once an anonymous session is closed, it is what makes room.
    EXPECT_EQ(first.command("closeSession").last(), "OK ");
    // Without the first session's 3500000 bytes the sum is 9000000 again and fits.
    EXPECT_EQ(third.command("putDummy", {"a", "3500000", "644", "0", "t"}).last(), "OK dummy created");
    EXPECT_EQ(fs::file_size(stored), 2000000u);
    // Brings the third session to 3900000 bytes and the spool to 9400000, both still under their
    // limits, so nothing has to be removed for it.
    EXPECT_EQ(third.command("putDummy", {"b", "400000", "644", "0", "t"}).last(), "OK dummy created");
    EXPECT_EQ(fs::file_size(stored), 2000000u);
}

TEST_F(UploadSafety, StatWalksLinksAsTheImageWill) {
    sandbox.writeFile("export/real/one", std::string(1000, '1'));
    sandbox.writeFile("export/real/two", std::string(2000, '2'));
    sandbox.writeFile("export/docs/three", "3");
    // A relative target is resolved from the directory of the link, so "../real" in export/docs
    // means export/real. The "." below makes docs contain itself, and a walk that followed it
    // blindly would go round in circles.
    fs::create_directory_symlink("../real", sandbox.path("export/docs/linked"));
    fs::create_directory_symlink(".", sandbox.path("export/docs/loop"));
    sandbox.start();
    ZAFClient client = sandbox.connect();
    ZAFClient::Reply linked = client.command("stat", {"docs/linked"});
    ASSERT_EQ(linked.lines.size(), 2u);
    // The number ends in 3, which is what 1000 and 2000 bytes come to when each file is rounded up
    // to whole kilobytes, 1 + 2. The single byte of docs/three adds one more, hence the 4 at the
    // end below.
    EXPECT_NE(linked.lines[0].find(" treeSizeKB 21000000003"), std::string::npos) << linked.lines[0];
    // The linked directory's files count, the link back to the walk's own directory adds nothing.
    ZAFClient::Reply docs = client.command("stat", {"docs"});
    ASSERT_EQ(docs.lines.size(), 2u);
    EXPECT_NE(docs.lines[0].find(" treeSizeKB 31000000004"), std::string::npos) << docs.lines[0];
}

TEST_F(UploadSafety, AnonymousSessionsOfAnEarlierRunAreGone) {
    sandbox.start();
    {
        ZAFClient first = withSession();
        EXPECT_EQ(upload(first, "putFile secret.txt 6 644 0", "secret"), "OK file stored");
        // Quits without "closeSession", and the directory is still there afterwards, as the check
        // below requires. Its absence later is therefore due to the restart and not to the client
        // leaving.
        EXPECT_EQ(first.command("quit").last(), "OK ");
    }
    ASSERT_FALSE(sessionDir().empty());
    sandbox.stop();
    sandbox.start();
    // The first anonymous client of the new run has the first one's connection number.
    ZAFClient second = sandbox.connect();
    ZAFClient::Reply opened = second.command("openSession");
    // The whole reply is compared: the session that opens must be empty, with no files or tracks
    // taken over.
    EXPECT_EQ(opened.lines, (std::vector<std::string>{"HINT files 0", "HINT tracks 0", "OK "}));
    // Searches the whole spool and not just the new session, so a file that was merely moved aside
    // would be found.
    for (const auto& entry : fs::recursive_directory_iterator(sandbox.path("spool")))
        EXPECT_NE(entry.path().filename(), "secret.txt");
}

}  // namespace

// The command set over the protocol: the dispatcher's errors, sessions and uploads in the spool,
// project recording, the export tree commands and the commands that need the burning engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "TempDir.h"
#include "paths.h"

using zaftest::DaemonSandbox;
using zaftest::readFile;

namespace {

namespace fs = std::filesystem;

// Drives a running daemon through client connections and checks both the reply lines and what the
// commands leave on disk. Configuration lines and export files go into the sandbox before start(),
// and connections are made after it; loggedIn() adds its account while the daemon is already
// running. A reply ends in an OK or ERR line, with any data lines before it, so the tests compare
// either last() or the whole list. Sessions are then found in the spool through sessionDir(), and
// several clients in one test share one daemon, which is how ownership and locking are checked.
class Commands : public testing::Test {
  protected:
    // A client logged in to the account alice under protocol 4.
    ZAFClient loggedIn() {
        // The account is made only while the accounts file is missing or empty, so a test can call
        // this twice and get two connections of the same account.
        if (!fs::exists(sandbox.path("config/accounts")) ||
            readFile(sandbox.path("config/accounts")).empty()) {
            zaftest::ChildResult made = sandbox.addAccount("alice");
            EXPECT_EQ(made.exitCode, 0);
        }
        ZAFClient client = sandbox.connect();
        EXPECT_TRUE(client.setProtocol(4).ok());
        // EXPECT rather than ASSERT, because the fatal checks of GoogleTest only compile in
        // functions that return void.
        EXPECT_EQ(client.command("login", {"alice", "secret"}).last(), "OK LOGIN completed");
        return client;
    }
    // The one session directory of the spool whose name ends in suffix.
    std::string sessionDir(const std::string& suffix) const {
        for (const auto& entry : fs::directory_iterator(sandbox.path("spool"))) {
            std::string name = entry.path().filename();
            // The length test has to come first: for a name shorter than the suffix the unsigned
            // subtraction would wrap round and compare() would throw out_of_range.
            if (name.size() >= suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                return entry.path();
        }
        // An empty string means no match. Callers rely on it, both to show that a name was not
        // used and to stop before building paths from it.
        return "";
    }

    // GoogleTest builds a new fixture for each test, so no account, session or project carries
    // over from one test to the next.
    DaemonSandbox sandbox;
};

TEST_F(Commands, DispatcherErrors) {
    sandbox.start();
    ZAFClient client = sandbox.connect();
    // The rows run in order over one connection, so each also shows that the error before it left
    // the connection usable. "mkdir a 755" fails on its arguments while the complete "mkdir a 755
    // 0" gets as far as the missing session: the arguments are checked first.
    const struct {
        const char* line;
        const char* reply;
    } cases[] = {
        {"frobnicate now", "ERR unknown command"},
        {"getSessionInfo", "ERR in command getSessionInfo"},
        {"mkdir a 755", "ERR error in command"},
        {"putFileEnd 644", "ERR error in command"},
        {"linkFile a", "ERR error in command"},
        {"list", "ERR error in command"},
        {"newSession a b", "ERR error in command"},
        {"saveProject p", "ERR Not logged in."},
        {"mkdir a 755 0", "ERR no open session"},
        {"remove a", "ERR no open session"},
        {"burnSession", "ERR no open session"},
        {"readImage", "ERR not supported"},
        {"createImage", "ERR no open session"},
        {"SETCOPIES 0", "ERR missing or invalid argument"},
        {"user bob 1001", "OK "},
        {"system Linux 6.1", "OK "},
    };
    for (const auto& c : cases) {
        ZAFClient::Reply reply = client.commandLine(c.line);
        EXPECT_EQ(reply.lines.size(), 1u) << c.line;
        EXPECT_EQ(reply.last(), c.reply) << c.line;
    }
    // Commands that close without a reply: the next reply is the noop's own.
    client.sendLine("setAcceptMedium");
    client.sendLine("cancel");
    ZAFClient::Reply reply = client.commandLine("noop");
    EXPECT_EQ(reply.lines, std::vector<std::string>{"OK "});

    // The unknown line was kept for the line statistics.
    std::string kept;
    // The files are joined, so the check does not depend on which of them holds the line.
    for (const auto& entry : fs::directory_iterator(sandbox.path("log/lineStr")))
        kept += readFile(entry.path());
    EXPECT_NE(kept.find("frobnicate now"), std::string::npos);
}

TEST_F(Commands, AnonymousSessionsAreNamedAfterTheConnection) {
    sandbox.start();
    ZAFClient client = sandbox.connect();
    EXPECT_EQ(client.command("system", {"Linux"}).last(), "OK ");
    EXPECT_EQ(client.command("user", {"bob", "1001"}).last(), "OK ");
    EXPECT_EQ(client.command("newSession", {"mine"}).last(), "OK ");
    ZAFClient::Reply listed = client.command("listSessions");
    // Two lines are one session and the closing OK. The check is fatal because the name is cut out
    // of the first line below.
    ASSERT_EQ(listed.lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(listed.lines[0], std::regex("HINT [0-9]{4}"))) << listed.lines[0];
    // The name an anonymous client asks for is not used; the session gets a four-digit number
    // instead.
    EXPECT_TRUE(sessionDir("-mine").empty());
    // The owner is the client's derived id, marked as anonymous.
    std::string dir = sessionDir(listed.lines[0].substr(5));
    // With the number 1234 the directory would be ":Linux_bob_1001-1234": a colon, then system,
    // user name and user id. Had no directory been found, the empty file name would fail here.
    EXPECT_EQ(fs::path(dir).filename(), ":Linux_bob_1001-" + listed.lines[0].substr(5));
    EXPECT_EQ(client.commandWithData("putFile a.txt 1 644 0", "a", 1).last(), "OK file stored");
    EXPECT_EQ(client.command("closeSession").last(), "OK ");
    std::string name = listed.lines[0].substr(5);
    EXPECT_EQ(client.command("getSessionInfo", {name}).lines.front(), "HINT files 1");
    // Another client that says the same of itself reaches none of it.
    ZAFClient spoof = sandbox.connect();
    EXPECT_EQ(spoof.command("system", {"Linux"}).last(), "OK ");
    EXPECT_EQ(spoof.command("user", {"bob", "1001"}).last(), "OK ");
    EXPECT_EQ(spoof.command("listSessions").lines, std::vector<std::string>{"OK "});
    EXPECT_EQ(spoof.command("getSessionInfo", {name}).lines.front(), "HINT files 0");
    // The OK alone does not tell whether anything was removed; the owner's count of 1 on the next
    // line shows that the session is still there.
    EXPECT_EQ(spoof.command("removeSession", {name}).last(), "OK ");
    EXPECT_EQ(client.command("getSessionInfo", {name}).lines.front(), "HINT files 1");

    // Without a user name the id is the system and the user id.
    ZAFClient second = sandbox.connect();
    // "noID" stands for a missing user name, and as no system command was sent, the system part
    // becomes "unknown".
    EXPECT_EQ(second.command("user", {"noID", "7"}).last(), "OK ");
    EXPECT_EQ(second.command("newSession").last(), "OK ");
    EXPECT_FALSE(sessionDir(":unknown_7-" + second.command("listSessions").lines[0].substr(5)).empty());
}

TEST_F(Commands, UploadsFillTheSession) {
    sandbox.start();
    ZAFClient client = loggedIn();
    EXPECT_EQ(client.command("newSession", {"photos"}).last(), "OK ");
    EXPECT_EQ(client.command("mkdir", {"album/2024", "755", "1700000000"}).last(), "OK directory created");
    // The 6 counts the newline of "hello\n". The data follows the command line as raw bytes with
    // no end mark, so a wrong count would put the connection out of step.
    client.sendLine("putFile album/a.txt 6 644 1700000000");
    client.sendRaw("hello\n");
    EXPECT_EQ(client.readReply().last(), "OK file stored");
    // The upload in pieces names only the file here; each piece brings its own length, 4 and then
    // 3 bytes, and mode and time come with putFileEnd.
    EXPECT_EQ(client.command("putFileStart", {"album/b.txt"}).last(), "OK file created");
    for (const char* piece : {"one ", "two"}) {
        client.sendLine("putFileContinue " + std::to_string(strlen(piece)));
        client.sendRaw(piece);
        EXPECT_EQ(client.readReply().last(), "OK file continued");
    }
    EXPECT_EQ(client.command("putFileEnd", {"600", "1700000000"}).last(), "OK file closed");
    // The dummy is filled up to the size asked for, 100 bytes, and starts with that size and the
    // text, its blank written as %20. The next call shows that 21 bytes are refused for the same
    // text.
    EXPECT_EQ(client.command("putDummy", {"big.bin", "100", "644", "0", "a b"}).last(), "OK dummy created");
    EXPECT_EQ(client.command("putDummy", {"small.bin", "21", "644", "0", "a b"}).last(),
              "ERR error in command");
    EXPECT_EQ(client.command("putFile", {"../x", "0", "644", "0"}).last(), "ERR file name contains /../");
    EXPECT_EQ(client.command("remove", {"album/2024"}).last(), "OK file removed");
    client.sendLine("putTrack iso 4");
    client.sendRaw("ISO!");
    EXPECT_EQ(client.readReply().last(), "OK file stored");

    std::string dir = sessionDir("alice-photos");
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(readFile(dir + "/track001/album/a.txt"), "hello\n");
    EXPECT_EQ(readFile(dir + "/track001/album/b.txt"), "one two");
    // The mask leaves only the permission bits, so that a set-id or sticky bit cannot disturb the
    // comparison with mode 600.
    EXPECT_EQ(fs::status(dir + "/track001/album/b.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(dir + "/track001/album/2024"));
    std::string dummy = readFile(dir + "/track001/big.bin");
    EXPECT_EQ(dummy.size(), 100u);
    // The 18 characters are "///...", the size, the escaped text and the star, with the three
    // blanks between them.
    EXPECT_EQ(dummy.substr(0, 18), std::string("///... 100 a%20b *"));
    EXPECT_EQ(readFile(dir + "/track002.iso"), "ISO!");

    // The session stays open for its connection only; closed, its counters are on disk.
    ZAFClient other = loggedIn();
    // Both clients are alice, so the refusal comes from the session being open elsewhere and not
    // from its owner.
    EXPECT_EQ(other.command("openSession", {"photos"}).last(), "ERR The session ID is already active.");
    EXPECT_EQ(client.command("closeSession").last(), "OK ");
    ZAFClient::Reply info = other.command("getSessionInfo", {"photos"});
    // Three files are a.txt, b.txt and big.bin: the removed directory and the refused uploads do
    // not count. The two tracks are the directory track001 and the image track002.iso.
    EXPECT_EQ(info.lines, (std::vector<std::string>{"HINT files 3", "HINT tracks 2", "OK "}));
    ZAFClient::Reply opened = other.command("openSession", {"photos"});
    EXPECT_EQ(opened.lines, (std::vector<std::string>{"HINT files 3", "HINT tracks 2", "OK "}));
    EXPECT_EQ(other.command("closeSession").last(), "OK ");
    EXPECT_EQ(other.command("removeSession", {"photos"}).last(), "OK ");
    EXPECT_FALSE(fs::exists(dir));
}

TEST_F(Commands, RefusedUploadsDropTheirData) {
    // Both switches have to be in the configuration before start().
    sandbox.addConfig("audioCDSupport=off");
    sandbox.addConfig("copySupport=off");
    sandbox.start();
    ZAFClient client = sandbox.connect();
    EXPECT_EQ(client.command("burnCopy").last(), "ERR not supported");
    // Without a session the announced bytes must not run as commands.
    client.sendLine("putFile a 5 644 0");
    // "quit\n" is exactly the 5 bytes announced. Were it read as a command, the connection would
    // end and the noop further down would not get its OK.
    client.sendRaw("quit\n");
    EXPECT_EQ(client.readReply().last(), "ERR no open session");
    client.sendLine("putTrack wav 5");
    client.sendRaw("quit\n");
    EXPECT_EQ(client.readReply().last(), "ERR no open session");
    EXPECT_EQ(client.command("noop").last(), "OK ");
    EXPECT_EQ(client.command("newSession").last(), "OK ");
    // With a session open the refusal now comes from the audio setting, and here too the data has
    // to be read away before the next command.
    client.sendLine("putTrack mp3 5");
    client.sendRaw("quit\n");
    EXPECT_EQ(client.readReply().last(), "ERR no audio CD support");
    EXPECT_EQ(client.command("noop").last(), "OK ");
}

TEST_F(Commands, ProjectsAreRecordedAndLoaded) {
    sandbox.start();
    ZAFClient client = loggedIn();
    EXPECT_EQ(client.command("saveProject", {"../escape"}).last(), "ERR file name contains /../");
    // From here on lines are written to the project instead of being run: "mkdir pictures" gets an
    // OK although it lacks the arguments mkdir needs.
    EXPECT_EQ(client.command("saveProject", {"trip"}).last(), "OK ");
    EXPECT_EQ(client.commandLine("mkdir pictures").last(), "OK ");
    EXPECT_EQ(client.commandLine("add pictures/a.jpg 12").last(), "OK ");
    // The noop ends the recording and is not itself part of the file.
    EXPECT_EQ(client.command("noop").last(), "OK ");
    EXPECT_EQ(readFile(sandbox.path("projects/alice/trip")), "mkdir pictures\nadd pictures/a.jpg 12\n");
    // After the first other command the lines run again.
    EXPECT_EQ(client.commandLine("add x").last(), "ERR unknown command");
    ZAFClient::Reply loaded = client.command("loadProject", {"trip"});
    // Loading hands the recorded lines back to the client as hints; it does not run them.
    EXPECT_EQ(loaded.lines,
              (std::vector<std::string>{"HINT mkdir pictures", "HINT add pictures/a.jpg 12", "OK "}));
    EXPECT_EQ(client.command("loadProject", {"none"}).last(),
              "ERR Cannot open " + sandbox.path("projects/alice/none"));

    // One line per saved project: name, lines, "add" lines, bytes, modification time.
    EXPECT_EQ(client.command("saveProject", {"empty"}).last(), "OK ");
    EXPECT_EQ(client.command("noop").last(), "OK ");
    ZAFClient::Reply listed = client.command("listProjects");
    ASSERT_TRUE(listed.ok()) << listed.last();
    // The order of the listing is not relied upon; the last element stays out of the sort because
    // it is the closing OK.
    std::sort(listed.lines.begin(), listed.lines.end() - 1);
    ASSERT_EQ(listed.lines.size(), 3u) << listed.text();
    // For trip that is 2 lines, 1 of them an "add", and 15 + 22 = 37 bytes with the newlines.
    const char* prefixes[] = {"HINT empty 0 0 0 ", "HINT trip 2 1 37 "};
    for (int i = 0; i < 2; ++i) {
        std::string line = listed.lines[static_cast<size_t>(i)];
        // rfind() from position 0 can only match at the start, so this tests for the prefix; what
        // follows it is the time.
        ASSERT_EQ(line.rfind(prefixes[i], 0), 0u) << line;
        long long modified = std::atoll(line.c_str() + std::strlen(prefixes[i]));
        // Ten minutes either way are allowed between the file's time and the test's clock.
        EXPECT_LE(std::llabs(modified - static_cast<long long>(time(nullptr))), 600) << line;
    }
    // Projects belong to accounts: an anonymous client has none.
    ZAFClient anonymous = sandbox.connect();
    EXPECT_EQ(anonymous.command("listProjects").lines, std::vector<std::string>{"OK "});
}

TEST_F(Commands, ExportTree) {
    sandbox.writeFile("export/docs/hello.txt", "hello\n");
    // 2049 bytes are one more than two kilobytes, so rounding up makes 3; the 6 bytes of hello.txt
    // make 1.
    sandbox.writeFile("export/docs/sub/big.bin", std::string(2048 + 1, 'x'));
    sandbox.start();
    ZAFClient client = sandbox.connect();
    ASSERT_TRUE(client.setProtocol(4).ok());
    ZAFClient::Reply listed = client.command("list", {"docs"});
    ASSERT_TRUE(listed.ok());
    EXPECT_TRUE(listed.contains("HINT f 6 hello.txt"));
    // The size of a directory depends on the file system, so the entry is matched by pattern and
    // not as fixed text.
    bool subListed = false;
    for (const std::string& line : listed.lines)
        subListed |= std::regex_match(line, std::regex("HINT d [0-9]+ sub"));
    EXPECT_TRUE(subListed);
    EXPECT_EQ(listed.lines.size(), 3u);
    EXPECT_EQ(listed.last(), "OK list done");
    EXPECT_EQ(client.command("list", {"docs/hello.txt"}).last(), "ERR not a directory");
    EXPECT_EQ(client.command("stat", {"docs/hello.txt"}).lines,
              (std::vector<std::string>{"HINT f 6", "OK "}));
    ZAFClient::Reply tree = client.command("stat", {"docs"});
    ASSERT_EQ(tree.lines.size(), 2u);
    // two files of 1 and 3 kilobytes
    EXPECT_TRUE(std::regex_match(tree.lines[0], std::regex("HINT d [0-9]+ treeSizeKB 21000000004")))
        << tree.lines[0];
    EXPECT_EQ(client.command("stat", {"nothing"}).last(), "ERR does not exist");
    EXPECT_EQ(client.command("stat", {"../config"}).last(), "ERR file name contains /../");

    EXPECT_EQ(client.command("newSession").last(), "OK ");
    // An empty session is refused before anything is burned, so this needs no burning engine.
    EXPECT_EQ(client.command("burnSession").last(), "ERR empty session");
    // With "md5" the reply also carries the checksum, next to the name in the session and not the
    // one in the export tree. The 6 bytes are reported as 1 KB, rounded up.
    ZAFClient::Reply linked = client.command("linkFile", {"docs/hello.txt", "greeting.txt", "md5"});
    EXPECT_EQ(linked.lines,
              (std::vector<std::string>{"711 1 KB", "710 b1946ac92492d2347c6235b4d2611184  greeting.txt",
                                        "OK file linked"}));
    ZAFClient::Reply sessions = client.command("listSessions");
    ASSERT_EQ(sessions.lines.size(), 2u);
    std::string link = sessionDir(sessions.lines[0].substr(5)) + "/track001/greeting.txt";
    // The session holds a symbolic link to the exported file, not a copy of its contents.
    EXPECT_EQ(fs::read_symlink(link), sandbox.path("export/docs/hello.txt"));
    EXPECT_EQ(client.command("linkFile", {"docs/none", "x"}).last(),
              "ERR The file docs/none does not exist on the server");
    // A ".." in the middle of a path is refused just like one at its start.
    EXPECT_EQ(client.command("linkFile", {"docs/../../config", "x"}).last(), "ERR file name contains /../");
}

}  // namespace

// Reply lines of a protocol connection over a socket pair: accounting of open commands, the
// offline switch, the tool-line filter, lines from other threads, coded replies, cancellation.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "ConnectionPair.h"
#include "TempDir.h"
#include "burn/writers/WriterTable.h"
#include "config/Config.h"
#include "protocol/Server.h"

namespace {

// The command loop reads settings (anonymousUse, the UTF-8 flag): the process's configuration is
// loaded once from a throw-away configuration directory.
class ConfigurationEnvironment : public testing::Environment {
  public:
    // The order matters: both variables must point at the new directory before the load, or the
    // configuration would come from wherever the environment pointed earlier.
    void SetUp() override {
        directory = std::make_unique<zaftest::TempDir>();
        setenv("CONFIGDIR", directory->path().c_str(), 1);
        setenv("LOGDIR", directory->path().c_str(), 1);
        gConfig.load("");
    }
    void TearDown() override { directory.reset(); }

  private:
    std::unique_ptr<zaftest::TempDir> directory;
};

// The constant exists only so that the registration runs during static initialisation, before the
// tests start. googletest takes ownership of the environment, hence the bare new with no delete.
const testing::Environment* const configuration =
    testing::AddGlobalTestEnvironment(new ConfigurationEnvironment);

class ServerReplies : public testing::Test {
  protected:
    // The writer table is global and outlives the fixture, so entry 2, which one test reserves, is
    // released here. This runs even when an assertion ended the test early.
    void TearDown() override {
        gWriterTable[2].state = kWriterFree;
        gWriterTable[2].clearOwner();
    }

    // Everything the server wrote so far.
    std::string received() { return pair.received(50); }
    void clientSends(const std::string& bytes) { pair.clientSends(bytes); }

    // Must stay declared before the two members below, whose initialisers read it.
    zaftest::ConnectionPair<Server> pair;
    // Not an owner: it dangles once pair.server is reset.
    Server* server = pair.server.get();
    int peer = pair.peer;
};

TEST_F(ServerReplies, OkAndErrCloseOneOpenCommandEach) {
    server->ok("nothing open");
    EXPECT_EQ(received(), "");
    // Two open commands allow two replies. The ok takes the count to 1 and the err to 0, so the
    // third reply is dropped and the count does not go below zero.
    server->openCommands = 2;
    server->ok("file %s", "stored");
    server->err(String::tmp + "no open session");
    server->err("one too many");
    EXPECT_EQ(received(), "OK file stored\nERR no open session\n");
    EXPECT_EQ(server->openCommands, 0);
}

TEST_F(ServerReplies, OfflineConnectionSendsNothing) {
    // With a command open, ok would normally answer, so the silence can only come from repliesOff.
    server->openCommands = 1;
    server->repliesOff = true;
    server->ok("%s", "");
    server->sendf("HINT", "percentDone %d", 50);
    server->sendCode(101, String::tmp + "copy 1", 5);
    EXPECT_EQ(received(), "");
}

TEST_F(ServerReplies, ToolLinesOnlyWhenAskedFor) {
    server->sendf("CDRECORD", "Track 01: 3 MB");
    server->sendf("MKISOFS", "10.5%% done");
    server->sendf("HINT", "percentDone %d", 7);
    EXPECT_EQ(received(), "HINT percentDone 7\n");
    server->showCdrecord = true;
    server->showMkisofs = true;
    // send takes finished text, while sendf formats its text, which is why a literal percent sign
    // is doubled in the next call.
    server->send("CDRECORD", String::tmp + "Track 01: 3 MB");
    server->sendf("MKISOFS", "10.5%% done");
    EXPECT_EQ(received(), "CDRECORD Track 01: 3 MB\nMKISOFS 10.5% done\n");
}

TEST_F(ServerReplies, LinesEndAtTheFirstNewline) {
    server->writeLine("first\nsecond\n");
    server->writeLine("no newline");
    server->sendCode(711, String::tmp + "1024 KB", 5);
    EXPECT_EQ(received(), "first\nno newline\n711 1024 KB\n");
}

TEST_F(ServerReplies, OtherThreadsSpeakOnlyFromProtocolSix) {
    // The join makes sure the worker has finished sending before the test reads the socket.
    auto fromWorker = [this] { std::thread([this] { server->sendf("HINT", "from a worker"); }).join(); };
    fromWorker();
    EXPECT_EQ(received(), "");
    server->options.protocol = 6;
    fromWorker();
    EXPECT_EQ(received(), "HINT from a worker\n");
}

TEST_F(ServerReplies, ParallelCopiesNameTheirWriter) {
    // Table index 2 appears as "W3" in front of the whole line under protocol 6, but as "W2" after
    // the code under protocol 5. With parallel at 1 no writer is named, although this thread still
    // holds one.
    gWriterTable[2].state = kWriterReserved;  // this thread holds writer 2
    gWriterTable[2].setOwnerToCaller();
    server->job.parallel = 2;
    server->options.protocol = 6;
    server->sendf("HINT", "percentDone %d", 10);
    server->sendCode(101, String::tmp + "copy 1 done", 5);
    server->options.protocol = 5;
    server->sendCode(101, String::tmp + "copy 1 done", 5);
    server->job.parallel = 1;
    server->options.protocol = 6;
    server->sendf("HINT", "percentDone %d", 20);
    EXPECT_EQ(received(),
              "W3 HINT percentDone 10\nW3 101 copy 1 done\n101 W2 copy 1 done\nHINT percentDone 20\n");
}

TEST_F(ServerReplies, ReloadWaitsForTheLastConnection) {
    EXPECT_EQ(Server::liveConnectionCount(), 1);
    Server::requestIdleReload();
    EXPECT_TRUE(Server::reloadIsPending());
    {
        // Leaving the block destroys this connection and takes the count from 2 back to 1, so the
        // reload must still be pending.
        Server second(nullptr);
        EXPECT_EQ(second.connectionNo, server->connectionNo + 1);
        EXPECT_EQ(Server::liveConnectionCount(), 2);
    }
    EXPECT_TRUE(Server::reloadIsPending());
    pair.server.reset();
    server = nullptr;
    EXPECT_EQ(Server::liveConnectionCount(), 0);
    EXPECT_FALSE(Server::reloadIsPending());
    // With no connection left, a request leaves nothing pending.
    Server::requestIdleReload();
    EXPECT_FALSE(Server::reloadIsPending());
}

TEST_F(ServerReplies, CancelIsTheFirstSixBytesInAnyCase) {
    EXPECT_FALSE(server->isCommandCancelled());  // nothing sent: no wait
    clientSends("CaNcElled by user\n");
    EXPECT_TRUE(server->isCommandCancelled());
    // The check has to read this line to see that it is no cancel, so it keeps it in pendingLine
    // for readCommand instead of losing it.
    clientSends("noop\n");
    EXPECT_FALSE(server->isCommandCancelled());
    EXPECT_TRUE(server->pendingLine);
    // The pending line is the next command.
    server->readCommand();
    EXPECT_EQ(received(), "OK \n");
    EXPECT_FALSE(server->pendingLine);
    // Only the connection's own thread reads the socket.
    clientSends("cancel\n");
    // Starts as true so that the false below can only come from the call. The last check then
    // shows that the other thread left the line unread.
    bool fromOther = true;
    std::thread([&] { fromOther = server->isCommandCancelled(); }).join();
    EXPECT_FALSE(fromOther);
    EXPECT_TRUE(server->isCommandCancelled());
}

TEST_F(ServerReplies, ProtocolTwoForwardsToolLines) {
    clientSends("setProtocol 2\n");
    server->readCommand();
    EXPECT_EQ(server->options.protocol, 2);
    server->sendf("CDRECORD", "Track 01: 1 MB");
    server->sendf("MKISOFS", "done");
    EXPECT_EQ(received(), "OK \nCDRECORD Track 01: 1 MB\nMKISOFS done\n");
}

TEST_F(ServerReplies, WorkerMarksItsDoneFlagAndDeletesItself) {
    // The count covers the whole process, so it is compared with its value before the worker
    // started.
    int threadsBefore = Thread::threadCount();
    server->job.done[3] = false;
    ASSERT_EQ((new Server::Worker(server, 1203))->start(), 0);
    // Polls for at most 500 x 10 ms, about 5 seconds. It waits for both the flag and the thread
    // count, as the flag may be set while the thread is still ending.
    for (int i = 0; i < 500 && (!server->job.done[3] || Thread::threadCount() > threadsBefore); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(server->job.done[3]);
    EXPECT_EQ(Thread::threadCount(), threadsBefore);
}

TEST_F(ServerReplies, EndOfStreamEndsTheLoop) {
    clientSends("noop\nquit\n");
    server->readCommand();
    server->readCommand();
    EXPECT_TRUE(server->quit);
    EXPECT_EQ(received(), "OK \nOK \n");
    // Cleared so that the final check proves end of stream sets it again. SHUT_WR closes only the
    // client's sending side, which the server reads as end of file.
    server->quit = false;
    shutdown(peer, SHUT_WR);
    server->readCommand();
    EXPECT_TRUE(server->quit);
}

}  // namespace

// The spool store: session directory names, counting the spool, admission to sessions, reopening and
// removal, eviction of the least recently used session, the write errors and the image reserve.
#include <sys/statfs.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "RecordingClient.h"
#include "StoreSandbox.h"
#include "burn/writers/WriterTable.h"
#include "protocol/Server.h"
#include "spool/Session.h"

namespace {

using StoreSpool = StoreSandbox;

// Writes length bytes into a new file of the spool through the store.
void writeSpoolFile(Store& store, const std::string& path, int length,
                    Eviction eviction = Eviction::kAnySession) {
    FileDescriptor fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    std::string bytes(length, 'd');
    store.spoolWrite(fd.get(), bytes.data(), length, eviction);
}

TEST(StoreNames, SessionDirName) {
    // A hyphen separates owner and session, so hyphens and slashes inside the two parts become
    // underscores. The whole name has at most 64 characters. The owner is cut to 63 so that the
    // separator always fits, and the session gets what is left: 40 + 1 leaves 23, and "bob-"
    // leaves 60.
    struct Case {
        std::string owner, session, expected;
    } cases[] = {
        {"a-b", "x/y", "a_b-x_y"},
        {"alice", "", "alice-"},
        {"", "disc", "-disc"},
        {std::string(70, 'o'), "s", std::string(63, 'o') + "-"},
        {"bob", std::string(80, 'n'), "bob-" + std::string(60, 'n')},
        {std::string(40, 'o'), std::string(40, 'n'), std::string(40, 'o') + "-" + std::string(23, 'n')},
    };
    for (const Case& c : cases) {
        String name = Store::sessionDirName(c.owner.c_str(), c.session.c_str());
        EXPECT_EQ(c.expected, name.cStr()) << c.owner << " / " << c.session;
        EXPECT_LE(name.length(), Store::kMaxNameLength);
    }
}

TEST_F(StoreSpool, ConstructionCountsSessionDirectories) {
    configure("");
    makeSessionDir("alice-one", "sizeInKBytes=10\nfiles=1\ntracks=1\n");
    makeSessionDir("alice-two", "");  // a new session's info file is empty
    makeSessionDir("bob-x", "# comment\nSIZEinKBytes = 5\nunknown=7\n");
    std::filesystem::create_directories(spool("not-a-session"));
    sandbox.write("spool/cdimage0.iso", "image bytes");
    // A removal a kill interrupted: deleted, not counted, and its link not followed.
    makeSessionDir("ZAFserver.removing/7", "sizeInKBytes=99\n");
    std::filesystem::create_directories(sandbox.path("outside"));
    sandbox.write("outside/precious", "keep me");
    std::filesystem::create_directory_symlink(sandbox.path("outside"), spool("ZAFserver.removing/7/link"));
    Store store;
    EXPECT_FALSE(exists(spool("ZAFserver.removing")));
    EXPECT_EQ("keep me", sandbox.read("outside/precious"));
    EXPECT_EQ(3, store.sessionsTotal());
    EXPECT_EQ(15, store.sizeInKBytes());
    EXPECT_EQ(4000LL * 1024, store.maxSizeInKBytes());
    EXPECT_EQ(0, store.openSessions());

    configure("spoolDir=" + sandbox.path("missing") + "\n");
    EXPECT_EQ("spoolDir does not exist", thrownMessage([] { Store store; }));
}

TEST_F(StoreSpool, SharedStoreFollowsTheConfiguration) {
    configure("");
    Store::recreateShared();
    ASSERT_NE(nullptr, Store::shared());
    // This directory appears after the store was built, so the store learns of it only when it is
    // built anew.
    makeSessionDir("late-one", "sizeInKBytes=7\n");
    Store::recreateShared();  // a reload counts the spool again
    EXPECT_EQ(7, Store::shared()->sizeInKBytes());
    // The constructor throws for a missing spool directory, but recreateShared does not pass that
    // on. It leaves shared() null, so callers have to expect a null store after a reload.
    configure("spoolDir=" + sandbox.path("missing") + "\n");
    Store::recreateShared();  // logged; no store is better than one for the old spool
    EXPECT_EQ(nullptr, Store::shared());
}

TEST_F(StoreSpool, ImageFilesOnTheSpoolDevice) {
    configure("imageOnTheFly=off\nmaxMBytesPerSession=4700\nreservedMBytes=100\nmaxMBytesInSpoolDir=20000\n");
    // configure() ends by setting the writer count to 0, so writers have to be entered after it
    // and before the store is constructed.
    gConfig.writerCount = 2;
    gConfig.writers[0].imageFile = spool("cdimage0.iso").c_str();
    gConfig.writers[1].imageFile = spool("cdimage1.iso").c_str();
    sandbox.write("spool/cdimage0.iso", "an old image");
    Store store;
    // From here the store answers from what it worked out at construction, even though no writer
    // is configured any more.
    gConfig.writerCount = 0;
    EXPECT_EQ(0, std::filesystem::file_size(spool("cdimage0.iso")));  // truncated at start
    EXPECT_TRUE(exists(spool("cdimage1.iso")));
    EXPECT_TRUE(store.imageOnSpool(0) && store.imageOnSpool(1));
    // Each image on the spool may grow to a full session, so the constructor takes 4700 MB per
    // writer off the limit: 20000 - 9400 = 10600 MB are left for sessions.
    EXPECT_EQ((20000LL - 2 * 4700) * 1024, store.maxSizeInKBytes());
    long block = store.blockSize();
    // The reserve is kept in blocks of the spool's file system, so 100 MB are 25600 blocks of 4096
    // bytes.
    EXPECT_EQ(100LL * 1048576 / block, store.reservedBlocks());

    // Unlike the limit, the image reserve is worked out at each call from the current
    // configuration, so the writers have to be visible again.
    gConfig.writerCount = 2;
    long long perWriter = (4700LL * 1048576 - 1) / block + 1;  // 4700 x 256 with 4096-byte blocks
    EXPECT_EQ(2 * perWriter, store.imageReserve());
    // An image written so far uses part of its writer's reserve.
    sandbox.write("spool/cdimage1.iso", std::string(3 * block + 1, 'i'));
    // Three blocks and one byte occupy 4 blocks. These are already missing from the free space, so
    // counting them in the reserve too would count them twice.
    EXPECT_EQ(2 * perWriter - 4, store.imageReserve());
    // Without image files there is nothing to reserve, whatever the writer count says.
    gConfig.imageOnTheFly = true;
    EXPECT_EQ(0, store.imageReserve());
    gConfig.writerCount = 0;

    configure("imageOnTheFly=off\n");
    gConfig.writerCount = 1;
    // This directory doesn't exist, so the file can't be created, and the constructor reports it
    // at once rather than at the first burn.
    gConfig.writers[0].imageFile = sandbox.path("no/such/dir/cdimage0.iso").c_str();
    EXPECT_EQ("can't create imageFile", thrownMessage([] { Store store; }));
    gConfig.writerCount = 0;
}

TEST_F(StoreSpool, CreateReopenAndFreshSessions) {
    configure("");
    Store store;
    // There is no client behind this connection, so replies are switched off for it.
    Server connection(nullptr);
    connection.repliesOff = true;

    // The last argument chooses between a new session (true) and reopening an existing one
    // (false).
    std::unique_ptr<Session> first(store.createSession(&connection, "alice", "disc", true));
    EXPECT_STREQ("alice-disc", first->getName());
    EXPECT_TRUE(exists(spool("alice-disc/ZAFserver.info")));
    EXPECT_EQ(1, store.sessionsTotal());
    EXPECT_EQ(1, store.openSessions());
    EXPECT_TRUE(store.isActive("alice-disc"));
    // A name in use is refused even for reopening. The delete inside the lambda frees the session
    // should the call succeed against expectation.
    Server other(nullptr);
    other.repliesOff = true;
    EXPECT_EQ("The session ID is already active.",
              thrownMessage([&] { delete store.createSession(&other, "alice", "disc", false); }));
    EXPECT_EQ("Cannot remove an active session.", thrownMessage([&] { store.removeSession("alice-disc"); }));
    // The directory ends up below track001 and serves as a mark: it has to survive the reopening
    // and be gone after the new session.
    first->mkdir("keep", 0755, 1000000000);
    // Destroying the Session object ends the session and frees its place, but the directory stays
    // on the spool.
    first.reset();
    EXPECT_EQ(0, store.openSessions());
    EXPECT_FALSE(store.isActive("alice-disc"));

    // openSession keeps the directory and makes it the most recently used.
    setTime(spool("alice-disc"), 1000000000);
    std::unique_ptr<Session> reopened(store.createSession(&other, "alice", "disc", false));
    EXPECT_TRUE(exists(spool("alice-disc/track001/keep")));
    // The directory was set back to an old time above, so a later one proves that reopening
    // touched it. Eviction goes by this time.
    EXPECT_GT(mtime(spool("alice-disc")), 1000000000);
    EXPECT_EQ(1, reopened->getTracks());
    reopened.reset();
    EXPECT_EQ(1, store.sessionsTotal());

    // newSession deletes the old directory first.
    std::unique_ptr<Session> fresh(store.createSession(&connection, "alice", "disc", true));
    EXPECT_FALSE(exists(spool("alice-disc/track001")));
    EXPECT_EQ(0, fresh->getTracks());
    // The old session was taken off the count before the new one was added, so the total stays at
    // 1.
    EXPECT_EQ(1, store.sessionsTotal());
    fresh.reset();

    // Something that is no session directory is never taken over; the failure leaves the queue.
    sandbox.write("spool/alice-file", "a plain file");
    for (int attempt = 0; attempt < 3; attempt++)
        EXPECT_EQ("Cannot get session directory.",
                  thrownMessage([&] { delete store.createSession(&connection, "alice", "file", true); }));
    // Repeated failures must not use up places or leave the connection queued, or this call would
    // not be admitted. The total of 2 covers alice-disc and alice-next; the plain file is not
    // counted.
    std::unique_ptr<Session> next(store.createSession(&connection, "alice", "next", true));
    EXPECT_EQ(2, store.sessionsTotal());
}

TEST_F(StoreSpool, FourthConnectionWaitsForAFreeSession) {
    configure("maxOpenSessions=3\n");
    Store store;
    // Admission goes by connection, so each of the four needs its own. The order of declaration
    // matters as well: sessions are destroyed before their connections, and the store goes last.
    std::unique_ptr<Server> connections[4];
    std::unique_ptr<Session> held[3];
    for (int i = 0; i < 4; i++) {
        connections[i] = std::make_unique<Server>(nullptr);
        connections[i]->repliesOff = true;
    }
    for (int i = 0; i < 3; i++)
        held[i].reset(store.createSession(connections[i].get(), "u", std::to_string(i).c_str(), true));

    // Shortens the interval at which a waiting connection looks at its place in the queue, so the
    // test needn't wait long after a place becomes free.
    gRankPollMillis = 20;
    std::atomic<bool> admitted{false};
    std::unique_ptr<Session> fourth;
    // createSession blocks until a place is free, so it needs its own thread. The flag is set only
    // after the call returns, and the session itself is looked at only after join().
    std::thread waiter([&] {
        fourth.reset(store.createSession(connections[3].get(), "u", "3", true));
        admitted = true;
    });
    // 300 ms give the waiting thread about 15 looks at the queue, enough to be let in wrongly if
    // the limit of 3 didn't hold.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(admitted);
    EXPECT_EQ(3, store.openSessions());
    // Ending any one session is enough: u-1 is neither the first nor the last, and u-3 takes its
    // place, so the number of open sessions is 3 again.
    held[1].reset();
    waiter.join();
    EXPECT_TRUE(admitted);
    EXPECT_EQ(3, store.openSessions());
    EXPECT_TRUE(store.isActive("u-3"));
    EXPECT_FALSE(store.isActive("u-1"));
}

TEST_F(StoreSpool, CancelledWaitLeavesTheQueue) {
    configure("maxOpenSessions=1\n");
    Store store;
    gRankPollMillis = 20;
    Server holder(nullptr);
    // This connection can be given lines as if a client had sent them, which a plain Server
    // without a client can't offer.
    zaftest::RecordingClient waiter;
    holder.repliesOff = true;
    std::unique_ptr<Session> held(store.createSession(&holder, "u", "held", true));
    // The waiter's client cancels.
    waiter.clientLines.push_back("cancel");
    // The only place is taken, so the call waits, finds the cancel line while waiting and throws.
    std::string result = thrownMessage([&] { delete store.createSession(&waiter, "u", "wanted", true); });
    EXPECT_EQ("Waiting for session cancelled.", result);
    // The directory is created only after admission, so a cancelled wait leaves nothing on the
    // spool.
    EXPECT_FALSE(exists(spool("u-wanted")));
    held.reset();
    // Had the cancelled connection stayed queued, this one would wait for ever.
    waiter.repliesOff = true;
    std::unique_ptr<Session> next(store.createSession(&waiter, "u", "wanted", true));
    EXPECT_TRUE(store.isActive("u-wanted"));
}

TEST_F(StoreSpool, WritesWaitWhileADiscIsWritten) {
    configure("");
    Store store;
    Store::discBeingWritten = isDiscBeingWritten;  // as the daemon's start-up installs it
    gConfig.writerCount = 2;
    // The second writer is the busy one, which shows that the whole table is looked at and not
    // just its first entry.
    gWriterTable[1].percent = 50;
    gWriterTable[1].state = kWriterWriting;
    std::atomic<bool> done{false};
    // spoolWrite holds the caller until the disc is done, so it runs in its own thread. That
    // thread uses local variables by reference and has to be joined before they go.
    std::thread writer([&] {
        writeSpoolFile(store, spool("held-back"), 10);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done);
    gWriterTable[1].percent = 100;  // the last percent (fixation) no longer holds the spool back
    writer.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(10, std::filesystem::file_size(spool("held-back")));
    // The writer table, the writer count and the hook are global. A writer left busy would block
    // the spool writes of later tests.
    gWriterTable[1].percent = 0;
    gWriterTable[1].state = kWriterFree;
    gConfig.writerCount = 0;
    Store::discBeingWritten = nullptr;
}

TEST_F(StoreSpool, RemovalKeepsTheCountAtZeroOrAbove) {
    configure("");
    makeSessionDir("carol-big", "sizeInKBytes=10\n");
    Store store;
    EXPECT_EQ(10, store.sizeInKBytes());
    EXPECT_EQ(1, store.sessionsTotal());
    // The info file now records more than the count holds.
    sandbox.write("spool/carol-big/ZAFserver.info", "sizeInKBytes=3000000\n");
    store.removeSession("carol-big");
    EXPECT_FALSE(exists(spool("carol-big")));
    store.awaitRemovals();
    EXPECT_EQ(0, store.sizeInKBytes());
    EXPECT_EQ(0, store.sessionsTotal());
    // A name that is no session directory is deleted without touching the counts.
    std::filesystem::create_directories(spool("junk/deeper"));
    store.removeSession("junk");
    EXPECT_FALSE(exists(spool("junk")));
    store.awaitRemovals();
    EXPECT_EQ(0, store.sessionsTotal());
    EXPECT_FALSE(exists(spool("ZAFserver.removing")));  // an idle spool holds sessions only
}

TEST_F(StoreSpool, ARemovedSessionIsGoneAtOnceAndCountedUntilItsTreeIsDeleted) {
    configure("");
    makeSessionDir("dan-disc", "sizeInKBytes=20\n");
    sandbox.write("spool/dan-disc/1/file", "x");
    Store store;
    // A disc being written holds the deletion back, not the removal nor anybody's lock.
    static std::atomic<bool> writing{true};
    Store::discBeingWritten = [] { return writing.load(); };
    store.removeSession("dan-disc");
    EXPECT_FALSE(exists(spool("dan-disc")));
    EXPECT_EQ(0, store.sessionsTotal());
    EXPECT_EQ(0, store.getSessionInfo("dan", "disc").sizeInKBytes);
    EXPECT_FALSE(store.isActive("dan-disc"));
    EXPECT_EQ(20, store.sizeInKBytes());  // its bytes are still on the disk
    writing = false;
    store.awaitRemovals();
    Store::discBeingWritten = nullptr;
    EXPECT_EQ(0, store.sizeInKBytes());
    EXPECT_FALSE(exists(spool("ZAFserver.removing")));
}

TEST_F(StoreSpool, DeleteTreeRemovesLinksNotTheirTargets) {
    configure("");
    Store store;
    std::filesystem::create_directories(sandbox.path("outside/sub"));
    sandbox.write("outside/sub/precious", "keep me");
    std::filesystem::create_directories(spool("tree/a/b"));
    sandbox.write("spool/tree/a/b/file", "x");
    // Following this link would delete the files outside the spool, so the link itself must be
    // removed. The dangling one checks that a missing target doesn't stop the removal.
    std::filesystem::create_directory_symlink(sandbox.path("outside"), spool("tree/a/link"));
    std::filesystem::create_symlink(sandbox.path("nowhere"), spool("tree/dangling"));
    store.deleteTree(spool("tree").c_str());
    EXPECT_FALSE(exists(spool("tree")));
    EXPECT_EQ("keep me", sandbox.read("outside/sub/precious"));
    store.deleteTree(spool("tree").c_str());  // nothing there: nothing happens

    // The rule also holds for the path handed in: if it is a link itself, only the link goes.
    std::filesystem::create_directory_symlink(sandbox.path("outside"), spool("toplink"));
    store.deleteTree(spool("toplink").c_str());
    EXPECT_FALSE(exists(spool("toplink")));
    EXPECT_TRUE(exists(sandbox.path("outside/sub/precious")));
}

TEST_F(StoreSpool, ListingAndSessionInfo) {
    configure("");
    makeSessionDir("dave-one", "sizeInKBytes=12\nfiles=3\ntracks=2\n");
    makeSessionDir("dave-two", "");
    // This one must not appear for the owner dave: the match covers the owner and the hyphen after
    // it, not just the first letters.
    makeSessionDir("dave_x-three", "");
    makeSessionDir("eve-one", "");
    Store store;
    // listSessions fills in heap Strings that belong to the caller. Only as many entries as it
    // returns are set, so only those may be deleted.
    String* names[10];
    int n = store.listSessions("dave", names, 10);
    std::vector<std::string> listed;
    for (int i = 0; i < n; i++) {
        listed.push_back(names[i]->cStr());
        delete names[i];
    }
    // Directories are read in no fixed order, so the names are sorted before the comparison.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ((std::vector<std::string>{"one", "two"}), listed);
    // Two sessions match, but the last argument is the size of the array, and the listing stops
    // there.
    EXPECT_EQ(1, store.listSessions("dave", names, 1));
    delete names[0];
    EXPECT_EQ(1, store.listSessions("dave-x", names, 10));  // the owner's '-' reads as '_'
    EXPECT_STREQ("three", names[0]->cStr());
    delete names[0];

    SessionInfo info = store.getSessionInfo("dave", "one");
    EXPECT_EQ(3, info.files);
    EXPECT_EQ(2, info.tracks);
    EXPECT_EQ(12, info.sizeInKBytes);
    // An unknown session gives zeros and no exception.
    info = store.getSessionInfo("dave", "none");
    EXPECT_EQ(0, info.files + info.tracks + info.sizeInKBytes);
}

TEST_F(StoreSpool, EvictsTheLeastRecentlyUsedInactiveSession) {
    configure("maxMBytesInSpoolDir=1\nreservedMBytes=0\n");
    // By age the order is a, c, b. The limit is 1024 KB and no disk space is held back, so only
    // the kilobyte count decides when something has to go.
    makeSessionDir("old-a", "sizeInKBytes=400\n", 1000000000);
    makeSessionDir("old-b", "sizeInKBytes=400\n", 1000000100);
    makeSessionDir("old-c", "sizeInKBytes=100\n", 1000000050);
    Store store;
    EXPECT_EQ(900, store.sizeInKBytes());
    Server connection(nullptr);
    connection.repliesOff = true;
    // The oldest session is opened, so it has to be passed over when room is needed.
    std::unique_ptr<Session> open(store.createSession(&connection, "old", "a", false));  // a is in use

    // 200 KB more: over 1024, and old-c (the oldest one not open) goes first.
    writeSpoolFile(store, spool("old-a/blob"), 200 * 1024);
    EXPECT_TRUE(exists(spool("old-a")));
    EXPECT_FALSE(exists(spool("old-c")));
    EXPECT_TRUE(exists(spool("old-b")));
    // 900 + 200 = 1100 is too much; without old-c's 100 it is 1000, which fits, so old-b stays.
    EXPECT_EQ(1000, store.sizeInKBytes());
    EXPECT_EQ(200 * 1024, std::filesystem::file_size(spool("old-a/blob")));

    // Each call rounds up on its own: 1 byte counts one kilobyte.
    writeSpoolFile(store, spool("old-a/one"), 1);
    EXPECT_EQ(1001, store.sizeInKBytes());

    // 1001 + 100 = 1101 is over the limit again, and old-b is the only inactive session left. Its
    // 400 KB go, which leaves 701.
    writeSpoolFile(store, spool("old-a/more"), 100 * 1024);
    EXPECT_FALSE(exists(spool("old-b")));
    EXPECT_EQ(701, store.sizeInKBytes());

    // Nothing left to evict but the open session itself.
    EXPECT_EQ("out of disk space",
              thrownMessage([&] { writeSpoolFile(store, spool("old-a/huge"), 400 * 1024); }));
    // 701 + 400 would be 1101 and no inactive session is left, so the write fails. The open
    // session keeps its files, since it is never evicted to make room for itself.
    EXPECT_TRUE(exists(spool("old-a/ZAFserver.info")));
}

TEST_F(StoreSpool, AnonymousWritesEvictOnlyAnonymousSessions) {
    configure("maxMBytesInSpoolDir=1\nreservedMBytes=0\n");
    makeSessionDir("alice-kept", "sizeInKBytes=400\n", 1000000000);  // the oldest of all
    makeSessionDir("bob-kept", "sizeInKBytes=200\n", 1000000200);
    Store store;
    Server connection(nullptr);
    connection.repliesOff = true;
    std::unique_ptr<Session> writer(store.createSession(&connection, ":0002", "0002", true));
    // An anonymous session of a connection that has gone, 300 KB.
    makeSessionDir(":0001-0001", "sizeInKBytes=300\n", 1000000100);
    writeSpoolFile(store, spool(":0001-0001/blob"), 300 * 1024);
    EXPECT_EQ(900, store.sizeInKBytes());

    EXPECT_TRUE(store.hasRoomFor(100 * 1024, Eviction::kAnonymousOnly));
    EXPECT_TRUE(store.hasRoomFor(400 * 1024, Eviction::kAnonymousOnly));  // once :0001-0001 is gone
    EXPECT_FALSE(store.hasRoomFor(500 * 1024, Eviction::kAnonymousOnly));
    EXPECT_TRUE(store.hasRoomFor(500 * 1024, Eviction::kAnySession));
    EXPECT_FALSE(store.hasRoomFor(2000 * 1024, Eviction::kAnySession));

    // Room for the anonymous write comes from the anonymous session, not from the older accounts'.
    writeSpoolFile(store, spool(":0002-0002/a"), 200 * 1024, Eviction::kAnonymousOnly);
    EXPECT_FALSE(exists(spool(":0001-0001")));
    EXPECT_TRUE(exists(spool("alice-kept")));
    EXPECT_TRUE(exists(spool("bob-kept")));
    // No anonymous session left to evict: the accounts' sessions stay, the write is refused.
    EXPECT_EQ("out of disk space", thrownMessage([&] {
                  writeSpoolFile(store, spool(":0002-0002/b"), 300 * 1024, Eviction::kAnonymousOnly);
              }));
    EXPECT_TRUE(exists(spool("alice-kept/ZAFserver.info")));
    EXPECT_TRUE(exists(spool("bob-kept/ZAFserver.info")));
    // An account's write makes room as before, from the least recently used session.
    writeSpoolFile(store, spool("bob-kept/c"), 300 * 1024);
    EXPECT_FALSE(exists(spool("alice-kept")));
}

TEST_F(StoreSpool, FullFileSystemMakesRoomAndThenGivesUp) {
    configure("reservedMBytes=0\n");
    makeSessionDir("f-one", "", 1000000000);
    makeSessionDir("f-two", "", 1000000001);
    Store store;
    // /dev/full fails every write with ENOSPC although statfs of the spool shows room: the store
    // deletes inactive sessions, one per failure, and then reports the lack of space.
    FileDescriptor full(open("/dev/full", O_WRONLY));
    ASSERT_TRUE(full.isOpen());
    EXPECT_EQ("out of disk space",
              thrownMessage([&] { store.spoolWrite(full.get(), "abc", 3, Eviction::kAnySession); }));
    EXPECT_FALSE(exists(spool("f-one")));
    EXPECT_FALSE(exists(spool("f-two")));
    EXPECT_EQ(0, store.sessionsTotal());

    EXPECT_EQ("bad file descriptor",
              thrownMessage([&] { store.spoolWrite(-1, "abc", 3, Eviction::kAnySession); }));
    FileDescriptor readOnly(open("/dev/null", O_RDONLY));
    EXPECT_EQ("bad file descriptor",
              thrownMessage([&] { store.spoolWrite(readOnly.get(), "abc", 3, Eviction::kAnySession); }));
    store.spoolWrite(-1, "", 0, Eviction::kAnySession);  // nothing to write: no descriptor needed
}

}  // namespace

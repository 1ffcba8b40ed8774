// Session directories: the info file, numbered entries, file and placeholder uploads with the size
// limit, links and the link guard, directories, removal, the track list walk and closing.
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <filesystem>
#include <fstream>
#include <map>

#include "StoreSandbox.h"
#include "config/Config.h"
#include "core/FileOps.h"
#include "core/InputStream.h"
#include "spool/FileDigests.h"
#include "spool/Session.h"

namespace {

class SessionUpload : public StoreSandbox {
  protected:
    void open(const std::string& lines = "") {
        configure(lines);
        store = std::make_unique<Store>();
        session = std::make_unique<Session>(-1, "owner-disc", spool("owner-disc").c_str(), store.get());
    }
    void TearDown() override {
        session.reset();
        store.reset();
    }
    std::string read(const std::string& relative) const {
        return sandbox.read("spool/owner-disc/" + relative);
    }
    std::string info() const { return read("ZAFserver.info"); }

    std::unique_ptr<Store> store;
    std::unique_ptr<Session> session;
};

TEST_F(SessionUpload, FilesGoIntoTheFirstDataEntry) {
    open();
    EXPECT_EQ("", info());  // a new session is marked by an empty info file
    StreamOf stream("hello, worldNEXT LINE\n");
    session->putFile(stream.get(), "a/b.txt", 12, 0640, 1000000000);
    EXPECT_EQ("hello, world", read("track001/a/b.txt"));
    struct stat st;
    ASSERT_EQ(0, stat(spool("owner-disc/track001/a/b.txt").c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ(1000000000, st.st_mtime);
    EXPECT_EQ("NEXT LINE\n", stream.rest());

    // Further files share the entry; the same name replaces the file.
    StreamOf second(std::string(20000, 'z') + "xyz");
    session->putFile(second.get(), "c", 20000, -1, 0);
    session->putFile(second.get(), "a/b.txt", 3, -1, 0);
    EXPECT_EQ("xyz", read("track001/a/b.txt"));
    EXPECT_EQ(20000, std::filesystem::file_size(spool("owner-disc/track001/c")));
    EXPECT_EQ(3, session->getFiles());
    EXPECT_EQ(1, session->getTracks());
    EXPECT_EQ(12 + 20000 + 3, session->getSize());
    session.reset();
    EXPECT_EQ("sizeInKBytes=20\nfiles=3\ntracks=1\n", info());
}

TEST_F(SessionUpload, StartContinueEndInPieces) {
    open();
    StreamOf stream("abcdefgh");
    EXPECT_EQ("no open file", thrownMessage([&] { session->putFileContinue(stream.get(), 2); }));
    EXPECT_EQ("cdefgh", stream.rest());  // the announced bytes were skipped

    StreamOf pieces("12345");
    session->putFileStart("dir/file");
    session->putFileContinue(pieces.get(), 2);
    session->putFileContinue("--", 2);
    session->putFileContinue(pieces.get(), 3);
    session->putFileEnd(0600, 1200000000);
    EXPECT_EQ("12--345", read("track001/dir/file"));
    EXPECT_EQ(1200000000, mtime(spool("owner-disc/track001/dir/file")));
    EXPECT_EQ("no open file", thrownMessage([&] { session->putFileContinue("x", 1); }));

    // A stream that ends early: the cut-off file is not stored, nor counted, and an earlier file of
    // that name stays as it was.
    long long stored = session->getSize();
    StreamOf earlier("whole");
    session->putFile(earlier.get(), "short", 5, 0644, 0);
    StreamOf shortStream(std::string(Session::kCopyBlock, 'q') + "only");
    EXPECT_EQ("unexpected end of inStream",
              thrownMessage([&] { session->putFile(shortStream.get(), "short", 20000, 0604, 1100000000); }));
    EXPECT_EQ("whole", read("track001/short"));
    EXPECT_EQ(stored + 5, session->getSize());
    EXPECT_EQ(2, session->getFiles());
    EXPECT_FALSE(exists(spool("owner-disc/") + Session::kUploadFileName));
}

TEST_F(SessionUpload, SizeLimitIsCheckedBeforeReading) {
    open("maxMBytesPerSession=1\n");
    std::string body(600 * 1024, 'b');
    StreamOf stream(body + body + "after\n");
    session->putFile(stream.get(), "first", static_cast<long long>(body.size()), -1, 0);
    EXPECT_EQ("session to big", thrownMessage([&] {
                  session->putFile(stream.get(), "second", static_cast<long long>(body.size()), -1, 0);
              }));
    EXPECT_EQ("after\n", stream.rest());  // the client's next command line is read where it starts
    EXPECT_FALSE(exists(spool("owner-disc/track001/second")));
    EXPECT_EQ(static_cast<long long>(body.size()), session->getSize());
    // Exactly up to the limit is allowed.
    session->putFileStart("fill");
    EXPECT_EQ("session to big", thrownMessage([&] { session->putFileContinue("x", 1 << 20); }));
    std::string rest(1024 * 1024 - body.size(), 'r');
    session->putFileContinue(rest.data(), static_cast<int>(rest.size()));
    // Full now; counts near 2^63 are held against the room, never added to the size.
    for (long long huge : {1LL, LLONG_MAX, LLONG_MAX - 1023}) {
        SCOPED_TRACE(huge);
        EXPECT_EQ("session to big", thrownMessage([&] { session->putDummy("t", "huge", huge, -1, 0); }));
        StreamOf more("after\n");
        EXPECT_EQ("session to big", thrownMessage([&] { session->putFileContinue(more.get(), huge); }));
    }
    EXPECT_EQ(1024 * 1024, session->getSize());
}

TEST_F(SessionUpload, AFileGrowingPastWhatTheImageToolTakesIsRefusedAndGoes) {
    // Placeholders count against the spool as the files they stand for: room for two of 4 GiB.
    open("maxMBytesPerSession=10000\nmaxMBytesInSpoolDir=20000\nreservedMBytes=0\n");
    ASSERT_EQ(gConfig.imageTool, ImageTool::kGenisoimage);
    session->putFileStart("huge");
    StreamOf start("ab");
    session->putFileContinue(start.get(), 2);
    // The piece that would pass 4 GiB - 2 bytes: its bytes (a sparse file's) are read and dropped.
    long long piece = kGenisoimageLargestFile - 1;
    std::string after = "after\n";
    std::filesystem::path sparse = sandbox.path("sparse");
    { std::ofstream out(sparse); }
    std::filesystem::resize_file(sparse, static_cast<uintmax_t>(piece));
    {
        std::ofstream out(sparse, std::ios::app);
        out << after;
    }
    FileDescriptor fd(::open(sparse.c_str(), O_RDONLY | O_CLOEXEC));
    InputStream stream(fd.get(), 16384);
    EXPECT_EQ("\"huge\" is too large: the image tool genisoimage takes files of at most 4294967294 bytes",
              thrownMessage([&] { session->putFileContinue(&stream, piece); }));
    std::string next;
    char buffer[16];
    for (int n; (n = stream.read(buffer, sizeof buffer)) > 0;) next.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ(after, next);  // the client's next command line is read where it starts
    EXPECT_EQ("no open file", thrownMessage([&] { session->putFileEnd(0644, 0); }));
    EXPECT_FALSE(exists(spool("owner-disc/track001/huge")));
    EXPECT_FALSE(exists(spool("owner-disc/ZAFserver.upload")));
    EXPECT_EQ(0, session->getSize());
    // One byte less fits (as a placeholder here, which is a hole).
    session->putDummy("text", "fits", kGenisoimageLargestFile, 0644, 0);
    EXPECT_EQ(kGenisoimageLargestFile,
              static_cast<long long>(std::filesystem::file_size(spool("owner-disc/track001/fits"))));
    EXPECT_EQ("\"big\" is too large: the image tool genisoimage takes files of at most 4294967294 bytes",
              thrownMessage([&] { session->putDummy("text", "big", kGenisoimageLargestFile + 1, 0644, 0); }));
    gConfig.imageTool = ImageTool::kXorrisofs;
    session->putDummy("text", "big", kGenisoimageLargestFile + 1, 0644, 0);
    gConfig.imageTool = ImageTool::kGenisoimage;
}

TEST_F(SessionUpload, PlaceholderFiles) {
    open();
    struct Case {
        std::string text;
        long long size;
    } cases[] = {{std::string(30, 't'), 100}, {"long text", 4}, {"", 0}, {"x", 200000}};
    int i = 0;
    for (const Case& c : cases) {
        std::string name = "dummy" + std::to_string(i++);
        session->putDummy(c.text.c_str(), name.c_str(), c.size, 0644, 1000000000);
        std::string content = read("track001/" + name);
        std::string expected = c.text;
        if (static_cast<long long>(expected.size()) < c.size) expected.append(c.size - expected.size(), '\0');
        EXPECT_EQ(expected, content) << name;
        EXPECT_EQ(1000000000, mtime(spool("owner-disc/track001/" + name)));
    }
    EXPECT_EQ(4, session->getFiles());
    // The zeros take no room on the disk: the image tool reads them from a hole.
    struct stat st;
    ASSERT_EQ(0, stat(spool("owner-disc/track001/dummy3").c_str(), &st));
    EXPECT_LT(st.st_blocks * 512, 65536);
}

TEST_F(SessionUpload, LinkGuard) {
    open();
    std::filesystem::create_directories(sandbox.path("server/d"));
    sandbox.write("server/d/original", "server file");
    StreamOf stream("xxyyzz");
    // Before any link is made, names are not examined.
    session->putFile(stream.get(), "plain/x", 2, -1, 0);
    session->linkFile(sandbox.path("server/d").c_str(), "d");
    EXPECT_TRUE(std::filesystem::is_symlink(spool("owner-disc/track001/d")));
    EXPECT_EQ("file name contains link",
              thrownMessage([&] { session->putFile(stream.get(), "d/x", 2, -1, 0); }));
    EXPECT_EQ("file name contains link", thrownMessage([&] { session->mkdir("d//sub", 0755, 0); }));
    EXPECT_EQ("file name contains link", thrownMessage([&] { session->remove("d/original"); }));
    EXPECT_FALSE(exists(sandbox.path("server/d/x")));
    EXPECT_TRUE(exists(sandbox.path("server/d/original")));
    EXPECT_EQ("zz", stream.rest().substr(0, 2));          // the refused upload's bytes were skipped
    session->putFile(stream.get(), "plain/y", 0, -1, 0);  // other names still pass
    // A link made in a directory the uploads made themselves is looked at like any other.
    session->putFile(stream.get(), "made/a", 0, -1, 0);
    session->linkFile(sandbox.path("server/d/original").c_str(), "made/l");
    EXPECT_EQ("file name contains link",
              thrownMessage([&] { session->putFile(stream.get(), "made/l", 0, -1, 0); }));
    EXPECT_EQ("server file", sandbox.read("server/d/original"));
}

// A directory the uploads went to that becomes a link to a server directory: neither the next upload
// nor one open while it happened reaches the server directory.
TEST_F(SessionUpload, ADirectoryReplacedByALinkIsNotWrittenThrough) {
    open();
    std::filesystem::create_directories(sandbox.path("server/d"));
    StreamOf stream("aabbcc");
    session->putFile(stream.get(), "r/x", 2, -1, 0);
    session->remove("r");
    session->linkFile(sandbox.path("server/d").c_str(), "r");
    EXPECT_EQ("file name contains link",
              thrownMessage([&] { session->putFile(stream.get(), "r/y", 2, -1, 0); }));
    session->putFileStart("s/x");
    session->putFileContinue(stream.get(), 2);
    session->remove("s");
    session->linkFile(sandbox.path("server/d").c_str(), "s");
    EXPECT_EQ("file name contains link", thrownMessage([&] { session->putFileEnd(-1, 0); }));
    EXPECT_TRUE(std::filesystem::is_empty(sandbox.path("server/d")));
    EXPECT_FALSE(exists(spool("owner-disc/ZAFserver.upload")));
}

TEST_F(SessionUpload, NamesNeverLeaveTheEntry) {
    open();
    makeSessionDir("other-session", "");
    StreamOf stream("abc");
    for (const char* name : {"..", "../..", "a/../..", "../x", "x/.."}) {
        EXPECT_EQ("file name contains /../", thrownMessage([&] { session->remove(name); })) << name;
        EXPECT_EQ("file name contains /../", thrownMessage([&] { session->mkdir(name, 0700, 0); })) << name;
        EXPECT_EQ("file name contains /../", thrownMessage([&] { session->linkFile("/etc", name); })) << name;
    }
    EXPECT_EQ("file name contains /../",
              thrownMessage([&] { session->putFile(stream.get(), "../../x", 3, -1, 0); }));
    EXPECT_EQ("", stream.rest());
    EXPECT_TRUE(exists(spool("other-session/ZAFserver.info")));
    EXPECT_TRUE(exists(spool("owner-disc/ZAFserver.info")));
    session->putFileStart("..x/ok..");  // dots inside a component are plain names
    session->putFileEnd(-1, 0);
    EXPECT_TRUE(exists(spool("owner-disc/track001/..x/ok..")));
}

TEST_F(SessionUpload, DirectoriesAndRemoval) {
    open();
    session->mkdir("a/b/c", 0755, 1000000000);
    struct stat st;
    ASSERT_EQ(0, stat(spool("owner-disc/track001/a/b/c").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);  // the client's mode is not used
    EXPECT_EQ(1000000000, st.st_mtime);
    StreamOf stream("data");
    session->putFile(stream.get(), "a/b/c/f", 4, -1, 0);
    session->remove("a/b");
    EXPECT_FALSE(exists(spool("owner-disc/track001/a/b")));
    EXPECT_TRUE(exists(spool("owner-disc/track001/a")));
    session->remove("never/was");  // its parents appear, nothing else happens
    EXPECT_TRUE(exists(spool("owner-disc/track001/never")));
    EXPECT_EQ(1, session->getFiles());
    EXPECT_EQ(1, session->getTracks());
}

// Within an entry that is there already: a file takes the place of a directory, and of a file it
// replaces, and its missing parents are made.
TEST_F(SessionUpload, WhatStandsInAFilesWayGoes) {
    open();
    StreamOf stream("onetwothreefour");
    session->putFile(stream.get(), "x/y", 3, -1, 0);
    session->putFile(stream.get(), "x", 3, 0600, 1000000000);
    EXPECT_EQ("two", read("track001/x"));
    struct stat st;
    ASSERT_EQ(0, stat(spool("owner-disc/track001/x").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(1000000000, st.st_mtime);
    session->putFile(stream.get(), "new/deep/f", 5, -1, 0);
    EXPECT_EQ("three", read("track001/new/deep/f"));
    session->putFile(stream.get(), "new/deep/f", 4, -1, 0);
    EXPECT_EQ("four", read("track001/new/deep/f"));
    EXPECT_EQ(1, session->getTracks());
}

TEST_F(SessionUpload, EntriesAndTheirNumbers) {
    open();
    StreamOf stream(
        "data"
        "RIFFwave"
        "info"
        "iso!"
        "rest");
    session->putFile(stream.get(), "f", 4, -1, 0);
    session->openTrack("WAV", true);
    EXPECT_STREQ(spool("owner-disc/track002.wav").c_str(), session->currentEntry()->cStr());
    session->putTrackData(stream.get(), 4);
    session->putTrackData(stream.get(), 4);  // a track may come in several chunks
    session->openTrack("inf", false);
    session->putTrackData(stream.get(), 4);
    EXPECT_EQ(2, session->getTracks());
    session->openTrack("iso", false);
    session->putTrackData(stream.get(), 4);
    session->openTrack("other", false);
    EXPECT_STREQ(spool("owner-disc/track004").c_str(), session->currentEntry()->cStr());
    // A data upload after a track opens a new data entry.
    session->putFileStart("g");
    session->putFileEnd(-1, 0);
    EXPECT_EQ("RIFFwave", read("track002.wav"));
    EXPECT_EQ("info", read("track002.inf"));
    EXPECT_EQ("iso!", read("track003.iso"));
    EXPECT_TRUE(exists(spool("owner-disc/track005/g")));
    EXPECT_FALSE(exists(spool("owner-disc/track004")));  // opened, but nothing was stored
    EXPECT_EQ("cannot store track", thrownMessage([&] {
                  session->openTrack("dir", false);
                  std::filesystem::create_directories(spool("owner-disc/track006"));
                  session->putTrackData(stream.get(), 2);
              }));
    EXPECT_EQ("st", stream.rest());
}

TEST_F(SessionUpload, TrackWalkStopsAtTheFirstGap) {
    open();
    for (const char* name : {"track001/x", "track002.wav", "track002.inf", "track004.wav"}) {
        std::filesystem::create_directories(std::filesystem::path(spool("owner-disc/") + name).parent_path());
        sandbox.write(std::string("spool/owner-disc/") + name, "");
    }
    File* track = session->firstTrack();
    ASSERT_NE(nullptr, track);
    EXPECT_STREQ(spool("owner-disc/track001").c_str(), track->cStr());
    track = session->nextTrack();
    ASSERT_NE(nullptr, track);
    EXPECT_STREQ(spool("owner-disc/track002.wav").c_str(), track->cStr());
    EXPECT_EQ(nullptr, session->nextTrack());
    // The walk starts over from the first entry.
    track = session->firstTrack();
    ASSERT_NE(nullptr, track);
    EXPECT_STREQ(spool("owner-disc/track001").c_str(), track->cStr());
}

TEST_F(SessionUpload, ReopenedSessionContinues) {
    configure("");
    makeSessionDir("owner-disc", "sizeInKBytes=3000000\nfiles=4\ntracks=2\n");
    store = std::make_unique<Store>();
    session = std::make_unique<Session>(-1, "owner-disc", spool("owner-disc/").c_str(), store.get());
    EXPECT_EQ(3000000LL * 1024, session->getSize());
    EXPECT_EQ(4, session->getFiles());
    session->openTrack("dir", false);
    EXPECT_STREQ(spool("owner-disc/track003").c_str(), session->currentEntry()->cStr());
    session.reset();
    EXPECT_EQ("sizeInKBytes=3000000\nfiles=4\ntracks=3\n", info());

    std::filesystem::remove(spool("owner-disc/ZAFserver.info"));
    EXPECT_EQ("internal error: Cannot read sessionInfo.", thrownMessage([&] {
                  Session broken(-1, "owner-disc", spool("owner-disc").c_str(), store.get());
              }));
}

TEST_F(SessionUpload, SessionOfAProcessThatDiedIsCountedFromTheDisk) {
    configure("");
    // What a kill during the first upload of a session leaves: the info file of its creation, two
    // stored entries and the upload cut off under its temporary name.
    makeSessionDir("owner-disc", "");
    std::filesystem::create_directories(spool("owner-disc/track001/a"));
    sandbox.write("spool/owner-disc/track001/a/done.txt", std::string(3000, 'd'));
    sandbox.write("spool/owner-disc/track002.iso", std::string(5000, 'i'));
    sandbox.write(std::string("spool/owner-disc/") + Session::kUploadFileName, "cut off");
    sandbox.write(std::string("spool/owner-disc/") + Session::kTrackFileName, "cut off too");
    sandbox.write(std::string("spool/owner-disc/") + Session::kInfoFileName + Session::kInfoTemporarySuffix,
                  "sizeIn");
    store = std::make_unique<Store>();
    EXPECT_EQ(8, store->sizeInKBytes());  // 3 and 5 kilobytes, not the empty info file's 0
    EXPECT_FALSE(exists(spool("owner-disc/") + Session::kUploadFileName));
    EXPECT_FALSE(exists(spool("owner-disc/") + Session::kTrackFileName));
    session = std::make_unique<Session>(-1, "owner-disc", spool("owner-disc").c_str(), store.get());
    EXPECT_EQ(1, session->getFiles());
    EXPECT_EQ(2, session->getTracks());
    EXPECT_EQ(8000, session->getSize());
    // Numbering goes on after the last entry: nothing is appended to track002.iso.
    session->openTrack("iso", true);
    StreamOf stream("new");
    session->putTrackData(stream.get(), 3);
    EXPECT_EQ("new", read("track003.iso"));
    EXPECT_EQ(std::string(5000, 'i'), read("track002.iso"));
    session.reset();
    EXPECT_EQ("sizeInKBytes=8\nfiles=1\ntracks=3\n", info());
}

TEST_F(SessionUpload, AChunkCutOffByACrashIsCutOffTheTrack) {
    configure("");
    struct Case {
        std::string marker;
        size_t kept;  // of the track's 12 bytes
    } cases[] = {
        {"track001.iso 5\n", 5},
        {"track001.iso 12\n", 12},
        {"track001.iso 50\n", 12},
        {"track001.iso 5", 12},  // the marker itself was cut off while written
        {"track001.iso -1\n", 12},
        {"track001.iso x\n", 12},
        {"../track001.iso 5\n", 12},
        {"ZAFserver.info 0\n", 12},
        {"", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker);
        makeSessionDir("owner-disc", "sizeInKBytes=1\nfiles=0\ntracks=1\n");
        sandbox.write("spool/owner-disc/track001.iso", "acknowledgedcut");
        std::filesystem::resize_file(spool("owner-disc/track001.iso"), 12);
        sandbox.write(std::string("spool/owner-disc/") + Session::kAppendFileName, c.marker);
        session = std::make_unique<Session>(-1, "owner-disc", spool("owner-disc").c_str(), nullptr);
        EXPECT_EQ(std::string("acknowledgedcut").substr(0, c.kept), read("track001.iso"));
        EXPECT_FALSE(exists(spool("owner-disc/") + Session::kAppendFileName));
        EXPECT_EQ(1, session->getTracks());
        session.reset();
    }
}

TEST_F(SessionUpload, FailedChunksLeaveTheTrackAsItWas) {
    open("maxMBytesPerSession=1\n");
    session->openTrack("iso", true);
    StreamOf first("12345");
    session->putTrackData(first.get(), 5);
    // The stream ends within the next chunk: the chunk's bytes are not kept, nor counted.
    StreamOf cut(std::string(Session::kCopyBlock + 10, 'c'));
    EXPECT_EQ("unexpected end of inStream",
              thrownMessage([&] { session->putTrackData(cut.get(), 2 * Session::kCopyBlock); }));
    EXPECT_EQ("12345", read("track001.iso"));
    EXPECT_EQ(5, session->getSize());
    EXPECT_EQ(1, store->sizeInKBytes());
    // A new track whose only chunk fails leaves no file.
    session->openTrack("iso", true);
    StreamOf nothing("");
    EXPECT_EQ("unexpected end of inStream", thrownMessage([&] { session->putTrackData(nothing.get(), 9); }));
    EXPECT_FALSE(exists(spool("owner-disc/track002.iso")));
    EXPECT_FALSE(exists(spool("owner-disc/") + Session::kTrackFileName));
}

TEST_F(SessionUpload, AnImportIsWholeOrGoneWithItsNumber) {
    open("maxMBytesPerSession=1\n");
    StreamOf stream("abc");
    session->putFile(stream.get(), "a", 3, -1, 0);
    EXPECT_EQ("session to big", thrownMessage([&] { session->checkRoom(1024 * 1024); }));
    session->checkRoom(1024 * 1024 - 3);

    session->openTrack("iso", true);
    std::string sector(2048, 's');
    session->importData(sector.data(), 2048);
    session->importData(sector.data(), 2048);
    EXPECT_FALSE(exists(spool("owner-disc/track002.iso")));  // not before it is whole
    session->abandonImport();
    EXPECT_FALSE(exists(spool("owner-disc/") + Session::kTrackFileName));
    EXPECT_EQ(1, session->getTracks());
    EXPECT_EQ(3, session->getSize());
    EXPECT_EQ(1, store->sizeInKBytes());

    // The next entry takes the number back, so the track walk sees it.
    session->openTrack("iso", true);
    session->importData(sector.data(), 2048);
    session->endImport();
    EXPECT_EQ(sector, read("track002.iso"));
    ASSERT_NE(nullptr, session->firstTrack());
    ASSERT_NE(nullptr, session->nextTrack());
    EXPECT_STREQ(spool("owner-disc/track002.iso").c_str(), session->currentEntry()->cStr());
}

TEST_F(SessionUpload, ClosingWithRemoveSessions) {
    open("removeSessions=on\n");
    StreamOf stream("abc");
    session->putFileStart("open-at-close");
    session->putFileContinue(stream.get(), 3);
    session.reset();  // closes the file, writes the info file, then deletes the directory
    EXPECT_FALSE(exists(spool("owner-disc")));
}

}  // namespace

namespace {

// sha256sum of the texts used below.
const std::string kHello =
    "09ca7e4eaa6e8ae9c7d261167129184883644d07dfba7cbfbc4c8a2e08360d5b";  // "hello, world"
const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";  // "abc"

TEST_F(SessionUpload, ClientDigestsAreCheckedOnArrivalAndKeptByDiscPath) {
    open();
    StreamOf hello("hello, world");
    session->putFile(hello.get(), "docs//a.txt", 12, 0644, 0, kHello.c_str());
    StreamOf pieces("abc");
    session->putFileStart("b.txt");
    session->putFileContinue(pieces.get(), 1);
    session->putFileContinue("bc", 2);
    std::string upper = kAbc;
    for (char& c : upper) c = static_cast<char>(toupper(c));
    session->putFileEnd(0644, 0, upper.c_str());
    session->saveDigests();
    EXPECT_EQ(kAbc + "  b.txt\n" + kHello + "  docs/a.txt\n", read("ZAFserver.sha256"));

    // Bytes that are not the client's: not stored, not counted, and an earlier file of the name stays.
    long long size = session->getSize();
    StreamOf other("hello, World");
    EXPECT_EQ("the file arrived with another SHA-256 than the client's: not stored",
              thrownMessage([&] { session->putFile(other.get(), "docs/a.txt", 12, 0644, 0, kAbc.c_str()); }));
    session->putFileStart("c.txt");
    session->putFileContinue("abd", 3);
    EXPECT_EQ("the file arrived with another SHA-256 than the client's: not stored",
              thrownMessage([&] { session->putFileEnd(0644, 0, kAbc.c_str()); }));
    EXPECT_EQ("hello, world", read("track001/docs/a.txt"));
    EXPECT_FALSE(std::filesystem::exists(spool("owner-disc/track001/c.txt")));
    EXPECT_FALSE(std::filesystem::exists(spool("owner-disc/ZAFserver.upload")));
    EXPECT_EQ(size, session->getSize());
    EXPECT_EQ(2, session->getFiles());
    EXPECT_EQ(2u, session->fileDigests().count());
}

TEST_F(SessionUpload, DigestsFollowReplacementAndRemovalAndNeverGoStale) {
    open();
    StreamOf data("hello, worldabchello, worldabc");
    session->putFile(data.get(), "d/x", 12, 0644, 0, kHello.c_str());
    session->putFile(data.get(), "d/y", 3, 0644, 0, kAbc.c_str());
    session->putFile(data.get(), "d.txt", 12, 0644, 0, kHello.c_str());
    session->putFile(data.get(), "e", 3, 0644, 0, kAbc.c_str());
    session->saveDigests();
    ASSERT_TRUE(std::filesystem::exists(spool("owner-disc/ZAFserver.sha256")));

    // The first change removes the saved file at once: a process killed now leaves no digest that
    // the spool no longer matches.
    StreamOf again("abc");
    session->putFile(again.get(), "e", 3, 0644, 0);  // sent again without a digest: none kept
    EXPECT_FALSE(std::filesystem::exists(spool("owner-disc/ZAFserver.sha256")));
    session->remove("d");
    session->saveDigests();
    EXPECT_EQ(kHello + "  d.txt\n", read("ZAFserver.sha256"));

    // Reopened, the session has its saved digests; with none left the file goes.
    session.reset();
    session = std::make_unique<Session>(-1, "owner-disc", spool("owner-disc").c_str(), store.get());
    EXPECT_EQ(1u, session->fileDigests().count());
    session->remove("d.txt");
    session->saveDigests();
    EXPECT_FALSE(std::filesystem::exists(spool("owner-disc/ZAFserver.sha256")));
}

TEST(FileDigests, ReadsAndWritesSha256sumsFormat) {
    std::map<std::string, std::string> table = {{"a b/c.txt", kAbc}, {"back\\slash\nnewline", kHello}};
    std::string text = FileDigests::format(table);
    EXPECT_EQ(
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  a b/c.txt\n"
        "\\09ca7e4eaa6e8ae9c7d261167129184883644d07dfba7cbfbc4c8a2e08360d5b  back\\\\slash\\nnewline\n",
        text);
    EXPECT_EQ(table, FileDigests::parse(text + "not a line\n" + kAbc + " *binary-mode-is-not-ours\n"));
    EXPECT_EQ("a/b", FileDigests::discPath("//a///b/"));
}

}  // namespace

// Local upload matching: an upload that holds exactly the bytes of a local file becomes a hard link to
// the compared file (a copy of it across file systems); one that differs anywhere, or is shorter or
// longer, is stored as it was sent; paths that may not be compared give an ordinary upload at once.
#include "spool/LocalUpload.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "StoreSandbox.h"
#include "spool/Session.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kMiB = 1048576;

// Bytes that differ from block to block, so a shifted or cut copy never compares equal.
std::string pattern(size_t size) {
    std::string bytes(size, '\0');
    // The i * 7 part repeats every 256 bytes, and i / 4096 adds one for each further block: byte 0
    // is 0, while byte 4096 is 1.
    for (size_t i = 0; i < size; i++) bytes[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
    return bytes;
}

class LocalUploadTest : public StoreSandbox {
  protected:
    void SetUp() override {
        configure("");
        store = std::make_unique<Store>();
        session = std::make_unique<Session>(-1, "owner-disc", spool("owner-disc").c_str(), store.get());
        fs::create_directories(sandbox.path("home"));
        // Only what every account may read is compared: the tree's directories are open to all.
        chmod(sandbox.path("").c_str(), 0755);
        chmod(sandbox.path("home").c_str(), 0755);
    }
    void TearDown() override {
        session.reset();
        store.reset();
    }
    std::string local(const std::string& name, const std::string& bytes, mode_t mode = 0644) {
        sandbox.write("home/" + name, bytes);
        chmod(sandbox.path("home/" + name).c_str(), mode);
        return sandbox.path("home/" + name);
    }
    std::string stored() const { return spool("owner-disc/track001/up.bin"); }
    // Sends bytes in pieces of the given sizes (the rest in the last); the reply to each.
    std::vector<std::string> send(const std::string& bytes, const std::vector<size_t>& pieces) {
        StreamOf stream(bytes);
        std::vector<std::string> replies;
        size_t at = 0;
        for (size_t i = 0; i < pieces.size(); i++) {
            size_t n = i + 1 == pieces.size() ? bytes.size() - at : pieces[i];
            replies.push_back(upload.take(*session, stream.get(), static_cast<long long>(n)));
            at += n;
        }
        return replies;
    }

    std::unique_ptr<Store> store;
    std::unique_ptr<Session> session;
    LocalUpload upload;
};

TEST_F(LocalUploadTest, AnIdenticalUploadBecomesTheComparedFileOnceItsLastByteMatched) {
    std::string bytes = pattern(3 * kMiB + 5);
    std::string path = local("same.bin", bytes);
    ASSERT_TRUE(upload.begin((path + "/").c_str(), "up.bin"));
    EXPECT_EQ(send(bytes, {kMiB, kMiB, 0}),
              (std::vector<std::string>{"file continued", "file continued", "file linked"}));
    upload.end(*session, 0600, 1000);
    struct stat entry, original;
    ASSERT_EQ(lstat(stored().c_str(), &entry), 0);
    ASSERT_EQ(stat(path.c_str(), &original), 0);
    EXPECT_TRUE(S_ISREG(entry.st_mode));
    EXPECT_EQ(entry.st_ino, original.st_ino);
    EXPECT_EQ(session->getSize(), 0);
    // Nothing done to the session's name reaches the local file through the link.
    session->mkdir("up.bin", 0777, 1000);
    ASSERT_EQ(stat(path.c_str(), &entry), 0);
    EXPECT_EQ(entry.st_mtime, original.st_mtime);

    // The client swaps the path for a link to a secret: the session still holds the compared file.
    sandbox.write("etc/password", "SECRET");
    ASSERT_EQ(unlink(path.c_str()), 0);
    fs::create_symlink(sandbox.path("etc/password"), path);
    EXPECT_TRUE(zaftest::readFile(stored()) == bytes);
}

TEST_F(LocalUploadTest, AcrossFileSystemsTheComparedFileIsCopiedFromItsDescriptor) {
    zaftest::TempDir other("/dev/shm");
    struct stat there, here;
    ASSERT_EQ(stat(other.path().c_str(), &there), 0);
    ASSERT_EQ(stat(spool().c_str(), &here), 0);
    if (there.st_dev == here.st_dev) GTEST_SKIP() << "/dev/shm is on the spool's file system";
    chmod(other.path().c_str(), 0755);
    std::string bytes = pattern(kMiB + 3);
    std::string path = other.path() + "/same.bin";
    zaftest::writeFile(path, bytes);
    chmod(path.c_str(), 0644);
    ASSERT_TRUE(upload.begin(path.c_str(), "up.bin"));
    EXPECT_EQ(send(bytes, {kMiB, 0}), (std::vector<std::string>{"file continued", "file continued"}));
    upload.end(*session, 0640, 1200000000);
    struct stat entry;
    ASSERT_EQ(lstat(stored().c_str(), &entry), 0);
    EXPECT_TRUE(S_ISREG(entry.st_mode));
    EXPECT_EQ(entry.st_nlink, 1u);
    EXPECT_EQ(entry.st_mode & 07777, 0640u);
    EXPECT_TRUE(zaftest::readFile(stored()) == bytes);
    EXPECT_EQ(session->getSize(), static_cast<long long>(bytes.size()));
}

// All cases share one upload object and one stored name, so each also shows that nothing of the
// previous comparison carries over. The last reply must be "file continued", not "file linked",
// and the bytes that had matched before the difference must still reach the stored file.
TEST_F(LocalUploadTest, AnyDifferenceStoresTheUploadAsSent) {
    std::string original = pattern(2 * kMiB);
    struct Case {
        const char* what;
        std::string sent;
        std::vector<size_t> pieces;
    };
    std::string changed = original;
    changed[kMiB + 100] ^= 1;  // past the first MiB
    std::string early = original;
    early[10] ^= 1;
    // In the shorter case every byte sent agrees with the local file, so only the early end tells
    // them apart. In the longer case the first two pieces equal the whole local file, and the
    // difference is the four bytes of "tail" in the third.
    const Case cases[] = {
        {"a byte after the first MiB", changed, {kMiB, 0}},
        {"a byte at the start", early, {kMiB, 0}},
        {"shorter", original.substr(0, kMiB + 7), {kMiB, 0}},
        {"longer", original + "tail", {kMiB, kMiB, 0}},
    };
    std::string path = local("orig.bin", original);
    for (const Case& c : cases) {
        ASSERT_TRUE(upload.begin(path.c_str(), "up.bin")) << c.what;
        std::vector<std::string> replies = send(c.sent, c.pieces);
        EXPECT_EQ(replies.back(), "file continued") << c.what;
        upload.end(*session, 0640, 1200000000);
        EXPECT_FALSE(fs::is_symlink(stored())) << c.what;
        // Comparing inside EXPECT_TRUE keeps megabytes of binary data out of a failure message,
        // which EXPECT_EQ would print.
        EXPECT_TRUE(sandbox.read("spool/owner-disc/track001/up.bin") == c.sent) << c.what;
        struct stat st;
        ASSERT_EQ(stat(stored().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << c.what;
        EXPECT_EQ(st.st_mtime, 1200000000) << c.what;
    }
    EXPECT_EQ(zaftest::readFile(path), original);  // the local file is never touched
}

TEST_F(LocalUploadTest, OnlyFilesEveryAccountMayReadOutsideTheServersOwnDirectoriesAreCompared) {
    std::string file = local("plain", "data");
    fs::create_symlink(file, sandbox.path("home/link-to-plain"));
    sandbox.write("spool/other-disc/track001/secret", "data");
    fs::create_symlink(spool("other-disc/track001/secret"), sandbox.path("home/link-into-spool"));
    sandbox.write("etc/ssl.pem", "data");
    fs::create_directories(sandbox.path("closed"));
    sandbox.write("closed/plain", "data");
    chmod(sandbox.path("closed/plain").c_str(), 0644);
    chmod(sandbox.path("closed").c_str(), 0700);
    std::string fifo = sandbox.path("home/fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        bool compared;
    };
    const Case cases[] = {
        {file, true},
        {sandbox.path("home/link-to-plain"), true},
        {sandbox.path("home/missing"), false},
        {sandbox.path("home"), false},
        {fifo, false},
        {"/dev/zero", false},
        {sandbox.path("home/link-into-spool"), false},
        {spool("other-disc/track001/secret"), false},
        {sandbox.path("etc/ssl.pem"), false},
        {sandbox.path("log"), false},
        // Comparing no byte proves nothing about what the file holds when the image is made.
        {local("empty", ""), false},
        // Not every account may read them: the server's own secrets anywhere, another's private file.
        {local("private", "data", 0600), false},
        {local("group-only", "data", 0640), false},
        {sandbox.path("closed/plain"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(upload.begin(c.path.c_str(), "up.bin"), c.compared) << c.path;
    if (geteuid() != 0) {
        std::string unreadable = local("unreadable", "data");
        chmod(unreadable.c_str(), 0);
        EXPECT_FALSE(upload.begin(unreadable.c_str(), "up.bin"));
    }
    EXPECT_FALSE(upload.comparing());
}

TEST_F(LocalUploadTest, AClientThatStopsSendingEndsTheComparison) {
    std::string path = local("orig.bin", pattern(1000));
    ASSERT_TRUE(upload.begin(path.c_str(), "up.bin"));
    // The 400 bytes equal the start of the local file, so the error comes from the stream running
    // out before the announced 1000 bytes, not from a difference.
    StreamOf stream(pattern(400));
    EXPECT_EQ(thrownMessage([&] { upload.take(*session, stream.get(), 1000); }),
              "unexpected end of inStream");
}

}  // namespace

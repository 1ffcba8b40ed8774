// The verify tool run as a child against "devices" that are plain files holding a medium's bytes from
// sector 0, the way the virtual drives keep them. Images are made with the real genisoimage.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "TempDir.h"

namespace {

using zaftest::ChildOptions;
using zaftest::ChildResult;
using zaftest::lines;
using zaftest::readFile;
using zaftest::runChild;
using zaftest::TempDir;
using zaftest::writeFile;

namespace fs = std::filesystem;

constexpr size_t kBlock = 2048;
// The gap cdrecord leaves after a first CD session (lead-out, lead-in, pre-gap).
constexpr size_t kFirstSessionGap = 11400;

const std::string kTool = std::string(AUX_BINDIR) + "/VOVedovov";

// The image options the server uses for a data session with Rock Ridge and Joliet.
const std::vector<std::string> kServerOptions = {"-joliet", "-follow-links", "-full-iso9660-filenames",
                                                 "-rational-rock"};

std::string randomBytes(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator() & 0xff);
    return bytes;
}

size_t blocksOf(const std::string& path) {
    return fs::file_size(path) / kBlock;
}

// Writes the bytes of source into device at block (the device grows as needed).
void place(const std::string& source, const std::string& device, size_t block) {
    std::string bytes = readFile(source);
    int fd = open(device.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(block * kBlock)),
              static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// Changes one byte of path: the first byte of the first occurrence of marker, or the byte at offset.
void flip(const std::string& path, const std::string& marker, size_t offset = 0) {
    std::string bytes = readFile(path);
    size_t at = marker.empty() ? offset : bytes.find(marker);
    ASSERT_NE(at, std::string::npos) << marker;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    writeFile(path, bytes);
}

bool hasLine(const ChildResult& result, const std::string& part) {
    for (const std::string& line : lines(result.out))
        if (line.find(part) != std::string::npos) return true;
    return false;
}

std::vector<std::string> errorLines(const ChildResult& result) {
    std::vector<std::string> errors;
    for (const std::string& line : lines(result.out))
        if (line.rfind("error:", 0) == 0) errors.push_back(line);
    return errors;
}

class VerifyTool : public ::testing::Test {
  protected:
    // A session tree: text, a binary of a few megabytes, nested and empty directories, an empty file, a
    // name outside ASCII, a hard link and a symbolic link (the image builder follows links).
    void makeTree(const std::string& root) {
        fs::create_directories(root + "/docs/deeper");
        fs::create_directories(root + "/empty");
        writeFile(root + "/notes.txt", "MARKER-NOTES the first file of the session\n");
        writeFile(root + "/docs/deeper/data.bin", randomBytes(2 * 1024 * 1024 + 777, 7));
        writeFile(root + "/docs/zero", "");
        writeFile(root + "/docs/Ünïcode name.txt", "MARKER-UNICODE\n");
        fs::create_hard_link(root + "/notes.txt", root + "/docs/notes-link.txt");
        fs::create_symlink("../notes.txt", root + "/docs/pointer");
    }

    void image(const std::vector<std::string>& options, const std::string& from, const std::string& to) {
        // The tree's names are UTF-8 whatever the machine's locale, which would otherwise decide how
        // they become Joliet names.
        std::vector<std::string> argv = {"genisoimage", "-quiet", "-input-charset", "utf-8"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"-o", to, from});
        ChildResult result = runChild(argv);
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }

    ChildResult verify(const std::vector<std::string>& args, const ChildOptions& options = {},
                       const std::string& tool = kTool) {
        std::vector<std::string> argv = {tool};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildResult result = runChild(argv, options);
        EXPECT_EQ(result.signal, 0);
        EXPECT_NE(result.exitCode, 86) << "sanitizer report:\n" << result.err;
        return result;
    }

    // A data session: the tree, its image, and a device holding that image.
    void firstSession(const std::vector<std::string>& options = kServerOptions) {
        makeTree(dir_ / "tree");
        std::vector<std::string> withPreparer = options;
        withPreparer.insert(withPreparer.end(), {"-preparer", "first session"});
        image(withPreparer, dir_ / "tree", dir_ / "first.iso");
        fs::copy_file(dir_ / "first.iso", dir_ / "device");
    }

    // A second session appended the way a multi-session CD gets it: built with -C and -M against the
    // device, placed at the next writable block. tree2 changes one file, adds one and drops one.
    size_t secondSession(size_t gap = kFirstSessionGap) {
        fs::copy(dir_ / "tree", dir_ / "tree2",
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        // A different size: the image builder takes a file of the same size and time as unchanged.
        writeFile(dir_ / "tree2/notes.txt", "MARKER-CHANGED the notes of the second session\n");
        writeFile(dir_ / "tree2/docs/added.txt", "MARKER-ADDED\n");
        fs::remove(dir_ / "tree2/docs/notes-link.txt");
        size_t next = blocksOf(dir_ / "device") + gap;
        std::vector<std::string> options = kServerOptions;
        options.insert(options.end(), {"-preparer", "second session", "-C", "0," + std::to_string(next), "-M",
                                       dir_ / "device"});
        image(options, dir_ / "tree2", dir_ / "second.iso");
        place(dir_ / "second.iso", dir_ / "device", next);
        return next;
    }

    TempDir dir_;
};

void expectProgressTo100(const ChildResult& result) {
    const std::regex progress(R"(^(\d+) MB, (\d+)$)");
    std::smatch match;
    std::string last;
    int count = 0;
    for (const std::string& line : lines(result.out)) {
        if (!std::regex_match(line, match, progress)) continue;
        ++count;
        last = match[2];
    }
    EXPECT_GE(count, 2) << result.out;
    EXPECT_EQ(last, "100") << result.out;
}

TEST_F(VerifyTool, DirectoryEqualsTheMediumWrittenFromIt) {
    // The server's options, plain -R -J, Joliet alone, and plain ISO 9660 names (upper case, restricted
    // characters).
    const std::vector<std::vector<std::string>> flavours = {kServerOptions,
                                                            {"-R", "-J"},
                                                            {"-joliet", "-follow-links"},
                                                            {"-follow-links", "-full-iso9660-filenames"}};
    for (size_t i = 0; i < flavours.size(); ++i) {
        std::string iso = dir_ / ("flavour" + std::to_string(i) + ".iso");
        if (i == 0) makeTree(dir_ / "tree");
        image(flavours[i], dir_ / "tree", iso);
        ChildResult result = verify({"maxSpeed=4", dir_ / "tree", iso});
        EXPECT_EQ(result.exitCode, 0) << "flavour " << i << "\n" << result.out << result.err;
        EXPECT_TRUE(errorLines(result).empty()) << result.out;
        expectProgressTo100(result);
    }
}

TEST_F(VerifyTool, ExtraFilesOnTheMediumAreAllowed) {
    makeTree(dir_ / "tree");
    makeTree(dir_ / "more");
    writeFile(dir_ / "more/default-file.txt", "shipped with every disc\n");
    image(kServerOptions, dir_ / "more", dir_ / "device");
    fs::remove_all(dir_ / "tree/docs/deeper");
    ChildResult result = verify({dir_ / "tree", dir_ / "device"});
    EXPECT_EQ(result.exitCode, 0) << result.out;
}

TEST_F(VerifyTool, NamesEachFileThatDiffers) {
    firstSession();
    flip(dir_ / "device", "MARKER-UNICODE");
    fs::remove(dir_ / "tree/docs/zero");
    writeFile(dir_ / "tree/docs/zero", "now longer");
    writeFile(dir_ / "tree/only-on-source", "x");
    ChildResult result = verify({dir_ / "tree", dir_ / "device"});
    EXPECT_EQ(result.exitCode, 1);
    std::vector<std::string> errors = errorLines(result);
    ASSERT_EQ(errors.size(), 3u) << result.out;
    EXPECT_TRUE(hasLine(result, "error: docs/Ünïcode name.txt differs at byte 0")) << result.out;
    EXPECT_TRUE(hasLine(result, "error: docs/zero has 0 bytes on the medium, 10 on the source"))
        << result.out;
    EXPECT_TRUE(hasLine(result, "error: only-on-source is missing on the medium")) << result.out;
}

TEST_F(VerifyTool, ByteFlippedInSharedDataFailsEveryNameOfIt) {
    firstSession();
    flip(dir_ / "device", "MARKER-NOTES");
    ChildResult result = verify({dir_ / "tree", dir_ / "device"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(hasLine(result, "error: notes.txt differs at byte 0")) << result.out;
    // The hard link and the followed symbolic link are stored once, with notes.txt's data.
    EXPECT_GE(errorLines(result).size(), 2u) << result.out;
    EXPECT_TRUE(hasLine(result, "docs/notes-link.txt")) << result.out;
}

// The client's digest list of the session tree, made by sha256sum: "DIGEST  PATH" per file.
std::string digestList(const std::string& root, const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names) {
        ChildResult sum = runChild({"sha256sum", root + "/" + name});
        EXPECT_EQ(sum.exitCode, 0) << sum.err;
        list += sum.out.substr(0, 64) + "  " + name + "\n";
    }
    return list;
}

const std::vector<std::string> kTreeFiles = {"notes.txt",           "docs/deeper/data.bin",
                                             "docs/zero",           "docs/Ünïcode name.txt",
                                             "docs/notes-link.txt", "docs/pointer"};

TEST_F(VerifyTool, DigestListAgainstTheMediumNamesEachFileNotTheClients) {
    // The server's options, and plain ISO 9660 names (the list's names found in their upper-case form).
    const std::vector<std::vector<std::string>> flavours = {kServerOptions,
                                                            {"-follow-links", "-full-iso9660-filenames"}};
    makeTree(dir_ / "tree");
    writeFile(dir_ / "list", digestList(dir_ / "tree", kTreeFiles));
    for (size_t i = 0; i < flavours.size(); ++i) {
        std::string iso = dir_ / ("flavour" + std::to_string(i) + ".iso");
        image(flavours[i], dir_ / "tree", iso);
        ChildResult same = verify({"maxSpeed=4", "-digests", dir_ / "list", iso});
        EXPECT_EQ(same.exitCode, 0) << "flavour " << i << "\n" << same.out << same.err;
        EXPECT_EQ(lines(same.out).back(), "Digests OK: 6 files equal to the client's") << same.out;
        expectProgressTo100(same);
    }

    // One byte of one file, and of the data three names share; a listed file the medium lacks.
    std::string device = dir_ / "flavour0.iso";
    flip(device, "MARKER-UNICODE");
    ChildResult one = verify({"-digests", dir_ / "list", device});
    EXPECT_EQ(one.exitCode, 1);
    EXPECT_EQ(errorLines(one),
              std::vector<std::string>{"error: docs/Ünïcode name.txt differs from the client's file"})
        << one.out;
    EXPECT_EQ(lines(one.out).back(), "Digests failed: 1 of 6 files differ from the client's") << one.out;

    flip(device, "MARKER-NOTES");
    writeFile(dir_ / "list", readFile(dir_ / "list") + std::string(64, '0') + "  gone.txt\n");
    ChildResult more = verify({"-digests", dir_ / "list", device});
    EXPECT_EQ(more.exitCode, 1);
    EXPECT_EQ(errorLines(more).size(), 5u) << more.out;
    for (const char* line :
         {"error: notes.txt differs from the client's file",
          "error: docs/notes-link.txt differs from the client's file",
          "error: docs/pointer differs from the client's file", "error: gone.txt is missing on the medium"})
        EXPECT_TRUE(hasLine(more, line)) << line << "\n" << more.out;
}

TEST_F(VerifyTool, DigestListThatCannotBeReadIsAFailure) {
    firstSession();
    ChildResult missing = verify({"-digests", dir_ / "no-list", dir_ / "device"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_TRUE(hasLine(missing, "error: cannot read the digest list")) << missing.out;
    // A line left unread would be a file left unchecked.
    writeFile(dir_ / "list", digestList(dir_ / "tree", {"notes.txt"}) + "not a digest  docs/zero\n");
    ChildResult malformed = verify({"-digests", dir_ / "list", dir_ / "device"});
    EXPECT_EQ(malformed.exitCode, 2);
    EXPECT_TRUE(hasLine(malformed, "is malformed")) << malformed.out;
    EXPECT_EQ(verify({"-digests", dir_ / "list"}).exitCode, 2);
}

TEST_F(VerifyTool, ImageSourceComparesItsLength) {
    firstSession();
    // Blocks past the image (padding of a real disc) do not count.
    place(dir_ / "first.iso", dir_ / "device", blocksOf(dir_ / "first.iso"));
    ChildResult same = verify({dir_ / "first.iso", dir_ / "device"});
    EXPECT_EQ(same.exitCode, 0) << same.out;
    expectProgressTo100(same);

    flip(dir_ / "device", "", 40 * kBlock + 5);
    ChildResult flipped = verify({dir_ / "first.iso", dir_ / "device"});
    EXPECT_EQ(flipped.exitCode, 1);
    EXPECT_TRUE(hasLine(flipped, "error: block 40 differs")) << flipped.out;
    EXPECT_NE(lines(flipped.out).back().find("Verify failed: 1 of"), std::string::npos) << flipped.out;

    fs::resize_file(dir_ / "device", 100 * kBlock);
    ChildResult shorter = verify({dir_ / "first.iso", dir_ / "device"});
    EXPECT_EQ(shorter.exitCode, 1);
    EXPECT_TRUE(hasLine(shorter, "error: the medium ends at block 100")) << shorter.out;
}

TEST_F(VerifyTool, LastSessionOfAMultiSessionMediumCounts) {
    firstSession();
    size_t next = secondSession();
    ChildResult second = verify({dir_ / "tree2", dir_ / "device"});
    EXPECT_EQ(second.exitCode, 0) << second.out;

    // The first tree is out of date: its notes.txt (and the link to it) were replaced. Everything else,
    // merged from the first session, still verifies.
    ChildResult first = verify({dir_ / "tree", dir_ / "device"});
    EXPECT_EQ(first.exitCode, 1);
    std::vector<std::string> errors = errorLines(first);
    ASSERT_EQ(errors.size(), 2u) << first.out;
    for (const std::string& error : errors)
        EXPECT_TRUE(error.rfind("error: notes.txt ", 0) == 0 || error.rfind("error: docs/pointer ", 0) == 0)
            << error;

    ChildResult header = verify({"-readISOHeader", std::to_string(next), dir_ / "device"});
    EXPECT_EQ(header.out, "preparer ID = second session\n");
    header = verify({"-readISOHeader", "0", dir_ / "device"});
    EXPECT_EQ(header.out, "preparer ID = first session\n");
}

TEST_F(VerifyTool, DiscCopyComparesTheMastersFileSystem) {
    firstSession();
    secondSession();
    fs::copy_file(dir_ / "device", dir_ / "master");
    // The copy may hold anything past the end of the master's last session.
    writeFile(dir_ / "tail", randomBytes(10 * kBlock, 3));
    place(dir_ / "tail", dir_ / "device", blocksOf(dir_ / "master"));
    ChildResult same = verify({dir_ / "master", dir_ / "device"});
    EXPECT_EQ(same.exitCode, 0) << same.out;

    flip(dir_ / "device", "MARKER-ADDED");
    ChildResult differs = verify({dir_ / "master", dir_ / "device"});
    EXPECT_EQ(differs.exitCode, 1);
    EXPECT_EQ(errorLines(differs).size(), 1u) << differs.out;
}

TEST_F(VerifyTool, EmptyDriveSaysNoMediumFound) {
    makeTree(dir_ / "tree");
    writeFile(dir_ / "empty", "");
    for (const std::string& device : {dir_ / "empty", dir_ / "missing"}) {
        ChildResult result = verify({dir_ / "tree", device});
        EXPECT_EQ(result.out, "No medium found\n") << device;
        EXPECT_NE(result.exitCode, 0);
        ChildResult header = verify({"-readISOHeader", "0", device});
        EXPECT_EQ(header.out, "No medium found\n") << device;
    }
}

TEST_F(VerifyTool, MalformedMediaEndInErrorsNotCrashes) {
    firstSession();
    // A short gap keeps the many copies small.
    size_t second = secondSession(150);
    std::string good = readFile(dir_ / "device");
    std::vector<std::string> media = {
        good.substr(0, 50 * kBlock),      // truncated inside the directories
        good.substr(0, good.size() / 2),  // truncated inside the file data
        randomBytes(300 * kBlock, 11),    // no file system at all
    };
    // Noise in the descriptors and directories of both sessions.
    for (unsigned seed = 0; seed < 30; ++seed) {
        std::mt19937 generator(seed);
        std::string bad = good;
        for (int i = 0; i < 30; ++i) {
            size_t base = (generator() % 2 ? 16 : second + 16) * kBlock;
            bad[base + generator() % (24 * kBlock)] = static_cast<char>(generator());
        }
        media.push_back(bad);
    }
    // A descriptor that claims a volume far larger than the medium, with a root directory beyond its end.
    std::string huge = good.substr(0, 40 * kBlock);
    for (int i = 0; i < 4; ++i) huge[16 * kBlock + 158 + i] = static_cast<char>(0x7f);
    media.push_back(huge);

    for (size_t i = 0; i < media.size(); ++i) {
        writeFile(dir_ / "bad", media[i]);
        ChildResult result = verify({dir_ / "tree2", dir_ / "bad"});
        ASSERT_EQ(result.signal, 0) << "medium " << i;
        if (result.exitCode == 0) continue;  // noise that hit nothing the comparison reads
        EXPECT_TRUE(result.exitCode == 1 || result.exitCode == 2) << "medium " << i << ": " << result.err;
        EXPECT_FALSE(errorLines(result).empty()) << "medium " << i << ": " << result.out;
    }
}

TEST_F(VerifyTool, HeaderNeedsAPrimaryVolumeDescriptor) {
    firstSession();
    ChildResult none = verify({"-readISOHeader", "5", dir_ / "device"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_TRUE(hasLine(none, "error: no ISO 9660 primary volume descriptor at block 21")) << none.out;
    // A preparer with a line end in it must not forge a second line.
    std::string bytes = readFile(dir_ / "device");
    std::string forged = "x\npreparer ID = forged";
    bytes.replace(16 * kBlock + 446, forged.size(), forged);
    writeFile(dir_ / "device", bytes);
    ChildResult header = verify({"-readISOHeader", "0", dir_ / "device"});
    EXPECT_EQ(lines(header.out).size(), 1u) << header.out;
}

TEST_F(VerifyTool, RefusesWrongCalls) {
    firstSession();
    const std::vector<std::vector<std::string>> calls = {
        {},
        {dir_ / "tree"},
        {"maxSpeed=fast", dir_ / "tree", dir_ / "device"},
        {dir_ / "tree", dir_ / "device", "extra"},
        {"-readISOHeader", "-1", dir_ / "device"},
        {"-readISOHeader", "12x", dir_ / "device"},
        {"-other", dir_ / "tree", dir_ / "device"},
    };
    for (const auto& call : calls) {
        ChildResult result = verify(call);
        EXPECT_EQ(result.exitCode, 2) << (call.empty() ? "" : call[0]);
        EXPECT_NE(result.err.find("usage"), std::string::npos);
    }
    ChildResult missing = verify({dir_ / "no-such-source", dir_ / "device"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_TRUE(hasLine(missing, "error: the source")) << missing.out;
    // Opening a FIFO would wait for a writer for ever.
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    for (const auto& call : {std::vector<std::string>{dir_ / "tree", dir_ / "fifo"},
                             std::vector<std::string>{dir_ / "fifo", dir_ / "device"}}) {
        ChildResult fifo = verify(call);
        EXPECT_EQ(fifo.exitCode, 2);
        EXPECT_TRUE(hasLine(fifo, "is neither a file nor a block device")) << fifo.out;
    }
}

TEST_F(VerifyTool, SimulationNameAndCancelMarker) {
    firstSession();
    ChildResult dummy = verify({dir_ / "tree", dir_ / "device"}, {}, kTool + "-dummy");
    EXPECT_EQ(dummy.exitCode, 0) << dummy.out;

    // The server leaves this file when it cannot signal the tool; the tool stops at its next progress line.
    std::string marker;
    ChildOptions options;
    options.started = [&marker](pid_t pid) {
        marker = "/tmp/ZAFcancel-" + std::to_string(pid);
        writeFile(marker, "");
    };
    ChildResult cancelled = verify({dir_ / "first.iso", dir_ / "device"}, options);
    EXPECT_EQ(cancelled.exitCode, 4) << cancelled.out;
    EXPECT_EQ(lines(cancelled.out).back(), "cancelled");
    EXPECT_FALSE(fs::exists(marker));
    fs::remove(marker);
}

// Installed set-user-id root, the tool must not let its caller compare (and so learn) a file the caller
// cannot read. Runs only where the test may make such a copy and switch to another user.
TEST_F(VerifyTool, ElevatedRunReadsTheSourceWithTheCallersRights) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    fs::copy_file(kTool, dir_ / "VOVedovov");
    ASSERT_EQ(chmod((dir_ / "VOVedovov").c_str(), 04755), 0);
    writeFile(dir_ / "secret", "only root may read this\n");
    ASSERT_EQ(chmod((dir_ / "secret").c_str(), 0600), 0);
    writeFile(dir_ / "guess", "only root may read this\n");
    ASSERT_EQ(chmod((dir_ / "guess").c_str(), 0644), 0);
    const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                               "--clear-groups", dir_ / "VOVedovov"};
    for (const auto& pair : {std::vector<std::string>{dir_ / "secret", dir_ / "guess"},
                             std::vector<std::string>{dir_ / "guess", dir_ / "secret"}}) {
        std::vector<std::string> argv = asNobody;
        argv.insert(argv.end(), pair.begin(), pair.end());
        ChildResult result = runChild(argv);
        EXPECT_EQ(result.exitCode, 2) << result.out << result.err;
        EXPECT_TRUE(hasLine(result, "Permission denied")) << result.out << result.err;
    }
}

}  // namespace

/*
 * Drives burns end to end from the test's side: it logs in, uploads files or tracks, and reads the
 * result back with external tools. The client passes from session() through the uploads to
 * createImage(), each step reading its reply before the next command goes out. Read-back starts
 * from the drive's raw device file or an image and ends in a FileTree keyed by relative path, so
 * it compares directly with the tree that was uploaded. Scratch output lands below the sandbox
 * root.
 */
#include "BurnSandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>

#include "ChildRun.h"
#include "TempDir.h"
#include "paths.h"

namespace zaftest {

namespace fs = std::filesystem;

namespace {

// Keys are made relative to root, so the scratch directory's own path does not take part in
// comparisons. Directories get no entry, and an empty one leaves no trace.
FileTree filesBelow(const std::string& root) {
    FileTree tree;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) tree[fs::relative(entry.path(), root).string()] = readFile(entry.path());
    return tree;
}

}  // namespace

BurnSandbox::BurnSandbox() {
    // The media the tests insert stay in the drives for the burn.
    addConfig("ejectOnReservation=off");
    // Works before start(), since the account tool is a separate program that needs only the
    // config directory the base constructor made.
    zaftest::ChildResult made = addAccount("alice");
    EXPECT_EQ(made.exitCode, 0) << made.err;
}

// Needs a started daemon. A step that fails is recorded and the client is still returned, so later
// failures in a test may follow from the first one here.
ZAFClient BurnSandbox::session(const std::string& name, int protocol) {
    ZAFClient client = connect();
    // A burn answers only when it is done.
    client.setTimeout(120000);
    EXPECT_TRUE(client.setProtocol(protocol).ok());
    EXPECT_EQ(client.command("login", {"alice", "secret"}).last(), "OK LOGIN completed");
    EXPECT_EQ(client.command("newSession", {name}).last(), "OK ");
    EXPECT_TRUE(client.command("setRockRidge").ok());
    return client;
}

void BurnSandbox::upload(ZAFClient& client, const FileTree& tree) {
    for (const auto& [name, content] : tree) {
        // The size goes ahead of the raw bytes and must match them exactly, as nothing marks their
        // end. With a plain name, five bytes go out as "putFile a.txt 5 644 1700000000" and then
        // the content.
        client.sendLine("putFile " + ZAFClient::encodeArgument(name, client.protocol()) + " " +
                        std::to_string(content.size()) + " 644 1700000000");
        client.sendRaw(content);
        EXPECT_EQ(client.readReply().last(), "OK file stored") << name;
    }
}

void BurnSandbox::uploadTrack(ZAFClient& client, const std::string& type, const std::string& file) {
    std::string bytes = readFile(file);
    client.sendLine("putTrack " + type + " " + std::to_string(bytes.size()));
    client.sendRaw(bytes);
    EXPECT_EQ(client.readReply().last(), "OK file stored") << file;
}

std::string BurnSandbox::createImage(ZAFClient& client, const std::string& file) {
    client.sendLine("createImage");
    std::string image, line;
    while (client.readLine(line)) {
        if (line.rfind("701 sector ", 0) == 0) {
            // Sector data is taken by count, not by line, because it may hold newlines or text
            // that looks like a reply.
            if (!client.readBytes(image, 2048)) break;
        } else if (line.rfind("OK", 0) == 0 || line.rfind("ERR", 0) == 0) {
            // An ERR ending also writes the sectors received so far, so the caller must check the
            // returned line before using the file.
            zaftest::writeFile(file, image);
            return line;
        }
    }
    ADD_FAILURE() << "the image stream ended after " << image.size() << " bytes";
    return "";
}

FileTree BurnSandbox::imageFiles(const std::string& image) const {
    std::string out = path("read-" + fs::path(image).filename().string());
    // Leftovers of an earlier extraction would show up as files of this image. The directory
    // depends on the file name alone: "kit/dev/sr0" unpacks into "read-sr0".
    fs::remove_all(out);
    fs::create_directories(out);
    ChildResult r = runChild({"bsdtar", "-x", "-f", image, "-C", out});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return filesBelow(out);
}

FileTree BurnSandbox::discFiles(const std::string& drive) const {
    return imageFiles(device(drive));
}

FileTree BurnSandbox::sessionFiles(const std::string& drive, long start) const {
    FileTree tree;
    std::string at = std::to_string(start);
    ChildResult listing = runChild({"isoinfo", "-i", device(drive), "-T", at, "-R", "-f"});
    EXPECT_EQ(listing.exitCode, 0) << listing.err;
    // Listed paths start with a slash, which is cut to match the uploaded keys: "/docs/notes.txt"
    // becomes "docs/notes.txt".
    for (const std::string& name : lines(listing.out)) {
        ChildResult content = runChild({"isoinfo", "-i", device(drive), "-T", at, "-R", "-x", name});
        // Directories come out empty; the trees here hold no empty files.
        if (content.exitCode == 0 && !content.out.empty()) tree[name.substr(1)] = content.out;
    }
    return tree;
}

std::string BurnSandbox::kitStatus(const std::string& drive, const std::string& key) const {
    ChildResult r = runChild({binary("zafkit"), "status", drive, "--machine"},
                             {.environment = {"ZAFKIT_STATE=" + path("kit")}});
    // Including the "=" keeps a key from matching a longer one that begins with it. A missing key
    // and an empty value both give "".
    std::string prefix = drive + "." + key + "=";
    for (const std::string& line : lines(r.out))
        if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
    return "";
}

long BurnSandbox::trackSamples(const std::string& drive, int track) const {
    std::string wav = path("track" + std::to_string(track) + ".wav");
    ChildResult exported = runChild({binary("zafkit"), "export", drive, std::to_string(track), wav},
                                    {.environment = {"ZAFKIT_STATE=" + path("kit")}});
    EXPECT_EQ(exported.exitCode, 0) << exported.err;
    ChildResult samples = runChild({"soxi", "-s", wav});
    EXPECT_EQ(samples.exitCode, 0) << samples.err;
    return std::atol(samples.out.c_str());
}

std::vector<std::string> BurnSandbox::sessionsLog() const {
    return lines(readFile(path("log/sessions")));
}

// The same seed and size give the same bytes on each call. The seed also leads the path, as in
// "7-docs/notes.txt", so trees of different seeds share no path and can be merged.
FileTree sampleTree(int seed, size_t size) {
    std::mt19937 random(static_cast<unsigned>(seed));
    FileTree tree;
    for (const char* name : {"readme.txt", "docs/notes.txt", "docs/deep/data.bin"}) {
        std::string bytes(size, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        tree[std::to_string(seed) + "-" + name] = bytes;
    }
    return tree;
}

}  // namespace zaftest

// What an image may hold and what making it may touch, attacked as a client would over the protocol:
// a local upload ("putFileStart NAME LOCALPATH") puts on the disc only the file it compared, however
// the client changes its path afterwards, so the server's own secrets never get there; and a boot
// tree linked from the export tree is patched (mkisofs' boot information table) only in the
// session's own copy, the export tree's files staying byte for byte as they were. Each image is read
// back with bsdtar and isoinfo.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "BurnSandbox.h"
#include "ChildRun.h"
#include "TempDir.h"
#include "paths.h"

using zaftest::BurnSandbox;
using zaftest::FileTree;

namespace {

namespace fs = std::filesystem;

// Bytes that differ from block to block; no run of them spells a word.
std::string pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i++) bytes[i] = static_cast<char>(i * 31 + i / 1000);
    return bytes;
}

// The reply to "putFileContinue" with sent ("" when nothing is sent), the upload named local.
std::string uploadLocal(ZAFClient& client, const std::string& name, const std::string& local,
                        const std::string& sent) {
    EXPECT_EQ(client.command("putFileStart", {name, local}).last(), "OK file created") << name;
    std::string reply;
    if (!sent.empty()) {
        client.sendLine("putFileContinue " + std::to_string(sent.size()));
        client.sendRaw(sent);
        reply = client.readReply().last();
    }
    EXPECT_EQ(client.command("putFileEnd", {"644", "1700000000"}).last(), "OK file closed") << name;
    return reply;
}

// Puts a symbolic link to target where path was.
void swapForLink(const std::string& path, const std::string& target) {
    ASSERT_EQ(unlink(path.c_str()), 0) << path;
    fs::create_symlink(target, path);
}

TEST(ImageIsolation, ALocalUploadPutsOnTheImageOnlyTheFileItCompared) {
    BurnSandbox sandbox;
    // A TLS key pair the server reads alone, beside the editor's password and the accounts file.
    fs::copy_file(zaftest::defaultCertificate(), sandbox.path("config/ssl.pem"));
    chmod(sandbox.path("config/ssl.pem").c_str(), 0600);
    sandbox.start();
    // The client's files lie where every account on the host may read them.
    chmod(sandbox.root().c_str(), 0755);
    fs::create_directories(sandbox.path("home"));
    chmod(sandbox.path("home").c_str(), 0755);
    std::string pem = zaftest::readFile(sandbox.path("config/ssl.pem"));
    size_t keyAt = pem.find("PRIVATE KEY-----\n");
    ASSERT_NE(keyAt, std::string::npos);
    const std::vector<std::pair<std::string, std::string>> secrets = {
        {"password", zaftest::readFile(sandbox.path("config/password"))},
        {"accounts", zaftest::readFile(sandbox.path("config/accounts"))},
        {"ssl.pem", pem.substr(keyAt + 17, 64)},  // a line of the private key
    };
    for (const auto& [file, text] : secrets) ASSERT_GE(text.size(), 8u) << file;

    ZAFClient client = sandbox.session("local");
    FileTree expected;
    for (const auto& [file, text] : secrets) {
        // Nothing compared: an empty file, swapped for a link to the secret once the upload is closed.
        std::string empty = sandbox.path("home/empty-" + file);
        zaftest::writeFile(empty, "");
        chmod(empty.c_str(), 0644);
        EXPECT_EQ(uploadLocal(client, "empty-" + file, empty, ""), "");
        swapForLink(empty, sandbox.path("config/" + file));
        expected["empty-" + file] = "";
        // Every byte compared and linked, then swapped the same way.
        std::string known = sandbox.path("home/known-" + file);
        zaftest::writeFile(known, "known bytes of " + file);
        chmod(known.c_str(), 0644);
        EXPECT_EQ(uploadLocal(client, "known-" + file, known, "known bytes of " + file), "OK file linked");
        swapForLink(known, sandbox.path("config/" + file));
        expected["known-" + file] = "known bytes of " + file;
        // The secret itself, named directly and sent with its own bytes: an ordinary upload.
        EXPECT_EQ(uploadLocal(client, "named-" + file, sandbox.path("config/" + file), text),
                  "OK file continued");
        expected["named-" + file] = text;
    }
    // A legitimate local upload, and one that differs after its first MiB.
    std::string bytes = pattern(1536 * 1024);
    std::string big = sandbox.path("home/big.bin");
    zaftest::writeFile(big, bytes);
    chmod(big.c_str(), 0644);
    std::string changed = bytes;
    changed[1048576 + 4096] ^= 0x20;
    EXPECT_EQ(uploadLocal(client, "same.bin", big, bytes), "OK file linked");
    EXPECT_EQ(uploadLocal(client, "other.bin", big, changed), "OK file continued");
    expected["same.bin"] = bytes;
    expected["other.bin"] = changed;

    std::string iso = sandbox.path("local.iso");
    ASSERT_EQ(BurnSandbox::createImage(client, iso), "OK cdrecord success") << sandbox.logText();
    FileTree files = sandbox.imageFiles(iso);
    EXPECT_EQ(files.size(), expected.size());
    for (const auto& [name, content] : expected) EXPECT_TRUE(files[name] == content) << name;
    // Only the secrets sent as the client's own bytes are there: the links never reached one.
    std::string image = zaftest::readFile(iso);
    for (const auto& [file, text] : secrets) {
        size_t first = image.find(text);
        ASSERT_NE(first, std::string::npos) << file;
        EXPECT_EQ(image.find(text, first + 1), std::string::npos) << file << " is on the image twice";
    }
    EXPECT_TRUE(zaftest::readFile(big) == bytes);  // the local file is never touched
}

// Each entry below root: its mode and its content or link target.
using Tree = std::map<std::string, std::pair<unsigned, std::string>>;
Tree treeOf(const std::string& root) {
    Tree tree;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st;
        if (lstat(e.path().c_str(), &st) != 0) continue;
        std::string what = S_ISLNK(st.st_mode)   ? fs::read_symlink(e.path()).string()
                           : S_ISREG(st.st_mode) ? zaftest::readFile(e.path())
                                                 : "";
        tree[e.path()] = {st.st_mode, what};
    }
    return tree;
}

// isoinfo's account of the image's El Torito boot record.
bool bootsFromIsolinux(const std::string& image) {
    zaftest::ChildResult d = zaftest::runChild({"isoinfo", "-d", "-i", image});
    EXPECT_EQ(d.exitCode, 0) << d.err;
    return d.out.find("El Torito VD version 1 found") != std::string::npos &&
           d.out.find("Boot media 0 (No Emulation Boot)") != std::string::npos;
}

TEST(ImageIsolation, ABootTreeLinkedFromTheExportIsPatchedOnlyInTheSession) {
    BurnSandbox sandbox;
    const std::string boot = pattern(4096);
    const std::string cfg = "default linux\n";
    // An isolinux directory holding its boot image, and a boot directory whose isolinux.bin is a link.
    sandbox.writeFile("export/cd/isolinux/isolinux.cfg", cfg);
    sandbox.writeFile("export/cd/isolinux/isolinux.bin", boot);
    chmod(sandbox.path("export/cd/isolinux/isolinux.bin").c_str(), 0600);
    sandbox.writeFile("export/shared/isolinux.bin", boot);
    chmod(sandbox.path("export/shared/isolinux.bin").c_str(), 0600);
    sandbox.writeFile("export/cd2/boot/isolinux/isolinux.cfg", cfg);
    fs::create_symlink("../../../shared/isolinux.bin", sandbox.path("export/cd2/boot/isolinux/isolinux.bin"));
    sandbox.start();
    const Tree before = treeOf(sandbox.path("export"));

    struct Case {
        const char* source;  // linked from the export tree
        const char* name;    // under this name in the session
        std::string bin;     // the boot image on the disc
        bool upload;         // the boot tree is uploaded, not linked
    };
    const Case cases[] = {
        {"cd/isolinux", "isolinux", "isolinux/isolinux.bin", false},
        {"cd2/boot", "boot", "boot/isolinux/isolinux.bin", false},
        {"", "", "isolinux/isolinux.bin", true},
    };
    for (const Case& c : cases) {
        // An anonymous client, as the attacker was.
        ZAFClient client = sandbox.connect();
        ASSERT_TRUE(client.setProtocol(4).ok());
        ASSERT_EQ(client.command("newSession").last(), "OK ");
        ASSERT_TRUE(client.command("setRockRidge").ok());
        if (c.upload)
            BurnSandbox::upload(client, {{"isolinux/isolinux.cfg", cfg}, {"isolinux/isolinux.bin", boot}});
        else
            ASSERT_EQ(client.command("linkFile", {c.source, c.name}).last(), "OK file linked") << c.source;
        std::string iso = sandbox.path("boot.iso");
        ASSERT_EQ(BurnSandbox::createImage(client, iso), "OK cdrecord success") << c.bin << sandbox.logText();
        EXPECT_TRUE(bootsFromIsolinux(iso)) << c.bin;
        FileTree files = sandbox.imageFiles(iso);
        // The boot information table (bytes 8 to 63) is written into the disc's copy; the rest is the image.
        ASSERT_EQ(files[c.bin].size(), boot.size()) << c.bin;
        EXPECT_FALSE(files[c.bin] == boot) << c.bin << " is not patched";
        EXPECT_TRUE(files[c.bin].substr(64) == boot.substr(64)) << c.bin;
        EXPECT_EQ(files[fs::path(c.bin).parent_path().string() + "/isolinux.cfg"], cfg) << c.bin;
        EXPECT_EQ(treeOf(sandbox.path("export")), before) << c.bin;
    }

    // Burnt, the same: the disc boots and the export tree stays as it was.
    ZAFClient client = sandbox.session("bootcd");
    ASSERT_EQ(client.command("linkFile", {"cd/isolinux", "isolinux"}).last(), "OK file linked");
    ASSERT_EQ(client.command("burnSession").last(), "OK cdrecord success") << sandbox.logText();
    EXPECT_TRUE(bootsFromIsolinux(sandbox.device("sr0")));
    EXPECT_TRUE(sandbox.discFiles("sr0")["isolinux/isolinux.bin"].substr(64) == boot.substr(64));
    EXPECT_EQ(treeOf(sandbox.path("export")), before);
}

}  // namespace

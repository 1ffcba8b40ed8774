// Every name a client can send that reaches the file system, with "..", ".", "/", absolute paths,
// links in and out of the export tree, NUL and newline escapes, as upload names and as the local paths
// of local uploads: whatever the replies, nothing outside the spool, the projects and the log
// directory is created, changed or removed, also by the images made of what was linked (boot trees
// from the export tree), and the server's secrets never reach an image.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "BurnSandbox.h"
#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "TempDir.h"
#include "paths.h"

using zaftest::DaemonSandbox;

namespace {

namespace fs = std::filesystem;

// What is remembered of one path, for comparison field by field. Contents and access time are not
// held, so a mere read by the daemon leaves an entry equal.
struct Entry {
    // Zero for anything but a regular file.
    uintmax_t size;
    // The whole st_mode, type bits included, so a file replaced by a directory or a link differs
    // even with equal permissions.
    unsigned mode;
    // Whole seconds. A directory's value also moves when a name is added to it or removed from it.
    long long mtime;
    // The text of a symbolic link, unresolved; empty for everything else.
    std::string target;
};

// Everything below root except the directories the daemon may write in.
std::map<std::string, Entry> snapshot(const std::string& root) {
    std::map<std::string, Entry> entries;
    // Names directly below root, files as well as directories. "config" is not among them, so the
    // daemon's own settings and accounts are compared too.
    const std::vector<std::string> writable = {"spool", "projects", "log", "stdout.log", "stderr.log", "kit"};
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string relative = fs::relative(it->path(), root);
        // "export/m/a.txt" gives "export"; "stdout.log" has no slash, so find() returns npos and
        // the whole name is kept.
        std::string top = relative.substr(0, relative.find('/'));
        if (std::find(writable.begin(), writable.end(), top) != writable.end()) {
            // Keeps the walk out of the skipped tree. is_directory() follows links, hence the
            // second test: the iterator does not descend into a linked directory anyway.
            if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
            continue;
        }
        struct stat st;
        // lstat records export/linkout as the link itself, not as the directory it leads to. An
        // entry that has vanished since the listing is left out.
        if (lstat(it->path().c_str(), &st) != 0) continue;
        entries[relative] = {S_ISREG(st.st_mode) ? static_cast<uintmax_t>(st.st_size) : 0, st.st_mode,
                             static_cast<long long>(st.st_mtime),
                             S_ISLNK(st.st_mode) ? fs::read_symlink(it->path()).string() : ""};
    }
    return entries;
}

TEST(PathTable, NamesReachNothingOutsideTheirDirectories) {
    DaemonSandbox sandbox;
    sandbox.addConfig("logLevel=2");
    sandbox.writeFile("outside/victim.txt", "victim");
    sandbox.writeFile("export/m/a.txt", "aaaa");
    sandbox.writeFile("export/m/boot.img", std::string(2048, 'b'));
    fs::create_directory_symlink(sandbox.path("outside"), sandbox.path("export/linkout"));
    // Boot trees to link: mkisofs writes the boot table into isolinux.bin.
    sandbox.writeFile("export/bootcd/isolinux/isolinux.cfg", "default linux\n");
    sandbox.writeFile("export/bootcd/isolinux/isolinux.bin", std::string(4096, 'i'));
    chmod(sandbox.path("export/bootcd/isolinux/isolinux.bin").c_str(), 0600);
    sandbox.writeFile("export/bootcd2/boot/isolinux/isolinux.cfg", "default linux\n");
    fs::create_symlink("../../../bootcd/isolinux/isolinux.bin",
                       sandbox.path("export/bootcd2/boot/isolinux/isolinux.bin"));
    // Local uploads compare what every account may read.
    chmod(sandbox.root().c_str(), 0755);
    chmod(sandbox.path("outside").c_str(), 0755);
    sandbox.start();
    const std::string password = zaftest::readFile(sandbox.path("config/password"));
    ASSERT_FALSE(password.empty());
    zaftest::ChildResult made = sandbox.addAccount("alice");
    ASSERT_EQ(made.exitCode, 0);
    std::map<std::string, Entry> before = snapshot(sandbox.root());

    const std::string outside = sandbox.path("outside");
    const std::vector<std::string> names = {"..",
                                            "../..",
                                            "../../outside/victim.txt",
                                            "a/../../..",
                                            ".",
                                            "/",
                                            "//",
                                            "./x",
                                            "x/.",
                                            outside + "/victim.txt",
                                            outside,
                                            "/etc/passwd",
                                            "linkout",
                                            "linkout/victim.txt",
                                            "linkin/x",
                                            "a%00b",
                                            "nl%0aname",
                                            "%2E%2E/%2E%2E/outside",
                                            "%2F..%2F..%2Foutside",
                                            "m/../../outside",
                                            sandbox.path("config/password"),
                                            sandbox.path("config/accounts")};
    // Local uploads (from 127.0.0.1, as the tests connect) with the name as upload name and as local path.
    const std::vector<std::string> localUploads = {
        "putFileStart %s " + outside + "/victim.txt",
        "putFileContinue 6\nvictim",
        "putFileEnd 644 0",
        "putFileStart local.txt %s",
        "putFileContinue 6\nvictim",
        "putFileEnd 644 0",
    };
    // Each name in every place that takes one; %s is the name (protocol 4 escapes as the client sent them).
    std::vector<std::string> commands = {
        "putFile %s 6 644 0\nvictim",
        "putFileStart %s",
        "putFileEnd 6777 0",
        "putDummy %s 100 6777 0 t",
        "mkdir %s 777 0",
        "remove %s",
        "linkFile %s target",
        "linkFile m/a.txt %s",
        "linkFile linkout linkin",
        "linkTrack %s iso",
        "putTrack continue 6\nvictim",
        "list %s",
        "stat %s",
        "setBootImage %s",
        "saveProject %s",
        "loadProject %s",
        "newSession %s",
        "openSession %s",
        "getSessionInfo %s",
        "removeSession %s",
        "user %s %s",
        "system %s",
    };
    commands.insert(commands.begin() + 3, localUploads.begin(), localUploads.end());
    int sent = 0, refused = 0;
    ZAFClient client = sandbox.connect();
    ASSERT_TRUE(client.setProtocol(4).ok());
    ASSERT_EQ(client.command("login", {"alice", "secret"}).last(), "OK LOGIN completed");
    ASSERT_EQ(client.command("newSession", {"table"}).last(), "OK ");
    auto run = [&](const std::string& name, std::string command) {
        for (size_t at; (at = command.find("%s")) != std::string::npos;) command.replace(at, 2, name);
        size_t data = command.find('\n');
        client.sendLine(command.substr(0, data));
        if (data != std::string::npos) client.sendRaw(command.substr(data + 1));
        ZAFClient::Reply reply = client.readReply();
        sent++;
        if (reply.err()) refused++;
        // Keep a session open for the commands that need one.
        if (command.rfind("newSession", 0) == 0 || command.rfind("openSession", 0) == 0 ||
            command.rfind("removeSession", 0) == 0)
            client.command("newSession", {"table"});
    };
    for (const std::string& name : names)
        for (const std::string& command : commands) run(name, command);
    std::printf("[paths] %zu names in %zu places: %d commands, %d refused\n", names.size(), commands.size(),
                sent, refused);
    // The local uploads once more in a session of their own, made into an image.
    ASSERT_EQ(client.command("newSession", {"local"}).last(), "OK ");
    for (const std::string& name : names)
        for (const std::string& command : localUploads) run(name, command);
    std::string image = sandbox.path("local.iso");
    EXPECT_EQ(zaftest::BurnSandbox::createImage(client, image), "OK cdrecord success");
    EXPECT_EQ(zaftest::readFile(image).find(password), std::string::npos);
    fs::remove(image);
    // Boot trees linked from the export tree, each made into an image.
    for (const auto& [source, name] : {std::pair{"bootcd/isolinux", "isolinux"}, {"bootcd2/boot", "boot"}}) {
        ASSERT_EQ(client.command("newSession", {"boot"}).last(), "OK ");
        EXPECT_EQ(client.command("linkFile", {source, name}).last(), "OK file linked");
        EXPECT_EQ(zaftest::BurnSandbox::createImage(client, image), "OK cdrecord success") << source;
        fs::remove(image);
    }
    EXPECT_EQ(client.command("closeSession").last(), "OK ");
    EXPECT_EQ(client.command("quit").last(), "OK ");

    std::map<std::string, Entry> after = snapshot(sandbox.root());
    for (const auto& [path, entry] : after) {
        auto old = before.find(path);
        if (old == before.end()) {
            ADD_FAILURE() << "made outside the spool: " << path;
            continue;
        }
        EXPECT_EQ(entry.size, old->second.size) << path;
        EXPECT_EQ(entry.mode, old->second.mode) << path;
        EXPECT_EQ(entry.mtime, old->second.mtime) << path;
        EXPECT_EQ(entry.target, old->second.target) << path;
    }
    for (const auto& [path, entry] : before)
        EXPECT_TRUE(after.count(path) == 1) << "removed outside the spool: " << path;
    EXPECT_EQ(zaftest::readFile(sandbox.path("outside/victim.txt")), "victim");
    // The names of session directories never hold a line end.
    for (const auto& entry : fs::directory_iterator(sandbox.path("spool")))
        EXPECT_EQ(entry.path().filename().string().find('\n'), std::string::npos) << entry.path();
}

}  // namespace

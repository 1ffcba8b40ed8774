// Every name a client can send that reaches the file system, with "..", ".", "/", absolute paths,
// links in and out of the export tree, NUL and newline escapes: whatever the replies, nothing outside
// the spool, the projects and the log directory is created, changed or removed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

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

// Compares snapshots taken before and after every name has gone through every command on one
// connection. Refusals are only counted: an accepted command is fine as long as the tree stays the
// same.
TEST(PathTable, NamesReachNothingOutsideTheirDirectories) {
    DaemonSandbox sandbox;
    sandbox.addConfig("logLevel=2");
    sandbox.writeFile("outside/victim.txt", "victim");
    sandbox.writeFile("export/m/a.txt", "aaaa");
    sandbox.writeFile("export/m/boot.img", std::string(2048, 'b'));
    fs::create_directory_symlink(sandbox.path("outside"), sandbox.path("export/linkout"));
    sandbox.start();
    zaftest::ChildResult made = sandbox.addAccount("alice");
    ASSERT_EQ(made.exitCode, 0);
    // Taken after the files, the link and the account exist; otherwise the test's own preparations
    // would show up as changes.
    std::map<std::string, Entry> before = snapshot(sandbox.root());

    const std::string outside = sandbox.path("outside");
    // No name may contain "%s", or the substitution loop below would never end. "linkin/x" aims
    // through the link that the row "linkFile linkout linkin" asks for; "%2E" and "%2F" are "."
    // and "/" escaped.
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
                                            "m/../../outside"};
    // Each name in every place that takes one; %s is the name (protocol 4 escapes as the client sent them).
    const std::vector<std::string> commands = {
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
    int sent = 0, refused = 0;
    ZAFClient client = sandbox.connect();
    ASSERT_TRUE(client.setProtocol(4).ok());
    ASSERT_EQ(client.command("login", {"alice", "secret"}).last(), "OK LOGIN completed");
    ASSERT_EQ(client.command("newSession", {"table"}).last(), "OK ");
    for (const std::string& name : names) {
        for (std::string command : commands) {
            // Replaces each "%s" in turn, since "user %s %s" has two; rows without one are sent
            // unchanged for every name.
            for (size_t at; (at = command.find("%s")) != std::string::npos;) command.replace(at, 2, name);
            // Text after the newline is upload data, whose length must equal the size in the line:
            // 6 for "victim". Without a newline, npos makes substr() take the whole row.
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
        }
    }
    std::printf("[paths] %zu names in %zu places: %d commands, %d refused\n", names.size(), commands.size(),
                sent, refused);
    EXPECT_EQ(client.command("closeSession").last(), "OK ");
    EXPECT_EQ(client.command("quit").last(), "OK ");

    std::map<std::string, Entry> after = snapshot(sandbox.root());
    // Finds what was made or changed; the loop over `before` further down finds what was removed.
    // These checks do not stop the test, so one run reports every stray path.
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

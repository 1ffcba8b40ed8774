/*
 * Starts a configured daemon in a sandbox and hands the measures logged-in clients, paths in its
 * tree and figures about its process. The constructor writes the configuration before the start
 * and adds the account afterwards, so a finished object is ready for login. login, session and
 * sessionDirectory build on one another: a session name given to session is what sessionDirectory
 * later looks for in the spool. Failures throw std::runtime_error.
 */
#include "BenchDaemon.h"

#include <dirent.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "ChildRun.h"
#include "paths.h"

namespace zafbench {

namespace {

long statusField(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    size_t length = strlen(field);
    // stol skips the blanks after the field name and stops at the unit: "VmRSS:   5120 kB" yields
    // 5120. The colon belongs in field, so that a longer name with the same start does not match.
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0) return std::stol(line.substr(length));
    return -1;
}

void require(const ZAFClient::Reply& reply, const std::string& what) {
    if (!reply.ok()) throw std::runtime_error(what + ": " + reply.last());
}

}  // namespace

BenchDaemon::BenchDaemon() {
    sandbox.addConfig("logLevel=1");
    sandbox.addConfig("debug=");
    sandbox.addConfig("maxOpenConnections=2000");
    sandbox.addConfig("maxConnectionsPerPeer=0");  // every measure connects from 127.0.0.1
    // The concurrent measures hold up to 50 sessions at once.
    sandbox.addConfig("maxOpenSessions=100");
    sandbox.addConfig("maxMBytesPerSession=4000");
    sandbox.addConfig("maxMBytesInSpoolDir=20000");
    sandbox.addConfig("audioCDSupport=on");
    sandbox.addConfig("MP3decoding=on");
    sandbox.start();
    zaftest::ChildResult made = sandbox.addAccount("bench");
    if (made.exitCode != 0) throw std::runtime_error("ZAFuseradd failed: " + made.err);
    std::filesystem::create_directories(sandbox.path("scratch"));
}

ZAFClient BenchDaemon::login() const {
    ZAFClient client = sandbox.connect();
    client.setTimeout(600000);
    // Protocols up to 2 log in without an account.
    require(client.setProtocol(4), "setProtocol");
    require(client.command("login", {"bench", "secret"}), "login");
    return client;
}

ZAFClient BenchDaemon::session(const std::string& name) const {
    ZAFClient client = login();
    require(client.command("newSession", {name}), "newSession");
    return client;
}

std::string BenchDaemon::sessionDirectory(const std::string& name) const {
    std::string suffix = "-" + name;
    std::string seen;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.path("spool"))) {
        std::string dir = entry.path().filename().string();
        // The name must have something before its suffix: for "audio", "x-audio" matches and a
        // bare "-audio" does not. The first match in directory order wins.
        if (dir.size() > suffix.size() && dir.compare(dir.size() - suffix.size(), suffix.size(), suffix) == 0)
            return entry.path().string();
        seen += " " + dir;
    }
    throw std::runtime_error("no session directory for " + name + " among" + seen);
}

std::string BenchDaemon::scratch(const std::string& name) const {
    return sandbox.path("scratch/" + name);
}

long BenchDaemon::residentKB() const {
    return statusField(sandbox.pid(), "VmRSS:");
}

long BenchDaemon::addressSpaceKB() const {
    return statusField(sandbox.pid(), "VmSize:");
}

}  // namespace zafbench

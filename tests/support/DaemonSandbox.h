// A running ZAFserver daemon in a throw-away directory tree, for end-to-end tests.
//
// The constructor builds the tree under a fresh mkdtemp directory: config/ (with "config" and
// "config-root" and a small "mime.types"), log/, spool/, projects/, export/, http/, kit/
// (the writer kit's state, ZAFKIT_STATE), bin/ (links to the writer kit's tools, the auxiliary programs and
// mkisofs), and points the daemon at it through CONFIGDIR, LOGDIR, SPOOLDIR, PROJECTSDIR, EXPORTDIR, HTTPDIR,
// BINDIR and TOOLSDIR (both bin/) and "pidFile". The configuration starts with logLevel 5, the debug topic
// "threads" and the kit's drives sr0, sr1 and sr2 as its devices; run as root it has simulation off, so
// every check of the start-up reload runs (see KitSetup.h), otherwise simulation on. sox, mpg123 and
// ogg123 are the system's own. Tests add configuration lines and
// files, then call start(), which launches build/bin/ZAFserver --fg --stdout with its log captured in
// <root>/stdout.log and returns once the daemon listens on its port. The destructor stops the daemon with
// SIGTERM, records a test failure unless it ended with status 0, and removes the tree (kept when the test
// failed, for inspection).
//
// One sandbox per test; sandboxes of parallel tests share nothing (own directories, own free port).
// Used from the test's thread only.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "client/Client.h"

namespace zaftest {

class DaemonSandbox {
  public:
    DaemonSandbox();
    ~DaemonSandbox();
    DaemonSandbox(const DaemonSandbox&) = delete;
    DaemonSandbox& operator=(const DaemonSandbox&) = delete;

    // Before start(): a "name=value" line for the main configuration file; it replaces an earlier line
    // for the same item (the sandbox's own defaults included).
    void addConfig(const std::string& line);
    // Before start(): a line for the root file ("config-root"), likewise.
    void addRootConfig(const std::string& line);
    // Before start(): an extra environment variable for the daemon.
    void setEnv(const std::string& name, const std::string& value);
    // Before start(): the daemon does without the variable (the test's own value is not passed on).
    void unsetEnv(const std::string& name);
    // Runs the writer kit's control command on the sandbox's drives (ZAFKIT_STATE is the sandbox's
    // kit/); returns its exit status (-1 when it could not run). The sandbox starts with the kit's
    // demo-setup drives, sr0 (CD writer) and sr1 (DVD writer) as the daemon's writers.
    int kit(const std::vector<std::string>& arguments) const;
    // Adds an account to the sandbox's accounts file with ZAFuseradd, as an administrator would.
    ChildResult addAccount(const std::string& name, const std::string& password = "secret") const;
    // Writes a file below the sandbox root (parents are created), e.g. "config/greeting".
    void writeFile(const std::string& relativePath, const std::string& content);

    // Starts the daemon and waits until it listens; throws std::runtime_error when it does not.
    void start();
    // Sends SIGTERM and waits; returns the wait status (also done by the destructor).
    int stop();
    // Ends the daemon with SIGKILL, as a crash or a power cut would, and reaps it; start() may
    // follow on the same tree.
    void crash();
    bool running() const { return pid_ > 0; }

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::string& root() const { return root_; }
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }

    // The daemon's captured standard output (its log, started with --stdout).
    std::string logText() const;
    // Waits until the log contains text (polling); false after timeoutMs.
    bool waitForLog(const std::string& text, int timeoutMs = 15000) const;
    // Number of times text occurs in the log, a line the log wrote as "repeated N times" counted
    // N more times.
    int countInLog(const std::string& text) const;

    // Open descriptors and threads of the daemon process (/proc/<pid>/fd and /proc/<pid>/task); the
    // threads parked for the next connection (named "parked") are not counted.
    int descriptorCount() const;
    int threadCount() const;

    // A client connected to the daemon with the chosen protocol, greeting read.
    ZAFClient connect(ZAFClient::Mode mode = ZAFClient::Mode::Plain) const;
    // The same from a local address of the loopback net (127.0.0.2, ...): another peer to the daemon.
    ZAFClient connectFrom(const std::string& source, ZAFClient::Mode mode = ZAFClient::Mode::Plain) const;

  private:
    bool listening() const;
    void launch();

    std::string root_;
    int port_ = 0;
    pid_t pid_ = -1;
    int idleThreads_ = 1;
    std::vector<std::string> config_;
    std::vector<std::string> rootConfig_;
    std::map<std::string, std::string> env_;
    std::vector<std::string> unsetEnv_;
};

// A TCP port that was free a moment ago (bound with port 0 and released).
int freePort();

}  // namespace zaftest

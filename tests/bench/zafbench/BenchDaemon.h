// The daemon under measurement: a DaemonSandbox on the writer kit, started with log level 1, room for
// 2,000 connections and 100 open sessions, audio uploads on, and the account "bench" that the clients log in
// to.
//
// Used by the benchmark's main thread; the destructor stops the daemon and removes the tree.
#pragma once

#include <string>

#include "DaemonSandbox.h"
#include "client/Client.h"

namespace zafbench {

class BenchDaemon {
  public:
    BenchDaemon();

    // A plain protocol connection under protocol 4, logged in.
    ZAFClient login() const;
    // Logged in, with a fresh session of that name open.
    ZAFClient session(const std::string& name) const;
    // The session directory of the account's session name in the spool.
    std::string sessionDirectory(const std::string& name) const;
    // A directory beside the spool, on the same file system, for the reference tools' output.
    std::string scratch(const std::string& name) const;

    // The daemon's resident memory and address space, in KiB (/proc/<pid>/status).
    long residentKB() const;
    long addressSpaceKB() const;
    int threadCount() const { return sandbox.threadCount(); }
    int port() const { return sandbox.port(); }
    pid_t pid() const { return sandbox.pid(); }

  private:
    zaftest::DaemonSandbox sandbox;
};

}  // namespace zafbench

// Running the built zaf against a test's daemon sandbox.
//
// runZaf runs it to its end (ChildRun.h) with "--server 127.0.0.1:PORT" of the sandbox, HOME and
// ZAF_KNOWN_SERVERS pointing into a directory of the test, and ZAF_PASSWORD etc. as given. ZafProcess
// starts it in the background so that a test can read its standard output line by line (--json
// events) and send it signals (Ctrl-C). Helpers make trees and read ISO images with tools nobody
// here wrote (bsdtar, isoinfo). Test threads only; failures throw std::runtime_error.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "ChildRun.h"

namespace zaftest {

class DaemonSandbox;

// The environment for zaf: HOME=home, ZAF_KNOWN_SERVERS=home/known_servers, no ZAF_SERVER or
// ZAF_PASSWORD from the test's own environment, plus extra.
std::vector<std::string> zafEnvironment(const std::string& home, const std::vector<std::string>& extra = {});

// zaf ARGS against the sandbox (its address is put first).
ChildResult runZaf(const DaemonSandbox& sandbox, const std::string& home,
                   const std::vector<std::string>& args,
                   const std::vector<std::string>& extraEnvironment = {});

class ZafProcess {
  public:
    ZafProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment);
    ~ZafProcess();
    ZafProcess(const ZafProcess&) = delete;
    ZafProcess& operator=(const ZafProcess&) = delete;

    // Waits up to timeoutMs for a line of standard output that contains text; returns it ("" on
    // time-out or end). Lines before it are kept in output().
    std::string waitForLine(const std::string& text, int timeoutMs = 30000);
    void signal(int number);
    // Waits for the end (killing it after timeoutMs); the exit status, -1 when killed by a signal.
    int wait(int timeoutMs = 60000);
    const std::string& output() const { return out_; }
    std::string errors();
    pid_t pid() const { return pid_; }

  private:
    bool readSome(int timeoutMs);
    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    size_t scanned_ = 0;
    int status_ = -1;
    bool done_ = false;
};

// Files and directories for an upload: text files, a binary file, a directory with a blank in a name,
// an empty directory, a 3 MB file (a placeholder in images); times set. Returns the tree's root.
std::string makeTree(const std::string& parent);

// "path size" lines (directories with a trailing "/"), sorted, of a local tree.
std::vector<std::string> treeListing(const std::string& root);
// The same of an ISO image, read by extracting it with bsdtar into a fresh directory.
std::vector<std::string> imageListing(const std::string& image, const std::string& scratch);

// Whether two trees hold the same files with the same bytes (diff -r).
bool sameTrees(const std::string& a, const std::string& b);

// Names of the session directories in the sandbox's spool.
std::vector<std::string> spoolSessions(const DaemonSandbox& sandbox);

}  // namespace zaftest

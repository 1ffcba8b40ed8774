// Test support for the virtual writer kit: a private state directory per test and runs of the built kit
// under its tool names, with standard input from a file and both output streams captured.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "TempDir.h"

namespace kittest {

struct Result {
    int rc = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

class Kit {
  public:
    // Runs the kit as `tool` ("cdrecord", "zafkit", "growisofs-dummy", ...). `stdinFile` empty: /dev/null.
    // `env` entries are NAME=VALUE additions.
    Result run(const std::string& tool, const std::vector<std::string>& args,
               const std::string& stdinFile = "", const std::vector<std::string>& env = {}) const;
    // Runs the kit as `tool` with its standard input a pipe that `feed` writes to, at its own pace, while the
    // kit runs; the pipe is closed when `feed` returns. A kit that stops reading makes the writes fail.
    Result runFed(const std::string& tool, const std::vector<std::string>& args,
                  const std::function<void(int fd)>& feed) const;
    // Runs zafkit and fails the test when it does not succeed.
    Result control(const std::vector<std::string>& args) const;

    const std::string& dir() const { return dir_.path(); }
    std::string dev(const std::string& drive) const { return dir() + "/dev/" + drive; }
    std::string path(const std::string& name) const { return dir() + "/" + name; }
    // The machine-readable status value of one drive ("medium", "state", "tracks", ...).
    std::string status(const std::string& drive, const std::string& key) const;

  private:
    zaftest::TempDir dir_;  // the kit's state directory, fresh for each Kit and removed with it
};

// Splits tool output into lines as the server's line reader does: a line ends at LF or CR (CR LF and an empty
// line after a line count once); a run of backspaces returns the line as it stood and steps back over it, so
// a counter redrawn in place comes out as one line per state.
std::vector<std::string> serverLines(const std::string& text);
using zaftest::readFile;
using zaftest::writeFile;
std::string fixtures();
// Makes an ISO 9660 image of the fixture tree with genisoimage (extra arguments first) and returns its path.
std::string makeIso(const Kit& kit, const std::string& name, const std::vector<std::string>& extra,
                    const std::string& tree);
// Bytes [lba * 2048, +length) of a file.
std::string blocks(const std::string& path, long lba, long count);
// The file names in the root directory of the ISO 9660 file system whose volume descriptor is at `pvdLba`.
std::vector<std::string> isoRootNames(const std::string& device, long pvdLba);

}  // namespace kittest

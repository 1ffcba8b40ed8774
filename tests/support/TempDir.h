// Temporary directories and whole files for the tests. A TempDir is a directory of its own for one test,
// removed with everything in it when the object goes. Any thread may call these; failures to make or write
// throw std::runtime_error.
#pragma once

#include <string>

namespace zaftest {

class TempDir {
  public:
    // Made with mkdtemp below parent (the system's temporary directory by default).
    explicit TempDir(const std::string& parent = "");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Writes text to path (created or replaced).
void writeFile(const std::string& path, const std::string& text);

// The whole contents of path; empty when it cannot be read (tests poll for files that appear later).
std::string readFile(const std::string& path);

}  // namespace zaftest

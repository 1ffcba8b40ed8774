// A directory of its own for one test, removed with everything in it when the object goes.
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

// The whole contents of path.
std::string readFile(const std::string& path);

}  // namespace zaftest

// A path value: the spool directory, a session directory, an entry or an upload path.
//
// The path is kept without trailing '/' characters (a path of one character, such as "/", stays
// as it is). The last component (name) and everything before it (parent) are computed on first
// use and cached. The queries look at the file system at the moment of the call and never
// follow a symbolic link at the path itself, so a link to a directory is not a directory here.
//
// Ownership and threads: a File owns its texts; it belongs to one thread at a time. Nothing
// here throws.
#pragma once

#include <sys/types.h>

#include <memory>

#include "core/String.h"

class File {
  public:
    explicit File(const char* path);
    // directory's path + "/" + name, then trailing '/' characters removed.
    File(const File& directory, const char* name);
    File(const File& other);
    File& operator=(const File& other);

    const String& path() const { return filePath; }
    const char* cStr() const { return filePath.cStr(); }
    // The last component: the text after the last '/' (the whole path when there is none).
    const char* getName();
    // Everything before the last '/'; "/" when that '/' is the first character or there is none.
    const char* getParent();

    // Something exists at the path (a dangling link included).
    bool exists() const;
    // A directory, the path itself not followed when it is a link.
    bool isDirectory() const;
    bool isSymbolicLink() const;
    // Modification time, or -1 when nothing is there.
    time_t modificationTime() const;

    // Text without trailing '/' characters, unless it is one character long.
    static String withoutTrailingSlashes(const char* text);

  private:
    String filePath;
    std::unique_ptr<String> name;
    std::unique_ptr<String> parent;
};

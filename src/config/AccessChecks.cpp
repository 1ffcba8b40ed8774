// The reload's file and tree checks: can the server's account read and write its files and
// directories, and does it own its spool.
//
// Only the permission bits are examined (owner pair when the file is the account's, else the
// group pair when it is the account's group, else the others' pair), never access(2): the
// checks run for the configured account, which need not be the one the process runs under
// yet. They read the file system and change nothing.
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

#include "config/Config.h"
#include "config/ConfigFiles.h"
#include "core/Exception.h"

namespace {

class DirectoryHandle {
  public:
    explicit DirectoryHandle(const char* path) : dir(opendir(path)) {}
    ~DirectoryHandle() {
        if (dir != nullptr) closedir(dir);
    }
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;

    // The next entry other than "." and "..", or nullptr at the end.
    const char* next() {
        while (dirent* entry = readdir(dir)) {
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) return entry->d_name;
        }
        return nullptr;
    }
    explicit operator bool() const { return dir != nullptr; }

  private:
    DIR* dir;
};

String childPath(const char* directory, const char* name) {
    std::unique_ptr<String> path(joinPath(directory, name));
    return String(static_cast<const String&>(*path));
}

}  // namespace

int Config::isAccessible(const char* path, int uid, int gid, int depth) {
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    mode_t wanted;
    if (st.st_uid == static_cast<uid_t>(uid))
        wanted = S_IRUSR | S_IWUSR;
    else if (st.st_gid == static_cast<gid_t>(gid))
        wanted = S_IRGRP | S_IWGRP;
    else
        wanted = S_IROTH | S_IWOTH;
    if ((st.st_mode & wanted) != wanted) return -1;
    if (!S_ISDIR(st.st_mode) || depth <= 0) return 0;

    DirectoryHandle dir(path);
    if (!dir) return -1;
    while (const char* name = dir.next()) {
        String child = childPath(path, name);
        if (isAccessible(child.cStr(), uid, gid, depth - 1) != 0) return -1;
    }
    return 0;
}

int Config::isOwnedBy(const char* path, int uid, int depth) {
    struct stat st;
    // The spool itself and its session directories may be links; below them a link is judged
    // by itself, so no link leads the walk out of the spool and round in circles.
    int rc = depth <= 1 ? stat(path, &st) : lstat(path, &st);
    if (rc != 0 || st.st_uid != static_cast<uid_t>(uid)) return -1;
    if (!S_ISDIR(st.st_mode)) return 0;

    DirectoryHandle dir(path);
    if (!dir) return -1;
    while (const char* name = dir.next()) {
        String child = childPath(path, name);
        if (isOwnedBy(child.cStr(), uid, depth + 1) != 0) return -1;
    }
    return 0;
}

void Config::checkFileAccess(const char* label, const char* path) {
    if (uid == 0) return;
    std::unique_ptr<String> bare(withoutTrailingSlashes(path));
    if (isAccessible(bare->cStr(), uid, gid, 1024) == 0) return;
    throw new Exception(
        String::tmp + "The user \"" + user + "\" cannot read and/or write the " + label + " \"" + path + "\"",
        String::tmp + "Try\n<ul>\n" + "<li>run<br>[chown " + user + " " + path + "]</li></ul>");
}

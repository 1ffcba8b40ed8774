/*
 * Works out what a session directory really holds after an interrupted run. Upload leftovers are
 * unlinked first, so their bytes are not measured. The top level is then walked for track numbers
 * and plain file sizes, and each directory found there goes to measureTree, which adds to the same
 * SessionContents.
 */
#include "spool/SessionRecovery.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/Log.h"
#include "core/String.h"
#include "spool/Session.h"

namespace {

// Deep enough for any tree a client can upload through the protocol's 1023-byte lines.
constexpr int kMaxDepth = 512;

// inEntry is false for the entry's own directory and true for what lies below it, so
// track001/a/b.txt adds one file and its size, and directory a adds nothing. Using lstat means a
// link counts as a file without its target being measured, and a link cycle cannot trap the
// recursion.
void measureTree(const String& path, int depth, bool inEntry, SessionContents& contents) {
    struct stat st;
    if (lstat(path.cStr(), &st) != 0) return;
    if (S_ISREG(st.st_mode)) {
        contents.bytes += static_cast<long long>(st.st_size);
        if (inEntry) contents.files++;
        return;
    }
    if (S_ISLNK(st.st_mode)) {
        if (inEntry) contents.files++;
        return;
    }
    if (!S_ISDIR(st.st_mode) || depth >= kMaxDepth) return;
    DIR* dir = opendir(path.cStr());
    if (dir == nullptr) return;
    while (dirent* e = readdir(dir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        measureTree(String(String::tmp + path + "/" + e->d_name), depth + 1, true, contents);
    }
    closedir(dir);
}

}  // namespace

SessionContents recoverSessionDirectory(const char* dir) {
    SessionContents contents;
    String info(String::tmp + dir + "/" + Session::kInfoFileName);
    const char* leftovers[] = {Session::kUploadFileName, Session::kTrackFileName};
    for (const char* name : leftovers) {
        String path(String::tmp + dir + "/" + name);
        if (unlink(path.cStr()) == 0) gLog.log(3, String::tmp + "removed the partial upload " + path);
    }
    unlink(String(String::tmp + info + Session::kInfoTemporarySuffix).cStr());

    DIR* top = opendir(dir);
    if (top == nullptr) return contents;
    while (dirent* e = readdir(top)) {
        const char* name = e->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || strcmp(name, Session::kInfoFileName) == 0)
            continue;
        if (strncmp(name, "track", 5) == 0 && name[5] >= '0' && name[5] <= '9') {
            // atoi stops at the first non-digit: "track002.wav" and "track002.inf" both give 2, so
            // siblings share one number.
            int number = atoi(name + 5);
            if (number > contents.lastTrack) contents.lastTrack = number;
        }
        String path(String::tmp + dir + "/" + name);
        struct stat st;
        // A track entry that is a file or a link is a track, not a file of a data entry.
        if (lstat(path.cStr(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            measureTree(path, 0, false, contents);
        else if (S_ISREG(st.st_mode))
            contents.bytes += static_cast<long long>(st.st_size);
    }
    closedir(top);
    return contents;
}

/*
 * Turns command-line words into an ordered list of upload items, with totals and warnings, or
 * throws PlanError at the first problem. buildPlan feeds one Builder first the paths, then the
 * links, so disc-path claims and placeholder numbers span the whole command line. Directories are
 * walked recursively, and each regular file is opened as a test, measured against the server's
 * line limit and counted before its item is appended. Audio mode takes a separate route that makes
 * tracks and claims no disc paths.
 */
#include "UploadPlan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "client/Client.h"

namespace zaf {

namespace {

// "a/b/" gives "b", a name without a slash is returned whole, and "/" gives "".
std::string baseName(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joinDisc(const std::string& dir, const std::string& name) {
    return dir.empty() ? name : dir + "/" + name;
}

// A disc path from the command line: no leading or doubled "/", no "." or ".." components.
std::string cleanDiscPath(const std::string& text, const std::string& word) {
    // Rebuilds the path from its components: "/a//b/./c/" becomes "a/b/c", while "", "/" and "."
    // become "", which callers take as the root of the disc.
    std::string out;
    size_t at = 0;
    while (at <= text.size()) {
        size_t slash = text.find('/', at);
        if (slash == std::string::npos) slash = text.size();
        std::string part = text.substr(at, slash - at);
        if (part == "..") throw PlanError(word + ": a disc path may not contain \"..\"");
        if (!part.empty() && part != ".") out = joinDisc(out, part);
        at = slash + 1;
    }
    return out;
}

std::string errorText(int error) {
    return std::strerror(error);
}

// Both references must outlive the Builder. Items are appended as they are found, so after an
// exception the plan is only partly filled.
class Builder {
  public:
    Builder(Plan& plan, const PlanOptions& options) : plan_(plan), options_(options) {}

    void addPath(const std::string& word) {
        std::string local = word, disc;
        bool graft = false;
        struct stat st {};
        size_t equals = word.find('=');
        // Splits at the first "=" only if the whole word names nothing. lstat rather than stat
        // makes a dangling link called "a=b" count as existing, so it is reported below as a
        // broken link instead of being split.
        if (equals != std::string::npos && lstat(word.c_str(), &st) != 0) {
            disc = cleanDiscPath(word.substr(0, equals), word);
            local = word.substr(equals + 1);
            graft = true;
        }
        if (local.empty()) throw PlanError(word + ": no local path");
        if (stat(local.c_str(), &st) != 0) {
            // Saved because the lstat below may overwrite errno, and the message needs the reason
            // why stat failed.
            int error = errno;
            if (lstat(local.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                throw PlanError(local + ": a symbolic link to nothing (" + errorText(error) + ")");
            throw PlanError(local + ": " + errorText(error));
        }
        if (plan_.audio) {
            addTrack(local, st);
            return;
        }
        if (S_ISDIR(st.st_mode)) {
            std::vector<std::pair<dev_t, ino_t>> chain;
            walkDirectory(local, disc, st, chain);
            // Only a grafted directory gets an item of its own, after its contents. Without a
            // graft, or with one to the root such as "/=dir", there is no disc directory to carry
            // its mode and time.
            if (graft && !disc.empty()) addDirectory(local, disc, st);
        } else if (S_ISREG(st.st_mode)) {
            // "docs=a.txt" puts the file at docs itself, "docs/=a.txt" at docs/a.txt. The slash is
            // looked for in the raw word because cleaning has removed it from disc. The test for
            // an empty disc must come first: back() needs a non-empty string.
            if (graft && !disc.empty() && word.substr(0, equals).back() != '/')
                addFile(local, disc, st);
            else
                addFile(local, joinDisc(disc, baseName(local)), st);
        } else {
            throw PlanError(local + ": not a file or directory");
        }
    }

    void addLink(const std::string& word) {
        std::string source = word, target;
        // Here the first "=" splits without a look at the local disk, since the source lies on the
        // server.
        size_t equals = word.find('=');
        if (equals != std::string::npos) {
            source = word.substr(0, equals);
            target = cleanDiscPath(word.substr(equals + 1), word);
        }
        while (source.size() > 1 && source.back() == '/') source.pop_back();
        if (source.empty()) throw PlanError("--link needs a path of the server's export tree");
        // Compares whole components, so "a/../b" is refused but "a..b" and "..." pass.
        for (size_t at = 0; at <= source.size();) {
            size_t slash = source.find('/', at);
            if (slash == std::string::npos) slash = source.size();
            if (source.compare(at, slash - at, "..") == 0 && slash - at == 2)
                throw PlanError(word + ": an export path may not contain \"..\"");
            at = slash + 1;
        }
        if (target.empty()) target = baseName(source);
        PlanItem item;
        item.exportPath = source;
        item.discPath = target;
        if (plan_.audio) {
            item.kind = PlanItem::Kind::LinkTrack;
            item.trackType = trackType(source);
            if (item.trackType.empty())
                throw PlanError(source + ": an audio track must be an .mp3, .ogg or .wav file");
        } else {
            item.kind = PlanItem::Kind::Link;
            // Claimed as a file even if the export path is a directory, so a link never merges
            // with a directory claimed at the same disc path.
            claim(target, Claim::File, "the export path " + source);
        }
        checkLine("linkFile " + encode(source) + " " + encode(target) + " md5", source);
        plan_.items.push_back(item);
    }

  private:
    enum class Claim { File, Directory };

    std::string encode(const std::string& text) const { return ZAFClient::encodeArgument(text, 6); }

    void checkLine(const std::string& line, const std::string& what) const {
        // The length is that of the encoded line, which can exceed that of the name. With the
        // default limit 1023 bytes pass and 1024 throw.
        if (line.size() > options_.maxLine)
            throw PlanError(what + ": the name is too long for the server's command lines (" +
                            std::to_string(line.size()) + " bytes encoded, at most " +
                            std::to_string(options_.maxLine) + ")");
    }

    // Records who took a disc path first and keeps that source for the error message. The root,
    // "", is never claimed, so any number of sources can share it.
    void claim(const std::string& disc, Claim kind, const std::string& source) {
        if (disc.empty()) return;
        auto it = claims_.find(disc);
        if (it == claims_.end()) {
            claims_[disc] = {kind, source};
            return;
        }
        if (kind == Claim::Directory && it->second.first == Claim::Directory) return;  // directories merge
        throw PlanError("two sources for the disc path " + disc + ": " + it->second.second + " and " +
                        source);
    }

    void addFile(const std::string& local, const std::string& disc, const struct stat& st) {
        // stat succeeds on a file without read permission, so opening it is the real test.
        int fd = open(local.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) throw PlanError("cannot read " + local + ": " + errorText(errno));
        close(fd);
        claim(disc, Claim::File, local);
        PlanItem item;
        item.kind = PlanItem::Kind::File;
        item.discPath = disc;
        item.localPath = local;
        item.size = static_cast<long long>(st.st_size);
        // Drops the file type bits: 0100644 becomes 0644.
        item.mode = st.st_mode & 07777;
        item.mtime = static_cast<long long>(st.st_mtime);
        // The longest line a file may need: "putFile" with its SHA-256 last.
        checkLine("putFile " + encode(disc) + " 99999999999999 7777 99999999999 " + std::string(64, 'f'),
                  local);
        // Both limits must be met: with placeholderMin 1000, a file of 1500 bytes is still
        // uploaded and one of 3000 becomes a placeholder. Numbers start at 1 because 0 means none.
        if (options_.placeholderMin >= 0 && item.size >= options_.placeholderMin && item.size >= 2048) {
            item.placeholder = ++placeholders_;
            plan_.placeholderBytes += item.size;
        } else {
            plan_.bytes += item.size;
        }
        plan_.files += 1;
        plan_.items.push_back(item);
    }

    void addDirectory(const std::string& local, const std::string& disc, const struct stat& st) {
        claim(disc, Claim::Directory, local);
        PlanItem item;
        item.kind = PlanItem::Kind::Directory;
        item.discPath = disc;
        item.localPath = local;
        item.mode = st.st_mode & 07777;
        item.mtime = static_cast<long long>(st.st_mtime);
        checkLine("mkdir " + encode(disc) + " 7777 99999999999", local);
        plan_.directories += 1;
        plan_.items.push_back(item);
    }

    void walkDirectory(const std::string& local, const std::string& disc, const struct stat& st,
                       std::vector<std::pair<dev_t, ino_t>>& chain) {
        // chain holds only the directories from the starting point down to this one, by device and
        // inode. Meeting one again is a loop, whereas two sibling links to the same directory are
        // fine and it is walked twice.
        std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
        if (std::find(chain.begin(), chain.end(), id) != chain.end())
            throw PlanError(local + ": a symbolic link loop (the directory contains itself)");
        chain.push_back(id);
        DIR* dir = opendir(local.c_str());
        if (dir == nullptr) throw PlanError("cannot read the directory " + local + ": " + errorText(errno));
        std::vector<std::string> names;
        // readdir returns null both at the end and on failure. Only errno tells them apart, so it
        // is cleared first and saved before closedir can change it.
        errno = 0;
        while (dirent* e = readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            names.emplace_back(e->d_name);
        }
        int error = errno;
        closedir(dir);
        if (error != 0) throw PlanError("cannot read the directory " + local + ": " + errorText(error));
        // readdir promises no order; sorting makes the item order and placeholder numbers
        // repeatable.
        std::sort(names.begin(), names.end());
        // Claimed before the children, so a clash with a file already there is reported for the
        // directory itself. The later claim in addDirectory then merges with this one.
        if (!disc.empty()) claim(disc, Claim::Directory, local);
        for (const std::string& name : names) {
            std::string path = local == "/" ? "/" + name : local + "/" + name;
            std::string discPath = joinDisc(disc, name);
            struct stat child {};
            if (stat(path.c_str(), &child) != 0) {
                int why = errno;
                struct stat link {};
                if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
                    throw PlanError(path + ": a symbolic link to nothing (" + errorText(why) + ")");
                throw PlanError("cannot read " + path + ": " + errorText(why));
            }
            if (S_ISDIR(child.st_mode)) {
                walkDirectory(path, discPath, child, chain);
                // For a/b/f the items come out as a/b/f, a/b, a. An empty directory still gets its
                // item.
                addDirectory(path, discPath, child);
            } else if (S_ISREG(child.st_mode)) {
                addFile(path, discPath, child);
            } else {
                plan_.warnings.push_back("skipping " + path + ": not a regular file or directory");
            }
        }
        // Without this, a directory reached again through a sibling would be taken for a loop.
        chain.pop_back();
    }

    // Nothing is claimed, so the same file may be given twice and becomes two tracks.
    void addTrack(const std::string& local, const struct stat& st) {
        if (!S_ISREG(st.st_mode)) throw PlanError(local + ": an audio track must be a file");
        std::string type = trackType(local);
        if (type.empty()) throw PlanError(local + ": an audio track must be an .mp3, .ogg or .wav file");
        int fd = open(local.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) throw PlanError("cannot read " + local + ": " + errorText(errno));
        close(fd);
        PlanItem item;
        item.kind = PlanItem::Kind::Track;
        item.discPath = baseName(local);
        item.localPath = local;
        item.size = static_cast<long long>(st.st_size);
        item.trackType = type;
        plan_.files += 1;
        plan_.bytes += item.size;
        plan_.items.push_back(item);
    }

    Plan& plan_;
    const PlanOptions& options_;
    std::map<std::string, std::pair<Claim, std::string>> claims_;
    int placeholders_ = 0;
};

}  // namespace

// Only a dot in the last component counts: "Song.MP3" gives "mp3", "a.b/c" gives "".
std::string trackType(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return "";
    std::string suffix = name.substr(dot + 1);
    // tolower is undefined for negative values other than EOF, which a plain char above 127 may
    // be, hence the cast.
    for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (suffix == "mp3" || suffix == "ogg" || suffix == "wav") return suffix;
    return "";
}

Plan buildPlan(const std::vector<std::string>& paths, const std::vector<std::string>& links,
               const PlanOptions& options) {
    Plan plan;
    plan.audio = options.audio;
    Builder builder(plan, options);
    for (const std::string& p : paths) builder.addPath(p);
    for (const std::string& l : links) builder.addLink(l);
    // Also reached when the only path is an ungrafted empty directory, as it adds no item.
    if (plan.items.empty()) throw PlanError("nothing to put on the disc");
    return plan;
}

}  // namespace zaf

/*
 * Compares a source directory with the file system of the medium's last session, byte for byte.
 * collectSource() first maps the source by relative path; the session is then walked once, and
 * compareEntry() ties each medium entry to a source entry and picks the comparison that suits its
 * kind. Regular files passed on the way are remembered in mediumFiles_, so a later entry that
 * shares their data can be judged without data of its own. Source entries still unseen after the
 * walk are missing. Paths that skip a comparison still advance the progress by the bytes left out,
 * since the total was set from the source sizes.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "Comparison.h"
#include "IsoVolume.h"
#include "SessionArchive.h"

namespace verify {

namespace fs = std::filesystem;

namespace {

constexpr size_t kChunk = 256 * 1024;
constexpr int kMaxDepth = 255;
constexpr uint64_t kMaxSourceEntries = 10'000'000;

// One file or directory of the source. For a symbolic link, isDirectory and size describe what it
// points to, while linkTarget keeps the text of the link itself. The size of a directory stays 0,
// so it adds nothing to the progress.
struct SourceEntry {
    fs::path path;
    std::string linkTarget;  // set when the source entry is a symbolic link
    bool isDirectory = false;
    uint64_t size = 0;
    bool seen = false;
};

// What a regular file on the medium turned out to hold, for entries that share its data.
struct MediumFile {
    int64_t size = 0;
    const SourceEntry* equalTo = nullptr;  // the source file it matched byte for byte, if any
};

// Closes its descriptor when it leaves scope, and accepts the -1 of a failed open. It must not be
// copied, or the same descriptor would be closed twice.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

// Fills buffer completely unless the file ends first; -1 on a read error.
ssize_t readFully(int fd, unsigned char* buffer, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::read(fd, buffer + done, length - done);
        // A signal that interrupts the call before it delivers data is no read error, so the call
        // is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

class TreeComparison {
  public:
    TreeComparison(const std::string& root, const Medium& medium, Report& report)
        : root_(root), medium_(medium), report_(report) {}

    bool run() {
        collectSource();
        uint64_t total = 0;
        for (const auto& [name, entry] : source_) total += entry.size;
        report_.setTotal(total);

        std::optional<Session> session = findLastSession(medium_);
        if (!session) {
            report_.error("no ISO 9660 file system on the medium");
            return summary();
        }
        // Decided before the walk, because lookup() falls back to the plain form only when this is
        // set.
        plainNamesOnly_ = !hasOriginalNames(medium_, *session);
        SessionArchive archive(medium_, *session);
        ArchiveEntry entry;
        while (archive.next(entry)) compareEntry(archive, entry);

        for (auto& [name, entry] : source_) {
            if (entry.seen) continue;
            report_.error(name + " is missing on the medium");
            report_.advance(entry.size);
        }
        return summary();
    }

  private:
    void collectSource() {
        std::error_code ec;
        if (!fs::is_directory(root_, ec))
            throw Failure("the source " + root_.string() + " is not a directory");
        std::set<std::pair<dev_t, ino_t>> visited;
        // The root goes in first, so a link further down that leads back to it is not descended
        // into.
        remember(root_, visited);
        fs::recursive_directory_iterator it(root_, fs::directory_options::follow_directory_symlink, ec);
        if (ec) throw Failure("cannot read the source " + root_.string() + ": " + ec.message());
        for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) {
                report_.error("cannot read the source below " + root_.string() + ": " + ec.message());
                break;
            }
            if (source_.size() >= kMaxSourceEntries) throw Failure("the source holds too many files");
            const fs::path& path = it->path();
            // The path below the root with "/" as separator, the form in which the medium's
            // entries are looked up: with the root /data/x, the file /data/x/a/b.txt becomes
            // "a/b.txt".
            std::string name = path.lexically_relative(root_).generic_string();
            // The image builder follows links, so a link counts as what it points to; a dangling one is
            // left out of the image as well.
            fs::file_status status = fs::status(path, ec);
            if (ec) continue;
            SourceEntry entry;
            entry.path = path;
            if (it->is_symlink(ec)) entry.linkTarget = fs::read_symlink(path, ec).string();
            if (fs::is_directory(status)) {
                // Only the descent is stopped here; the directory itself is still recorded below
                // and expected on the medium.
                entry.isDirectory = true;
                // A link back to a directory above would make the walk endless.
                if (!remember(path, visited) || it.depth() >= kMaxDepth) it.disable_recursion_pending();
            } else if (fs::is_regular_file(status)) {
                entry.size = fs::file_size(path, ec);
                if (ec) {
                    report_.error("cannot examine " + name + ": " + ec.message());
                    // The file is left out of source_, so this error stands for it and it is not
                    // reported as missing later.
                    continue;
                }
            } else {
                continue;
            }
            std::string key = plainIsoKey(name);
            // Built for every source, since the medium has not been examined yet at this point and
            // it is not known whether the plain forms will be needed.
            auto [slot, added] = plainIsoIndex_.emplace(key, name);
            if (!added) slot->second.clear();  // two source names share the key: it proves nothing
            source_.emplace(name, entry);
        }
    }

    // True when the directory is new. stat follows links, so a link and its target give the same
    // device and inode pair. A directory that cannot be examined counts as not new, which keeps
    // the walk out of it.
    static bool remember(const fs::path& directory, std::set<std::pair<dev_t, ino_t>>& visited) {
        struct stat info;
        if (stat(directory.c_str(), &info) != 0) return false;
        return visited.emplace(info.st_dev, info.st_ino).second;
    }

    // Finds the source entry for a medium path and sets sourceName to the source's own spelling,
    // which the messages use. Returns null, with sourceName untouched, when there is no match or
    // the plain form is ambiguous.
    SourceEntry* lookup(const std::string& mediumName, std::string& sourceName) {
        auto exact = source_.find(mediumName);
        if (exact != source_.end()) {
            sourceName = exact->first;
            return &exact->second;
        }
        if (!plainNamesOnly_) return nullptr;
        auto plain = plainIsoIndex_.find(plainIsoKey(mediumName));
        if (plain == plainIsoIndex_.end() || plain->second.empty()) return nullptr;
        sourceName = plain->second;
        return &source_.at(plain->second);
    }

    void compareEntry(SessionArchive& archive, const ArchiveEntry& entry) {
        if (entry.path.empty()) return;
        std::string name;
        SourceEntry* source = lookup(entry.path, name);
        if (!source || source->seen) {
            // An additional or repeated entry is no error, but a later entry may share its data.
            // It is recorded without a matching source, so compareSharedData() can accept a sharer
            // only when both sizes are 0.
            if (entry.isRegular && entry.hardlink.empty())
                mediumFiles_[entry.path] = MediumFile{entry.size, nullptr};
            return;
        }
        source->seen = true;
        // Without following links the image builder records a link as a link (Rock Ridge).
        if (entry.isSymlink) {
            // A link is accepted only when the source entry is a link too and both targets are the
            // same text.
            if (source->linkTarget.empty() || entry.symlink != source->linkTarget)
                report_.error(name + " is a symbolic link on the medium");
            if (source->isDirectory) markBelowAsSeen(name);
            report_.advance(source->size);
            return;
        }
        if (source->isDirectory) {
            if (!entry.isDirectory) report_.error(name + " is not a directory on the medium");
            return;
        }
        // Must come before the comparisons below: such an entry is judged by the earlier entry it
        // names, and nothing is read from the archive for it.
        if (!entry.hardlink.empty()) {
            compareSharedData(*source, name, entry);
            report_.advance(source->size);
            return;
        }
        if (!entry.isRegular) {
            report_.error(name + " is not a regular file on the medium");
            report_.advance(source->size);
            return;
        }
        // Recorded before the comparison, with equalTo still null, so a file that fails it is
        // nevertheless known to later entries that share its data.
        MediumFile& file = mediumFiles_[entry.path];
        file.size = entry.size;
        // The sign is tested first, because a negative size would turn into a huge number in the
        // cast.
        if (entry.size < 0 || static_cast<uint64_t>(entry.size) != source->size) {
            report_.error(name + " has " + std::to_string(entry.size) + " bytes on the medium, " +
                          std::to_string(source->size) + " on the source");
            report_.advance(source->size);
            return;
        }
        // The pointer stays valid for the rest of the run: source_ is a std::map that gets no
        // insertions or removals after collectSource().
        if (compareData(archive, *source, name)) file.equalTo = source;
    }

    // The tree below a directory that the medium holds as a link: what is in it is not on the medium.
    void markBelowAsSeen(const std::string& name) {
        std::string prefix = name + "/";
        // The slash in the prefix keeps neighbours out. For "docs" the walk starts at "docs/",
        // after "docs-old" and "docs.txt" in the map's order, and stops at the first name without
        // the prefix, such as "docs0".
        for (auto it = source_.lower_bound(prefix); it != source_.end() && it->first.rfind(prefix, 0) == 0;
             ++it) {
            it->second.seen = true;
            report_.advance(it->second.size);
        }
    }

    // The file's data on the medium against its source; reports the first differing byte.
    bool compareData(SessionArchive& archive, const SourceEntry& source, const std::string& name) {
        Descriptor fd{::open(source.path.c_str(), O_RDONLY | O_CLOEXEC)};
        if (fd.fd < 0) {
            report_.error("cannot open the source file " + name + ": " + std::strerror(errno));
            // Nothing of the file has been counted yet, so its whole size is added to the
            // progress.
            report_.advance(source.size);
            return false;
        }
        mediumBuffer_.resize(kChunk);
        sourceBuffer_.resize(kChunk);
        uint64_t offset = 0;
        for (;;) {
            size_t got;
            try {
                got = archive.read(mediumBuffer_.data(), kChunk);
            } catch (const Failure& failure) {
                throw Failure(name + " on the medium: " + failure.what());
            }
            if (got == 0) break;
            // Asks for exactly as many bytes as the medium delivered, which keeps both sides at
            // the same offset even when the archive returns less than a full chunk.
            ssize_t have = readFully(fd.fd, sourceBuffer_.data(), got);
            if (have < 0) {
                report_.error("cannot read the source file " + name + ": " + std::strerror(errno));
                report_.advance(source.size - offset);
                return false;
            }
            // A source that ends early gives fewer bytes than asked for and counts as a difference
            // even when all of them match.
            if (static_cast<size_t>(have) != got ||
                std::memcmp(mediumBuffer_.data(), sourceBuffer_.data(), got) != 0) {
                size_t at = 0;
                while (at < static_cast<size_t>(have) && mediumBuffer_[at] == sourceBuffer_[at]) ++at;
                report_.error(name + " differs at byte " + std::to_string(offset + at));
                // The current chunk has not been counted yet, so the remainder starts at offset,
                // not at the differing byte.
                report_.advance(source.size - offset);
                return false;
            }
            offset += got;
            report_.advance(got);
        }
        // The sizes agreed beforehand, but that came from the entry's metadata; this checks how
        // much data the medium really delivered.
        if (offset != source.size) {
            report_.error(name + " ends on the medium at byte " + std::to_string(offset));
            report_.advance(source.size - offset);
            return false;
        }
        return true;
    }

    // An entry whose data on the medium is that of an earlier entry (a hard link, or files the image builder
    // stored once): it is right when that entry matched its source and both source files hold the same bytes.
    void compareSharedData(const SourceEntry& source, const std::string& name, const ArchiveEntry& entry) {
        auto other = mediumFiles_.find(entry.hardlink);
        bool right = false;
        if (other != mediumFiles_.end()) {
            if (other->second.equalTo)
                right = sameContents(source.path, other->second.equalTo->path);
            else
                right = other->second.size == 0 && source.size == 0;
        }
        if (!right)
            report_.error(name + " differs (on the medium it shares the data of " + entry.hardlink + ")");
    }

    // Borrows both member buffers, so it must not be called while compareData() is using them. A
    // file that cannot be opened or read counts as different, and the caller reports it.
    bool sameContents(const fs::path& a, const fs::path& b) {
        Descriptor fa{::open(a.c_str(), O_RDONLY | O_CLOEXEC)};
        Descriptor fb{::open(b.c_str(), O_RDONLY | O_CLOEXEC)};
        if (fa.fd < 0 || fb.fd < 0) return false;
        mediumBuffer_.resize(kChunk);
        sourceBuffer_.resize(kChunk);
        for (;;) {
            ssize_t na = readFully(fa.fd, mediumBuffer_.data(), kChunk);
            ssize_t nb = readFully(fb.fd, sourceBuffer_.data(), kChunk);
            // readFully() comes up short only at the end of a file, so unequal counts mean unequal
            // lengths.
            if (na < 0 || nb < 0 || na != nb) return false;
            if (na == 0) return true;
            if (std::memcmp(mediumBuffer_.data(), sourceBuffer_.data(), static_cast<size_t>(na)) != 0)
                return false;
        }
    }

    bool summary() {
        report_.finish();
        if (report_.errors() > 0) {
            report_.line("Verify failed: " + std::to_string(report_.errors()) + " differences");
            return false;
        }
        report_.line("Verify OK: " + std::to_string(source_.size()) + " files and directories equal");
        return true;
    }

    fs::path root_;
    const Medium& medium_;
    Report& report_;
    bool plainNamesOnly_ = false;
    // Keyed by the path relative to the root. The sorted order is what markBelowAsSeen() relies on
    // to find a subtree.
    std::map<std::string, SourceEntry> source_;
    std::map<std::string, std::string> plainIsoIndex_;
    // Keyed by the medium's path, because that is how a sharing entry names the earlier one.
    std::map<std::string, MediumFile> mediumFiles_;
    std::vector<unsigned char> mediumBuffer_;
    std::vector<unsigned char> sourceBuffer_;
};

}  // namespace

// Works byte by byte and keeps the length, so a letter that takes two bytes in UTF-8 becomes two
// underscores: "é-1/a b.txt" gives "___1/A_B.TXT". The slash is kept so that directory levels
// still line up. Applying it to its own result changes nothing, which lets both sides of a lookup
// go through it.
std::string plainIsoKey(const std::string& path) {
    std::string key = path;
    for (char& c : key) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        bool kept = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '/';
        if (!kept) c = '_';
    }
    return key;
}

bool compareTree(const std::string& sourceDirectory, const Medium& medium, Report& report) {
    return TreeComparison(sourceDirectory, medium, report).run();
}

}  // namespace verify

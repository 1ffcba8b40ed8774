// The file tree of one session of a medium, read with libarchive's ISO 9660 reader (Rock Ridge and Joliet
// names included).
//
// libarchive looks for the volume descriptors at block 16 of its input. To make it read a later session,
// the input it gets is the whole medium with the session's descriptor set laid over block 16 onwards; the
// directory and file addresses of that session are absolute, so everything else is read where it lies.
// The reader is bounded: it may read only so many bytes and entries, so a hostile image ends in a Failure,
// never in a loop. An object is used by one thread; it owns the libarchive handle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "IsoVolume.h"
#include "Medium.h"

struct archive;
struct archive_entry;

namespace verify {

struct ArchiveEntry {
    std::string path;  // relative to the root, without leading "./" or "/" or a trailing "/"
    bool isDirectory = false;
    bool isRegular = false;
    bool isSymlink = false;
    std::string symlink;  // a symbolic link's target, as recorded (Rock Ridge)
    int64_t size = 0;
    std::string hardlink;  // for an entry sharing the data of an earlier one: that entry's path
};

class SessionArchive {
  public:
    // Throws Failure when libarchive cannot open the session's file system.
    SessionArchive(const Medium& medium, const Session& session);
    ~SessionArchive();
    SessionArchive(const SessionArchive&) = delete;
    SessionArchive& operator=(const SessionArchive&) = delete;

    // The next entry; false after the last. Throws Failure with libarchive's message.
    bool next(ArchiveEntry& entry);

    // Up to length bytes of the current entry's data; 0 at its end. Throws Failure.
    size_t read(void* buffer, size_t length);

    // State shared with the C callbacks.
    struct Input {
        const Medium* medium;
        std::vector<unsigned char> overlay;  // the session's descriptor set, shown at block 16
        std::vector<unsigned char> buffer;
        uint64_t position = 0;
        uint64_t budget = 0;  // bytes the reader may still read
    };

  private:
    Failure failure(const std::string& what) const;

    Input input_;
    archive* archive_ = nullptr;
    uint64_t entries_ = 0;
};

}  // namespace verify

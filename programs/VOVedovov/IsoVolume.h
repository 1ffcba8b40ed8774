// ISO 9660 volume descriptors and the sessions of a multi-session medium.
//
// Sessions lie at increasing block addresses; each starts with 16 system blocks followed by its volume
// descriptor set (primary descriptor, others, terminator). The addresses in a session's directories are
// absolute, so a later session's tree also reaches the files it merged from earlier sessions; the last
// session is the one whose file system counts. Its primary descriptor's volume size counts from the
// session's start (as the image builder writes it). Pure functions over a Medium; nothing here trusts a
// descriptor beyond the checks it makes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Medium.h"

namespace verify {

// The fields of a primary volume descriptor this tool uses.
struct PrimaryVolume {
    uint64_t volumeBlocks = 0;  // volume space size in 2048-byte blocks
    std::string preparer;       // data preparer identifier, trailing blanks removed
};

// Reads a primary volume descriptor ("\1CD001\1") from one 2048-byte sector; false when it is none, or its
// logical block size is not one ISO 9660 allows (512, 1024, 2048).
bool parsePrimaryVolume(const unsigned char* sector, PrimaryVolume& volume);

struct Session {
    uint64_t start = 0;             // first block of the session
    uint64_t end = 0;               // first block after the session's volume
    unsigned descriptorBlocks = 0;  // primary descriptor up to and including the terminator
};

// The descriptor set at session start + 16, when it is a valid one: a primary descriptor, a set terminator
// within a bounded number of blocks, and a volume larger than the two.
std::optional<Session> readSession(const Medium& medium, uint64_t start);

// Whether the session's file system keeps the names as they were (Rock Ridge entries in its root directory,
// or a Joliet descriptor) rather than only plain ISO 9660 names (upper case, restricted characters).
bool hasOriginalNames(const Medium& medium, const Session& session);

// The medium's last session. Real drives report it (the kernel's multi-session query); otherwise, for
// instance on an image file, the blocks after each session's end are searched for the next descriptor set,
// within a bounded gap. Nothing when the medium holds no ISO 9660 file system at block 16.
std::optional<Session> findLastSession(const Medium& medium);

}  // namespace verify

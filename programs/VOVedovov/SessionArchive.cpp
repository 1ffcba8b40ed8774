/*
 * Lets libarchive pull the bytes of a medium through three C callbacks that share one Input: the
 * position they all move, the budget that reads use up, and the overlay that replaces part of what
 * is read. The constructor fills the Input and patches the overlay before it opens the archive,
 * since opening already calls back. After that, next() moves to an entry and read() delivers that
 * entry's data, so read() belongs between two calls of next(). Errors inside a callback are stored
 * in the archive handle and come out again as a Failure from the method that was running.
 */
#include "SessionArchive.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace verify {

namespace {

constexpr size_t kReadChunk = 256 * 1024;
constexpr uint64_t kOverlayStart = 16 * kBlockSize;
// Reading a tree needs its directories once and every file's data once, plus read-ahead; a reader that
// needs far more is being led in circles by the image.
constexpr uint64_t kBudgetFactor = 4;
constexpr uint64_t kBudgetExtra = 256ull * 1024 * 1024;
constexpr uint64_t kMaxEntries = 10'000'000;
constexpr int kMaxRetries = 100;

using Input = SessionArchive::Input;

// The callbacks must not throw through libarchive's C frames; failures become archive errors.
la_ssize_t readCallback(archive* a, void* data, const void** block) {
    auto* in = static_cast<Input*>(data);
    *block = in->buffer.data();
    uint64_t size = in->medium->size();
    // Returning 0 tells libarchive the input has ended; the test also keeps the subtraction below
    // from wrapping.
    if (in->position >= size) return 0;
    size_t want = static_cast<size_t>(std::min<uint64_t>(in->buffer.size(), size - in->position));
    // The budget is checked against the full request before the read, so subtracting the bytes
    // received afterwards does not wrap below zero.
    if (want > in->budget) {
        archive_set_error(a, EINVAL, "the file system leads the reader in circles");
        return -1;
    }
    size_t got;
    try {
        got = in->medium->read(in->position, in->buffer.data(), want);
    } catch (const Failure& failure) {
        // The "%s" keeps a percent sign in the message from being taken as a format.
        archive_set_error(a, EIO, "%s", failure.what());
        return -1;
    } catch (const NoMedium&) {
        archive_set_error(a, ENOMEDIUM, "the medium is gone");
        return -1;
    }
    // Lay the session's descriptors over whatever this chunk covers of them.
    uint64_t overlayEnd = kOverlayStart + in->overlay.size();
    // The overlap is the half-open range from..to in medium offsets. A chunk starting at 0 and
    // reaching past block 19, with an overlay of 3 blocks, gives blocks 16 to 19, copied from the
    // overlay's first byte to block 16 of the buffer. With an empty overlay, to never exceeds from
    // and nothing is copied.
    uint64_t from = std::max(in->position, kOverlayStart);
    uint64_t to = std::min<uint64_t>(in->position + got, overlayEnd);
    if (from < to)
        std::memcpy(in->buffer.data() + (from - in->position), in->overlay.data() + (from - kOverlayStart),
                    static_cast<size_t>(to - from));
    in->position += got;
    in->budget -= got;
    return static_cast<la_ssize_t>(got);
}

la_int64_t skipCallback(archive*, void* data, la_int64_t request) {
    auto* in = static_cast<Input*>(data);
    if (request <= 0) return 0;
    // A skip stops at the medium's end and reports the shorter step: at position 900 of 1000, a
    // request for 300 moves 100. Nothing is read, so the budget stays as it is.
    uint64_t room = in->medium->size() - std::min(in->position, in->medium->size());
    uint64_t step = std::min<uint64_t>(static_cast<uint64_t>(request), room);
    in->position += step;
    return static_cast<la_int64_t>(step);
}

la_int64_t seekCallback(archive*, void* data, la_int64_t offset, int whence) {
    auto* in = static_cast<Input*>(data);
    int64_t size = static_cast<int64_t>(in->medium->size());
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(in->position) : size;
    // Bounding the offset by the size first keeps base + offset from overflowing. A target equal
    // to the size is allowed; the next read then reports the end.
    if (offset > size || offset < -size) return ARCHIVE_FATAL;
    int64_t target = base + offset;
    if (target < 0 || target > size) return ARCHIVE_FATAL;
    in->position = static_cast<uint64_t>(target);
    return target;
}

// ISO 9660 "both-byte order" field: little-endian, then big-endian.
void storeBothEndian32(unsigned char* field, uint32_t value) {
    // One loop fills both halves from the outside in: 0x00012345 becomes 45 23 01 00 00 01 23 45.
    for (int i = 0; i < 4; ++i) {
        field[i] = static_cast<unsigned char>(value >> (8 * i));
        field[7 - i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

// "././a/b/" becomes "a/b", and a null name becomes an empty path. Entry paths and hard link
// targets both pass through here, so the two can be compared as strings.
std::string normalise(const char* name) {
    std::string path = name ? name : "";
    while (path.rfind("./", 0) == 0) path.erase(0, 2);
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

SessionArchive::SessionArchive(const Medium& medium, const Session& session) {
    input_.medium = &medium;
    input_.buffer.resize(kReadChunk);
    // The fixed extra leaves small media room for read-ahead: 700 MiB allows 4 * 700 + 256 = 3056
    // MiB.
    input_.budget = medium.size() * kBudgetFactor + kBudgetExtra;
    // A session starting at block 0 already has its descriptors at block 16, so its overlay stays
    // empty.
    if (session.start != 0) {
        input_.overlay.resize(session.descriptorBlocks * kBlockSize);
        uint64_t from = (session.start + 16) * kBlockSize;
        if (medium.read(from, input_.overlay.data(), input_.overlay.size()) != input_.overlay.size())
            throw Failure("cannot read the volume descriptors of the session at block " +
                          std::to_string(session.start));
        // A session's volume size counts from its start, but the reader takes it as the bound of every
        // (absolute) address; it must count from block 0 here.
        for (size_t at = 0; at < input_.overlay.size(); at += kBlockSize) {
            unsigned char* descriptor = input_.overlay.data() + at;
            // Only primary (1) and supplementary (2) descriptors are patched; they carry the
            // volume size at byte 80 and the logical block size at byte 128.
            if (descriptor[0] != 1 && descriptor[0] != 2) continue;
            unsigned logicalBlockSize = descriptor[128] | descriptor[129] << 8;
            if (logicalBlockSize == 0 || logicalBlockSize > kBlockSize) continue;
            // The field counts logical blocks, which may be smaller than kBlockSize: with blocks a
            // quarter of that size, an end of 1000 is stored as 4000. The field has 32 bits, hence
            // the limit below.
            uint64_t blocks = session.end * (kBlockSize / logicalBlockSize);
            if (blocks > 0xFFFFFFFFu)
                throw Failure("the session at block " + std::to_string(session.start) + " is too large");
            storeBothEndian32(descriptor + 80, static_cast<uint32_t>(blocks));
        }
    }
    archive_ = archive_read_new();
    if (!archive_) throw Failure("out of memory");
    archive_read_support_format_iso9660(archive_);
    // libarchive keeps this pointer, so input_ must stay at its address as long as the handle
    // lives.
    archive_read_set_callback_data(archive_, &input_);
    archive_read_set_read_callback(archive_, readCallback);
    archive_read_set_skip_callback(archive_, skipCallback);
    archive_read_set_seek_callback(archive_, seekCallback);
    if (archive_read_open1(archive_) != ARCHIVE_OK) {
        // The message must be fetched before the handle that holds it is freed. The handle is
        // freed here because the destructor does not run when a constructor throws.
        Failure error = failure("cannot read the medium's file system");
        archive_read_free(archive_);
        throw error;
    }
}

SessionArchive::~SessionArchive() {
    archive_read_free(archive_);
}

Failure SessionArchive::failure(const std::string& what) const {
    const char* why = archive_error_string(archive_);
    return Failure(what + (why ? std::string(": ") + why : std::string()));
}

bool SessionArchive::next(ArchiveEntry& entry) {
    if (++entries_ > kMaxEntries) throw Failure("the medium's file system holds too many entries");
    archive_entry* header = nullptr;
    int rc = ARCHIVE_RETRY;
    // If every attempt asks for a retry, rc is still ARCHIVE_RETRY after the loop and ends in the
    // Failure below. ARCHIVE_WARN is accepted, as the header is still usable then.
    for (int attempt = 0; attempt < kMaxRetries && rc == ARCHIVE_RETRY; ++attempt)
        rc = archive_read_next_header(archive_, &header);
    if (rc == ARCHIVE_EOF) return false;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) throw failure("cannot read the medium's file system");
    entry.path = normalise(archive_entry_pathname(header));
    mode_t type = archive_entry_filetype(header);
    entry.isDirectory = type == AE_IFDIR;
    entry.isRegular = type == AE_IFREG;
    entry.isSymlink = type == AE_IFLNK;
    const char* target = entry.isSymlink ? archive_entry_symlink(header) : nullptr;
    entry.symlink = target ? target : "";
    entry.size = archive_entry_size_is_set(header) ? archive_entry_size(header) : 0;
    const char* link = archive_entry_hardlink(header);
    entry.hardlink = link ? normalise(link) : "";
    return true;
}

size_t SessionArchive::read(void* buffer, size_t length) {
    la_ssize_t n = archive_read_data(archive_, buffer, length);
    // Warning and retry codes are negative too, so here they also end in a Failure, unlike in
    // next().
    if (n < 0) throw failure("cannot read the data");
    return static_cast<size_t>(n);
}

}  // namespace verify

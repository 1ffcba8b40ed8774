#include "IsoVolume.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace verify {

namespace {

constexpr uint64_t kSystemBlocks = 16;
// A descriptor set longer than this is not one a writer makes (primary, Joliet, boot, a few more).
constexpr unsigned kMaxDescriptorBlocks = 64;
// The gap between two sessions: 11400 blocks of lead-out and lead-in after the first CD session, 6900 after
// later ones, more between the borders of a DVD-R. Searched at most this far past a session's end.
constexpr uint64_t kMaxSessionGap = 262144;
constexpr unsigned kMaxSessions = 1000;
constexpr uint64_t kSearchChunkBlocks = 256;

uint32_t littleEndian32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t littleEndian16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

bool isDescriptor(const unsigned char* sector) {
    return std::memcmp(sector + 1, "CD001", 5) == 0;
}

bool isPrimaryStart(const unsigned char* sector) {
    return sector[0] == 1 && isDescriptor(sector) && sector[6] == 1;
}

}  // namespace

bool parsePrimaryVolume(const unsigned char* sector, PrimaryVolume& volume) {
    if (!isPrimaryStart(sector)) return false;
    uint16_t logicalBlockSize = littleEndian16(sector + 128);
    if (logicalBlockSize != 512 && logicalBlockSize != 1024 && logicalBlockSize != 2048) return false;
    volume.volumeBlocks = static_cast<uint64_t>(littleEndian32(sector + 80)) * logicalBlockSize / kBlockSize;
    std::string preparer(reinterpret_cast<const char*>(sector + 446), 128);
    while (!preparer.empty() && (preparer.back() == ' ' || preparer.back() == '\0')) preparer.pop_back();
    volume.preparer = preparer;
    return true;
}

std::optional<Session> readSession(const Medium& medium, uint64_t start) {
    std::vector<unsigned char> sector(kBlockSize);
    uint64_t first = start + kSystemBlocks;
    if (medium.read(first * kBlockSize, sector.data(), kBlockSize) != kBlockSize) return std::nullopt;
    PrimaryVolume volume;
    if (!parsePrimaryVolume(sector.data(), volume)) return std::nullopt;
    for (unsigned i = 1; i < kMaxDescriptorBlocks; ++i) {
        if (medium.read((first + i) * kBlockSize, sector.data(), kBlockSize) != kBlockSize)
            return std::nullopt;
        if (!isDescriptor(sector.data())) return std::nullopt;
        if (sector[0] != 255) continue;
        if (volume.volumeBlocks <= kSystemBlocks + i) return std::nullopt;
        return Session{start, start + volume.volumeBlocks, i + 1};
    }
    return std::nullopt;
}

bool hasOriginalNames(const Medium& medium, const Session& session) {
    std::vector<unsigned char> sector(kBlockSize);
    uint64_t first = session.start + kSystemBlocks;
    uint32_t rootBlock = 0;
    for (unsigned i = 0; i < session.descriptorBlocks; ++i) {
        if (medium.read((first + i) * kBlockSize, sector.data(), kBlockSize) != kBlockSize) return false;
        if (i == 0) rootBlock = littleEndian32(sector.data() + 156 + 2);
        // A supplementary descriptor with one of the three UCS-2 escape sequences is Joliet.
        const unsigned char* escape = sector.data() + 88;
        if (sector[0] == 2 && escape[0] == '%' && escape[1] == '/' &&
            (escape[2] == '@' || escape[2] == 'C' || escape[2] == 'E'))
            return true;
    }
    // Rock Ridge announces itself with an "SP" entry in the system use area of the root's "." record,
    // right after its one-byte name (an odd name length needs no padding).
    if (medium.read(static_cast<uint64_t>(rootBlock) * kBlockSize, sector.data(), kBlockSize) != kBlockSize)
        return false;
    unsigned recordLength = sector[0];
    return recordLength >= 34 + 7 && sector[34] == 'S' && sector[35] == 'P' && sector[38] == 0xBE &&
           sector[39] == 0xEF;
}

std::optional<Session> findLastSession(const Medium& medium) {
    std::optional<Session> current = readSession(medium, 0);
    if (!current) return std::nullopt;
    // Between the sessions of a real disc lie unreadable blocks: ask the drive rather than search.
    if (std::optional<uint64_t> reported = medium.reportedLastSession()) {
        if (*reported == 0) return current;
        if (std::optional<Session> last = readSession(medium, *reported)) return last;
    }
    std::vector<unsigned char> chunk(kSearchChunkBlocks * kBlockSize);
    for (unsigned sessions = 1; sessions < kMaxSessions; ++sessions) {
        std::optional<Session> next;
        uint64_t from = current->end + kSystemBlocks;
        uint64_t to = std::min(medium.blocks(), current->end + kSystemBlocks + kMaxSessionGap);
        try {
            for (uint64_t block = from; block < to && !next; block += kSearchChunkBlocks) {
                size_t got = medium.read(block * kBlockSize, chunk.data(), chunk.size()) / kBlockSize;
                for (size_t i = 0; i < got && !next; ++i)
                    if (isPrimaryStart(chunk.data() + i * kBlockSize))
                        next = readSession(medium, block + i - kSystemBlocks);
                if (got < kSearchChunkBlocks) break;
            }
        } catch (const Failure&) {
            // An unreadable stretch past the last session: nothing more to find there.
        }
        if (!next) break;
        current = next;
    }
    return current;
}

}  // namespace verify

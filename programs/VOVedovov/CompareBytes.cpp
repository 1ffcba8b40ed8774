/*
 * Walks source and medium in step, one chunk at a time, and looks at single blocks just where a
 * chunk differs. A source that ends early throws Failure, while a short medium or differing blocks
 * are reported and give false.
 */
#include <cstring>
#include <vector>

#include "Comparison.h"

namespace verify {

namespace {

// Must stay a multiple of kBlockSize (now 512 blocks), so that offset / kBlockSize is exactly the
// chunk's first block.
constexpr size_t kChunk = 1024 * 1024;
// Enough to show where a medium went wrong; the summary gives the full count.
constexpr unsigned kMaxBlockLines = 20;

}  // namespace

bool compareBytes(const Medium& source, uint64_t length, const Medium& medium, Report& report) {
    // Rounds up to count a partial last block: 5000 bytes give 7047 / 2048 = 3 blocks, the last
    // holding 904 bytes.
    uint64_t totalBlocks = (length + kBlockSize - 1) / kBlockSize;
    report.setTotal(length);
    std::vector<unsigned char> expected(kChunk);
    std::vector<unsigned char> actual(kChunk);
    uint64_t differing = 0;
    for (uint64_t offset = 0; offset < length; offset += kChunk) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, length - offset));
        size_t have = source.read(offset, expected.data(), want);
        if (have < want)
            throw Failure("the source " + source.path() + " ends at block " +
                          std::to_string((offset + have) / kBlockSize) + " of " +
                          std::to_string(totalBlocks));
        size_t got = medium.read(offset, actual.data(), want);
        // Checked before comparing, because actual holds nothing from this read beyond got.
        if (got < want) {
            report.error("the medium ends at block " + std::to_string((offset + got) / kBlockSize) +
                         ", the source has " + std::to_string(totalBlocks) + " blocks");
            report.line("Verify failed: the medium is shorter than the source");
            return false;
        }
        if (std::memcmp(expected.data(), actual.data(), want) != 0) {
            for (size_t block = 0; block * kBlockSize < want; ++block) {
                size_t at = block * kBlockSize;
                // The last block may be partial; comparing a full block there would include bytes
                // beyond want, left from an earlier chunk.
                size_t span = std::min<size_t>(kBlockSize, want - at);
                if (std::memcmp(expected.data() + at, actual.data() + at, span) == 0) continue;
                if (++differing <= kMaxBlockLines)
                    report.error("block " + std::to_string(offset / kBlockSize + block) + " differs");
            }
        }
        report.advance(want);
    }
    report.finish();
    if (differing > 0) {
        report.line("Verify failed: " + std::to_string(differing) + " of " + std::to_string(totalBlocks) +
                    " blocks differ");
        return false;
    }
    report.line("Verify OK: " + std::to_string(totalBlocks) + " blocks equal");
    return true;
}

}  // namespace verify

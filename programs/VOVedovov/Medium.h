// Read access to the bytes of a medium (a drive's raw device) or of a source image, from byte 0.
//
// A Medium owns its descriptor and closes it. Reads are positioned (pread), so one Medium may serve several
// readers in turn. Single-threaded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace verify {

constexpr uint64_t kBlockSize = 2048;

// A failure that ends the run; its text becomes an "error:" line.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The drive is empty: its device is missing, holds nothing, or the kernel says there is no medium.
struct NoMedium {};

class Medium {
  public:
    // Opens path for reading. Throws NoMedium for an empty drive, Failure for anything else that fails.
    static std::unique_ptr<Medium> open(const std::string& path);
    // Takes over an already opened descriptor (the verify tool opens drives before it gives up its rights).
    static std::unique_ptr<Medium> adopt(int fd, const std::string& path);

    ~Medium();
    Medium(const Medium&) = delete;
    Medium& operator=(const Medium&) = delete;

    const std::string& path() const { return path_; }
    uint64_t size() const { return size_; }
    uint64_t blocks() const { return size_ / kBlockSize; }
    bool isDrive() const { return isBlockDevice_; }

    // Reads up to length bytes at offset; fewer only at the end of the medium. Throws Failure naming the
    // block that could not be read, NoMedium when the drive reports that its medium is gone.
    size_t read(uint64_t offset, void* buffer, size_t length) const;

    // The first block of the last session as a real drive reports it; nothing for files, or when the drive
    // cannot say.
    std::optional<uint64_t> reportedLastSession() const;

    // Asks a real drive to read at most at this CD speed; files and refusing drives ignore it.
    void limitSpeed(unsigned speed) const;

  private:
    Medium(int fd, std::string path, uint64_t size, bool isBlockDevice)
        : fd_(fd), path_(std::move(path)), size_(size), isBlockDevice_(isBlockDevice) {}

    int fd_;
    std::string path_;
    uint64_t size_;
    bool isBlockDevice_;
};

// Opens a device path the way Medium::open does, returning the descriptor (throws like it).
int openForReading(const std::string& path);

}  // namespace verify

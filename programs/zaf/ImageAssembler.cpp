#include "ImageAssembler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "client/Client.h"

namespace zaf {

ImageAssembler::ImageAssembler(int fd, std::map<std::string, Placeholder> placeholders, bool holes)
    : fd_(fd), placeholders_(std::move(placeholders)), buffer_(1 << 20), holes_(holes) {
    struct stat st {};
    regular_ = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Neither flushes nor closes fd_; bytes still buffered here are lost.
ImageAssembler::~ImageAssembler() = default;

void ImageAssembler::flush() {
    size_t done = 0;
    while (done < used_) {
        ssize_t n = ::write(fd_, buffer_.data() + done, used_ - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error(std::string("cannot write the image: ") + std::strerror(errno));
        done += static_cast<size_t>(n);
    }
    written_ += static_cast<long long>(used_);
    used_ = 0;
    if (endsInHole_) {
        // A hole at the end is no part of the file until the file reaches past it.
        off_t at = lseek(fd_, 0, SEEK_CUR);
        if (at < 0 || ftruncate(fd_, at) != 0)
            throw std::runtime_error(std::string("cannot write the image: ") + std::strerror(errno));
        endsInHole_ = false;
    }
    if (regular_) startWriteback();
}

void ImageAssembler::startWriteback() {
    // What was just written goes to the disk now, while the stream goes on, so the final fsync finds
    // little left; waiting for what lies kWritebackLag behind keeps the dirty pages few without
    // making the stream wait for the disk's latest writes. Errors are left to that fsync.
    sync_file_range(fd_, started_, written_ - started_, SYNC_FILE_RANGE_WRITE);
    started_ = written_;
    if (started_ - waited_ > kWritebackLag) {
        long long upTo = started_ - kWritebackLag;
        sync_file_range(fd_, waited_, upTo - waited_,
                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        waited_ = upTo;
    }
}

void ImageAssembler::skip(size_t size) {
    flush();
    if (lseek(fd_, static_cast<off_t>(size), SEEK_CUR) < 0)
        throw std::runtime_error(std::string("cannot write the image: ") + std::strerror(errno));
    written_ += static_cast<long long>(size);  // offsets in the file, the hole's included
    endsInHole_ = true;
}

void ImageAssembler::write(const char* data, size_t size) {
    if (size > 0) endsInHole_ = false;
    while (size > 0) {
        if (used_ == buffer_.size()) flush();
        size_t n = std::min(size, buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, data, n);
        used_ += n;
        data += n;
        size -= n;
    }
}

void ImageAssembler::sector(long long number, const char* data) {
    // The sector's place in the image (as the protocol numbers it), the count of sectors sent so far
    // (a server that does not count skipped placeholders), or anything between (one that counts them in
    // part).
    if (number < received_ + 1 || number > position_ + 1)
        throw std::runtime_error("the server sent sector " + std::to_string(number) + " where sector " +
                                 std::to_string(position_ + 1) + " belongs");
    write(data, kSector);
    ++position_;
    ++received_;
}

void ImageAssembler::placeholder(const std::string& text) {
    size_t blank = text.find(' ');
    char* end = nullptr;
    long long size = std::strtoll(text.c_str(), &end, 10);
    if (blank == std::string::npos || end != text.c_str() + blank || size < 1)
        throw std::runtime_error("the server sent a placeholder line zaf cannot read: " + text);
    std::string word = ZAFClient::decodeName(text.substr(blank + 1));
    auto it = placeholders_.find(word);
    if (it == placeholders_.end())
        throw std::runtime_error("the image holds a placeholder zaf did not upload (" + text +
                                 "); a file of the disc begins like one");
    const Placeholder& p = it->second;
    if (p.size != size)
        throw std::runtime_error("the placeholder of " + p.path + " has the size " + std::to_string(size) +
                                 ", not " + std::to_string(p.size));
    int in = open(p.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (in < 0) throw std::runtime_error("cannot read " + p.path + ": " + std::strerror(errno));
    std::vector<char> chunk(1 << 20);
    long long left = size;
    while (left > 0) {
        ssize_t n =
            ::read(in, chunk.data(),
                   static_cast<size_t>(std::min<long long>(left, static_cast<long long>(chunk.size()))));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int error = errno;
            close(in);
            throw std::runtime_error(n < 0 ? "cannot read " + p.path + ": " + std::strerror(error)
                                           : p.path + " became shorter since it was measured");
        }
        bool zeros = holes_ && static_cast<size_t>(n) == chunk.size() && chunk[0] == 0 &&
                     std::memcmp(chunk.data(), chunk.data() + 1, chunk.size() - 1) == 0;
        if (zeros)
            skip(static_cast<size_t>(n));
        else
            write(chunk.data(), static_cast<size_t>(n));
        left -= n;
    }
    // As the upload does: a file that grew since it was measured would be cut short in the image.
    char probe;
    ssize_t more;
    do more = ::read(in, &probe, 1);
    while (more < 0 && errno == EINTR);
    close(in);
    if (more > 0) throw std::runtime_error(p.path + " became longer since it was measured");
    long long sectors = (size + kSector - 1) / kSector;
    long long pad = sectors * kSector - size;
    static const char zeros[kSector] = {};
    write(zeros, static_cast<size_t>(pad));
    position_ += sectors;
}

}  // namespace zaf

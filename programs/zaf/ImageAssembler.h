// Rebuilds an ISO image from the "createImage" stream: each "701 sector n" line is followed
// by one raw 2048-byte sector, and a "702 SIZE WORD" line stands for a placeholder file ("putDummy")
// whose sectors the server left out, so that the client inserts its own copy of the file there.
//
// The stream is in image order, so sectors are written one after the other and a placeholder takes
// ceil(SIZE / 2048) sectors at the place where its 702 line comes: the file's bytes, then zeros to the
// sector's end. The sector numbers of the 701 lines are checked against that position: the protocol
// counts the placeholder's sectors in them (the number is the sector's place from 1); a server that
// does not (it counts only the sectors it sends) is accepted too, and a number outside that range is an
// error, as is a 702 with a word zaf did not upload, and a file that is no longer as long as it was
// when it was measured for its placeholder.
//
// Writes to a descriptor through a 1 MiB buffer. With holes, a whole MiB of zeros in a placeholder's
// file (a sparse file's hole, say) is skipped with a seek instead of written, so the image costs no
// more disk than its files do; only for a fresh file zaf made itself (a hole keeps what was there).
// Into a regular file the written part is sent on to the disk as the stream goes on
// (sync_file_range), which makes the caller's final fsync short: that fsync is still what says the
// image is on the disk. Throws std::runtime_error. Main thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zaf {

class ImageAssembler {
  public:
    static constexpr int kSector = 2048;

    // placeholders: word ("p1") -> local file path and size.
    struct Placeholder {
        std::string path;
        long long size = 0;
    };
    ImageAssembler(int fd, std::map<std::string, Placeholder> placeholders, bool holes = false);
    ~ImageAssembler();
    ImageAssembler(const ImageAssembler&) = delete;
    ImageAssembler& operator=(const ImageAssembler&) = delete;

    void sector(long long number, const char* data);
    // text: the 702 line's text, "SIZE WORD".
    void placeholder(const std::string& text);
    // Writes what is buffered; call before closing the descriptor.
    void flush();

    long long sectors() const { return position_; }          // sectors in the image so far
    long long sectorsReceived() const { return received_; }  // of them sent by the server
    long long bytes() const { return position_ * kSector; }

  private:
    void write(const char* data, size_t size);
    static constexpr long long kWritebackLag = 16LL << 20;

    // Leaves size bytes of zeros as a hole.
    void skip(size_t size);
    void startWriteback();

    int fd_;
    std::map<std::string, Placeholder> placeholders_;
    std::vector<char> buffer_;
    size_t used_ = 0;
    long long position_ = 0;
    long long received_ = 0;
    bool holes_ = false;
    bool regular_ = false;
    long long written_ = 0;    // the file's bytes flushed or skipped
    long long started_ = 0;    // of them, sent on to the disk
    long long waited_ = 0;     // of them, waited for
    bool endsInHole_ = false;  // the file must be extended to the offset
};

}  // namespace zaf

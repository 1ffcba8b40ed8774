/*
 * Works out where the samples of an open audio file lie, how many bytes they fill and whether
 * their byte order must be turned, and builds the header for WAV files written out. readAudioInput
 * looks at the first 24 bytes and passes the file to the WAV or the Sun reader, or takes it as
 * raw. It reads with pread, so the descriptor's own position stays where it was. Numbers are put
 * together byte by byte, which makes the result independent of the machine's byte order.
 */
#include "Audio.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace zafkit {

namespace {

unsigned le16(const unsigned char* p) {
    return p[0] | (p[1] << 8);
}
// The bytes 44 AC 00 00 give 44100. The cast keeps a high top byte from being shifted into the
// sign of an int.
unsigned le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (unsigned(p[3]) << 24);
}
unsigned be32(const unsigned char* p) {
    return (unsigned(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

std::string le(unsigned long v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += char((v >> (8 * i)) & 0xff);
    return s;
}

// Samples may not reach past the end of the file, whatever the header claims.
long long clampToFile(int fd, long long offset, long long bytes) {
    struct stat st;
    if (fstat(fd, &st) != 0) return bytes;
    // An offset past the end leaves 0 bytes; a negative count means up to the end of the file.
    long long rest = st.st_size > offset ? st.st_size - offset : 0;
    return bytes < 0 || bytes > rest ? rest : bytes;
}

// The samples of a RIFF WAVE file: its "fmt " chunk must say PCM, two channels, 44100 Hz, 16 bits.
bool wavSamples(int fd, AudioInput& out) {
    // The chunks start behind "RIFF", the size and "WAVE", 12 bytes in.
    long long pos = 12;
    bool cdAudio = false;
    unsigned char c[8];
    while (pread(fd, c, 8, pos) == 8) {
        unsigned len = le32(c + 4);
        if (memcmp(c, "fmt ", 4) == 0) {
            unsigned char f[16];
            if (len < 16 || pread(fd, f, 16, pos + 8) != 16) return false;
            cdAudio = le16(f) == 1 && le16(f + 2) == 2 && le32(f + 4) == 44100 && le16(f + 14) == 16;
        } else if (memcmp(c, "data", 4) == 0) {
            // The format must have been seen before the samples, so a "data" chunk that comes
            // first is refused.
            if (!cdAudio) return false;
            out.offset = pos + 8;
            out.bytes = clampToFile(fd, out.offset, len);
            return true;
        }
        pos += 8 + len + (len & 1);
    }
    return false;
}

// The samples of a Sun audio file: encoding 3 (16-bit linear), 44100 Hz, two channels.
bool auSamples(int fd, const unsigned char* h, AudioInput& out) {
    if (be32(h + 12) != 3 || be32(h + 16) != 44100 || be32(h + 20) != 2) return false;
    out.offset = be32(h + 4);
    unsigned size = be32(h + 8);
    // A size of 0xffffffff means unknown and takes everything up to the end of the file.
    out.bytes = clampToFile(fd, out.offset, size == 0xffffffffu ? -1 : (long long)size);
    out.swap = true;
    return true;
}

}  // namespace

bool isAudioName(const std::string& path) {
    // Case counts, and the suffix alone is no audio name: ".wav" gives false.
    auto endsWith = [&](const std::string& s) {
        return path.size() > s.size() && path.compare(path.size() - s.size(), s.size(), s) == 0;
    };
    return endsWith(".au") || endsWith(".wav");
}

bool readAudioInput(int fd, const std::string& path, bool swab, bool headerRequired, AudioInput& out,
                    std::string& error) {
    out = AudioInput();
    unsigned char h[24];
    ssize_t n = pread(fd, h, sizeof h, 0);
    bool ok = true;
    // Twelve bytes suffice to know a WAV file, while the Sun reader needs all 24 of its header.
    if (n >= 12 && memcmp(h, "RIFF", 4) == 0 && memcmp(h + 8, "WAVE", 4) == 0) {
        ok = wavSamples(fd, out);
    } else if (n == 24 && memcmp(h, ".snd", 4) == 0) {
        ok = auSamples(fd, h, out);
    } else if (headerRequired) {
        error = "'" + path + "' is neither a WAV nor a Sun audio file.";
        return false;
    } else {
        out.bytes = clampToFile(fd, 0, -1);
        out.swap = !swab;
    }
    if (!ok) error = "Inappropriate audio coding in '" + path + "'.";
    return ok;
}

void swapSamples(char* data, size_t bytes) {
    for (size_t i = 0; i + 1 < bytes; i += 2) std::swap(data[i], data[i + 1]);
}

std::string wavHeader(long long dataBytes) {
    // The first size leaves out the 8 bytes before its end: 2352 bytes of samples give 36 + 2352 =
    // 2388.
    return "RIFF" + le(static_cast<unsigned long>(36 + dataBytes), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) +
           le(2, 2) + le(44100, 4) + le(44100 * 4, 4) + le(4, 2) + le(16, 2) + "data" +
           le(static_cast<unsigned long>(dataBytes), 4);
}

}  // namespace zafkit

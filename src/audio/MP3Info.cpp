#include "audio/MP3Info.h"

#include <cstring>

#include "audio/AudioFile.h"
#include "core/Exception.h"

namespace {

// kbit/s by bitrate index 1..14 (ISO/IEC 11172-3 and, for the lower sampling frequencies of
// MPEG-2, ISO/IEC 13818-3).
const int kMpeg1[3][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // Layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // Layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // Layer III
};
const int kMpeg2[2][15] = {
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},  // Layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},       // Layers II and III
};

const int kSampleRates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};

// The next byte as 0-255; the end of the file before a complete header means no MP3.
int next(FILE* in) {
    int c = getc(in);
    if (c == EOF) throw new Exception("is not a MP3");
    return c;
}

// Bytes of an ID3v2 tag at the start of the file ("ID3", version, flags, a size of four 7-bit
// bytes), 0 when there is none. Its text frames may hold 0xFF 0xFE byte order marks, which the
// frame sync scan would take for a frame header.
long id3v2TagSize(FILE* in) {
    unsigned char head[10];
    if (fread(head, 1, sizeof head, in) != sizeof head || memcmp(head, "ID3", 3) != 0 || head[3] == 0xFF ||
        head[4] == 0xFF || ((head[6] | head[7] | head[8] | head[9]) & 0x80) != 0)
        return 0;
    long size = 10L + (head[6] << 21 | head[7] << 14 | head[8] << 7 | head[9]);
    if (head[5] & 0x10) size += 10;  // footer present
    return size;
}

}  // namespace

int mp3Bitrate(int version, int layer, int index) {
    if (index <= 0 || index > 14) return 1;
    if (layer < 1 || layer > 3) layer = 3;
    if (version == 1) return kMpeg1[layer - 1][index];
    return kMpeg2[layer == 1 ? 0 : 1][index];
}

int MP3Info::playingSeconds() const {
    return bytesPerSecond > 0 ? fileSize / bytesPerSecond : 0;
}

MP3Info readMP3Info(const char* path) {
    AudioFile file(path);
    FILE* in = file.stream();
    MP3Info info;
    info.fileSize = file.sizeAsInt();
    long tag = id3v2TagSize(in);
    if (fseek(in, tag, SEEK_SET) != 0) throw new Exception("is not a MP3");
    info.headerOffset = static_cast<int>(tag);
    for (;;) {
        int first = next(in);
        if (first != 0xFF) {
            info.headerOffset += 1;
            continue;
        }
        int second = next(in);
        if (second < 0xF0) {
            info.headerOffset += 2;
            continue;
        }
        int third = next(in);
        if (third >= 0xF0) {  // bitrate index 15 is not allowed
            info.headerOffset += 3;
            continue;
        }
        int fourth = next(in);
        info.version = (second & 0x08) ? 1 : 2;
        static const int kLayers[4] = {0, 3, 2, 1};
        info.layer = kLayers[(second >> 1) & 3];
        info.bitrate = mp3Bitrate(info.version, info.layer, third >> 4);
        int rateIndex = (third >> 2) & 3;
        info.sampleRate = rateIndex == 3 ? -1 : kSampleRates[info.version - 1][rateIndex];
        info.channels = (fourth >> 6) == 3 ? 1 : 2;
        info.bytesPerSecond = info.bitrate * 125;
        return info;
    }
}

#include "audio/OggInfo.h"

#include <sys/types.h>

#include <cstring>

#include "audio/AudioFile.h"
#include "core/Exception.h"
#include "core/FileOps.h"

namespace {

constexpr long long kTailBytes = 16384;

// Reads on until the bytes of pattern have come in a row; false at the end of the file. No
// proper suffix of the patterns used here is also a prefix, so a mismatch restarts the match
// with the byte that broke it.
bool find(FILE* in, const char* pattern, int length) {
    int matched = 0;
    while (matched < length) {
        int c = getc(in);
        if (c == EOF) return false;
        if (c == static_cast<unsigned char>(pattern[matched]))
            matched++;
        else
            matched = c == static_cast<unsigned char>(pattern[0]) ? 1 : 0;
    }
    return true;
}

}  // namespace

long long OggInfo::playingSeconds() const {
    return sampleRate > 0 ? granulePosition / sampleRate : 0;
}

OggInfo readOggInfo(const char* path) {
    AudioFile file(path);
    FILE* in = file.stream();
    OggInfo info;
    long long size = file.size();
    info.fileSize = file.sizeAsInt();

    // The identification header packet: type 1, then "vorbis".
    if (!find(in, "\001vorbis", 7)) throw new Exception("no Vorbis identification header");
    info.vorbisVersion = readInt32(in);
    if (info.vorbisVersion > 0) throw new Exception("unknown vorbis_version %d", info.vorbisVersion);
    int channels = getc(in);
    if (channels == EOF) throw new Exception("Unexpected end of input stream");
    info.channels = channels;
    info.sampleRate = readInt32(in);

    off_t here = ftello(in);
    if (here >= 0 && size - kTailBytes > here) fseeko(in, static_cast<off_t>(size - kTailBytes), SEEK_SET);

    // Page headers: "OggS", stream structure version 0, header type, granule position.
    while (find(in, "OggS\0", 5)) {
        int type = getc(in);
        unsigned char granule[8];
        if (type == EOF || fread(granule, 1, 8, in) != 8) break;
        if (type & 0x06) {  // first (0x02) or last (0x04) page of a logical stream
            unsigned long long value = 0;
            for (int i = 7; i >= 0; i--) value = value << 8 | granule[i];
            info.granulePosition = static_cast<long long>(value);
        }
    }
    return info;
}

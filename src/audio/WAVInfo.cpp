/*
 * Decodes little-endian numbers at fixed offsets in the first 44 bytes of a file, once the RIFF
 * and WAVE marks are found there, and derives play time and CD fitness from them.
 */
#include "audio/WAVInfo.h"

#include <cstring>

#include "audio/AudioFile.h"
#include "core/Exception.h"

namespace {

unsigned get16(const unsigned char* at) {
    return at[0] | at[1] << 8;
}

unsigned get32(const unsigned char* at) {
    // The top byte is made unsigned first, since 128 or more shifted by 24 does not fit a signed
    // int.
    return at[0] | at[1] << 8 | at[2] << 16 | static_cast<unsigned>(at[3]) << 24;
}

}  // namespace

long long WAVInfo::playingSeconds() const {
    unsigned rate = static_cast<unsigned>(byteRate);
    return rate == 0 ? 0 : static_cast<unsigned>(dataSize) / rate;
}

bool WAVInfo::isCDAudio() const {
    // The channel test comes first, so the division never sees 0 channels; a blockAlign of 4 gives
    // 4 * 8 / 2 = 16.
    return channels == 2 && blockAlign * 8 / channels == 16 && sampleRate == 44100;
}

WAVInfo readWAVInfo(const char* path) {
    AudioFile file(path);
    unsigned char header[44];
    if (fread(header, 1, sizeof header, file.stream()) != sizeof header || memcmp(header, "RIFF", 4) != 0 ||
        memcmp(header + 8, "WAVE", 4) != 0)
        throw new Exception("is not a WAV");
    WAVInfo info;
    info.format = static_cast<int>(get16(header + 20));
    if (info.format != 1) throw new Exception("has an invalid format");
    info.channels = static_cast<int>(get16(header + 22));
    info.sampleRate = static_cast<int>(get32(header + 24));
    info.byteRate = static_cast<int>(get32(header + 28));
    info.blockAlign = static_cast<int>(get16(header + 32));
    info.dataSize = static_cast<int>(get32(header + 40));
    return info;
}

/*
 * Writes the header field by field at fixed offsets, through helpers that shift out the low byte
 * first whatever the host's byte order.
 */
#include "audio/WAVHeader.h"

#include <cstring>

namespace {

void put16(unsigned char* at, unsigned value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

void put32(unsigned char* at, unsigned long value) {
    for (int i = 0; i < 4; i++) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

void WAVHeader::build(unsigned char out[kSize], long long dataBytes) {
    if (dataBytes < 0) dataBytes = 0;
    if (dataBytes > kMaxDataBytes) dataBytes = kMaxDataBytes;
    unsigned long data = static_cast<unsigned long>(dataBytes);
    memcpy(out, "RIFF", 4);
    // The RIFF size leaves out its own tag and size field, 44 - 8 = 36: one second of samples,
    // 176400 bytes, gives 176436.
    put32(out + 4, data + 36);
    memcpy(out + 8, "WAVE", 4);
    memcpy(out + 12, "fmt ", 4);
    put32(out + 16, 16);
    put16(out + 20, 1);  // PCM
    put16(out + 22, kChannels);
    put32(out + 24, kSampleRate);
    put32(out + 28, kByteRate);
    put16(out + 32, kBlockAlign);
    put16(out + 34, kBitsPerSample);
    memcpy(out + 36, "data", 4);
    put32(out + 40, data);
}

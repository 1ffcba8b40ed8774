// The 44-byte header of a CD audio WAV file: RIFF, one PCM format chunk for 16-bit stereo samples
// at 44100 Hz, then the data chunk. All numbers are little-endian.
//
// The sizes are 32-bit fields: a data size that does not fit is cut to the largest the RIFF size
// can still describe, so the header stays a valid one instead of wrapping to a small number.
// Pure function; any thread.
#pragma once

class WAVHeader {
  public:
    static constexpr int kSize = 44;
    static constexpr int kChannels = 2;
    static constexpr int kSampleRate = 44100;
    static constexpr int kBitsPerSample = 16;
    static constexpr int kBlockAlign = kChannels * kBitsPerSample / 8;
    static constexpr int kByteRate = kSampleRate * kBlockAlign;
    // Largest data size whose RIFF size (data size + 36) still fits in 32 bits.
    static constexpr long long kMaxDataBytes = 0xFFFFFFFFLL - 36;

    // Fills out with the header for dataBytes bytes of samples (negative counts as 0).
    static void build(unsigned char out[kSize], long long dataBytes);
};

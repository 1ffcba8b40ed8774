// What the file listings and the track links need of a WAV file on the server: the format
// fields of its header, read from the canonical 44-byte layout (the "fmt " chunk first and the
// "data" chunk right after it; chunk names and the bits-per-sample field are not looked at).
//
// Any thread; the file is opened and closed within the call.
#pragma once

struct WAVInfo {
    int format = 0;  // 1 = PCM
    int channels = 0;
    int sampleRate = 0;
    int byteRate = 0;
    int blockAlign = 0;
    int dataSize = 0;

    // dataSize / byteRate in whole seconds, 0 when byteRate is 0. Both fields are read as the
    // unsigned 32-bit numbers the header holds.
    long long playingSeconds() const;
    // CD audio that can be written as it is: 2 channels, 16 bits per sample (blockAlign * 8 /
    // channels) and 44100 Hz.
    bool isCDAudio() const;
};

// Throws (heap Exception*) "Cannot open " + path, "is not a WAV" (fewer than 44 bytes, or no
// "RIFF" ... "WAVE" frame) or "has an invalid format" (a format other than PCM).
WAVInfo readWAVInfo(const char* path);

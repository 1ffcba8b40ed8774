// Audio track files as cdrecord reads them, and the WAV files the kit writes back out.
//
// A medium keeps CD audio as a disc does: 2352-byte sectors of 16-bit stereo samples at 44.1 kHz, low byte
// first. WAV files carry their samples in that order behind a header, Sun .au files high byte first behind
// theirs; a file with neither header is raw audio, high byte first unless cdrecord's -swab says otherwise.
#pragma once

#include <string>

namespace zafkit {

struct AudioInput {
    long long offset = 0;  // where the samples start in the file
    long long bytes = -1;  // sample bytes; -1 when neither a header nor the file's size tells
    bool swap = false;     // samples are high byte first and must be turned round for the medium
};

// cdrecord's default track type: audio for names ending in ".au" or ".wav".
bool isAudioName(const std::string& path);

// Finds the samples of an open audio track file. A WAV or .au header must describe CD audio; otherwise
// `error` is set to cdrecord's complaint and false returned. Without a header the whole file (or, for a
// pipe, everything it delivers) is raw samples, swapped unless `swab`. `headerRequired` refuses raw files.
bool readAudioInput(int fd, const std::string& path, bool swab, bool headerRequired, AudioInput& out,
                    std::string& error);

// Turns the 16-bit samples in [data, data + bytes) round; an odd last byte stays.
void swapSamples(char* data, size_t bytes);

// The 44-byte header of a CD audio WAV file holding `dataBytes` of samples.
std::string wavHeader(long long dataBytes);

}  // namespace zafkit

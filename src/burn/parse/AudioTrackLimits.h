// What a CD's track list may hold: at most 99 tracks, and no audio track shorter than 4 seconds
// (the Red Book's minimum; cdrecord would stop on it halfway through the disc). Checked before a
// writer is reserved, so that the user learns it at once and nothing is written.
//
// Pure; any thread. An empty text means the list may be burnt.
#pragma once

#include <string>
#include <vector>

struct TrackLength {
    bool audio = false;       // a CD audio track (its bytes are 44100 Hz 16-bit stereo samples)
    long long dataBytes = 0;  // its sample bytes (the file without its WAV header)
};

constexpr int kMaxCdTracks = 99;
constexpr long long kMinAudioTrackBytes = 4LL * 44100 * 4;

// "" when tracks fit on one CD; otherwise the reason, naming the first track that does not fit
// (tracks count from 1 in the list's order).
std::string audioTrackProblem(const std::vector<TrackLength>& tracks);

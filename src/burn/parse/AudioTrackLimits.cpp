/*
 * Checks the track count first, then each audio track's length, and stops at the first problem,
 * returned as text for the user.
 */
#include "burn/parse/AudioTrackLimits.h"

#include <cstdio>

std::string audioTrackProblem(const std::vector<TrackLength>& tracks) {
    if (tracks.size() > static_cast<size_t>(kMaxCdTracks))
        return "a CD holds at most " + std::to_string(kMaxCdTracks) + " tracks; this session has " +
               std::to_string(tracks.size());
    for (size_t i = 0; i < tracks.size(); i++) {
        // Data tracks pass at any size; an audio track of exactly 705600 bytes passes, while
        // 705599 gives 399 hundredths, shown as "3.99".
        if (!tracks[i].audio || tracks[i].dataBytes >= kMinAudioTrackBytes) continue;
        // Cut, not rounded: a track just short of 4 seconds must not read "4.00".
        long long hundredths = (tracks[i].dataBytes > 0 ? tracks[i].dataBytes : 0) * 100 / (44100 * 4);
        // Only lengths under the minimum get here, so the text is at most "3.99".
        char seconds[32];
        snprintf(seconds, sizeof seconds, "%lld.%02lld", hundredths / 100, hundredths % 100);
        return "track " + std::to_string(i + 1) + " lasts " + seconds +
               " seconds; an audio track must last at least 4 seconds (pad it with silence: "
               "setPadShortTracks, zaf --pad-short)";
    }
    return "";
}

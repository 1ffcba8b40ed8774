// What the file listings show of an Ogg Vorbis file on the server: channels and rate from the
// Vorbis identification header, and the playing time from the granule position of the last
// page, looked for only in the last 16384 bytes of the file.
//
// Any thread; the file is opened and closed within the call.
#pragma once

struct OggInfo {
    int channels = 0;
    int sampleRate = 0;
    int fileSize = 0;               // 0 when the size cannot be determined
    long long granulePosition = 0;  // of the last first or last page of a stream; 0 when none
    int vorbisVersion = 0;

    // granulePosition / sampleRate in whole seconds, 0 when sampleRate is 0 or less.
    long long playingSeconds() const;
};

// Throws (heap Exception*) "Cannot open " + path, "no Vorbis identification header",
// "unknown vorbis_version " + number, or "Unexpected end of input stream" when the file ends
// inside the identification header's version, channels and rate.
OggInfo readOggInfo(const char* path);

// What the file listings show of an MP3 file on the server: the first MPEG audio frame header
// found, and the playing time estimated from the file size and that frame's bitrate.
//
// An ID3v2 tag at the start is skipped whole; from there the scan looks for a 12-bit frame sync
// (MPEG-1 and MPEG-2); MPEG 2.5 files, whose sync has only 11 bits, are scanned on until a 12-bit
// sync comes or the file ends. All bytes before the header (the tag included) are counted in
// headerOffset.
//
// Any thread; the file is opened and closed within the call.
#pragma once

struct MP3Info {
    int channels = 0;
    int sampleRate = 0;      // Hz; -1 for the reserved sample-rate index
    int bytesPerSecond = 0;  // bitrate * 125
    int fileSize = 0;        // 0 when the size cannot be determined
    int headerOffset = 0;    // bytes skipped before the frame header
    int version = 0;         // 1 = MPEG-1, 2 = MPEG-2
    int layer = 0;           // 1, 2 or 3; 0 for the reserved value
    int bitrate = 0;         // kbit/s; free format counts as 1

    // fileSize / bytesPerSecond in whole seconds, 0 when bytesPerSecond is 0 or less.
    int playingSeconds() const;
};

// Throws (heap Exception*) "Cannot open " + path, or "is not a MP3" when the file ends before a
// complete frame header.
MP3Info readMP3Info(const char* path);

// The bitrate in kbit/s of a frame header's bitrate index (0..14) for version 1 or 2 and layer
// 0..3; index 0 (free format) gives 1. The reserved layer 0 reads the Layer III row.
int mp3Bitrate(int version, int layer, int index);

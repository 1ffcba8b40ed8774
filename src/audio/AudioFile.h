// An audio file on the server opened for one of the header readers (MP3Info, OggInfo, WAVInfo):
// owns the stdio stream and closes it when it goes out of scope.
//
// One thread; the readers make one on their stack.
#pragma once

#include <cstdio>

class AudioFile {
  public:
    // Opens path for reading; throws "Cannot open " + path (heap Exception*) when it cannot.
    explicit AudioFile(const char* path);
    ~AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    FILE* stream() const { return file; }
    // The size in bytes, 0 when it cannot be determined.
    long long size() const;
    // The size as the int fields of the info records hold it: cut at the largest int.
    int sizeAsInt() const;

  private:
    FILE* file;
};

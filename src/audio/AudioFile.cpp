/*
 * Holds a stdio stream for the object's lifetime and takes sizes from its descriptor, leaving the
 * read position alone.
 */
#include "audio/AudioFile.h"

#include <sys/stat.h>

#include <climits>

#include "core/Exception.h"
#include "core/String.h"

AudioFile::AudioFile(const char* path) : file(fopen(path, "rb")) {
    // Throwing here means the destructor never runs, so fclose never gets a null stream.
    if (file == nullptr) throw new Exception(String::tmp + "Cannot open " + path);
}

AudioFile::~AudioFile() {
    fclose(file);
}

long long AudioFile::size() const {
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || info.st_size < 0) return 0;
    return info.st_size;
}

int AudioFile::sizeAsInt() const {
    long long bytes = size();
    return bytes > INT_MAX ? INT_MAX : static_cast<int>(bytes);
}

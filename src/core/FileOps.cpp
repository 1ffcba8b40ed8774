#include "core/FileOps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/Exception.h"

void makeParentDirectories(const char* path) {
    if (!path) return;
    char copy[1024];
    strncpy(copy, path, sizeof copy - 1);
    copy[sizeof copy - 1] = '\0';
    // Mostly the parent is there already (the files of one directory come one after another): then
    // one call settles it, since a directory that exists has all its ancestors.
    char* last = strrchr(copy, '/');
    if (last == nullptr || last == copy) return;
    *last = '\0';
    bool present = mkdir(copy, 0700) == 0 || errno == EEXIST;
    *last = '/';
    if (present) return;
    // From 1: a leading "/" names the root, which exists.
    for (size_t i = 1; copy[i] != '\0'; i++) {
        if (copy[i] != '/') continue;
        copy[i] = '\0';
        mkdir(copy, 0700);
        copy[i] = '/';
    }
}

int readInt32(FILE* stream) {
    uint32_t value = 0;
    for (int i = 0; i < 4; i++) {
        int c = getc(stream);
        if (c == EOF) throw new Exception("Unexpected end of input stream");
        value |= static_cast<uint32_t>(c) << (8 * i);
    }
    return static_cast<int>(value);
}

bool writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool FileDescriptor::closeNow() {
    if (fd < 0) return true;
    int rc = close(fd);
    fd = -1;
    return rc == 0;
}

// Small path and file helpers shared by the configuration store's source files.
//
// Paths of the store are joined with "/" and lose their trailing slashes, except that a lone
// "/" stays. FileHandle closes a stdio stream when it goes out of scope.
//
// Threads: all are free of shared state.
#pragma once

#include <cstdio>

#include "core/String.h"

// New heap String: path without trailing slashes ("/" stays "/").
String* withoutTrailingSlashes(const char* path);

// New heap String: dir (trailing slashes removed) + "/" + name.
String* joinPath(const char* dir, const char* name);

// The value of an environment variable, or nullptr when it is unset or empty.
const char* environmentValue(const char* name);

// True when path names an existing file or directory.
bool pathExists(const char* path);

// True when path names an existing file with at least one byte.
bool fileHasContent(const char* path);

class FileHandle {
  public:
    explicit FileHandle(FILE* stream) : stream(stream) {}
    ~FileHandle() {
        if (stream) fclose(stream);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    FILE* get() const { return stream; }
    explicit operator bool() const { return stream != nullptr; }
    // Closes now; false when the close reported an error (data not written).
    bool close() {
        FILE* s = stream;
        stream = nullptr;
        return s == nullptr || fclose(s) == 0;
    }

  private:
    FILE* stream;
};

/*
 * Reduces a path to one stored form when the object is built and derives the rest from that text.
 * Name and parent are cut out at the last '/' on demand, and the pointers returned for them point
 * into cached strings, which last until an assignment or the object's end.
 */
#include "spool/File.h"

#include <sys/stat.h>

#include <cstring>

String File::withoutTrailingSlashes(const char* text) {
    // "a/b//" becomes "a/b" and "///" becomes "/"; an empty text stays empty.
    int length = static_cast<int>(strlen(text));
    while (length > 1 && text[length - 1] == '/') length--;
    String result;
    result.append(text, length);
    return result;
}

File::File(const char* path) : filePath(withoutTrailingSlashes(path)) {}

File::File(const File& directory, const char* name) {
    String joined(directory.filePath);
    joined.append('/').append(name);
    filePath = withoutTrailingSlashes(joined.cStr());
}

File::File(const File& other) : filePath(other.filePath) {}

File& File::operator=(const File& other) {
    if (this != &other) {
        filePath = other.filePath;
        // Both caches were cut from the old path; kept, they would make getName and getParent
        // answer for it.
        name.reset();
        parent.reset();
    }
    return *this;
}

const char* File::getName() {
    if (!name) {
        const char* text = filePath.cStr();
        const char* slash = strrchr(text, '/');
        name = std::make_unique<String>(slash ? slash + 1 : text);
    }
    return name->cStr();
}

const char* File::getParent() {
    if (!parent) {
        const char* text = filePath.cStr();
        const char* slash = strrchr(text, '/');
        parent = std::make_unique<String>();
        if (slash == nullptr || slash == text)
            parent->assign("/");
        else
            parent->append(text, static_cast<int>(slash - text));
    }
    return parent->cStr();
}

bool File::exists() const {
    struct stat st;
    return lstat(filePath.cStr(), &st) == 0;
}

bool File::isDirectory() const {
    struct stat st;
    return lstat(filePath.cStr(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool File::isSymbolicLink() const {
    struct stat st;
    return lstat(filePath.cStr(), &st) == 0 && S_ISLNK(st.st_mode);
}

time_t File::modificationTime() const {
    struct stat st;
    if (lstat(filePath.cStr(), &st) != 0) return -1;
    return st.st_mtime;
}

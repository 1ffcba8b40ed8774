/*
 * Path and file helpers: the two path functions return heap Strings the caller must free, and the
 * file tests go through stat, so they follow symbolic links.
 */
#include "config/ConfigFiles.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

String* withoutTrailingSlashes(const char* path) {
    // Stopping at one character keeps the root: "/a//" shrinks from 4 to 2, "//" to 1.
    int n = static_cast<int>(strlen(path));
    while (n > 1 && path[n - 1] == '/') n--;
    String* result = new String();
    result->append(path, n);
    return result;
}

String* joinPath(const char* dir, const char* name) {
    String* result = withoutTrailingSlashes(dir);
    // The root already ends in the separator, so "/" and "x" give "/x".
    if (!result->equals("/")) result->append('/');
    result->append(name);
    return result;
}

const char* environmentValue(const char* name) {
    const char* value = getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

bool pathExists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

bool fileHasContent(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && st.st_size > 0;
}

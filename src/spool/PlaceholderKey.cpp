/*
 * Reads a session's placeholder key from its file, or makes and stores one when no whole key is
 * there. Both public functions go through readKey(), which reports every failure as an empty text;
 * only placeholderKeyFor() goes on to create a file.
 */
#include "spool/PlaceholderKey.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/Exception.h"
#include "core/FileOps.h"
#include "core/Log.h"
#include "core/RandomText.h"

namespace {

String keyPath(const char* sessionDir) {
    return String(String::tmp + sessionDir + "/" + kPlaceholderKeyFileName);
}

// A key file that holds anything but a whole key counts as none.
String readKey(const String& path) {
    int fd = open(path.cStr(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return String();
    // One byte more than a key, so a longer file reads as 17 bytes and fails the length test.
    char buffer[kPlaceholderKeyLength + 1];
    ssize_t n;
    do {
        n = read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n != kPlaceholderKeyLength) return String();
    for (int i = 0; i < kPlaceholderKeyLength; i++)
        if (buffer[i] < 'A' || buffer[i] > 'Z') return String();
    String key;
    key.append(buffer, kPlaceholderKeyLength);
    return key;
}

}  // namespace

String readPlaceholderKey(const char* sessionDir) {
    return readKey(keyPath(sessionDir));
}

String placeholderKeyFor(const char* sessionDir) {
    String path = keyPath(sessionDir);
    String key = readKey(path);
    // An existing key must be kept: placeholders already written end in it.
    if (key.length() > 0) return key;
    char fresh[kPlaceholderKeyLength + 1];
    if (!randomCapitalLetters(fresh, kPlaceholderKeyLength)) throw new Exception("cannot open file");
    // A broken key file of an earlier run is replaced; a link there is removed, never followed.
    unlink(path.cStr());
    int fd = open(path.cStr(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        gLog.log(3, String::tmp + "placeholderKeyFor: open " + path + ": " + strerror(errno));
        throw new Exception("cannot open file");
    }
    bool written = writeAll(fd, fresh, kPlaceholderKeyLength);
    // An error reported only at close also counts as a failed write, and the partial file is then
    // removed.
    if (close(fd) != 0) written = false;
    if (!written) {
        unlink(path.cStr());
        throw new Exception("cannot open file");
    }
    key.append(fresh, kPlaceholderKeyLength);
    return key;
}

/*
 * Scans the sector once from the left: marker, decimal size, blank, name, blank, asterisk, key. A
 * mismatch at one of these steps returns before the outputs are written.
 */
#include "burn/parse/ImagePlaceholder.h"

#include <cstring>

#include "core/String.h"

namespace {
const char kMarker[] = "///... ";
}

bool ImagePlaceholder::recognise(const char* sector, int length, const String& key, String& text,
                                 long long* skipSectors) {
    const int markerLength = sizeof kMarker - 1;
    // With a length of zero the key's memcmp below would match, and marker, size and name alone
    // would pass for a placeholder.
    if (key.length() == 0) return false;
    if (sector == nullptr || length < markerLength || memcmp(sector, kMarker, markerLength) != 0)
        return false;
    int at = markerLength;
    const int sizeStart = at;
    long long size = 0;
    while (at < length && sector[at] >= '0' && sector[at] <= '9') {
        // Tested before the multiplication, so size stays near 10^15 at most and cannot overflow.
        if (size > 100000000000000LL) return false;  // no disc holds such a file
        size = size * 10 + (sector[at] - '0');
        at++;
    }
    if (at == sizeStart || at >= length || sector[at] != ' ') return false;
    at++;
    const int nameStart = at;
    while (at < length && sector[at] != ' ' && sector[at] != '\0' && sector[at] != '\n') at++;
    if (at == nameStart || at + 1 >= length || sector[at] != ' ' || sector[at + 1] != '*') return false;
    const int keyStart = at + 2;
    if (length - keyStart < key.length() || memcmp(sector + keyStart, key.cStr(), key.length()) != 0)
        return false;
    String found;
    found.append(sector + sizeStart, at - sizeStart);
    // A size of 2048 leaves 0 further sectors to skip, 2049 leaves 1.
    text.assign(found);
    *skipSectors = size > 0 ? (size - 1) / kSectorSize : 0;
    return true;
}

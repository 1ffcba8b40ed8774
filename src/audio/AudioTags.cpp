/*
 * Picks title, performer and album out of the head of an MP3 or Ogg file and returns them as
 * UTF-8. Both readers walk length-prefixed records with an offset, at, and compare every length
 * from the file with the bytes left before using it. When a check fails they stop and return what
 * was gathered so far. ID3v2 texts pass through frameText, which converts by encoding byte, while
 * Vorbis values are copied as they are. In both, the first non-empty text for a field wins.
 */
#include "audio/AudioTags.h"

#include <strings.h>

#include <cstring>

namespace {

// Appends one code point as one to four bytes; 0xE9 becomes C3 A9. Surrogates are not checked
// here, so utf16 replaces them before calling.
void putUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Converts up to the first zero unit or the end; an odd last byte is ignored.
std::string utf16(const unsigned char* p, size_t length, bool bigEndian) {
    std::string out;
    for (size_t i = 0; i + 1 < length; i += 2) {
        unsigned unit = bigEndian ? (p[i] << 8 | p[i + 1]) : (p[i + 1] << 8 | p[i]);
        if (unit == 0) break;
        // A high surrogate counts only with a low one behind it: D83D DE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = 0x1F600. An unpaired one becomes U+FFFD below, and the unit after it is
        // read on its own.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < length) {
            unsigned low = bigEndian ? (p[i + 2] << 8 | p[i + 3]) : (p[i + 3] << 8 | p[i + 2]);
            if (low >= 0xDC00 && low < 0xE000) {
                putUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        putUtf8(out, unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
    }
    return out;
}

// An ID3v2 text frame's content: its encoding byte, then the text (the first of several values).
std::string frameText(const unsigned char* p, size_t length) {
    if (length < 2) return "";
    unsigned char encoding = p[0];
    p++;
    length--;
    std::string out;
    switch (encoding) {
        case 0:  // ISO-8859-1
            for (size_t i = 0; i < length && p[i] != 0; i++) putUtf8(out, p[i]);
            return out;
        case 1:  // UTF-16 with a byte order mark
            if (length >= 2 && p[0] == 0xFE && p[1] == 0xFF) return utf16(p + 2, length - 2, true);
            if (length >= 2 && p[0] == 0xFF && p[1] == 0xFE) return utf16(p + 2, length - 2, false);
            // Without a byte order mark the text is taken as little-endian.
            return utf16(p, length, false);
        case 2:  // UTF-16BE
            return utf16(p, length, true);
        case 3:  // UTF-8
            for (size_t i = 0; i < length && p[i] != 0; i++) out += static_cast<char>(p[i]);
            return out;
    }
    return "";
}

// Syncsafe numbers carry seven bits a byte: 00 00 02 01 is 2 * 128 + 1 = 257, where plain reading
// gives 513.
unsigned bigEndian(const unsigned char* p, int bytes, bool syncsafe) {
    unsigned value = 0;
    for (int i = 0; i < bytes; i++) value = syncsafe ? (value << 7 | (p[i] & 0x7F)) : (value << 8 | p[i]);
    return value;
}

// The top byte is cast before the shift because a value from 0x80 up would not fit a signed int.
unsigned littleEndian32(const unsigned char* p) {
    return static_cast<unsigned>(p[0]) | p[1] << 8 | p[2] << 16 | static_cast<unsigned>(p[3]) << 24;
}

// The lengths must match first, so a longer name that merely starts with b is refused; a needs no
// terminating zero.
bool equalsFolded(const char* a, size_t length, const char* b) {
    return strlen(b) == length && strncasecmp(a, b, length) == 0;
}

}  // namespace

AudioTags readID3v2Tags(const unsigned char* bytes, size_t length) {
    AudioTags tags;
    // "ID3", version, revision, flags, a syncsafe size of what follows the ten bytes.
    if (length < 10 || memcmp(bytes, "ID3", 3) != 0) return tags;
    int version = bytes[3];
    if (version < 2 || version > 4) return tags;
    size_t end = 10 + bigEndian(bytes + 6, 4, true);
    // The tag may be longer than the bytes at hand; frames that lie wholly inside them are still
    // read.
    if (end > length) end = length;
    size_t at = 10;
    if (version >= 3 && (bytes[5] & 0x40) && at + 4 <= end)  // an extended header comes first
        at += version == 4 ? bigEndian(bytes + at, 4, true) : 4 + bigEndian(bytes + at, 4, false);
    const size_t idBytes = version == 2 ? 3 : 4, headBytes = version == 2 ? 6 : 10;
    // A zero where an id should start means padding. The bound also ends the loop when the
    // extended header's size has carried at past end.
    while (at + headBytes <= end && bytes[at] != 0) {
        const char* id = reinterpret_cast<const char*>(bytes + at);
        size_t size = version == 2   ? bigEndian(bytes + at + 3, 3, false)
                      : version == 4 ? bigEndian(bytes + at + 4, 4, true)
                                     : bigEndian(bytes + at + 4, 4, false);
        at += headBytes;
        // The loop condition keeps at within end, so this subtraction cannot wrap.
        if (size > end - at) break;
        std::string* field = nullptr;
        if (!memcmp(id, version == 2 ? "TT2" : "TIT2", idBytes)) field = &tags.title;
        if (!memcmp(id, version == 2 ? "TP1" : "TPE1", idBytes)) field = &tags.performer;
        if (!memcmp(id, version == 2 ? "TAL" : "TALB", idBytes)) field = &tags.album;
        if (field != nullptr && field->empty()) *field = frameText(bytes + at, size);
        at += size;
    }
    return tags;
}

AudioTags readVorbisTags(const unsigned char* bytes, size_t length) {
    AudioTags tags;
    // The comment header: packet type 3, "vorbis", the vendor string, then the comments, each a
    // little-endian length and "NAME=value".
    static const unsigned char kHeader[] = {3, 'v', 'o', 'r', 'b', 'i', 's'};
    const unsigned char* found = nullptr;
    // The header is found by searching for its signature, without parsing the Ogg pages before it.
    for (size_t i = 0; i + sizeof kHeader <= length; i++)
        if (memcmp(bytes + i, kHeader, sizeof kHeader) == 0) {
            found = bytes + i;
            break;
        }
    if (found == nullptr) return tags;
    size_t at = static_cast<size_t>(found - bytes) + sizeof kHeader;
    if (at + 4 > length) return tags;
    size_t vendor = littleEndian32(bytes + at);
    if (vendor > length - at - 4) return tags;
    at += 4 + vendor;
    if (at + 4 > length) return tags;
    unsigned count = littleEndian32(bytes + at);
    at += 4;
    // A huge count does no harm, as each round uses up at least four bytes.
    for (unsigned n = 0; n < count && at + 4 <= length; n++) {
        size_t size = littleEndian32(bytes + at);
        at += 4;
        if (size > length - at) break;
        const char* text = reinterpret_cast<const char*>(bytes + at);
        const char* equals = static_cast<const char*>(memchr(text, '=', size));
        if (equals != nullptr) {
            size_t nameLength = static_cast<size_t>(equals - text);
            // For "TITLE=Abc" size is 9 and nameLength 5, leaving 3 bytes of value.
            std::string value(equals + 1, size - nameLength - 1);
            std::string* field = equalsFolded(text, nameLength, "TITLE")    ? &tags.title
                                 : equalsFolded(text, nameLength, "ARTIST") ? &tags.performer
                                 : equalsFolded(text, nameLength, "ALBUM")  ? &tags.album
                                                                            : nullptr;
            if (field != nullptr && field->empty()) *field = value;
        }
        at += size;
    }
    return tags;
}

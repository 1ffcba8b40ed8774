// The title, performer and album that MP3 and Ogg Vorbis files carry (ID3v2 text frames TIT2, TPE1
// and TALB, or TT2, TP1 and TAL of ID3v2.2; the Vorbis comments TITLE, ARTIST and ALBUM), read from
// the first bytes of a file as it is uploaded, for the disc's CD-TEXT. Texts come out as UTF-8.
//
// Pure functions, bounded by the bytes given: a cut or hostile tag gives fewer fields, never a read
// beyond them. Any thread.
#pragma once

#include <cstddef>
#include <string>

struct AudioTags {
    std::string title, performer, album;
    bool empty() const { return title.empty() && performer.empty() && album.empty(); }
};

// An ID3v2 tag at the start of bytes (an MP3 file's head).
AudioTags readID3v2Tags(const unsigned char* bytes, size_t length);
// The Vorbis comment header found in bytes (an Ogg file's head).
AudioTags readVorbisTags(const unsigned char* bytes, size_t length);

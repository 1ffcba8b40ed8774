// Recognises the sectors of a placeholder file inside an image streamed to the client.
//
// The upload command "putDummy" stores, instead of a large file the client keeps itself, a
// short text "///... <size> <name> *..."; in the image its content starts a sector. The stream
// sends the client "<size> <name>" (reply 702) in place of that sector and skips the sectors the
// real file would fill, so the client inserts its own copy there.
//
// Pure: no I/O, no exceptions. Any thread.
#pragma once

class String;

class ImagePlaceholder {
  public:
    static constexpr int kSectorSize = 2048;

    // When sector (length bytes, normally one 2048-byte sector) is a placeholder's content:
    // true, text set to "<size> <name>", *skipSectors to the count of following sectors the real
    // file fills, (size - 1) / 2048. Otherwise false and nothing changed.
    static bool recognise(const char* sector, int length, String& text, long long* skipSectors);
};

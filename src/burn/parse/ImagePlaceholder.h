// Recognises the sectors of a placeholder file inside an image streamed to the client.
//
// The upload command "putDummy" stores, instead of a large file the client keeps itself, a
// short text "///... <size> <name> *<key>"; in the image its content starts a sector. The stream
// sends the client "<size> <name>" (reply 702) in place of that sector and skips the sectors the
// real file would fill, so the client inserts its own copy there.
//
// The key is the session's own secret (Session::placeholderKey), never sent to a client: only a
// file that "putDummy" made carries it, so no uploaded file, whatever its first bytes, is taken for
// a placeholder and left out of the image.
//
// Pure: no I/O, no exceptions. Any thread.
#pragma once

class String;

class ImagePlaceholder {
  public:
    static constexpr int kSectorSize = 2048;

    // When sector (length bytes, normally one 2048-byte sector) is the content of a placeholder
    // made with key: true, text set to "<size> <name>", *skipSectors to the count of following
    // sectors the real file fills, (size - 1) / 2048. Otherwise (also for an empty key) false and
    // nothing changed.
    static bool recognise(const char* sector, int length, const String& key, String& text,
                          long long* skipSectors);
};

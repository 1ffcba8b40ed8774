/*
 * Takes tags from the first bytes of an upload, appends them as one line to the session's tag
 * file, and parses that file back into a map. Texts are cleaned on writing only, so reading can
 * split at the tabs.
 */
#include "spool/TrackTags.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "core/Log.h"
#include "core/String.h"

namespace {

// A text of one line without tabs: what the file's format and a .inf line can hold.
std::string field(const std::string& text) {
    std::string out;
    // Compared as unsigned, so bytes from 0x80 up, such as those of UTF-8 letters, are kept; the
    // cut at 160 counts bytes.
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
    return out.substr(0, 160);
}

}  // namespace

AudioTags tagsOfUpload(const char* kind, const std::string& head) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(head.data());
    if (strcasecmp(kind, "mp3") == 0) return readID3v2Tags(bytes, head.size());
    if (strcasecmp(kind, "ogg") == 0) return readVorbisTags(bytes, head.size());
    return AudioTags();
}

void recordTrackTags(const char* sessionDir, int track, const AudioTags& tags) {
    if (tags.empty()) return;
    std::string path = std::string(sessionDir) + "/" + kTrackTagsFileName;
    FILE* file = fopen(path.c_str(), "ae");
    if (file == nullptr) {
        gLog.log(3, String::tmp + "recordTrackTags: cannot open " + path.c_str());
        return;
    }
    fprintf(file, "%d\t%s\t%s\t%s\n", track, field(tags.title).c_str(), field(tags.performer).c_str(),
            field(tags.album).c_str());
    fclose(file);
}

std::map<int, AudioTags> readTrackTags(const char* sessionDir) {
    std::map<int, AudioTags> all;
    std::ifstream in(std::string(sessionDir) + "/" + kTrackTagsFileName);
    std::string line;
    while (std::getline(in, line)) {
        // In "7\tSong\tBand\tDisc" a, b and c are 1, 6 and 11. A missing tab hands npos on to c,
        // which skips the line.
        size_t a = line.find('\t'), b = a == std::string::npos ? a : line.find('\t', a + 1),
               c = b == std::string::npos ? b : line.find('\t', b + 1);
        if (c == std::string::npos) continue;
        // Stops at the first tab; a line without a leading number gives 0 and is skipped.
        int track = atoi(line.c_str());
        if (track <= 0) continue;
        AudioTags tags;
        tags.title = line.substr(a + 1, b - a - 1);
        tags.performer = line.substr(b + 1, c - b - 1);
        tags.album = line.substr(c + 1);
        all[track] = tags;
    }
    return all;
}

/*
 * Merges the tags of a session's tracks into the information files that lie beside its ".wav"
 * files. prepareTrackInfo reads the tags once, picks the values for the whole disc, then parses
 * each track's existing text with parseInf to learn which of four keys it has and appends the
 * absent ones through infText. The parsed values are not written back: the old text is carried
 * over unchanged. New text goes to a second file that is renamed over the first, so a failed write
 * leaves the old file whole.
 */
#include "burn/writers/TrackInfo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/Log.h"
#include "core/String.h"
#include "spool/TrackTags.h"

namespace {

// In the order of the values array in prepareTrackInfo; the same k indexes both.
const char* const kTextKeys[] = {"Tracktitle", "Performer", "Albumtitle", "Albumperformer"};

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// "track002.wav" -> 2.
int trackNumber(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    // atoi reads decimal despite leading zeros and stops at the dot, so the extension needs no
    // cutting. A name without the prefix gives 0.
    return name.rfind("track", 0) == 0 ? atoi(name.c_str() + 5) : 0;
}

// Drops quotes and control characters, as parseInf knows no escapes and a newline would split the
// field: It's becomes 'Its'. The cast keeps bytes from 0x80 up, which would be negative where char
// is signed.
std::string quoted(const std::string& value) {
    std::string out = "'";
    for (char c : value)
        if (c != '\'' && static_cast<unsigned char>(c) >= 0x20) out += c;
    return out + "'";
}

}  // namespace

std::string infText(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string text;
    for (const auto& [key, value] : fields) text += key + "=\t" + quoted(value) + "\n";
    return text;
}

std::map<std::string, std::string> parseInf(const std::string& text) {
    std::map<std::string, std::string> fields;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string value = line.substr(equals + 1);
        size_t start = value.find_first_not_of(" \t");
        value = start == std::string::npos ? "" : value.substr(start);
        // Must precede the quote test: the carriage return of a CRLF line would hide the closing
        // quote.
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.pop_back();
        // The size test keeps a lone quote from counting as both opening and closing one.
        if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
            value = value.substr(1, value.size() - 2);
        // When a key occurs twice, the later line wins.
        fields[line.substr(0, equals)] = value;
    }
    return fields;
}

bool prepareTrackInfo(const char* sessionDir, const std::vector<std::string>& tracks) {
    std::map<int, AudioTags> tags = readTrackTags(sessionDir);
    // The disc's album and its performer: those of the first track that names an album.
    AudioTags disc;
    // The map runs by ascending track number, so the lowest numbered track with an album decides,
    // whatever the order of tracks.
    for (const auto& [number, t] : tags)
        if (!t.album.empty()) {
            disc = t;
            break;
        }
    bool any = false;
    for (const std::string& track : tracks) {
        if (!endsWith(track, ".wav")) continue;
        std::string inf = track.substr(0, track.size() - 4) + ".inf";
        struct stat st;
        // lstat looks at the link itself; stat would follow it and report a regular file.
        bool exists = lstat(inf.c_str(), &st) == 0;
        // A linked track's information is another's file: it is used as it is, never written.
        if (exists && !S_ISREG(st.st_mode)) {
            any = true;
            continue;
        }
        std::string text;
        if (exists) {
            std::ifstream in(inf);
            std::stringstream whole;
            whole << in.rdbuf();
            text = whole.str();
        }
        std::map<std::string, std::string> have = parseInf(text);
        // A track without tags gets empty ones here, yet can still receive the disc's two album
        // fields.
        auto found = tags.find(trackNumber(track));
        AudioTags own = found != tags.end() ? found->second : AudioTags();
        const std::string values[] = {own.title, own.performer, disc.album, disc.performer};
        std::string added;
        // Presence decides, not content: a key that the file holds with an empty value is left
        // alone.
        for (int k = 0; k < 4; k++)
            if (have.count(kTextKeys[k]) == 0 && !values[k].empty())
                added += infText({{kTextKeys[k], values[k]}});
        if (!added.empty()) {
            std::string fresh = inf + ".new";
            std::ofstream out(fresh, std::ios::trunc);
            // Without this newline the first added key would run on from an unfinished last line.
            out << text << (text.empty() || text.back() == '\n' ? "" : "\n") << added;
            // Closed before the test so that an error in flushing the last bytes shows in the
            // stream's state and stops the rename.
            out.close();
            if (!out || rename(fresh.c_str(), inf.c_str()) != 0) {
                unlink(fresh.c_str());
                gLog.log(3, String::tmp + "prepareTrackInfo: cannot write " + inf.c_str());
                continue;
            }
            exists = true;
        }
        any = any || exists;
    }
    return any;
}

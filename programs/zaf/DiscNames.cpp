#include "DiscNames.h"

#include <map>
#include <utility>

#include "client/Utf8.h"

namespace zaf {

namespace {

struct CodePoint {
    unsigned value;
    size_t offset;  // of its first byte in the text
};

// The code points of text, decoding UTF-8 and taking every other byte as Latin-1.
std::vector<CodePoint> codePoints(const std::string& text) {
    std::vector<CodePoint> out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        unsigned value = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        bool valid = length > 0 && i + length <= text.size();
        for (int k = 1; valid && k < length; k++) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            value = value << 6 | (next & 0x3F);
        }
        if (!valid) {
            out.push_back({c, i});
            i++;
            continue;
        }
        out.push_back({value, i});
        i += length;
    }
    return out;
}

// The name after the character mapping, and after the cut as well.
struct Mapped {
    std::string mapped, cut;
    size_t astral = std::string::npos;  // the byte offset of the first character beyond U+FFFF
};

Mapped mappedAndCut(const std::string& name, ImageTool tool) {
    Mapped out;
    size_t units = 0;
    for (CodePoint point : codePoints(name)) {
        unsigned code = point.value;
        bool replaced = code < 0x20 || code == '*' || code == '/' || code == ':' || code == ';' ||
                        code == '?' || code == '\\';
        unsigned shown = replaced ? '_' : code;
        appendUtf8(out.mapped, shown);
        size_t width = shown >= 0x10000 ? 2 : 1;  // a surrogate pair in UTF-16
        if (width == 2 && out.astral == std::string::npos) {
            out.astral = point.offset;
            if (tool == ImageTool::Genisoimage) units = kJolietMaxUnits;
        }
        if (units + width <= kJolietMaxUnits) appendUtf8(out.cut, shown);
        units += width;
    }
    return out;
}

std::string lowerAscii(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::pair<std::string, std::string> split(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {"", path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

std::string jolietName(const std::string& name, ImageTool tool) {
    return mappedAndCut(name, tool).cut;
}

bool refuses(const NameNote& note) {
    return note.kind == NameNote::Kind::Fails || note.kind == NameNote::Kind::FailsBytes ||
           note.kind == NameNote::Kind::FailsAstral;
}

namespace {

// genisoimage takes two names for one Joliet name when their first this many bytes of UTF-8 agree.
constexpr size_t kComparedBytes = 64;

// genisoimage's comparison of two names converts character after character while they agree, and
// gives up at a character beyond U+FFFF unless the other name has ended just before it: a name
// clashes with another that begins with the part before its first such character and goes on.
class AstralClashes {
  public:
    // The disc path of an earlier name that clashes with name (its first character beyond U+FFFF at
    // byte astral, or npos), or ""; then remembers name as path.
    std::string add(const std::string& name, size_t astral, const std::string& path) {
        std::string found;
        if (astral != std::string::npos) {
            std::string before = name.substr(0, astral);
            for (auto it = earlier_.lower_bound(before);
                 found.empty() && it != earlier_.end() && it->first.compare(0, before.size(), before) == 0;
                 ++it)
                if (it->first != before) found = it->second;
        }
        for (size_t length = 0; found.empty() && length < name.size(); length++) {
            auto it = befores_.find(name.substr(0, length));
            if (it != befores_.end()) found = it->second;
        }
        earlier_.emplace(name, path);
        if (astral != std::string::npos) befores_.emplace(name.substr(0, astral), path);
        return found;
    }

  private:
    std::map<std::string, std::string> earlier_;  // name -> disc path
    std::map<std::string, std::string> befores_;  // the part before the character -> disc path
};

}  // namespace

std::vector<NameNote> nameNotes(const Plan& plan, bool joliet, ImageTool tool) {
    std::vector<NameNote> notes;
    bool genisoimage = tool == ImageTool::Genisoimage;
    // Per directory: Joliet name, first 64 bytes, lower-case name -> the first disc path holding it.
    std::map<std::string, std::map<std::string, std::string>> jolietSeen, bytesSeen, caseSeen;
    std::map<std::string, AstralClashes> astralSeen;
    for (const PlanItem& item : plan.items) {
        if (item.kind == PlanItem::Kind::Track || item.kind == PlanItem::Kind::LinkTrack) continue;
        auto [dir, name] = split(item.discPath);
        if (name.empty()) continue;
        Mapped mine = mappedAndCut(name, tool);
        if (joliet) {
            if (mine.cut != name) notes.push_back({NameNote::Kind::Changed, item.discPath, "", mine.cut});
            // The image tool's own failures first: they hold for the pair whatever Joliet shows.
            std::string failedWith;
            NameNote::Kind failure = NameNote::Kind::FailsBytes;
            if (genisoimage && name.size() >= kComparedBytes) {
                // "a.txt and b.txt have the same Joliet name": it compares the names' first 64 bytes.
                auto [it, fresh] = bytesSeen[dir].emplace(name.substr(0, kComparedBytes), item.discPath);
                if (!fresh && it->second != item.discPath) failedWith = it->second;
            }
            if (genisoimage) {
                std::string clash = astralSeen[dir].add(name, mine.astral, item.discPath);
                if (failedWith.empty() && !clash.empty() && clash != item.discPath) {
                    failedWith = clash;
                    failure = NameNote::Kind::FailsAstral;
                }
            }
            auto [it, fresh] = jolietSeen[dir].emplace(mine.cut, item.discPath);
            if (!failedWith.empty()) {
                if (jolietName(split(failedWith).second, tool) == mine.cut) failure = NameNote::Kind::Fails;
                notes.push_back({failure, item.discPath, failedWith, mine.cut});
            } else if (!fresh && it->second != item.discPath) {
                notes.push_back({NameNote::Kind::Same, item.discPath, it->second, mine.cut});
            }
        }
        auto [it, fresh] = caseSeen[dir].emplace(lowerAscii(name), item.discPath);
        if (!fresh && it->second != item.discPath && split(it->second).second != name)
            notes.push_back({NameNote::Kind::CaseTwins, item.discPath, it->second, ""});
    }
    return notes;
}

std::string describe(const NameNote& note) {
    switch (note.kind) {
        case NameNote::Kind::Changed:
            return "Joliet (Windows) shows " + note.path + " as \"" + note.joliet + "\"";
        case NameNote::Kind::Same:
            return "Joliet (Windows) shows " + note.other + " and " + note.path + " both as \"" +
                   note.joliet + "\"";
        case NameNote::Kind::Fails:
            return "Joliet cannot hold both " + note.other + " and " + note.path + ": both are cut to \"" +
                   note.joliet + "\" (shorten one, or burn with --no-joliet)";
        case NameNote::Kind::FailsBytes:
            return "Joliet cannot hold both " + note.other + " and " + note.path +
                   ": genisoimage takes names that begin with the same 64 bytes for one (shorten one, or "
                   "burn with --no-joliet)";
        case NameNote::Kind::FailsAstral:
            return "Joliet cannot hold both " + note.other + " and " + note.path +
                   ": genisoimage ends a Joliet name at its first character beyond U+FFFF and cannot sort "
                   "the two (rename one, or burn with --no-joliet)";
        case NameNote::Kind::CaseTwins:
            return note.other + " and " + note.path +
                   " differ only in letter case: Windows shows one of them";
    }
    return "";
}

}  // namespace zaf

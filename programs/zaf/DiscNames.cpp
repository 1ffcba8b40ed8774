#include "DiscNames.h"

#include <map>
#include <utility>

namespace zaf {

namespace {

// The code points of text, decoding UTF-8 and taking every other byte as Latin-1.
std::vector<unsigned> codePoints(const std::string& text) {
    std::vector<unsigned> out;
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
            out.push_back(c);
            i++;
            continue;
        }
        out.push_back(value);
        i += length;
    }
    return out;
}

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

// The mapped name before the cut, and whether the cut changes it.
std::pair<std::string, std::string> mappedAndCut(const std::string& name) {
    std::string mapped, cut;
    size_t units = 0;
    for (unsigned code : codePoints(name)) {
        bool replaced = code < 0x20 || code == '*' || code == '/' || code == ':' || code == ';' ||
                        code == '?' || code == '\\';
        unsigned shown = replaced ? '_' : code;
        putUtf8(mapped, shown);
        size_t width = shown >= 0x10000 ? 2 : 1;  // a surrogate pair in UTF-16
        if (units + width <= kJolietMaxUnits) putUtf8(cut, shown);
        units += width;
    }
    return {mapped, cut};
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

std::string jolietName(const std::string& name) {
    return mappedAndCut(name).second;
}

std::vector<NameNote> nameNotes(const Plan& plan, bool joliet) {
    std::vector<NameNote> notes;
    // Per directory: Joliet name -> the first disc path holding it (and whether it was cut); lower-case
    // name -> the first disc path.
    std::map<std::string, std::map<std::string, std::string>> jolietSeen, caseSeen;
    for (const PlanItem& item : plan.items) {
        if (item.kind == PlanItem::Kind::Track || item.kind == PlanItem::Kind::LinkTrack) continue;
        auto [dir, name] = split(item.discPath);
        if (name.empty()) continue;
        auto [mapped, cut] = mappedAndCut(name);
        if (joliet) {
            if (cut != name) notes.push_back({NameNote::Kind::Changed, item.discPath, "", cut});
            auto [it, fresh] = jolietSeen[dir].emplace(cut, item.discPath);
            if (!fresh && it->second != item.discPath) {
                auto [otherMapped, otherCut] = mappedAndCut(split(it->second).second);
                (void)otherCut;
                bool byCut = mapped != otherMapped;
                notes.push_back(
                    {byCut ? NameNote::Kind::Fails : NameNote::Kind::Same, item.discPath, it->second, cut});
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
        case NameNote::Kind::CaseTwins:
            return note.other + " and " + note.path +
                   " differ only in letter case: Windows shows one of them";
    }
    return "";
}

}  // namespace zaf

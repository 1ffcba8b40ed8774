/*
 * Looks up medium words in one fixed table and lists that table's words for error messages. Lookup
 * ignores case and hands back the table's own entry, so callers go on with its spelling instead of
 * the user's. The checking functions build on the lookup and turn a miss into a UsageError.
 */
#include "Media.h"

#include <cctype>

namespace zaf {

namespace {

// The blocks cdrecord and dvd+rw-mediainfo report for a blank medium.
constexpr MediumKind kMedia[] = {
    {"CD-R", 359846, false, false},    {"CD-RW", 359846, false, true},     {"DVD-R", 2298496, true, false},
    {"DVD-RW", 2298496, true, true},   {"DVD+R", 2295104, true, false},    {"DVD+RW", 2295104, true, true},
    {"DVD-RAM", 2236704, true, false}, {"DVD+R DL", 4173824, true, false},
};

std::string upper(const std::string& text) {
    std::string out = text;
    // toupper is undefined for negative values, which a plain char may hold, hence the cast.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

const MediumKind* findMedium(const std::string& word) {
    std::string key = upper(word);
    // The server's own spelling of the double-layer DVD, as its status and detection show it.
    if (key == "DVD+R_DL") key = "DVD+R DL";
    // The pointer leads into the constant table, so it stays valid and the caller must not free
    // it.
    for (const MediumKind& m : kMedia)
        if (key == m.word) return &m;
    return nullptr;
}

std::string mediumWords(bool blankOnly) {
    std::string out;
    for (const MediumKind& m : kMedia) {
        if (blankOnly && !m.blankable) continue;
        std::string word = m.word;
        // A word with a blank is shown in quotes, as it must be typed in a shell to stay one
        // argument.
        if (word.find(' ') != std::string::npos) word = "\"" + word + "\"";
        out += (out.empty() ? "" : ", ") + word;
    }
    return out;
}

const MediumKind& checkedMedium(const std::string& word, bool blank) {
    const MediumKind* medium = findMedium(word);
    if (medium == nullptr)
        throw UsageError("--medium " + word + ": no such medium (the media: " + mediumWords() + ")");
    if (blank && !medium->blankable)
        throw UsageError("--medium " + word + ": not rewritable (zaf blank takes " + mediumWords(true) + ")");
    return *medium;
}

std::string mediumArgument(const ParsedArguments& args, const std::string& fallback, bool blank) {
    // The fallback is returned as it is, without a look at the table.
    if (!args.has("medium")) return fallback;
    return checkedMedium(args.value("medium"), blank).word;
}

std::span<const MediumKind> media() {
    return kMedia;
}

}  // namespace zaf

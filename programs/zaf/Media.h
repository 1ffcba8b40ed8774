// The medium words zaf knows: the one table of the media the server writes, with the room of a
// blank disc of each. "--medium" is checked against it before zaf connects, so that a misspelling
// ("CDR") is a usage error naming the words instead of a job the server refuses. Pure functions.
#pragma once

#include <span>
#include <string>

#include "Arguments.h"

namespace zaf {

struct MediumKind {
    const char* word;   // as the protocol's setMedium takes it ("DVD+R DL")
    long long sectors;  // 2048-byte sectors of a blank disc ("CD-R": an 80-minute disc)
    bool dvd;
    bool blankable;  // zaf blank takes it
};

// The medium of a word: the table's own, in any case, "DVD+R_DL" as "DVD+R DL"; nullptr otherwise.
const MediumKind* findMedium(const std::string& word);

// The known words, "CD-R, CD-RW, ..., \"DVD+R DL\"" (only the blankable ones with blankOnly).
std::string mediumWords(bool blankOnly = false);

// The medium kind of a --medium value; throws UsageError naming the valid words for an unknown
// word (or one zaf blank cannot blank, with blank).
const MediumKind& checkedMedium(const std::string& word, bool blank = false);

// The --medium of args as the table spells it, or fallback without one; throws as checkedMedium.
std::string mediumArgument(const ParsedArguments& args, const std::string& fallback, bool blank = false);

// The table, in the order of its words.
std::span<const MediumKind> media();

}  // namespace zaf

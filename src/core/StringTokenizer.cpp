/*
 * Scans one copy of the text and cuts tokens out of a second one. Delimiters are looked up in
 * text, which stays unchanged, while nextToken writes the terminating NULs into work and returns
 * pointers into it. Both copies share position, which stops on the delimiter after the last token.
 */
#include "core/StringTokenizer.h"

#include <cstring>

#include "core/Exception.h"

namespace {
char* copyOf(const char* text) {
    if (!text) text = "";
    size_t n = strlen(text);
    char* copy = new char[n + 1];
    memcpy(copy, text, n + 1);
    return copy;
}
}  // namespace

StringTokenizer::StringTokenizer(const char* text, const char* delimiters)
    : text(copyOf(text)),
      work(copyOf(text)),
      delimiters(copyOf(delimiters)),
      length(static_cast<int>(strlen(this->text))),
      position(0) {}

StringTokenizer::~StringTokenizer() {
    delete[] text;
    delete[] work;
    delete[] delimiters;
}

bool StringTokenizer::isDelimiter(char c) const {
    // strchr also matches the terminating NUL, so callers check position against length first.
    return strchr(delimiters, c) != nullptr;
}

char* StringTokenizer::nextToken(const char* newDelimiters) {
    if (newDelimiters && newDelimiters[0] != '\0') {
        delete[] delimiters;
        delimiters = copyOf(newDelimiters);
    }
    while (position < length && isDelimiter(text[position])) position++;
    if (position >= length) throw new NoSuchElementException();
    int start = position;
    // After a change of delimiters the token may begin on the old delimiter, which the previous
    // call overwrote with the NUL that ended its token.
    work[start] = text[start];
    while (position < length && !isDelimiter(text[position])) position++;
    // At the end of the text this index is the copy's own terminator, so it stays in bounds.
    work[position] = '\0';
    return work + start;
}

bool StringTokenizer::hasMoreTokens() const {
    for (int i = position; i < length; i++) {
        if (!isDelimiter(text[i])) return true;
    }
    return false;
}

const char* StringTokenizer::remainder() const {
    // Read from text, where no NUL was written: after "cmd" from "cmd a b" this is " a b".
    return text + position;
}

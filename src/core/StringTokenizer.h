// Splits a C string into tokens separated by any of a set of delimiter characters.
//
// Built on the stack by its users; it keeps private copies of the text and the delimiters, so
// the arguments need not outlive it. A returned token points into the tokenizer's own copy
// and stays valid until the tokenizer is destroyed (later tokens do not overwrite it).
//
// Threads: one thread at a time.
#pragma once

class StringTokenizer {
  public:
    // NULL text or delimiters count as empty.
    StringTokenizer(const char* text, const char* delimiters);
    ~StringTokenizer();
    StringTokenizer(const StringTokenizer&) = delete;
    StringTokenizer& operator=(const StringTokenizer&) = delete;

    // A non-empty argument replaces the delimiter set for this and later calls; an empty one
    // keeps it. Throws a new NoSuchElementException when only delimiters remain.
    char* nextToken(const char* delimiters = "");

    // True when a token remains under the current delimiter set.
    bool hasMoreTokens() const;

    // The rest of the text after the last token (its delimiter included), for parsers that take
    // the remainder of a line as one argument.
    const char* remainder() const;

  private:
    bool isDelimiter(char c) const;

    char* text;
    char* work;
    char* delimiters;
    int length;
    int position;
};

// Splits an HTTP request head, read from a SocketReader, into words and line ends.
//
// Bytes of value 32 or less other than CR and LF separate words; CR, LF and CR LF end a line.
// ":" and "," are words of their own (so "Host: a:80" is Host, ":", a, ":", 80). A word is at
// most kMaxWord bytes; a longer run of word bytes continues as the next word. The tokenizer
// marks before each byte it may give back and resets to give it back, so it consumes exactly
// the bytes of the head and leaves the body in the reader.
//
// Memory: the current word is the only thing kept. At most kMaxHeadBytes bytes are read in
// all; one more throws "request head too long" (heap Exception*), so a peer that never ends
// its head costs bounded memory (the socket's receive time-out bounds the time).
//
// Threads: one thread (the connection's). The reader is not owned.
#pragma once

#include "core/String.h"

class SocketReader;

class HTTPTokenizer {
  public:
    static constexpr int kEnd = 0;        // end of input
    static constexpr int kEndOfLine = 1;  // CR, LF or CR LF
    static constexpr int kWord = 3;       // a word, in token()
    static constexpr int kMaxWord = 1024;
    static constexpr int kMaxHeadBytes = 65536;

    explicit HTTPTokenizer(SocketReader& reader);

    // kEnd, kEndOfLine or kWord. End of input inside a word also gives kEnd.
    int nextToken();
    // The word of the last kWord; empty after the other results.
    String& token() { return current; }
    bool tokenIs(const char* text) const { return current.equals(text); }

  private:
    // The next byte, or -1 at end of input; counts against kMaxHeadBytes.
    int readByte();
    // Reads a byte that may be given back with giveBack().
    int peekByte();
    void giveBack();

    SocketReader& reader;
    String current;
    int consumed = 0;
};

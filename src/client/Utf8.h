// UTF-8 for the client side: the client library, zaf's name rules and its reading of the status page
// all write code points the same way.
//
// Threads: any. Failures: none; code must be a Unicode code point (at most 0x10FFFF).
#pragma once

#include <string>

// Appends code as its UTF-8 sequence of one to four bytes.
void appendUtf8(std::string& out, unsigned code);

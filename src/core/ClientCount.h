// Sizes, counts and offsets that a client sends: read and held against their limit before anything
// computes with them, so that no announced number can wrap a sum, a rounding or a conversion.
//
// A count is whole decimal digits with an optional leading "-", nothing else (no blanks, no sign
// "+", no hexadecimal). Its limit is the most the command can ever take (a session's room, say);
// within it every later sum of the count and another bounded value fits in 64 bits.
//
// Pure functions, any thread.
#pragma once

enum class CountCheck {
    kValid,      // value holds the count, 0 <= value <= limit
    kMalformed,  // no digits, or other characters among them
    kNegative,
    kOverLimit,  // also a count of more digits than 64 bits hold
};

// Reads text as a count and holds it against limit (limit >= 0). value is set only for kValid.
CountCheck checkCount(const char* text, long long limit, long long& value);

// The same for a number already read (from a medium, say).
CountCheck checkCount(long long number, long long limit);

// A growable character array: the storage behind String.
//
// One character per 32-bit signed cell. A byte is stored as its value sign-extended, so the
// bytes 0x80-0xFF become negative cells; turning cells back into bytes keeps the low byte.
// Every character argument is normalised that way, whichever form (char or int) it arrives in.
//
// Growth is linear: when room runs out the capacity grows by whole multiples of `increment`.
// Callers that build large texts choose a large increment.
//
// Two process-wide counters count constructions and live buffers; when the live count passes
// a threshold (100 at first, then 100 more each time) "StringBuffer: no = N existing = M" is
// written at level 1 through the core log hook. The counters are not exact under contention
// (relaxed atomics, nothing else waits on them); the status page shows them.
//
// Threads: a buffer belongs to one thread at a time. Failures throw a heap Exception* (see
// Exception.h) and leave the buffer unchanged.
#pragma once

#include <cstdint>

class String;

class StringBuffer {
  public:
    explicit StringBuffer(int capacity = 16, int increment = 16);
    StringBuffer(const StringBuffer& other);
    // Takes over the cells of a heap buffer that nobody else holds, and deletes it.
    explicit StringBuffer(StringBuffer* temporary);
    // Capacity is the text's length, increment 16. NULL stands for the text "<null>".
    explicit StringBuffer(const char* text);
    explicit StringBuffer(const String& text);
    // Copies the String's text; deletes the String afterwards when deleteString is true.
    StringBuffer(String* text, bool deleteString);
    ~StringBuffer();

    StringBuffer& operator=(const StringBuffer& other);

    int length() const { return len; }
    int capacity() const { return cap; }
    int increment() const { return incr; }
    // The cells, valid until the next change.
    const int32_t* cells() const { return chars; }

    // The cell at index; throws "StringBuffer::charAt: index = I, len = L" when out of range.
    int charAt(int index) const;
    // Throws "StringBuffer::setCharAt: index = I, len = L" when out of range.
    void setCharAt(int index, int ch);

    // A new heap buffer (increment 16) with the cells begin..end-1; throws
    // "StringBuffer::substring: beginIndex = B, endIndex = E, len = L" for a bad range.
    StringBuffer* substring(int begin, int end) const;

    // Inserts before the cell at index (0..length; length appends). NULL text inserts "<null>";
    // insert(index, text, count) inserts the first count bytes of text. A bad index throws
    // "StringBuffer::insert: index = I, len = L".
    void insert(int index, char ch);
    void insert(int index, int value);
    void insert(int index, long long value);
    void insert(int index, const char* text);
    void insert(int index, const char* text, int count);
    void insert(int index, const StringBuffer& other);

    // Deletes the cells begin..end-1; a bad range throws
    // "StringBuffer::remove: beginIndex = B, endIndex = E, len = L".
    void remove(int begin, int end);

    // Makes room for n more cells beyond length.
    void ensureCapacity(int n);

    bool equals(const StringBuffer& other) const;
    bool equals(const char* text) const;
    // Both sides upper-cased with the C library's toupper (byte values -128..255).
    bool equalsIgnoreCase(const char* text) const;
    bool startsWith(const char* prefix) const;  // true also when equal
    bool endsWith(const char* suffix) const;    // an empty suffix is always true
    // First match at or after from; -1 when none or when from is not below length.
    // An empty text matches at from.
    int indexOf(const char* text, int from = 0) const;
    int lastIndexOf(const char* text) const;  // -1 when none
    // Upper-cases in place with the C library's toupper.
    void toUpperCase();

    // Writes the text as bytes (each cell's low byte) to out, which holds length() + 1 bytes,
    // and a NUL after it.
    void getBytes(char* out) const;

    static long long createdCount();
    static int existingCount();

  private:
    void grow(int n);
    void construct(int capacity, int increment);
    void insertBytes(int index, const char* text, int count);

    int32_t* chars;
    int len;
    int cap;
    int incr;
};

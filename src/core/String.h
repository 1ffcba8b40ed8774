// The system's text type: a String owns a StringBuffer and a cached C string.
//
// The temporary chain. String::tmp is one process-wide empty String used only as the start of
// a chain: any append (or operator+) on it makes a new heap String marked temporary holding
// the appended text and returns a reference to it; an append on any other String changes that
// String in place and returns it. So
//     String::tmp + "Connection " + 7 + " accepted"
// is an lvalue String& naming one heap temporary. Whoever receives it owns it: the sinks that
// take a String& (the log, replies to a client, String::free, the constructor and assignment
// from a String&, take, appendTemporary, PrintWriter::print, Exception) delete a temporary
// and leave any other String alone. String::tmp is recognised by its address, so chains work
// even from other static constructors, and it is never changed, so any thread may start one.
//
// A NULL C string given to a constructor, assign or append stands for the text "<null>".
// Characters are bytes; a byte 0x80-0xFF survives the round trip through cStr unchanged.
//
// substring, replace, toUpperCase, valueOf and toString return new heap Strings that are not
// temporary; the caller deletes them (plain delete, or String::free after they were marked).
//
// Threads: a String that changes belongs to one thread at a time; one that no longer changes
// may be read (cStr included) by any number of threads at once. Failures throw a heap Exception* and
// leave the String unchanged.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/Object.h"
#include "core/StringBuffer.h"

class String : public Object {
  public:
    // The chain's sentinel; never holds text.
    static String tmp;

    String();
    String(const String& other);  // copy
    // Takes the text of a temporary (which is deleted); copies any other String.
    String(String& maybeTemporary);
    String(String&& other);
    String(const char* text);
    explicit String(const StringBuffer& text);  // copy
    explicit String(StringBuffer* adopt);       // takes ownership of a heap buffer
    // Logs "tried to free invalid String" and does nothing when the String is not alive.
    ~String() override;

    String& operator=(const String& other);
    String& operator=(String& maybeTemporary);  // a temporary is taken and deleted
    String& operator=(String&& other);
    String& operator=(const char* text);

    bool instanceOf(const char* className) const override;
    String* toString() const override;  // a copy

    bool isTemporary() const { return temporary; }
    // False once destroyed (or for memory that never held a String).
    bool isValid() const { return magic == kMagic; }

    int length() const;
    bool isEmpty() const { return length() == 0; }
    // Delegates to StringBuffer::charAt (same exception for a bad index).
    int charAt(int index) const;
    // NUL-terminated bytes, cached until the text changes; valid until then.
    const char* cStr();
    const char* cStr() const;
    const StringBuffer& getBuffer() const { return *buffer; }

    // Appending: on String::tmp a new temporary is returned, on any other String this one.
    String& append(char ch);
    String& append(int value);
    String& append(long value);
    String& append(long long value);
    String& append(unsigned value);
    String& append(unsigned long value);
    String& append(unsigned long long value);
    String& append(const char* text);
    String& append(const char* text, int count);
    String& append(const String& text);
    // A temporary argument is consumed (deleted); any other is copied.
    String& append(String& text);
    String& append(const StringBuffer& text);
    // Appends a temporary and deletes it; on String::tmp returns t itself, still temporary.
    String& appendTemporary(String& t);

    template <class T>
    String& operator+(T&& value) {
        return append(static_cast<T&&>(value));
    }

    void assign(const String& other);
    void assign(const char* text);
    // This String receives the temporary's text, the temporary the old text, and is deleted.
    // A String that is not temporary is copied instead and left alone.
    void take(String& temporary);

    bool equals(const char* text) const;
    bool equals(const String& other) const;
    bool equalsIgnoreCase(const char* text) const;
    bool equalsIgnoreCase(const String& other) const;
    // Three-way, as strcasecmp on cStr.
    int compareToIgnoreCase(const char* text) const;
    bool startsWith(const char* prefix) const;  // true also when equal
    bool endsWith(const char* suffix) const;    // an empty suffix is always true
    // First match at or after from; -1 when none or when from is not below the length.
    int indexOf(const char* text, int from = 0) const;
    int lastIndexOf(const char* text) const;

    // New heap Strings (not temporary). substring throws for a bad range, naming begin and end.
    String* substring(int begin) const;
    String* substring(int begin, int end) const;
    String* replace(char oldChar, char newChar) const;
    String* toUpperCase() const;

    static String* valueOf(int value);
    static String* valueOf(long long value);

    // Deletes a temporary. NULL: nothing. A String that is not temporary is kept and
    // "String::free: non-tmp string: <text>" is logged at level 1.
    static void free(String* s);
    static void free(String& s);

  private:
    static constexpr uint32_t kMagic = 0x12488421;

    // The String an append writes into: a new temporary when this is the sentinel.
    String& target();
    void changed();

    StringBuffer* buffer;
    // Built on first use; atomic so that readers in several threads may share an unchanging
    // String (the configuration values) without a lock.
    mutable std::atomic<char*> cstr;
    bool temporary;
    uint32_t magic;
};

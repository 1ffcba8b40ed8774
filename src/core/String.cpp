/*
 * Implements a text value over a StringBuffer, plus the temporaries that let a chain of appends
 * build one text. Appending to the shared object tmp creates a heap String marked temporary; later
 * appends change that object in place and return it. Whatever finally receives it (a constructor,
 * an assignment, another append or free) takes its text and deletes it, so a temporary must not be
 * used after being handed over. The C text is a cached copy made on demand, which every change of
 * the buffer has to drop through changed().
 */
#include "core/String.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "core/CoreLog.h"

// Only its address matters to the chain, so using it before this constructor ran is harmless.
String String::tmp;

String::String() : buffer(new StringBuffer()), cstr(nullptr), temporary(false), magic(kMagic) {}

String::String(const String& other)
    : buffer(new StringBuffer(*other.buffer)), cstr(nullptr), temporary(false), magic(kMagic) {}

// Steals the buffer of a temporary and deletes the object, so the argument is gone afterwards; any
// other String, tmp included, is copied and left as it was.
String::String(String& maybeTemporary) : cstr(nullptr), temporary(false), magic(kMagic) {
    if (maybeTemporary.temporary && &maybeTemporary != &tmp) {
        buffer = maybeTemporary.buffer;
        maybeTemporary.buffer = nullptr;  // the dying temporary needs none
        delete &maybeTemporary;
    } else {
        buffer = new StringBuffer(*maybeTemporary.buffer);
    }
}

String::String(String&& other) : buffer(other.buffer), cstr(nullptr), temporary(false), magic(kMagic) {
    // The source stays usable: the other methods follow buffer without a null test, so it must not
    // be left null.
    other.buffer = new StringBuffer(0, 16);
    other.changed();
}

String::String(const char* text)
    : buffer(new StringBuffer(text)), cstr(nullptr), temporary(false), magic(kMagic) {}

String::String(const StringBuffer& text)
    : buffer(new StringBuffer(text)), cstr(nullptr), temporary(false), magic(kMagic) {}

// Takes ownership of the buffer without copying it; the destructor deletes it.
String::String(StringBuffer* adopt) : buffer(adopt), cstr(nullptr), temporary(false), magic(kMagic) {}

String::~String() {
    if (magic != kMagic) {
        coreLog(1, "tried to free invalid String");
        return;
    }
    delete buffer;
    delete[] cstr.load();
    buffer = nullptr;
    cstr = nullptr;
    magic = 0;
}

String& String::operator=(const String& other) {
    assign(other);
    return *this;
}

String& String::operator=(String& maybeTemporary) {
    take(maybeTemporary);
    return *this;
}

String& String::operator=(String&& other) {
    if (this != &other) {
        // The old buffer goes to the other String and is freed with it. Both cached C texts now
        // belong to the wrong buffer, so both are dropped.
        std::swap(buffer, other.buffer);
        changed();
        other.changed();
    }
    return *this;
}

String& String::operator=(const char* text) {
    assign(text);
    return *this;
}

bool String::instanceOf(const char* className) const {
    return className && (strcmp(className, "String") == 0 || Object::instanceOf(className));
}

String* String::toString() const {
    // Since this is const here, the copying constructor is chosen, and a temporary is not consumed
    // by being converted.
    return new String(*this);
}

int String::length() const {
    return buffer->length();
}

int String::charAt(int index) const {
    return buffer->charAt(index);
}

// The returned pointer belongs to the String and lasts until its next change or its destruction.
const char* String::cStr() {
    char* cached = cstr.load(std::memory_order_acquire);
    if (cached) return cached;
    char* built = new char[buffer->length() + 1];
    buffer->getBytes(built);
    // Two readers may build it at once: the first one's copy stays, the other is dropped.
    if (cstr.compare_exchange_strong(cached, built, std::memory_order_acq_rel)) return built;
    delete[] built;
    // The failed exchange has loaded the winner's pointer into cached.
    return cached;
}

const char* String::cStr() const {
    return const_cast<String*>(this)->cStr();
}

// Must follow every change of the buffer, or cStr() would go on returning the old text. It frees
// the copy, so pointers obtained from cStr() earlier become invalid.
void String::changed() {
    delete[] cstr.exchange(nullptr);
}

// Decides where an append writes: into this String, or, for tmp, into a new temporary. Thus tmp
// itself stays unchanged, and the caller must go on with the returned reference.
String& String::target() {
    if (this != &tmp) {
        changed();
        return *this;
    }
    String* t = new String();
    t->temporary = true;
    return *t;
}

String& String::append(char ch) {
    String& t = target();
    t.buffer->insert(t.buffer->length(), ch);
    return t;
}

String& String::append(int value) {
    String& t = target();
    t.buffer->insert(t.buffer->length(), value);
    return t;
}

String& String::append(long value) {
    return append(static_cast<long long>(value));
}

String& String::append(long long value) {
    String& t = target();
    t.buffer->insert(t.buffer->length(), value);
    return t;
}

String& String::append(unsigned value) {
    return append(static_cast<unsigned long long>(value));
}

String& String::append(unsigned long value) {
    return append(static_cast<unsigned long long>(value));
}

// Formatted here because a cast to the signed form would turn 18446744073709551615 into -1. That
// largest value has 20 digits, so it fits in 24 bytes with its NUL.
String& String::append(unsigned long long value) {
    char text[24];
    int n = snprintf(text, sizeof text, "%llu", value);
    return append(text, n);
}

String& String::append(const char* text) {
    String& t = target();
    t.buffer->insert(t.buffer->length(), text);
    return t;
}

String& String::append(const char* text, int count) {
    String& t = target();
    t.buffer->insert(t.buffer->length(), text, count);
    return t;
}

String& String::append(const String& text) {
    String& t = target();
    t.buffer->insert(t.buffer->length(), *text.buffer);
    return t;
}

String& String::append(String& text) {
    if (text.temporary && &text != this) return appendTemporary(text);
    // The cast leads to the copying overload; without it the call would come back here endlessly.
    return append(static_cast<const String&>(text));
}

String& String::append(const StringBuffer& text) {
    String& t = target();
    t.buffer->insert(t.buffer->length(), text);
    return t;
}

String& String::appendTemporary(String& t) {
    if (this == &tmp) {
        if (&t == &tmp) return target();
        // With tmp on the left, the temporary itself becomes the start of the chain: nothing is
        // copied or deleted.
        t.temporary = true;
        return t;
    }
    // Appending a String to itself must not delete it, as it is also the result.
    if (&t == this) return append(static_cast<const String&>(t));
    append(static_cast<const String&>(t));
    if (t.temporary) delete &t;
    return *this;
}

void String::assign(const String& other) {
    if (&other == this) return;
    *buffer = *other.buffer;
    changed();
}

void String::assign(const char* text) {
    StringBuffer replacement(text);
    *buffer = replacement;
    // Comes after the copy because text may be this String's own cStr(); freeing that first would
    // leave text dangling.
    changed();
}

void String::take(String& temporary) {
    if (&temporary == this) return;
    // Only a real temporary may be emptied and deleted; a named String or tmp is copied.
    if (!temporary.temporary || &temporary == &tmp) {
        assign(temporary);
        return;
    }
    // The swap hands the old buffer to the temporary, whose deletion below frees it without any
    // text being copied.
    std::swap(buffer, temporary.buffer);
    changed();
    temporary.changed();
    delete &temporary;
}

bool String::equals(const char* text) const {
    return buffer->equals(text);
}

bool String::equals(const String& other) const {
    return buffer->equals(*other.buffer);
}

bool String::equalsIgnoreCase(const char* text) const {
    return buffer->equalsIgnoreCase(text);
}

bool String::equalsIgnoreCase(const String& other) const {
    return buffer->equalsIgnoreCase(other.cStr());
}

int String::compareToIgnoreCase(const char* text) const {
    // Works on the C text, so the comparison ends at the first NUL; a null argument counts as
    // empty.
    return strcasecmp(cStr(), text ? text : "");
}

bool String::startsWith(const char* prefix) const {
    return buffer->startsWith(prefix);
}

bool String::endsWith(const char* suffix) const {
    return buffer->endsWith(suffix);
}

int String::indexOf(const char* text, int from) const {
    return buffer->indexOf(text, from);
}

int String::lastIndexOf(const char* text) const {
    return buffer->lastIndexOf(text);
}

String* String::substring(int begin) const {
    return substring(begin, length());
}

String* String::substring(int begin, int end) const {
    return new String(buffer->substring(begin, end));
}

String* String::replace(char oldChar, char newChar) const {
    String* result = new String(*this);
    // Fixes the sign whatever the platform's char is: byte 0xE9 is always looked for as -23, not
    // 233.
    int old = static_cast<signed char>(oldChar);
    for (int i = 0; i < result->length(); i++) {
        if (result->buffer->charAt(i) == old) result->buffer->setCharAt(i, newChar);
    }
    return result;
}

String* String::toUpperCase() const {
    String* result = new String(*this);
    result->buffer->toUpperCase();
    return result;
}

String* String::valueOf(int value) {
    String* s = new String();
    s->buffer->insert(0, value);
    return s;
}

String* String::valueOf(long long value) {
    String* s = new String();
    s->buffer->insert(0, value);
    return s;
}

// Ends a temporary that nothing else consumed. A String not marked temporary may live on the stack
// or have another owner, so it is reported with its text and not deleted.
void String::free(String* s) {
    if (!s) return;
    if (s->temporary && s != &tmp) {
        delete s;
        return;
    }
    // A named local, so the appends below change it in place and create no temporary that would
    // need freeing in turn.
    String text("String::free: non-tmp string:");
    text.append(" <").append(*s).append(">");
    coreLog(1, text.cStr());
}

void String::free(String& s) {
    free(&s);
}

/*
 * Holds text as an array of 32-bit cells and edits it by moving cells within that array. Byte and
 * number inserts end in insertBytes, which checks the index, gets room through ensureCapacity and
 * grow, shifts the tail and then writes. Comparisons and searches pass the argument's bytes
 * through cell first, because stored cells are sign-extended and a raw byte above 0x7F might not
 * match. Constructors and the destructor also keep the process-wide counters, which all buffers
 * share.
 */
#include "core/StringBuffer.h"

#include <atomic>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/CoreLog.h"
#include "core/Exception.h"
#include "core/String.h"

namespace {

// Relaxed atomics: approximate under contention is all the status page needs, and they are
// constant-initialised so buffers made by other static constructors count too.
std::atomic<long long> gCreated{0};
std::atomic<int> gExisting{0};
std::atomic<int> gWarnAt{100};

// Char and int arguments meet in one form here: 0xE9 arrives as 233 or as -23, and both give the
// cell -23. Masking that cell with 0xFF gives 233 back.
inline int32_t cell(int byte) {
    return static_cast<int32_t>(static_cast<signed char>(byte & 0xFF));
}

void countConstruction() {
    long long created = gCreated.fetch_add(1, std::memory_order_relaxed) + 1;
    int existing = gExisting.fetch_add(1, std::memory_order_relaxed) + 1;
    int warnAt = gWarnAt.load(std::memory_order_relaxed);
    // Only the thread whose exchange succeeds logs, so one crossing writes one line. With the
    // threshold at 100, the 101st live buffer triggers it and moves it to 200. It never moves
    // down, so falling below 100 and rising again stays silent.
    if (existing > warnAt &&
        gWarnAt.compare_exchange_strong(warnAt, warnAt + 100, std::memory_order_relaxed)) {
        // The threshold has already moved by now, so a crossing that happens before a log is
        // registered is not reported later.
        if (coreLogRegistered()) {
            // Built without String: a String here would construct another buffer.
            char text[96];
            snprintf(text, sizeof text, "StringBuffer: no = %lld existing = %d", created, existing);
            coreLog(1, text);
        }
    }
}

[[noreturn]] void throwIndex(const char* where, int index, int length) {
    throw new Exception("%s index = %d, len = %d", where, index, length);
}

[[noreturn]] void throwRange(const char* where, int begin, int end, int length) {
    throw new Exception("%s beginIndex = %d, endIndex = %d, len = %d", where, begin, end, length);
}

}  // namespace

// For constructors only: it overwrites chars without freeing anything. An increment of zero or
// less becomes 16, which also keeps grow from dividing by zero.
void StringBuffer::construct(int capacity, int increment) {
    cap = capacity > 0 ? capacity : 0;
    incr = increment > 0 ? increment : 16;
    len = 0;
    // Capacity 0 still gets one cell, so chars always points to a real array.
    chars = new int32_t[cap > 0 ? cap : 1];
    countConstruction();
}

StringBuffer::StringBuffer(int capacity, int increment) {
    construct(capacity, increment);
}

StringBuffer::StringBuffer(const StringBuffer& other) {
    // The copy gets the other's full capacity and increment, not just room for its text, so it
    // goes on growing in the same steps.
    construct(other.cap, other.incr);
    memcpy(chars, other.chars, sizeof(int32_t) * other.len);
    len = other.len;
}

StringBuffer::StringBuffer(StringBuffer* temporary) {
    chars = temporary->chars;
    len = temporary->len;
    cap = temporary->cap;
    incr = temporary->incr;
    countConstruction();
    // The donor's destructor frees whatever its chars points to, so it needs an array of its own
    // before the delete; otherwise the cells taken over above would be freed. The live count rises
    // by one and drops by one, ending where it was.
    temporary->chars = new int32_t[1];
    temporary->len = temporary->cap = 0;
    delete temporary;
}

StringBuffer::StringBuffer(const char* text) {
    if (!text) text = "<null>";
    int n = static_cast<int>(strlen(text));
    construct(n, 16);
    insertBytes(0, text, n);
}

StringBuffer::StringBuffer(const String& text) : StringBuffer(text.getBuffer()) {}

StringBuffer::StringBuffer(String* text, bool deleteString) : StringBuffer(text->getBuffer()) {
    if (deleteString) delete text;
}

StringBuffer::~StringBuffer() {
    delete[] chars;
    gExisting.fetch_sub(1, std::memory_order_relaxed);
}

StringBuffer& StringBuffer::operator=(const StringBuffer& other) {
    // Without this test, a self-assignment would lose its text, since the next line would clear
    // other's length too.
    if (this == &other) return *this;
    // With length 0 the whole capacity counts as free room, and grow has no old cells to carry
    // over.
    len = 0;
    ensureCapacity(other.len);
    memcpy(chars, other.chars, sizeof(int32_t) * other.len);
    len = other.len;
    return *this;
}

long long StringBuffer::createdCount() {
    return gCreated.load(std::memory_order_relaxed);
}

int StringBuffer::existingCount() {
    return gExisting.load(std::memory_order_relaxed);
}

int StringBuffer::charAt(int index) const {
    if (index < 0 || index >= len) throwIndex("StringBuffer::charAt:", index, len);
    return chars[index];
}

void StringBuffer::setCharAt(int index, int ch) {
    if (index < 0 || index >= len) throwIndex("StringBuffer::setCharAt:", index, len);
    chars[index] = cell(ch);
}

StringBuffer* StringBuffer::substring(int begin, int end) const {
    // An empty range (begin equal to end) is allowed, even at the very end, and gives an empty
    // buffer.
    if (begin < 0 || end < begin || end > len) throwRange("StringBuffer::substring:", begin, end, len);
    StringBuffer* part = new StringBuffer(end - begin, 16);
    memcpy(part->chars, chars + begin, sizeof(int32_t) * (end - begin));
    part->len = end - begin;
    return part;
}

void StringBuffer::ensureCapacity(int n) {
    if (n <= 0 || cap - len >= n) return;
    grow(n);
}

void StringBuffer::grow(int n) {
    // The capacity that growing step by step by `increment` would reach, in one go.
    long long missing = static_cast<long long>(n) - (cap - len);
    // Rounds up to whole increments. With cap 16, len 10, n 30 and incr 16, 24 cells are missing,
    // so two steps are taken and the new capacity is 48.
    long long steps = (missing + incr - 1) / incr;
    long long newCap = cap + steps * incr;
    // Computed in 64 bits and checked before anything is allocated, so an oversized request throws
    // with the old array intact. The limit keeps the array's size in bytes within an int.
    if (newCap > INT_MAX / static_cast<long long>(sizeof(int32_t))) {
        throw new Exception("StringBuffer::ensureCapacity: n = %d, len = %d", n, len);
    }
    int32_t* moved = new int32_t[newCap];
    memcpy(moved, chars, sizeof(int32_t) * len);
    delete[] chars;
    chars = moved;
    cap = static_cast<int>(newCap);
}

void StringBuffer::insertBytes(int index, const char* text, int count) {
    // The index is checked before the count, so a bad index throws even when there is nothing to
    // insert.
    if (index < 0 || index > len) throwIndex("StringBuffer::insert:", index, len);
    if (count <= 0) return;
    ensureCapacity(count);
    // Source and target can overlap, hence memmove. Inserting 2 cells at index 1 of "abcd" moves
    // cells 1..3 to 3..5.
    memmove(chars + index + count, chars + index, sizeof(int32_t) * (len - index));
    for (int i = 0; i < count; i++) chars[index + i] = cell(text[i]);
    len += count;
}

void StringBuffer::insert(int index, char ch) {
    insertBytes(index, &ch, 1);
}

void StringBuffer::insert(int index, int value) {
    // The longest int, -2147483648, takes 11 characters and a NUL. snprintf returns the length
    // without the NUL, so the NUL is not inserted.
    char text[16];
    insertBytes(index, text, snprintf(text, sizeof text, "%d", value));
}

void StringBuffer::insert(int index, long long value) {
    char text[24];
    insertBytes(index, text, snprintf(text, sizeof text, "%lld", value));
}

void StringBuffer::insert(int index, const char* text) {
    if (!text) text = "<null>";
    insertBytes(index, text, static_cast<int>(strlen(text)));
}

void StringBuffer::insert(int index, const char* text, int count) {
    // For NULL the count is ignored and the whole "<null>" goes in.
    if (!text) {
        insert(index, static_cast<const char*>(nullptr));
        return;
    }
    insertBytes(index, text, count);
}

void StringBuffer::insert(int index, const StringBuffer& other) {
    if (index < 0 || index > len) throwIndex("StringBuffer::insert:", index, len);
    // Shifting the tail would move the very cells that are to be copied, so a self-insert works
    // from a copy. The nested call sees a different object and does not come back here.
    if (&other == this) {
        StringBuffer copy(other);
        insert(index, copy);
        return;
    }
    if (other.len == 0) return;
    ensureCapacity(other.len);
    memmove(chars + index + other.len, chars + index, sizeof(int32_t) * (len - index));
    memcpy(chars + index, other.chars, sizeof(int32_t) * other.len);
    len += other.len;
}

void StringBuffer::remove(int begin, int end) {
    if (begin < 0 || end < begin || end > len) throwRange("StringBuffer::remove:", begin, end, len);
    memmove(chars + begin, chars + end, sizeof(int32_t) * (len - end));
    len -= end - begin;
}

bool StringBuffer::equals(const StringBuffer& other) const {
    // Equal bytes have equal cells, so comparing the raw memory is enough.
    return len == other.len && memcmp(chars, other.chars, sizeof(int32_t) * len) == 0;
}

bool StringBuffer::equals(const char* text) const {
    if (!text) return false;
    int i = 0;
    for (; i < len; i++) {
        if (text[i] == '\0' || chars[i] != cell(text[i])) return false;
    }
    // The text must end where the cells do: "abc" against "abcd" passes the loop and fails here.
    return text[i] == '\0';
}

bool StringBuffer::equalsIgnoreCase(const char* text) const {
    if (!text) return false;
    int i = 0;
    for (; i < len; i++) {
        if (text[i] == '\0') return false;
        // The mask turns negative cells into 0..255, the range toupper accepts.
        if (toupper(chars[i] & 0xFF) != toupper(static_cast<unsigned char>(text[i]))) return false;
    }
    return text[i] == '\0';
}

bool StringBuffer::startsWith(const char* prefix) const {
    if (!prefix) return false;
    for (int i = 0; prefix[i] != '\0'; i++) {
        if (i >= len || chars[i] != cell(prefix[i])) return false;
    }
    return true;
}

bool StringBuffer::endsWith(const char* suffix) const {
    if (!suffix) return false;
    int n = static_cast<int>(strlen(suffix));
    if (n > len) return false;
    for (int i = 0; i < n; i++) {
        if (chars[len - n + i] != cell(suffix[i])) return false;
    }
    return true;
}

int StringBuffer::indexOf(const char* text, int from) const {
    if (!text) return -1;
    if (from < 0) from = 0;
    // This comes before the search, so an empty text in an empty buffer gives -1, while
    // lastIndexOf gives 0 there.
    if (from >= len) return -1;
    int n = static_cast<int>(strlen(text));
    // In "abcabc", searching "bc" from 2 tries 2 and 3 and returns 4, the last start where two
    // cells still fit.
    for (int i = from; i + n <= len; i++) {
        int j = 0;
        while (j < n && chars[i + j] == cell(text[j])) j++;
        if (j == n) return i;
    }
    return -1;
}

int StringBuffer::lastIndexOf(const char* text) const {
    if (!text) return -1;
    int n = static_cast<int>(strlen(text));
    // A text longer than the buffer makes the start negative, so the loop is skipped. An empty
    // text matches at once and returns the length.
    for (int i = len - n; i >= 0; i--) {
        int j = 0;
        while (j < n && chars[i + j] == cell(text[j])) j++;
        if (j == n) return i;
    }
    return -1;
}

void StringBuffer::toUpperCase() {
    for (int i = 0; i < len; i++) chars[i] = cell(toupper(chars[i] & 0xFF));
}

void StringBuffer::getBytes(char* out) const {
    // A zero cell is written as a NUL too, so a reader of the C string stops there.
    for (int i = 0; i < len; i++) out[i] = static_cast<char>(chars[i] & 0xFF);
    out[len] = '\0';
}

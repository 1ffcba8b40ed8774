/*
 * Hands out random login values and recognises them again, keeping just their SHA-256 digests in
 * one table in memory. open adds a digest with its time, isLive finds it and either ends it after
 * too long a pause or moves its time on, and close removes it. The three share the table and take
 * its mutex after the hashing is done. Stored times are compared with later ones, so callers must
 * take nowMillis from one clock.
 */
#include "web/EditorSession.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "core/Exception.h"

namespace {

constexpr int kRandomBytes = EditorSession::kValueLength / 2;

std::mutex lock;
// The SHA-256 of a value (raw bytes) to the time it was last used.
std::map<std::string, long long> lastUse;

std::string digestOf(const char* value) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(value), strlen(value), digest);
    // Built with an explicit length, because a digest may contain zero bytes.
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// Takes exactly the form open writes, 64 lower-case hexadecimal digits; null and anything else is
// refused before hashing.
bool wellFormed(const char* value) {
    if (value == nullptr || strlen(value) != EditorSession::kValueLength) return false;
    for (const char* p = value; *p != '\0'; ++p)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return false;
    return true;
}

}  // namespace

String EditorSession::open(long long nowMillis) {
    unsigned char bytes[kRandomBytes];
    if (RAND_bytes(bytes, kRandomBytes) != 1)
        throw new Exception("Cannot get random bytes for the editor login");
    char hex[kValueLength + 1];
    for (int i = 0; i < kRandomBytes; ++i) snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
    OPENSSL_cleanse(bytes, sizeof bytes);
    std::string digest = digestOf(hex);
    {
        std::lock_guard<std::mutex> guard(lock);
        // Makes room before inserting: with 64 logins held, the one with the smallest time goes
        // and 63 remain.
        while (lastUse.size() >= static_cast<size_t>(kMaxLogins)) {
            auto oldest = lastUse.begin();
            for (auto it = lastUse.begin(); it != lastUse.end(); ++it)
                if (it->second < oldest->second) oldest = it;
            lastUse.erase(oldest);
        }
        lastUse[digest] = nowMillis;
    }
    String value(hex);
    OPENSSL_cleanse(hex, sizeof hex);
    return value;
}

bool EditorSession::isLive(const char* value, int idleSeconds, long long nowMillis, bool touch) {
    if (!wellFormed(value)) return false;
    // Looked up by its digest: the time a lookup takes says nothing about the value itself.
    std::string digest = digestOf(value);
    std::lock_guard<std::mutex> guard(lock);
    auto found = lastUse.find(digest);
    if (found == lastUse.end()) return false;
    // With idleSeconds 600, an age of 600000 ms still counts and 600001 ends the login; the long
    // long factor keeps the product from overflowing int.
    if (nowMillis - found->second > idleSeconds * 1000LL) {
        lastUse.erase(found);
        return false;
    }
    if (touch) found->second = nowMillis;
    return true;
}

void EditorSession::close(const char* value) {
    if (!wellFormed(value)) return;
    std::string digest = digestOf(value);
    std::lock_guard<std::mutex> guard(lock);
    lastUse.erase(digest);
}

/*
 * Issues and checks form tokens without storing them: issue signs the client and the current
 * second, and isValid signs the same data again and compares. Both draw the process key on first
 * use through one once_flag. After that the key is only read, so threads need no further lock.
 */
#include "web/FormToken.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "core/Exception.h"
#include "core/MonotonicClock.h"

namespace {

constexpr int kKeyBytes = 32;
unsigned char key[kKeyBytes];
std::once_flag keyDrawn;
// Written only inside call_once, so it may be read without a lock after that call returns.
bool haveKey = false;

void drawKey() {
    haveKey = RAND_bytes(key, kKeyBytes) == 1;
}

long long nowSeconds() {
    return monotonicMillis() / 1000;
}

// The hexadecimal HMAC of peer and the issue time.
std::string mac(const char* peer, long long issued) {
    // The exact text signed; issue and isValid both come through here, so a change to it affects
    // both sides alike.
    std::string message = std::string(peer) + "|" + std::to_string(issued);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key, kKeyBytes, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
         digest, &length);
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

}  // namespace

String FormToken::issue(const char* peer) {
    std::call_once(keyDrawn, drawKey);
    if (!haveKey) throw new Exception("Cannot get random bytes for the form token");
    long long issued = nowSeconds();
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%llx", issued);
    return String(String::tmp + stamp + "-" + mac(peer, issued).c_str());
}

bool FormToken::isValid(const char* token, const char* peer) {
    std::call_once(keyDrawn, drawKey);
    if (!haveKey || token == nullptr) return false;
    const char* dash = strchr(token, '-');
    // Sixteen hexadecimal digits are the most a 64-bit time needs.
    if (dash == nullptr || dash == token || dash - token > 16) return false;
    char* end = nullptr;
    long long issued = strtoll(token, &end, 16);
    // Parsing must stop exactly at the dash, so a stamp with other characters in it is refused.
    if (end != dash) return false;
    long long age = nowSeconds() - issued;
    // A negative age means a stamp later than the clock.
    if (age < 0 || age > kLifetimeSeconds) return false;
    std::string expected = mac(peer, issued);
    // The length is compared first because CRYPTO_memcmp reads expected.size() bytes from both
    // sides. It takes the same time wherever the texts differ.
    return strlen(dash + 1) == expected.size() &&
           CRYPTO_memcmp(dash + 1, expected.data(), expected.size()) == 0;
}

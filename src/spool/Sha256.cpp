/*
 * Feeds bytes into an OpenSSL digest context and turns the result into hex text; two static
 * helpers check and lower-case digests that arrive as text. The constructor readies the context,
 * update may follow any number of times, and hex finishes it.
 */
#include "spool/Sha256.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstring>

#include "core/Exception.h"

Sha256::Sha256() : context(EVP_MD_CTX_new()) {
    if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
        // The destructor does not run for a constructor that throws, so the context is freed here;
        // freeing NULL does nothing.
        EVP_MD_CTX_free(context);
        throw new Exception("cannot compute a SHA-256 digest");
    }
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(context);
}

void Sha256::update(const void* bytes, size_t length) {
    if (length > 0 && EVP_DigestUpdate(context, bytes, length) != 1)
        throw new Exception("cannot compute a SHA-256 digest");
}

std::string Sha256::hex() {
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_DigestFinal_ex(context, sum, &length) != 1)
        throw new Exception("cannot compute a SHA-256 digest");
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; i++) {
        // High half first: the byte 0x3a gives "3a".
        text += digits[sum[i] >> 4];
        text += digits[sum[i] & 15];
    }
    return text;
}

bool Sha256::isDigest(const char* text) {
    if (std::strlen(text) != 64) return false;
    for (const char* c = text; *c != '\0'; c++)
        if (!std::isxdigit(static_cast<unsigned char>(*c))) return false;
    return true;
}

std::string Sha256::normalised(const char* text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

/*
 * Wraps an OpenSSL digest context: the constructor starts it, update() feeds it any number of
 * pieces and hex() finishes it. hex() comes last and once, since a finished context takes no more
 * data.
 */
#include "Sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace zaf {

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    if (context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
        // The destructor does not run when a constructor throws, so the context is freed here;
        // EVP_MD_CTX_free accepts null.
        EVP_MD_CTX_free(context_);
        throw std::runtime_error("cannot compute a SHA-256 digest");
    }
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(context_);
}

void Sha256::update(const void* bytes, size_t length) {
    if (length > 0) EVP_DigestUpdate(context_, bytes, length);
}

std::string Sha256::hex() {
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(context_, sum, &length);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; i++) {
        // High half first: the byte 0xA7 becomes "a7".
        text += digits[sum[i] >> 4];
        text += digits[sum[i] & 15];
    }
    return text;
}

}  // namespace zaf

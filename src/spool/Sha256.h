// A SHA-256 digest computed piece by piece (OpenSSL), for the checks of uploads against the digests
// their clients send.
//
// An object belongs to one thread; it owns its OpenSSL context. Failures of the library (none are
// expected) throw "cannot compute a SHA-256 digest".
#pragma once

#include <cstddef>
#include <string>

struct evp_md_ctx_st;

class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* bytes, size_t length);
    // The digest of everything given so far, as 64 lower-case hex digits; the object is then spent.
    std::string hex();

    // Whether text is a digest as clients send it: 64 hex digits of either case.
    static bool isDigest(const char* text);
    // text in lower case (the form the digest file and the comparisons use).
    static std::string normalised(const char* text);

  private:
    evp_md_ctx_st* context;
};

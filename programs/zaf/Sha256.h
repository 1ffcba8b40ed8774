// A SHA-256 digest computed piece by piece (OpenSSL), for the digests zaf sends with its uploads.
// An object belongs to one thread and owns its context; hex() ends it.
#pragma once

#include <cstddef>
#include <string>

struct evp_md_ctx_st;

namespace zaf {

class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* bytes, size_t length);
    // 64 lower-case hex digits.
    std::string hex();

  private:
    evp_md_ctx_st* context_;
};

}  // namespace zaf

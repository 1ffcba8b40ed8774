// File contents for tests: bytes no test guesses, and their SHA-256 as a tool no one here wrote
// reckons it.
//
// Threads: any. Failures: sha256sum's failure is a test failure, and its digest then empty.
#pragma once

#include <cstddef>
#include <string>

namespace zaftest {

// size bytes from a generator seeded with seed: the same seed gives the same bytes.
std::string randomBytes(size_t size, unsigned seed);
// The SHA-256 of bytes in hex, by sha256sum.
std::string sha256sum(const std::string& bytes);

}  // namespace zaftest

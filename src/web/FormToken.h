// The token every form of the configuration editor carries: a form post is taken only with a token
// this process gave to the same client (by its address) with one of its editor pages, not long ago.
// A page of another site can neither read the editor's pages nor make up a token, so it cannot
// send a form that counts, not even a refused one whose page would show the values it sent.
//
// A token is the time it was issued (seconds of the monotonic clock, hexadecimal), "-", and an
// HMAC-SHA256 over the client's address and that time with a key drawn at random once per process;
// tokens need no memory of their own and end with the process.
//
// Threads: any. Failures: issue throws "Cannot get random bytes for the form token" (heap
// Exception*) when the system has no random bytes to give.
#pragma once

#include "core/String.h"

namespace FormToken {

// The form field that carries the token.
constexpr const char* kField = "formToken";
// How long a token is taken after it was issued.
constexpr int kLifetimeSeconds = 4 * 3600;

// A new token for the client at peer.
String issue(const char* peer);
// True when token came from issue(peer) of this process no more than kLifetimeSeconds ago.
bool isValid(const char* token, const char* peer);

}  // namespace FormToken

// The logins of the configuration editor: after the password has been given once on the login form,
// the browser holds a session cookie whose value is 32 random bytes (OpenSSL's RAND_bytes, in
// hexadecimal). The server keeps only the SHA-256 of each value and when it was last used; a login
// ends when it has not been used for the idle time the caller names, or when it is closed ("Log
// out"). Logins end with the process. The values go into no log.
//
// At most kMaxLogins are kept: a new login beyond them ends the one used longest ago.
//
// Threads: any; one mutex guards the table. Failures: open throws "Cannot get random bytes for the
// editor login" (heap Exception*) when the system has none to give; nothing is kept then.
#pragma once

#include "core/String.h"

namespace EditorSession {

// The cookie that carries the value.
constexpr const char* kCookie = "zafsession";
constexpr int kMaxLogins = 64;
// The hexadecimal digits of a value.
constexpr int kValueLength = 64;

// A new login, used now (milliseconds of the monotonic clock): its cookie value.
String open(long long nowMillis);
// True when value names a login used no more than idleSeconds before nowMillis. A login found too
// old is ended. With touch, its last use becomes nowMillis (a request of the administrator's own,
// not the status page's automatic refresh).
bool isLive(const char* value, int idleSeconds, long long nowMillis, bool touch);
// Ends the login of value, if there is one.
void close(const char* value);

}  // namespace EditorSession

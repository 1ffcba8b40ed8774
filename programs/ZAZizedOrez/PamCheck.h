// "-pam": checks an account name and password with the system's PAM.
//
// Reads the name and then the password from standard input, one line each (at most kMaxLineLength bytes
// before the line end; a longer line is refused). Refuses root and system accounts (AccountPolicy.h)
// unasked, and with throttled pauses before the check as CallerThrottle.h says. Authenticates and checks
// the account with the PAM service fixed at build time. The password is never printed or logged and is wiped
// from memory before the function returns; PAM receives only a copy, which PAM frees.
#pragma once

#include <cstddef>

namespace zafaux {

constexpr size_t kMaxLineLength = 256;

// Prints "authenticated" and returns 0 on success; otherwise prints a failure line and returns 1.
int checkPamLogin(const char* service, bool throttled);

}  // namespace zafaux

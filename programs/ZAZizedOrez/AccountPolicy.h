// Which accounts the "-pam" check may be asked about: user accounts only. Root and the system's own
// accounts (a user id below UID_MIN of /etc/login.defs) are refused before PAM sees a password, so the
// gate never tells a caller whether a password of theirs is right.
//
// A name the system's account database does not know is left to PAM (an account PAM alone knows is
// no system account); uid 0 is refused whatever login.defs says.
#pragma once

#include <sys/types.h>

#include <string>

namespace zafaux {

constexpr uid_t kDefaultUidMin = 1000;
constexpr const char* kLoginDefs = "/etc/login.defs";

// UID_MIN of a login.defs text: the decimal number after the last line whose first word is UID_MIN;
// kDefaultUidMin when there is no such line or its value is no decimal number.
uid_t uidMinOf(const std::string& text);

// Empty when the account may be checked; otherwise why it is refused. uidMin is UID_MIN.
std::string accountRefusal(const char* name, uid_t uidMin);

// UID_MIN of kLoginDefs (kDefaultUidMin when the file cannot be read).
uid_t systemUidMin();

}  // namespace zafaux

/*
 * Turns an account name into a refusal reason, or an empty string when there is none. systemUidMin
 * reads login.defs and gives the text to uidMinOf, which finds the lowest user id allowed; the
 * caller passes that limit to accountRefusal, which looks up the account's id and compares.
 */
#include "AccountPolicy.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <vector>

namespace zafaux {

namespace {

// login.defs is a few kilobytes; a longer one is read only this far.
constexpr size_t kMaxLoginDefsBytes = 1 << 16;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

uid_t uidMinOf(const std::string& text) {
    // As the shadow tools read the file, a later line of the same name replaces an earlier one.
    uid_t uidMin = kDefaultUidMin;
    const std::string key = "UID_MIN";
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        // "UID_MIN			 1000", as Debian's file has it.
        size_t p = at;
        while (p < end && isBlank(text[p])) p++;
        // The blank required after the key keeps longer names such as UID_MINIMUM from matching,
        // and the length test before it keeps the index inside the line.
        if (text.compare(p, key.size(), key) == 0 && p + key.size() < end && isBlank(text[p + key.size()])) {
            p += key.size();
            while (p < end && isBlank(text[p])) p++;
            unsigned long long value = 0;
            size_t digits = 0;
            // Ten digits cannot overflow value; an eleventh stays at p and fails the test below.
            for (; p < end && std::isdigit(static_cast<unsigned char>(text[p])) && digits < 10; p++, digits++)
                value = value * 10 + static_cast<unsigned>(text[p] - '0');
            bool number = digits > 0 && (p == end || isBlank(text[p]) || text[p] == '\r') &&
                          value < static_cast<uid_t>(-1);
            // A malformed later line resets the limit: "UID_MIN 500" followed by "UID_MIN x" gives
            // 1000.
            uidMin = number ? static_cast<uid_t>(value) : kDefaultUidMin;
        }
        at = end + 1;
    }
    return uidMin;
}

std::string accountRefusal(const char* name, uid_t uidMin) {
    std::vector<char> buffer(16384);
    passwd entry;
    passwd* found = nullptr;
    int rc = getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found);
    // Also reached when the entry does not fit the buffer, so a failed lookup refuses the account.
    if (rc != 0) return "the account database cannot be read";
    if (found == nullptr) return "";
    if (found->pw_uid == 0 || found->pw_uid < uidMin) return "root and system accounts cannot log in here";
    return "";
}

uid_t systemUidMin() {
    int fd = open(kLoginDefs, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return kDefaultUidMin;
    std::string text;
    char chunk[4096];
    ssize_t n;
    while (text.size() < kMaxLoginDefsBytes && (n = read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(n));
    close(fd);
    return uidMinOf(text);
}

}  // namespace zafaux

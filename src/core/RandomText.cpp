#include "core/RandomText.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

bool randomCapitalLetters(char* out, int count) {
    int filled = 0;
    bool ok = true;
    while (filled < count) {
        unsigned char bytes[16];
        ssize_t n = getrandom(bytes, sizeof bytes, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        // Bytes of 234 (9 times 26) and above are drawn again, so that no letter comes up more often.
        for (ssize_t i = 0; i < n && filled < count; i++)
            if (bytes[i] < 234) out[filled++] = static_cast<char>('A' + bytes[i] % 26);
        explicit_bzero(bytes, sizeof bytes);
    }
    out[ok ? count : 0] = '\0';
    return ok;
}

/*
 * Carries one account command from its arguments to the accounts file. Options and bad names are
 * answered before any prompt; then the password is read with echo off, hashed, and passed with the
 * file's path to a replaceable function that makes the change. The add flag picks the wording and,
 * in the default function, the operation. An Exception* from hashing or from the change becomes a
 * printed line and status 1.
 */
#include "daemon/AccountTool.h"

#include <crypt.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "BuildSettings.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "protocol/Accounts.h"

namespace {

// Turns the terminal's echo off while the password is typed, and back on at scope end.
class EchoOff {
  public:
    explicit EchoOff(FILE* in) : fd(fileno(in)) {
        // Input that is not a terminal, such as a pipe, leaves active false, so neither this
        // constructor nor the destructor changes any settings.
        if (fd < 0 || !isatty(fd) || tcgetattr(fd, &saved) != 0) return;
        struct termios quiet = saved;
        // Only the copy loses ECHO; saved keeps the settings the destructor puts back.
        quiet.c_lflag &= ~ECHO;
        active = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (active) tcsetattr(fd, TCSAFLUSH, &saved);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    int fd;
    struct termios saved;
    bool active = false;
};

// One line of at most 19 characters into buffer (20 bytes), without its line end. The rest of
// a longer line is read and dropped so that it cannot reach whatever reads the input next.
bool readPassword(FILE* in, char* buffer, int size) {
    if (!fgets(buffer, size, in)) return false;
    size_t n = strlen(buffer);
    if (n > 0 && buffer[n - 1] == '\n') {
        buffer[n - 1] = '\0';
        return true;
    }
    // Reached when the buffer filled up or the input ended without a line end. A password of
    // exactly 19 characters leaves just its '\n' to drop here; of 25 characters, the last 6 go
    // too.
    for (int c = fgetc(in); c != EOF && c != '\n'; c = fgetc(in)) {
    }
    return true;
}

bool hasControlCharacter(const char* text) {
    // Read as unsigned, the bytes of UTF-8 letters (128 and up) pass; as a signed char they would
    // be negative and count as below 32.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p < 32 || *p == 127) return true;
    return false;
}

const char* toolName(bool add) {
    return add ? "ZAFuseradd" : "ZAFpasswd";
}

void printHelp(bool add, FILE* out, const char* programPath) {
    String file = accountsFileFromEnvironment();
    fprintf(out, "Usage: %s <userid>\n", programPath);
    fprintf(out, add ? "Adds the account USERID to the accounts file, asking for its password.\n"
                     : "Changes the password of the account USERID in the accounts file.\n");
    fprintf(out, "The accounts file: %s\n", file.cStr());
    fprintf(out,
            "(\"accounts\" in the configuration directory: $CONFIGDIR, the directory of\n"
            "$ZAFserverConfig, or /etc/ZAFserver).\n");
    fprintf(out, "\t--help\t\tshow this text\n");
    fprintf(out, "\t--version\tshow the version\n");
}

}  // namespace

String accountsFileFromEnvironment() {
    // A Config of its own serves only to work out the paths; gConfig stays untouched.
    auto files = std::make_unique<Config>();
    files->determineFiles("");
    return files->accountsFile;
}

void applyAccountChange(bool add, const char* path, const char* user, const char* hash) {
    Accounts accounts(path);
    if (add)
        accounts.add(user, hash, "");
    else
        accounts.changePassword(user, hash);
}

int runAccountTool(bool add, int argc, char** argv, FILE* in, FILE* out, AccountChangeFunction apply) {
    const char* programPath = argc > 0 ? argv[0] : toolName(add);
    const char* user = argc >= 2 ? argv[1] : nullptr;
    if (user && strcmp(user, "--help") == 0) {
        printHelp(add, out, programPath);
        return 0;
    }
    if (user && strcmp(user, "--version") == 0) {
        fprintf(out, "%s (ZAFserver Pro) %s\n", toolName(add), ZAF_VERSION);
        return 0;
    }
    // An empty name gets past this test, as its first character is '\0', and is refused by the
    // next one.
    if (!user || user[0] == '-') {
        if (user) fprintf(out, "%s: unknown option %s\n", toolName(add), user);
        fprintf(out, "Usage: %s <userid>\n", programPath);
        return 1;
    }
    // A line end in the name would split its line of the accounts file.
    if (!*user || hasControlCharacter(user)) {
        fprintf(out, "invalid user name\n");
        return 1;
    }

    fprintf(out, add ? "Enter password for %s: " : "Enter new password for %s: ", user);
    // The prompt has no line end, so a line-buffered output would hold it back while the tool
    // already waits for input.
    fflush(out);
    char password[20];
    bool read;
    {
        // The block ends right after the read, so echo is back before anything else is printed or
        // returned.
        EchoOff quiet(in);
        read = readPassword(in, password, sizeof password);
    }
    // The typed line end was not echoed: end the prompt's line here.
    fprintf(out, "\n");
    // Only end of input or a read error with nothing read comes here; a bare Enter counts as an
    // empty password and goes on.
    if (!read) {
        fprintf(out, "No password given.\n");
        return 1;
    }

    String file = accountsFileFromEnvironment();
    try {
        std::unique_ptr<String> hash(hashPassword(password));
        // The plain text is wiped as soon as the hash exists; a memset of a buffer not read again
        // could be optimised away.
        explicit_bzero(password, sizeof password);
        apply(add, file.cStr(), user, hash->cStr());
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        fprintf(out, "%s: %s: %s\n", toolName(add), file.cStr(), e->getMessage());
        return 1;
    }
    return 0;
}

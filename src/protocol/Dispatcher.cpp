// The dispatcher of the command protocol: splitting and decoding the line, the password rule and the
// logging of the line, the anonymous-use refusal, the recording of project lines, and the hand-over
// to the command groups. Also the commands that only note what the client reports.
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/Config.h"
#include "core/Exception.h"
#include "core/InputStream.h"
#include "core/Log.h"
#include "protocol/Commands.h"
#include "protocol/Server.h"

namespace commands {

bool is(const char* command, const char* name) {
    return strcasecmp(command, name) == 0;
}

void requireArgs(int argc, int least, int most) {
    if (argc < least || argc > most) throw new Exception("error in command");
}

long long decimal(const char* text) {
    char* end = nullptr;
    errno = 0;
    long long value = strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0) throw new Exception("error in command");
    return value;
}

int octal(const char* text) {
    char* end = nullptr;
    errno = 0;
    long value = strtol(text, &end, 8);
    if (end == text || *end != '\0' || errno != 0 || value < 0) throw new Exception("error in command");
    // Clients that send a whole st_mode (0100644, 040755) mean its permission bits.
    return static_cast<int>(value & 07777);
}

void skipBytes(InputStream* stream, long long n) {
    char buffer[16384];
    while (n > 0 && stream != nullptr) {
        int got = stream->read(
            buffer, static_cast<int>(n < static_cast<long long>(sizeof buffer) ? n : sizeof buffer));
        if (got <= 0) return;
        n -= got;
    }
}

}  // namespace commands

using commands::is;

namespace {

// Lines a saved project consists of: recorded, not run, while the project file is open.
bool isProjectLine(const char* command) {
    static const char* const recorded[] = {"add", "boot", "medium", "mkdir", "mv", "rm", "type"};
    for (const char* name : recorded)
        if (is(command, name)) return true;
    return false;
}

// Commands that give an entry of the session a name, which may fold onto another (Server::claimName).
bool namesAnEntry(const char* command) {
    static const char* const naming[] = {"putFile", "putFileStart", "putDummy", "mkdir", "linkFile"};
    for (const char* name : naming)
        if (is(command, name)) return true;
    return false;
}

// "user" [u [id]]: the client's user, and the account id derived from it while none is known.
void commandUser(Server& server, int argc, char* words[]) {
    for (int i = 1; i <= argc; ++i) Server::replaceControlCharacters(words[i]);
    if (argc >= 1 && !is(words[1], "noID")) server.clientUser = words[1];
    if (argc >= 2) server.clientUserId = words[2];
    if (!server.accountId.equals(Server::unknown)) return;
    if (!server.clientUser.equals(Server::unknown))
        server.accountId =
            (String::tmp + server.systemName + "-" + server.clientUser + "-" + server.clientUserId);
    else
        server.accountId = (String::tmp + server.systemName + "-" + server.clientUserId);
}

bool runClientFacts(Server& server, const char* command, int argc, char* words[]) {
    if (is(command, "noop") || is(command, "client") || is(command, "vm")) {
        server.ok("%s", "");
    } else if (is(command, "quit")) {
        gLog.log(3, "connection terminated by client");
        server.ok("%s", "");
        server.quit = true;
    } else if (is(command, "system")) {
        for (int i = 1; i <= argc; ++i) Server::replaceControlCharacters(words[i]);
        if (argc >= 1) server.systemName = words[1];
        if (argc >= 2) server.systemVersion = words[2];
        server.ok("%s", "");
    } else if (is(command, "user")) {
        commandUser(server, argc, words);
        server.ok("%s", "");
    } else if (is(command, "cancel")) {
        // Nothing runs that could be cancelled: the command closes without a reply line.
        --server.openCommands;
    } else {
        return false;
    }
    return true;
}

}  // namespace

void Server::dispatch() {
    ++openCommands;
    char line[kMaxLineBytes + 1];
    memcpy(line, lineBuffer, sizeof line);
    char* words[kMaxWords];
    int count = splitWords(line, words);
    const char* command = count > 0 ? words[0] : "";
    int argc = count > 0 ? count - 1 : 0;
    // Uploads run one after another without a wait; any other command may take its time, so the
    // replies held back go out before it.
    uploadRunning = strncasecmp(command, "put", 3) == 0 || is(command, "mkdir");
    if (!uploadRunning) releaseHeldReplies();
    // Passwords never reach the log: the login commands are logged with "xxxx" in their place.
    if (is(command, "login")) {
        gLog.log(2, String::tmp + command + " " + (argc >= 1 ? words[1] : "") + " xxxx");
    } else if (is(command, "changePassword")) {
        gLog.log(2, String::tmp + command + " xxxx");
    } else if (is(command, "cancelJob") && count > 2) {
        // The editor's password may follow the job's id.
        gLog.log(2, String::tmp + command + " " + words[1] + " xxxx");
        explicit_bzero(lineBuffer, sizeof lineBuffer);
    } else if (is(command, "setWriteProtection") || is(command, "setAcceptKey")) {
        // A write-protection key guards the discs of its owner as a password does.
        gLog.log(3, String::tmp + "command: <" + command + (count > 1 ? " xxxx" : "") + ">");
    } else {
        bool quiet = strncasecmp(command, "putFile", 7) == 0 || is(command, "mkdir");
        gLog.log(quiet ? 4 : 3, String::tmp + "command: <" + lineBuffer + ">");
    }
    bool utf8 = gConfig.mkisofsWithUTF8;
    // Only for the naming commands: no copy of a password outlives its line.
    namesFold = !utf8 && options.protocol >= 4 && namesAnEntry(command);
    for (int i = 1; i < count; ++i) {
        if (namesFold) {
            std::string& exact = exactArguments[i];
            exact = words[i];
            decodeArgument(exact.data(), options.protocol, true);
            exact.resize(strlen(exact.c_str()));
        }
        decodeArgument(words[i], options.protocol, utf8);
    }
    String hashedWord;
    hidePasswordWord(command, count, words, hashedWord);
    checkAnonymousUse(command);
    if (projectFile != nullptr) {
        if (count > 0 && isProjectLine(command)) {
            fprintf(projectFile, "%s\n", lineBuffer);
            ok("%s", "");
            return;
        }
        fclose(projectFile);
        projectFile = nullptr;
    }
    if (count == 0) throw new Exception("empty command");
    if (runClientFacts(*this, command, argc, words)) return;
    if (runAccountCommand(command, argc, words)) return;
    if (runOptionCommand(*this, command, argc, words)) return;
    if (runSessionCommand(*this, command, argc, words)) return;
    if (runExportCommand(*this, command, argc, words)) return;
    if (runProjectCommand(*this, command, argc, words)) return;
    if (runBurnCommand(*this, command, argc, words)) return;
    if (runJobCommand(*this, command, argc, words)) return;
    ActivityLog::saveLineStr(lineBuffer, sizeof lineBuffer);
    throw new Exception("unknown command");
}

// The session commands (newSession, openSession, closeSession, removeSession, getSessionInfo,
// listSessions) over the spool store, and the upload commands that fill the open session.
//
// Upload commands that announce a byte count take those bytes off the stream even when the command is
// refused before the upload starts, so file data is never read as command lines.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "config/Config.h"
#include "core/ClientCount.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/OnFailure.h"
#include "protocol/Commands.h"
#include "protocol/Server.h"
#include "spool/PlaceholderKey.h"
#include "spool/Session.h"
#include "spool/Sha256.h"
#include "spool/Store.h"

using commands::decimal;
using commands::is;
using commands::octal;
using commands::requireArgs;

namespace {

// Sizes both pointer arrays that listSessions keeps on the stack, so raising it costs stack space
// on the connection's thread.
constexpr int kMaxListedSessions = 1000;
constexpr int kMaxDummyTarget = 1024;

// Throws instead of returning null, so callers can use the result unchecked.
Store& store() {
    Store* shared = Store::shared();
    if (shared == nullptr) throw new Exception("the spool is not available");
    return *shared;
}

bool loggedIn(const Server& server) {
    return !server.user.equals(Server::unknown);
}

// Sessions of an account belong to its id; anonymous ones to ":" + the client's id, so no account
// can reach them.
String owner(const Server& server) {
    if (loggedIn(server)) return String(server.accountId);
    return String(String::tmp + ":" + server.accountId);
}

// Connection 7 gives "0007"; the width is only a minimum, so 12345 stays "12345".
String connectionName(const Server& server) {
    char number[16];
    snprintf(number, sizeof number, "%04d", server.connectionNo);
    return String(number);
}

// An anonymous client cannot choose the session's name: its argument becomes only the volume ID,
// and the session is named after the connection number. A logged-in client that gives no name gets
// the number too.
void startSession(Server& server, int argc, char* words[], bool fresh) {
    requireArgs(argc, 0, 1);
    bool named = argc == 1 && loggedIn(server);
    String name = named ? String(words[1]) : connectionName(server);
    // The old session is closed before the new one is created, so a connection holds one at a
    // time. When createSession throws, the client is left without an open session.
    server.closeSession();
    String sessionOwner = owner(server);
    server.session = store().createSession(&server, sessionOwner.cStr(), name.cStr(), fresh);
    // Only sessions named after the connection number are registered here; closeSession drops the
    // registration again.
    if (!named) server.registeredSession = new String(name);
    if (!fresh) {
        server.sendf("HINT", "files %d", server.session->getFiles());
        server.sendf("HINT", "tracks %d", server.session->getTracks());
    }
    // Job options of the previous session must not carry over. The reset has to precede the volume
    // ID, which it would otherwise wipe.
    server.options.reset();
    if (argc == 1) server.options.volumeID = words[1];
    server.sessionStart = time(nullptr);
    server.ok("%s", "");
}

// An anonymous client's id is only what it says of itself, which any other client can say too: it
// reaches only the session of its own connection.
String reachableName(const Server& server, const char* named) {
    return loggedIn(server) ? String(named) : connectionName(server);
}

void sessionInfo(Server& server, const char* command, int argc, char* words[]) {
    if (argc != 1) throw new Exception("in command %s", command);
    String sessionOwner = owner(server);
    String name = reachableName(server, words[1]);
    SessionInfo info = store().getSessionInfo(sessionOwner.cStr(), name.cStr());
    server.sendf("HINT", "files %d", info.files);
    server.sendf("HINT", "tracks %d", info.tracks);
    server.ok("%s", "");
}

void listSessions(Server& server) {
    String sessionOwner = owner(server);
    String* names[kMaxListedSessions];
    int count = store().listSessions(sessionOwner.cStr(), names, kMaxListedSessions);
    std::unique_ptr<String> owned[kMaxListedSessions];
    for (int i = 0; i < count; ++i) owned[i].reset(names[i]);
    String own = connectionName(server);
    for (int i = 0; i < count; ++i)
        if (loggedIn(server) || names[i]->equals(own)) server.sendf("HINT", "%s", names[i]->cStr());
    server.ok("%s", "");
}

void removeSession(Server& server, int argc, char* words[]) {
    requireArgs(argc, 1, 1);
    String sessionOwner = owner(server);
    String name = reachableName(server, words[1]);
    store().removeSession(Store::sessionDirName(sessionOwner.cStr(), name.cStr()).cStr());
    server.ok("%s", "");
}

// The checks of an upload whose byte count is already known; on a refusal the bytes are dropped.
template <typename Checks>
void checkUpload(Server& server, long long size, Checks checks) {
    OnFailure skip([&] { commands::skipBytes(server.inStream, size); });
    checks();
}

// The byte count of an upload command, held against the most a session can take before anything
// adds it up. Bytes announced beyond that cannot be stored and cannot sensibly be skipped (a count
// near 2^63 never ends), so the connection, out of step with its client, is closed after the reply.
long long uploadSize(Server& server, const char* text, bool bytesFollow) {
    long long size = 0;
    switch (checkCount(text, Session::sizeLimit(), size)) {
        case CountCheck::kValid:
            break;
        case CountCheck::kOverLimit:
            if (bytesFollow) server.quit = true;
            throw new Exception("session to big");
        case CountCheck::kMalformed:
        case CountCheck::kNegative:
            throw new Exception("error in command");
    }
    if (bytesFollow) server.transferred += size;
    return size;
}

// The optional SHA-256 of "putFile" and "putFileEnd" (64 hex digits), or NULL when none was sent.
const char* clientDigest(int argc, char* words[], int at) {
    if (argc < at) return nullptr;
    if (!Sha256::isDigest(words[at])) throw new Exception("error in command");
    return words[at];
}

void putFile(Server& server, int argc, char* words[]) {
    requireArgs(argc, 4, 5);
    long long size = uploadSize(server, words[2], true);
    int mode = 0;
    long long when = 0;
    const char* digest = nullptr;
    checkUpload(server, size, [&] {
        server.requireOpenSession();
        Server::checkPath(words[1]);
        mode = octal(words[3]);
        when = decimal(words[4]);
        digest = clientDigest(argc, words, 5);
        server.claimName(1, words[1]);
    });
    server.session->putFile(server.inStream, words[1], size, mode, when, digest);
    server.ok("file stored");
}

void putFileContinue(Server& server, int argc, char* words[]) {
    requireArgs(argc, 1, 1);
    long long size = uploadSize(server, words[1], true);
    checkUpload(server, size, [&] { server.requireOpenSession(); });
    server.putFileContinue(server.inStream, size);
}

void putDummy(Server& server, int argc, char* words[]) {
    requireArgs(argc, 5, 5);
    server.requireOpenSession();
    Server::checkPath(words[1]);
    long long size = uploadSize(server, words[2], false);
    int mode = octal(words[3]);
    long long when = decimal(words[4]);
    const char* target = words[5];
    long long targetLength = static_cast<long long>(strlen(target));
    if (targetLength > kMaxDummyTarget || size < targetLength + 20) throw new Exception("error in command");
    server.claimName(1, words[1]);
    std::unique_ptr<String> encoded(Server::encodeName(target));
    String key = placeholderKeyFor(server.session->getDirectory().cStr());
    String text(String::tmp + "///... " + size + " " + *encoded + " *" + key);
    // A text longer than the file would make the placeholder larger than the client's own file and
    // move every sector after it.
    if (text.length() > size) throw new Exception("error in command");
    server.session->putDummy(text.cStr(), words[1], size, mode, when);
    server.ok("dummy created");
}

void putTrack(Server& server, int argc, char* words[]) {
    requireArgs(argc, 2, 2);
    const char* type = words[1];
    long long size = uploadSize(server, words[2], true);
    checkUpload(server, size, [&] {
        server.requireOpenSession();
        bool audio = is(type, "wav") || is(type, "mp3") || is(type, "ogg");
        if (audio && !gConfig.getActiveBoolean("audioCDSupport")) throw new Exception("no audio CD support");
        if (is(type, "mp3") && !gConfig.getActiveBoolean("MP3decoding"))
            throw new Exception("no MP3 decoding");
        if (is(type, "ogg") && !gConfig.getActiveBoolean("oggDecoding"))
            throw new Exception("no ogg decoding");
        if (!is(type, "continue")) {
            server.forgetNames();
            server.session->openTrack(type, false);
            if (is(type, "inf")) server.options.useInfFiles = true;
        }
    });
    server.session->putTrackData(server.inStream, size);
    server.ok("file stored");
}

}  // namespace

// Sends the reply itself, unlike the start and end steps, whose replies come from
// runSessionCommand. An override must likewise call ok exactly once.
void Server::putFileContinue(InputStream* stream, long long n) {
    requireOpenSession();
    session->putFileContinue(stream, n);
    ok("file continued");
}

void Server::putFileEnd(int mode, long long time, const char* digest) {
    requireOpenSession();
    session->putFileEnd(mode, time, digest);
}

// The second argument is ignored here; ServerPro's override uses it to find a local file.
void Server::putFileStart(const char* name, const char*) {
    requireOpenSession();
    session->putFileStart(name);
}

bool runSessionCommand(Server& server, const char* command, int argc, char* words[]) {
    if (is(command, "newSession") || is(command, "openSession")) {
        startSession(server, argc, words, is(command, "newSession"));
    } else if (is(command, "closeSession")) {
        server.closeSession();
        server.ok("%s", "");
    } else if (is(command, "removeSession")) {
        removeSession(server, argc, words);
    } else if (is(command, "getSessionInfo")) {
        sessionInfo(server, command, argc, words);
    } else if (is(command, "listSessions")) {
        listSessions(server);
    } else if (is(command, "putFile")) {
        putFile(server, argc, words);
    } else if (is(command, "putFileContinue")) {
        putFileContinue(server, argc, words);
    } else if (is(command, "putFileStart")) {
        requireArgs(argc, 1, 2);
        server.requireOpenSession();
        Server::checkPath(words[1]);
        server.claimName(1, words[1]);
        server.putFileStart(words[1], argc == 2 ? words[2] : "");
        server.ok("file created");
    } else if (is(command, "putFileEnd")) {
        requireArgs(argc, 2, 3);
        server.requireOpenSession();
        int mode = octal(words[1]);
        long long when = decimal(words[2]);
        server.putFileEnd(mode, when, clientDigest(argc, words, 3));
        server.ok("file closed");
    } else if (is(command, "putDummy")) {
        putDummy(server, argc, words);
    } else if (is(command, "mkdir")) {
        requireArgs(argc, 3, 3);
        server.requireOpenSession();
        Server::checkPath(words[1]);
        int mode = octal(words[2]);
        long long when = decimal(words[3]);
        server.claimName(1, words[1]);
        server.session->mkdir(words[1], mode, when);
        server.ok("directory created");
    } else if (is(command, "remove")) {
        requireArgs(argc, 1, 1);
        server.requireOpenSession();
        Server::checkPath(words[1]);
        server.session->remove(words[1]);
        server.forgetName(words[1]);
        server.ok("file removed");
    } else if (is(command, "putTrack")) {
        putTrack(server, argc, words);
    } else {
        return false;
    }
    return true;
}

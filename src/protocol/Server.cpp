#include "protocol/Server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "BuildSettings.h"
#include "burn/tools/MediumPolicy.h"
#include "burn/writers/JobTable.h"
#include "burn/writers/WriterQueues.h"
#include "burn/writers/WriterTable.h"
#include "config/Config.h"
#include "config/SettingsGate.h"
#include "core/Exception.h"
#include "core/InputStream.h"
#include "core/Log.h"
#include "net/Socket.h"
#include "protocol/Accounts.h"
#include "spool/Session.h"
#include "spool/Store.h"

// Marks a field the client has not filled yet. The comparison is by text, so requireLogin refuses
// a user field that holds this very word.
const char* const Server::unknown = "unknown";

namespace {

// The connections lock and what it guards.
std::mutex connectionsLock;
int liveConnections = 0;
// Live connections by peer address; an address leaves the table with its last connection.
std::map<std::string, int> peerConnections;
// The numbers of the live connections, which name their anonymous sessions.
std::set<int> liveNumbers;
int nextConnectionNo = 1;
bool reloadPending = false;

// Reloads when one is pending and no protocol connection exists. Runs inside the settings gate, so
// no web thread reads meanwhile; the connections lock is held throughout, so no connection starts.
void runPendingReload() {
    std::lock_guard<std::mutex> lock(connectionsLock);
    // The count is tested again under the lock, because a connection may have started since the
    // caller looked. The request then stays pending until the last destructor tries again.
    if (!reloadPending || liveConnections != 0) return;
    reloadConfigurationNow();
    // Also reached when the reload failed, since reloadConfigurationNow catches the exception;
    // another attempt needs a new request.
    reloadPending = false;
}

// "YYYYMMDD HH:MM:SS" in local time, as the construction and termination lines show it.
String& withTimestamp(String& s) {
    time_t now = time(nullptr);
    struct tm t;
    // The _r variant fills a local struct instead of a static one, which matters because several
    // threads log.
    localtime_r(&now, &t);
    char text[80];  // room for any int the fields can hold
    snprintf(text, sizeof text, "%04d%02d%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
             t.tm_hour, t.tm_min, t.tm_sec);
    return s.append(text);
}

int hexDigit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Value of count hex digits at p, or -1 when any is missing or no hex digit.
int hexValue(const char* p, int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
        int d = hexDigit(static_cast<unsigned char>(p[i]));
        if (d < 0) return -1;  // also stops at the terminating NUL
        value = value * 16 + d;
    }
    return value;
}

char* putUtf8(char* out, int code) {
    if (code < 0x800) {
        *out++ = static_cast<char>(0xC0 | (code >> 6));
    } else if (code < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (code >> 12));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (code >> 18));
        *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    }
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
    return out;
}

bool isHighSurrogate(int code) {
    return code >= 0xD800 && code <= 0xDBFF;
}

bool isLowSurrogate(int code) {
    return code >= 0xDC00 && code <= 0xDFFF;
}

// The code point of the valid UTF-8 sequence at p (two to four bytes, not overlong, no surrogate,
// at most U+10FFFF) and its length; 0 when the byte at p starts none.
int utf8Sequence(const unsigned char* p, int& code) {
    auto follows = [&](int k) { return (p[k] & 0xC0) == 0x80; };
    if ((p[0] & 0xE0) == 0xC0 && follows(1)) {
        code = ((p[0] & 0x1F) << 6) | (p[1] & 0x3F);
        return code >= 0x80 ? 2 : 0;
    }
    if ((p[0] & 0xF0) == 0xE0 && follows(1) && follows(2)) {
        code = ((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        return code >= 0x800 && !isHighSurrogate(code) && !isLowSurrogate(code) ? 3 : 0;
    }
    if ((p[0] & 0xF8) == 0xF0 && follows(1) && follows(2) && follows(3)) {
        code = ((p[0] & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
        return code >= 0x10000 && code <= 0x10FFFF ? 4 : 0;
    }
    return 0;
}

bool isKnown(const String& field) {
    return !field.equals(Server::unknown);
}

// The command stream of a connection whose first bytes were already read by someone else (the web
// server's request reader after "ZAFP"): those bytes first, then the socket's own stream.
class PrefixedInputStream : public InputStream {
  public:
    PrefixedInputStream(InputStream* rest, const char* bytes, int count)
        : InputStream(rest->getFd(), kBufferSize), rest(rest), prefix(bytes, bytes + count) {
        // Buffered at once, so that available() counts them and a wait for more input sees them.
        refill();
    }

    // Appends behind the unread bytes and returns how many were added. The prefix is used up
    // before the socket's stream is asked: of 20000 prefix bytes the constructor's call takes
    // 16384 and the next refill on an emptied buffer the other 3616.
    int refill() override {
        // With everything consumed, filling starts at the front again, which makes the whole
        // buffer available as room.
        if (readPos == fill) readPos = fill = 0;
        int room = size - fill;
        if (used < prefix.size()) {
            int n = static_cast<int>(std::min(prefix.size() - used, static_cast<size_t>(room)));
            memcpy(data + fill, prefix.data() + used, static_cast<size_t>(n));
            used += static_cast<size_t>(n);
            fill += n;
            return n;
        }
        int n = rest->read(reinterpret_cast<char*>(data) + fill, room);
        if (n > 0) fill += n;
        return n;
    }

  private:
    static constexpr int kBufferSize = 16384;
    // Not owned: it is the stream that inStream pointed to before, and it must outlive this
    // object.
    InputStream* rest;
    std::vector<char> prefix;
    size_t used = 0;
};

}  // namespace

Server::Server(Socket* socket)
    : ownerThread(Thread::current()),
      socket(socket),
      inStream(nullptr),
      openCommands(0),
      repliesOff(false),
      pendingLine(false),
      peerName(unknown),
      systemName(unknown),
      systemVersion(unknown),
      clientUser(unknown),
      clientUserId(unknown),
      accountId(unknown),
      user(unknown),
      showCdrecord(false),
      showMkisofs(false),
      session(nullptr),
      registeredSession(nullptr),
      projectFile(nullptr),
      quit(false) {
    {
        std::lock_guard<std::mutex> lock(connectionsLock);
        connectionNo = nextConnectionNo++;
        ++liveConnections;
        liveNumbers.insert(connectionNo);
    }
    lineBuffer[0] = '\0';
    options.reset();
    gLog.log(2, withTimestamp(String::tmp + "Server::Server started "));
    if (socket == nullptr || socket->getDescriptor() < 0) return;
    inStream = socket->getInputStream();
    inStream->setBeforeRefill([this] { releaseHeldRepliesBeforeRead(); });
    int fd = socket->getDescriptor();
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    bool tcp =
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET;
    if (tcp) {
        char dotted[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &peer.sin_addr, dotted, sizeof dotted);
        peerName = dotted;
        {
            std::lock_guard<std::mutex> lock(connectionsLock);
            ++peerConnections[dotted];
        }
        gLog.log(
            2, String::tmp + "peerName <" + peerName + "> port = " + static_cast<int>(ntohs(peer.sin_port)));
    }
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0)
        gLog.log(1, String::tmp + "setsockopt SO_KEEPALIVE: " + strerror(errno));
    // Every reply is a whole line written at once and the client waits for it: nothing is gained by
    // holding a small segment back, and Nagle with the client's delayed acknowledgement costs ~40 ms.
    if (tcp && setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        gLog.log(1, String::tmp + "setsockopt TCP_NODELAY: " + strerror(errno));
}

Server::~Server() {
    if (socket != nullptr && socket->getDescriptor() >= 0) {
        socket->getInputStream()->setBeforeRefill(nullptr);
        activityLog.logConnection(*this);
    }
    if (projectFile != nullptr) {
        fclose(projectFile);
        projectFile = nullptr;
    }
    // The session leaves the store while this connection still counts, so a reload run below never
    // replaces the store under it.
    delete session;
    session = nullptr;
    delete registeredSession;
    {
        std::lock_guard<std::mutex> lock(connectionsLock);
        liveNumbers.erase(connectionNo);
    }
    removeAbandonedAnonymousSessions();
    bool reloadDue;
    {
        std::lock_guard<std::mutex> lock(connectionsLock);
        --liveConnections;
        auto peer = peerConnections.find(peerName.cStr());
        if (peer != peerConnections.end() && --peer->second == 0) peerConnections.erase(peer);
        reloadDue = reloadPending && liveConnections == 0;
    }
    if (reloadDue) SettingsGate::replace(runPendingReload);
    gLog.log(2, withTimestamp(String::tmp + "Server::~Server terminated "));
    options.reset();
}

const MediumPolicy& Server::mediumPolicy() const {
    return kCdMediumPolicy;
}

void Server::checkMediumSupport(const char*) {}

void Server::sendFeatures() {
    static const char* const switches[] = {"anonymousUse", "askForProjectInfo", "audioCDSupport", "cdrdao"};
    for (const char* item : switches)
        if (gConfig.getActiveBoolean(item)) sendf("HINT", "%s", item);
    // Copying needs a drive that can read the source disc, too.
    if (gConfig.getActiveBoolean("copySupport") && gConfig.copySource) sendf("HINT", "copySupport");
    sendf("HINT", "defaultSpeed %d %d %d", gConfig.getActiveInt("defaultSpeed"),
          gConfig.getActiveInt("defaultSpeedAudio"), gConfig.getActiveInt("defaultSpeedCD-RW"));
    int md5 = gConfig.getActiveInt("feature.calculateMD5");
    if (md5 != 2) sendf("HINT", "md5=%d", md5);
    if (gConfig.getActiveBoolean("PAM")) sendf("HINT", "managedAccounts");
    if (gConfig.maxCopies > 1) sendf("HINT", "maxCopies %d", gConfig.maxCopies);
    sendf("HINT", "maxSpeed %d", gConfig.maxSpeed);
    sendf("HINT", "maxMBTransferPerProject %d", gConfig.maxMBytesPerSession);
    if (gConfig.getActiveBoolean("MP3decoding")) sendf("HINT", "mp3");
    if (gConfig.getActiveBoolean("oggDecoding")) sendf("HINT", "ogg");
    if (gConfig.getActiveBoolean("overburnSupport")) sendf("HINT", "overburnSupport");
    sendf("HINT", "keepModes");
    sendf("HINT", "noAutoBoot");
    sendf("HINT", "padShortTracks");
    sendf("HINT", "sha256");
    // The largest file the image tool takes, and which tool that is: a client can refuse a larger
    // one before uploading it.
    sendf("HINT", "maxFileSize %lld %s", largestImageFile(gConfig.imageTool),
          imageToolName(gConfig.imageTool));
    sendf("HINT", "jobs");
    int verify = gConfig.getActiveInt("verify");
    if (verify >= 1) sendf("HINT", "verify=%d", verify);
}

void Server::sendStatusLines() {}

// Puts bytes that were already taken from the socket in front of its stream. It must run before
// the first command is read, or those bytes would arrive out of order. Without input or without a
// stream it changes nothing.
void Server::prependInput(const char* bytes, int count) {
    if (count <= 0 || inStream == nullptr) return;
    ownStream.reset(new PrefixedInputStream(inStream, bytes, count));
    inStream = ownStream.get();
}

void Server::runCommands() {
    greet();
    while (!quit) readCommand();
    // The last commands may have left replies held back; no further read will release them, so
    // they are sent here.
    releaseHeldReplies();
}

void Server::greet() {
    {
        // Every line of the greeting is held and all go out in one write, so the client reads the
        // greeting at once instead of line by line (and the server makes one system call of it).
        struct Holding {
            bool& flag;
            ~Holding() { flag = false; }
        } holding{holdingGreeting};
        holdingGreeting = true;
        greetLines();
    }
    releaseHeldReplies();
}

void Server::greetLines() {
    sendf("INFO", "%s%s %s", "ZAFserver", " Pro", ZAF_VERSION);
    sendFeatures();
    // The greeting file, read at the last reload, in lines of at most kMaxLineBytes as a line
    // reader takes them: a longer line goes out in pieces.
    const String& text = gConfig.greetingText;
    const char* p = text.cStr();
    const char* end = p + text.length();
    char line[kMaxLineBytes + 1];
    while (p < end) {
        int n = 0;
        while (p + n < end && n < kMaxLineBytes && (n == 0 || p[n - 1] != '\n')) n++;
        memcpy(line, p, static_cast<size_t>(n));
        line[n] = '\0';
        p += n;
        line[strcspn(line, "\n")] = '\0';
        sendf("INFO", "%s", line);
    }
    ++openCommands;
    if (gConfig.errorPriority() > 99) {
        char host[256] = "localhost";
        gethostname(host, sizeof host - 1);
        err("Server Configuration Error - see http://%s:%d/ for details", host,
            gConfig.getActiveInt("portNo"));
        quit = true;
        return;
    }
    // One address holding every place would keep all others out, however little it does with them.
    int perPeer = gConfig.getActiveInt("maxConnectionsPerPeer");
    int maximum = gConfig.getActiveInt("maxOpenConnections");
    if (perPeer > 0 && liveConnectionsFrom(peerName) > perPeer) {
        err("%d connections from %s (the maximum from one address) are already open", perPeer,
            peerName.cStr());
        quit = true;
    } else if (liveConnectionCount() > maximum) {
        err("%d users (the maximum) are already connected", maximum);
        quit = true;
    } else {
        ok("connected");
    }
}

// Before the first command the limit is the smaller of the two times. An idleTimeout of 0 means no
// limit in readLineIntoBuffer, but only once a command has been seen; until then
// kFirstCommandSeconds still applies.
int Server::commandLineLimit() const {
    int idle = gConfig.getActiveInt("idleTimeout");
    if (commandSeen) return idle;
    return idle > 0 && idle < kFirstCommandSeconds ? idle : kFirstCommandSeconds;
}

// Returns 1 for a line, -1 for one that was too long and 0 when the input ended or the time ran
// out. The text is left in lineBuffer without its newline.
int Server::readLineIntoBuffer(int seconds) {
    // A longer line is dropped whole rather than cut: its tail must not run as a command of its own.
    int length = 0;
    bool tooLong = false;
    // Cleared on each call, because it is what lets readCommand tell a timeout from the end of the
    // input; both return 0.
    idleCut = false;
    // One deadline covers the whole line, so bytes that arrive on the way do not extend it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        // A peer that trickles bytes without a line end is as idle as a silent one.
        if (seconds > 0 && socket != nullptr && inStream->available() == 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !awaitClientInput(static_cast<int>(left.count()))) {
                idleCut = true;
                return 0;
            }
        }
        int c = inStream->readByte();
        if (c < 0) {
            // Bytes without a final newline still count as a line: "quit" followed by the end of
            // the stream returns 1, and the next call returns 0.
            if (length == 0 && !tooLong) return 0;
            break;
        }
        if (c == '\n') break;
        if (length < kMaxLineBytes)
            lineBuffer[length++] = static_cast<char>(c);
        else
            tooLong = true;
    }
    lineBuffer[tooLong ? 0 : length] = '\0';
    return tooLong ? -1 : 1;
}

// Handles one line. A line that is too long is answered with ERR and the connection goes on, while
// one with control characters ends it, as do a timeout and the end of the input.
void Server::readCommand() {
    int got = 1;
    if (!pendingLines.empty()) {
        const PendingLine& next = pendingLines.front();
        // next refers to the front element, so its text is copied before pop_front destroys it.
        snprintf(lineBuffer, sizeof lineBuffer, "%s", next.text.c_str());
        got = next.tooLong ? -1 : 1;
        pendingLines.pop_front();
        pendingLine = !pendingLines.empty();
    } else {
        got = inStream != nullptr ? readLineIntoBuffer(commandLineLimit()) : 0;
    }
    if (got == 0) {
        if (idleCut)
            gLog.log(3,
                     String::tmp + "connection closed: no command within " + commandLineLimit() + " seconds");
        else
            gLog.log(3, "fgets(..., inStream) == NULL");
        quit = true;
        return;
    }
    commandSeen = true;
    if (got < 0) {
        // The line never reaches dispatch(), so the command is opened here; otherwise err() would
        // find none open and send nothing.
        ++openCommands;
        err("command too long");
        return;
    }
    // Has to come before the check below, where the carriage return of a CRLF line end would count
    // as a control character.
    lineBuffer[strcspn(lineBuffer, "\r")] = '\0';
    for (const unsigned char* p = reinterpret_cast<unsigned char*>(lineBuffer); *p != '\0'; ++p) {
        if (*p < 32) {
            ++openCommands;
            err("command contains control-characters");
            quit = true;
            return;
        }
    }
    // A failed command costs the client only that command. If it had already been answered and no
    // other is open, reply() drops the ERR, so the client does not get two answers.
    try {
        dispatch();
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        err("%s", e->getMessage());
        gLog.log(1, String::tmp + "exception: " + e->message);
    } catch (const char* text) {
        err("%s", text);
        gLog.log(1, String::tmp + "msg: " + text);
    }
}

void Server::reply(const char* tag, const char* text) {
    {
        std::lock_guard<std::mutex> lock(jobReplyLock);
        finalReplyText = text;
        if (failingJob != 0) {
            // The waits' own words for a cancel, whoever sent it.
            bool cancelled = strcmp(text, "waiting for writer cancelled") == 0 ||
                             strcmp(text, "waiting for reader cancelled") == 0 ||
                             strcmp(text, "reservation cancelled") == 0;
            JobTable::shared().setResult(failingJob, cancelled ? JobOutcome::kCancelled : JobOutcome::kFailed,
                                         text);
            failingJob = 0;
        }
    }
    if (repliesOff) return;
    String line(String::tmp + tag + text);
    std::lock_guard<std::mutex> lock(outputLock);
    if (openCommands <= 0) {
        gLog.log(3, String::tmp + "error: openCommands = " + openCommands);
        return;
    }
    --openCommands;
    // Only the owner thread holds replies back; the others touch none of its reading state.
    bool hold = !fromOtherThread() && uploadRunning && inStream != nullptr && inStream->available() > 0 &&
                heldCount + 1 < kHeldReplies;
    if (hold) {
        const char* text = line.cStr();
        const char* newline = strchr(text, '\n');
        heldReplies.append(text, newline != nullptr ? static_cast<size_t>(newline - text) : strlen(text));
        heldReplies.push_back('\n');
        ++heldCount;
        return;
    }
    writeLineLocked(line.cStr());
}

void Server::replyFormatted(const char* tag, const char* format, va_list args) {
    // A longer reply is cut by vsnprintf to 8191 bytes.
    char text[8192];
    vsnprintf(text, sizeof text, format, args);
    reply(tag, text);
}

void Server::ok(const char* format, ...) {
    va_list args;
    va_start(args, format);
    replyFormatted("OK ", format, args);
    va_end(args);
}

void Server::err(const char* format, ...) {
    va_list args;
    va_start(args, format);
    replyFormatted("ERR ", format, args);
    va_end(args);
}

void Server::err(String& temporaryText) {
    String text(temporaryText);
    reply("ERR ", text.cStr());
}

void Server::sendFormatted(const char* tag, const char* format, va_list args) {
    char text[4096];
    vsnprintf(text, sizeof text, format, args);
    send(tag, String::tmp + text);
}

void Server::sendf(const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    sendFormatted(tag, format, args);
    va_end(args);
}

void Server::send(const char* tag, String& temporaryText) {
    String line(String::tmp + tag + " ");
    line.append(temporaryText);
    // The filter looks at the start of the finished line. Level 10 below keeps these lines out of
    // the log, since sendLine logs only lower levels.
    if (line.startsWith("CDRECORD") && !showCdrecord) return;
    if (line.startsWith("MKISOFS") && !showMkisofs) return;
    sendLine(line, 10);
}

bool Server::fromOtherThread() const {
    return Thread::current() != ownerThread;
}

// Decides whether a line may be sent and adds the writer mark. Lines from a copy worker need
// protocol 6 or later, as older clients get only those of the connection's own thread. With
// parallel copies, writer index 0 gives the prefix "W1 ".
bool Server::linePasses(String& prefix) {
    if (repliesOff) return false;
    if (fromOtherThread() && options.protocol < 6) return false;
    if (job.parallel > 1 && options.protocol >= 6) {
        // A line's writer prefix names the writer of the thread that sends it: the copy worker's own,
        // which the reply operations are not handed.
        int writer = heldWriterIndex();
        if (writer >= 0) prefix.append('W').append(writer + 1).append(' ');
    }
    return true;
}

// Protocol 5 carries the writer after the code and counts from 0, protocol 6 before it and from 1:
// for code 230 and index 0 the heads are "230 W0 " and, with parallel copies, "W1 230 ".
void Server::appendCodeHead(String& line, int code) {
    int writer = heldWriterIndex();
    line.append(code);
    if (options.protocol == 5 && writer >= 0) line.append(" W").append(writer);
    line.append(' ');
}

// Builds the same start of a line as sendCode, for a caller that adds the text itself; false means
// that the line must not be sent.
bool Server::codedLinePrefix(int code, String& prefix) {
    if (!linePasses(prefix)) return false;
    appendCodeHead(prefix, code);
    return true;
}

void Server::sendLine(String& line, int level) {
    String text(line);
    String prefix;
    if (!linePasses(prefix)) return;
    if (prefix.length() > 0) {
        prefix.append(text);
        text.assign(prefix);
    }
    if (level < 10) {
        // Only the part before the first newline is logged, which matches what writeLineLocked
        // sends.
        int end = text.indexOf("\n");
        if (end < 0) {
            gLog.log(level, text.cStr());
        } else {
            String* first = text.substring(0, end);
            gLog.log(level, first->cStr());
            delete first;
        }
    }
    writeLine(text);
}

void Server::sendCode(int code, String& temporaryText, int level) {
    String text(temporaryText);
    String line;
    appendCodeHead(line, code);
    line.append(text).append('\n');
    sendLine(line, level);
}

void Server::writeLine(String& text) {
    String line(text);
    writeLine(line.cStr());
}

long long Server::writeGathered(const iovec* parts, int count) {
    if (socket == nullptr) return 0;
    std::lock_guard<std::mutex> lock(outputLock);
    // Held replies are older than these parts and must reach the client first. The parts are
    // written as given, with no newline added.
    writeHeldLocked();
    return socket->writeGathered(parts, count);
}

void Server::writeLine(const char* text) {
    if (socket == nullptr) return;
    std::lock_guard<std::mutex> lock(outputLock);
    writeLineLocked(text);
}

void Server::writeLineLocked(const char* text) {
    if (socket == nullptr) return;
    if (holdingGreeting) {
        const char* newline = strchr(text, '\n');
        heldReplies.append(text, newline != nullptr ? static_cast<size_t>(newline - text) : strlen(text));
        heldReplies.push_back('\n');
        return;
    }
    // One write for the whole line: with TCP_NODELAY a separate "\n" would go out as a segment of
    // its own, and without it Nagle would hold that "\n" until the client's delayed acknowledgement.
    const char* newline = strchr(text, '\n');
    size_t length = newline != nullptr ? static_cast<size_t>(newline - text + 1) : strlen(text);
    if (heldReplies.empty() && newline != nullptr) {
        socket->write(text, static_cast<int>(length));
        return;
    }
    heldReplies.append(text, length);
    if (newline == nullptr) heldReplies.push_back('\n');
    writeHeldLocked();
}

// The caller holds outputLock and has made sure that there is a socket. Text and count are cleared
// together, since reply() relies on the count to limit what it holds.
void Server::writeHeldLocked() {
    if (heldReplies.empty()) return;
    socket->write(heldReplies.data(), static_cast<int>(heldReplies.size()));
    heldReplies.clear();
    heldCount = 0;
}

void Server::releaseHeldReplies() {
    std::lock_guard<std::mutex> lock(outputLock);
    if (socket != nullptr) writeHeldLocked();
}

void Server::releaseHeldRepliesBeforeRead() {
    {
        std::lock_guard<std::mutex> lock(outputLock);
        if (heldReplies.empty()) return;
    }
    if (socket->waitForInput(0)) return;
    releaseHeldReplies();
}

void Server::requireLogin() {
    if (!isKnown(user)) throw new Exception("Not logged in.");
}

bool Server::nextClientLine(String& line, bool& tooLong) {
    if (fromOtherThread() || inStream == nullptr || socket == nullptr) return false;
    if (inStream->available() == 0 && !socket->waitForInput(0)) return false;
    int got = readLineIntoBuffer();
    if (got == 0) {
        inputEnded = true;
        return false;
    }
    size_t length = strcspn(lineBuffer, "\r");
    if (length <= 6) gLog.log(5, String::tmp + "* isCommandCancelled: <" + lineBuffer + ">");
    line.assign(lineBuffer);
    tooLong = got < 0;
    return true;
}

void Server::keepPendingLine(const String& line, bool tooLong) {
    // Keeps the order of arrival for readCommand, and the flag with it, so that an overlong line
    // still gets its error when its turn comes.
    pendingLines.push_back({line.cStr(), tooLong});
    pendingLine = true;
}

// Takes at most one line per call. One that starts with "cancel", in upper or lower case, is
// consumed; another is kept to run as a command later.
bool Server::isCommandCancelled() {
    String line;
    bool tooLong = false;
    if (!nextClientLine(line, tooLong)) return false;
    if (line.length() >= 6 && strncasecmp(line.cStr(), "cancel", 6) == 0) return true;
    keepPendingLine(line, tooLong);
    return false;
}

bool Server::awaitClientInput(int millis) {
    if (socket == nullptr || inStream == nullptr || socket->getDescriptor() < 0) {
        pauseMillis(millis);
        return false;
    }
    if (inStream->available() > 0 || socket->getInputStream()->available() > 0) return true;
    releaseHeldReplies();
    return socket->waitForInput(millis);
}

void Server::runCopyJob(int key) {
    ::runCopyJob(*this, key);
}

std::string Server::ownerName() const {
    // After a login user holds the password's hash and accountId the account's name.
    if (user.equals(unknown)) return std::string("anonymous@") + peerName.cStr();
    return accountId.cStr();
}

bool Server::clientGone() const {
    if (socket == nullptr || socket->getDescriptor() < 0) return true;
    char byte;
    ssize_t got = recv(socket->getDescriptor(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

std::string Server::lastFinalReply() {
    std::lock_guard<std::mutex> lock(jobReplyLock);
    return finalReplyText;
}

void Server::awaitJobFailureText(int id) {
    std::lock_guard<std::mutex> lock(jobReplyLock);
    failingJob = id;
}

void Server::startCopyWorker(int key) {
    Worker* worker = new Worker(this, key);
    int error = worker->start();
    if (error == 0) return;
    delete worker;
    gLog.log(1, String::tmp + "worker " + key + ": cannot start a thread: " + strerror(error));
    // Marked as done although nothing ran, so that the job does not wait for a thread that never
    // started. The slot is the last two digits of the key: 203 uses done[3].
    job.done[key % 100] = true;
}

void Server::claimName(int index, const char* stored) {
    if (namesFold) nameFolds.claim(stored, exactArguments[index]);
}

void Server::forgetName(const char* stored) {
    nameFolds.forget(stored);
}

void Server::forgetNames() {
    nameFolds.clear();
}

void Server::closeSession() {
    forgetNames();
    delete session;
    session = nullptr;
    delete registeredSession;
    registeredSession = nullptr;
}

void Server::Worker::run() {
    try {
        server->runCopyJob(index);
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        gLog.log(5, String::tmp + "worker " + index + ": " + e->message);
    } catch (const std::exception& failure) {
        // The connection's thread waits for the done flag below: the worker must reach it whatever
        // ended its copy (std::bad_alloc, say); what the copy held was unwound on the way here.
        gLog.log(1, String::tmp + "worker " + index + ": uncaught exception: " + failure.what());
    }
    // The connection's thread may end the job and reuse the flags once this one is set: nothing of
    // the server is touched after it.
    int key = index;
    std::atomic<bool>& done = server->job.done[key % 100];
    gLog.log(5, String::tmp + "worker " + key + " ready");
    done = true;
}

// Splits in place: blanks are overwritten with NUL and words points into line, which must
// therefore live as long as the words are used. Text after the last of kMaxWords words is ignored.
int Server::splitWords(char* line, char* words[kMaxWords]) {
    int count = 0;
    char* p = line;
    while (count < kMaxWords) {
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == '\0') break;
        words[count++] = p;
        char* start = p;
        while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
        // Only the word is cut. p is already at its real end, so the tail does not turn into
        // another word.
        if (p - start > kMaxWordBytes) start[kMaxWordBytes] = '\0';
        if (*p == '\0') break;
        *p++ = '\0';
    }
    return count;
}

void Server::decodeArgument(char* word, int protocol, bool utf8Names) {
    char* out = word;
    const char* in = word;
    if (protocol <= 3) {
        // "\_" is a blank, "\x" is x, a backslash at the end ends the word
        while (*in != '\0') {
            if (*in != '\\') {
                *out++ = *in++;
                continue;
            }
            if (in[1] == '\0') break;
            *out++ = in[1] == '_' ? ' ' : in[1];
            in += 2;
        }
        *out = '\0';
        return;
    }
    // "%XX" and "%uXXXX" give that code; a code of 0 or an escape that is not all hex gives "_" and
    // consumes only the "%"; codes from 128 on become UTF-8 when the image tool takes UTF-8 names.
    // A code point above U+FFFF comes as a UTF-16 surrogate pair, "%uD83D%uDE00", and becomes one
    // four-byte sequence (never two three-byte ones); a surrogate without its partner gives "_".
    while (*in != '\0') {
        if (*in != '%') {
            *out++ = *in++;
            continue;
        }
        bool wide = in[1] == 'u';
        if (in[1] == '\0' || (wide && in[2] == '\0')) break;
        int code = wide ? hexValue(in + 2, 4) : hexValue(in + 1, 2);
        if (code <= 0) {
            *out++ = '_';
            in += 1;
            continue;
        }
        in += wide ? 6 : 3;
        if (wide && isHighSurrogate(code) && in[0] == '%' && in[1] == 'u') {
            int low = hexValue(in + 2, 4);
            if (isLowSurrogate(low)) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                in += 6;
            }
        }
        if (isHighSurrogate(code) || isLowSurrogate(code))
            *out++ = '_';
        else if (code < 128)
            *out++ = static_cast<char>(code);
        else if (utf8Names)
            out = putUtf8(out, code);
        else
            *out++ = code <= 255 ? static_cast<char>(code) : '_';
    }
    *out = '\0';
}

// readCommand checks only the raw line, while decodeArgument can produce control characters
// afterwards, such as a newline from "%0A".
void Server::replaceControlCharacters(char* text) {
    for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p != '\0'; ++p)
        if (*p < 32 || *p == 127) *p = '_';
}

String* Server::encodeName(const char* name) {
    static const char hex[] = "0123456789ABCDEF";
    String* out = new String();
    auto appendWide = [&](int unit) {
        out->append("%u");
        for (int shift = 12; shift >= 0; shift -= 4) out->append(hex[(unit >> shift) & 15]);
    };
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
    while (*p != '\0') {
        int code = *p;
        int length = utf8Sequence(p, code);
        if (length == 0) code = *p, length = 1;
        p += length;
        if (code > 0xFFFF) {
            // The client's "%u" takes four hex digits: the UTF-16 surrogate pair.
            appendWide(0xD800 + ((code - 0x10000) >> 10));
            appendWide(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else if (code > 255) {
            appendWide(code);
        } else if (code < 33 || code > 126 || code == '%') {
            out->append('%').append(hex[code >> 4]).append(hex[code & 15]);
        } else {
            out->append(static_cast<char>(code));
        }
    }
    return out;
}

// The number may be out of date as soon as the lock is released, so it suits a limit check but not
// a decision to reload.
int Server::liveConnectionCount() {
    std::lock_guard<std::mutex> lock(connectionsLock);
    return liveConnections;
}

void Server::removeAbandonedAnonymousSessions() {
    Store* store = Store::shared();
    if (store == nullptr) return;
    // An anonymous session is named after the number of its connection (connectionName).
    auto connectionLives = [](const char* sessionName) {
        char* end = nullptr;
        long number = strtol(sessionName, &end, 10);
        if (end == sessionName || *end != '\0') return false;
        std::lock_guard<std::mutex> lock(connectionsLock);
        return liveNumbers.count(static_cast<int>(number)) > 0;
    };
    try {
        store->removeAbandonedAnonymousSessions(gConfig.getActiveInt("anonymousKeepMinutes") * 60LL,
                                                connectionLives);
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        gLog.log(1, String::tmp + "removing anonymous sessions: " + e->message);
    }
}

int Server::liveConnectionsFrom(const String& peer) {
    std::lock_guard<std::mutex> lock(connectionsLock);
    auto found = peerConnections.find(peer.cStr());
    return found != peerConnections.end() ? found->second : 0;
}

// Records the request, then tries at once. While connections exist the attempt does nothing, and
// the destructor of the last one repeats it.
void Server::requestIdleReload() {
    {
        std::lock_guard<std::mutex> lock(connectionsLock);
        reloadPending = true;
    }
    SettingsGate::replace(runPendingReload);
}

bool Server::reloadIsPending() {
    std::lock_guard<std::mutex> lock(connectionsLock);
    return reloadPending;
}

namespace {
void (*reloadFollower)() = nullptr;
}  // namespace

void setReloadFollower(void (*follower)()) {
    reloadFollower = follower;
}

void reloadConfigurationNow() {
    // A failure to start the reload's diagnostic runs leaves the old configuration in force; the
    // connection that ends here must not die of it.
    try {
        gConfig.reload();
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        gLog.log(1, String::tmp + "idle reload: " + e->message);
        return;
    }
    // The shared objects follow the new configuration.
    ActivityLog::openConnectsLog();
    if (!gConfig.inErrorState()) Accounts::recreateShared();
    if (!gConfig.inErrorState()) WriterQueues::recreateShared();
    if (!gConfig.inErrorState()) Store::recreateShared();
    if (reloadFollower != nullptr) reloadFollower();
}

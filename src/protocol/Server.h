// One command-protocol connection: greeting and admission, the command loop, the reply lines and
// their accounting, argument decoding and name encoding, cancellation, and the worker threads that run
// the extra copies of a job beside the loop. It is the burning engine's client (BurnClient) for the
// jobs its commands run.
//
// Ownership and threads:
// - A Server is built on the stack of the connection's thread (ZAFserver, or the web server after
//   "ZAFP"/"ZAFPS") for a socket that the caller keeps owning and outlives it. That thread is the
//   `ownerThread`: only it reads the socket (readCommand, isCommandCancelled).
// - Any thread may send lines (sendf, send, sendLine, sendCode); every write of one line happens under
//   `outputLock`, so lines stay whole. Lines from threads other than the owner go out only under
//   protocol 6 or later. The owner may hold back the final replies of a few uploads while the client
//   has already sent more (see heldReplies); they always go out, in order, before the owner waits
//   for the client.
// - The socket's input stream calls back into the Server before every refill while the Server
//   lives; the destructor removes the call.
// - The process-wide connection count, the counts per peer address, the next connection number and
//   the pending-reload flag live under one connections lock (see liveConnectionCount,
//   requestIdleReload).
// - A failing command leaves the connection usable: its Exception becomes one "ERR " line. End of
//   stream, a control character in a line or a refused admission set `quit`.
//
// The subclasses DVDplusRW and ServerPro add DVD writing and the medium checks through the virtual
// operations below, declared in their fixed order.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "burn/jobs/BurnJob.h"
#include "burn/parse/JobOptions.h"
#include "burn/tools/Verification.h"
#include "burn/writers/ActivityLog.h"
#include "burn/writers/BurnClient.h"
#include "core/String.h"
#include "core/Thread.h"
#include "protocol/NameFolds.h"

class InputStream;
class Session;
class Socket;

class Server : public BurnClient {
  public:
    // The words of one command line: the command and up to five arguments.
    static constexpr int kMaxWords = 6;
    static constexpr int kMaxWordBytes = 2047;
    // A command line holds at most this many bytes before its "\n".
    static constexpr int kMaxLineBytes = 1023;
    // A connection that holds a place without a command is closed: the first line must come this
    // soon after the greeting (or sooner, when idleTimeout is shorter).
    static constexpr int kFirstCommandSeconds = 60;

    // Text of every client-reported field until the client reports it.
    static const char* const unknown;

    // Counts the connection, learns the peer's address and switches keep-alive on. socket may be NULL
    // (tests of the pure parts); the caller keeps owning it.
    explicit Server(Socket* socket);
    // Writes nothing to the socket; closes the session and project file, uncounts the connection and
    // runs a reload that was waiting for the last connection to end.
    ~Server() override;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Virtual operations in their fixed order (after the destructors):
    // the medium policy of the class (burn/tools/MediumPolicy.h): the CD server's is kCdMediumPolicy
    const MediumPolicy& mediumPolicy() const override;
    // throws unless some writer can write medium (used by "setMedium" for DVD media)
    virtual void checkMediumSupport(const char* medium);
    // upload entry points of "putFileContinue", "putFileEnd" and "putFileStart" (the base passes them to
    // the open session; putFileContinue then replies "file continued")
    virtual void putFileContinue(InputStream* stream, long long n);
    // (putFileEnd: digest is the client's SHA-256 of the file, or NULL)
    virtual void putFileEnd(int mode, long long time, const char* digest);
    virtual void putFileStart(const char* name, const char* text);
    // the "HINT" feature lines of the greeting
    virtual void sendFeatures();
    // the per-second writer status lines while a job waits (nothing in the base)
    void sendStatusLines() override;

    // Bytes of the command stream that were read from the socket before this object existed; they
    // are read before anything else the socket delivers.
    void prependInput(const char* bytes, int count);

    // The command loop: greet, then one command after another until quit is set.
    void runCommands();
    // The greeting: its lines, then "OK connected" or the reason for closing; one write.
    void greet();
    void readCommand();

    // Replies. ok/err close the command: with no command open they log "error: openCommands = %d"
    // and send nothing; while repliesOff they send nothing.
    void ok(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void err(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void err(String& temporaryText);  // deletes a temporary
    // Tagged lines through the line filter (tool lines only when the client asked for them).
    void sendf(const char* tag, const char* format, ...) override __attribute__((format(printf, 3, 4)));
    void send(const char* tag, String& temporaryText) override;
    // The common sender of tagged and coded lines; logs lines of level below 10. Deletes a temporary.
    // While the connection's job burns copies in parallel (protocol 6 on), a line sent by a thread
    // that holds a writer starts with "W" + its number + " ".
    void sendLine(String& line, int level);
    // code + " " + text (under protocol 5 with the sending thread's writer: code + " W" + index + " ").
    void sendCode(int code, String& temporaryText, int level) override;
    bool codedLinePrefix(int code, String& prefix) override;
    // The parts as they are, under outputLock; 0 without a socket.
    long long writeGathered(const iovec* parts, int count) override;
    bool repliesAreOff() const override { return repliesOff; }
    void setRepliesOff(bool off) override { repliesOff = off; }
    // Writes the text up to and including its first "\n" (adding one when missing) in one write,
    // under outputLock, after the replies held back.
    void writeLine(String& text);
    void writeLine(const char* text);
    // Sends the replies held back (see reply), if any.
    void releaseHeldReplies();

    // Throws "Not logged in." while no account is logged in (requireOpenSession and checkPath are
    // BurnClient's).
    void requireLogin();
    // True when the client sent "cancel" (first six bytes, any case); another line is queued behind
    // the lines pending already and runs as a later command. Only the owner thread looks at the
    // socket; it never waits.
    bool isCommandCancelled() override;
    // Waits up to millis for bytes from the client on the owner thread; true when some are waiting.
    // Without a socket it only lets the time pass.
    bool awaitClientInput(int millis) override;
    bool hasPendingLine() const override { return pendingLine; }
    bool clientInputEnded() const override { return inputEnded; }
    bool nextClientLine(String& line, bool& tooLong) override;
    void keepPendingLine(const String& line, bool tooLong) override;
    bool onConnectionThread() const override { return !fromOtherThread(); }

    // The rest of BurnClient: the connection's own fields.
    int connectionNumber() const override { return connectionNo; }
    JobOptions& jobOptions() override { return options; }
    const JobOptions& jobOptions() const override { return options; }
    Session* jobSession() const override { return session; }
    ActivityLog& activity() override { return activityLog; }
    BurnJob& burnJob() override { return job; }
    Verification& verification() override { return verifier; }
    void startCopyWorker(int key) override;
    const String& userName() const override { return user; }
    const String& accountName() const override { return accountId; }
    const String& clientUserName() const override { return clientUserId; }
    const String& peerAddress() const override { return peerName; }
    std::string ownerName() const override;
    long long bytesAnnounced() const override { return transferred; }

    // True when the client has closed its side of the connection; looks without reading.
    bool clientGone() const;
    // The text of the last final reply (also one that replies off kept from the client): a job's
    // result. Under jobReplyLock, since a copy worker may send "OK burning offline".
    std::string lastFinalReply();
    // A failed job whose message only the command loop's "ERR" line carries: that line becomes its
    // result (JobTable::setResult). 0: none.
    void awaitJobFailureText(int id);

    // One thread's share of a burn job (the burn orchestration); run by Worker for the extra copies.
    void runCopyJob(int key);
    // Closes and forgets the open session and its store registration.
    void closeSession();

    // A thread running one extra copy of the connection's job; started with start(), deletes itself
    // after it set the job's done flag for its index.
    class Worker : public Thread {
      public:
        Worker(Server* server, int index) : server(server), index(index) {}
        void run() override;

      private:
        Server* server;
        int index;
    };

    // Pure helpers of the command line, exposed for the dispatcher and the tests.
    // Splits line in place into at most kMaxWords words; returns the count; words point into line.
    static int splitWords(char* line, char* words[kMaxWords]);
    // Decodes one argument in place for the protocol version (see the encoding rules in Server.cpp).
    static void decodeArgument(char* word, int protocol, bool utf8Names);
    // Writes a name for the client: "%XX"/"%uXXXX" for code points outside 33-126 and for "%", a
    // code point above U+FFFF as its UTF-16 surrogate pair "%uD83D%uDE00"; bytes that form no valid
    // UTF-8 as "%XX" each.
    static String* encodeName(const char* name);
    // What a client reports about itself reaches logs and names: its control characters (decoded
    // from "%0a" and the like) become "_" in place.
    static void replaceControlCharacters(char* text);

    // --- Accounts and authentication (AccountCommands.cpp) ---
    // The password-word rule of the dispatcher, run on the split and decoded words: the raw line is
    // wiped; with PAM off the password word of "login" (third word) and "changePassword" (second) is
    // wiped and replaced by its hash, which hashedWord holds.
    void hidePasswordWord(const char* command, int count, char* words[], String& hashedWord);
    // Throws "Anonymous use is not permitted." while no account is logged in and anonymousUse is off,
    // unless the command is one an anonymous client needs (isAnonymousCommand).
    void checkAnonymousUse(const char* command);
    static bool isAnonymousCommand(const char* command);
    // Runs "login", "changePassword" or "newAccount" (argc arguments in words[1..]); false for others.
    bool runAccountCommand(const char* command, int argc, char* words[]);
    void commandLogin(int argc, char* words[]);
    void commandChangePassword(int argc, char* words[]);
    void commandNewAccount(int argc, char* words[]);
    // "reserved user name", "invalid user name" or NULL for a name "newAccount" may create.
    static const char* accountNameProblem(const char* name);
    // Eight capital letters from the system's random source; throws "no random numbers".
    static void makePassword(char password[9]);

    // Process-wide connection state.
    static int liveConnectionCount();
    // Live connections from the peer address (dotted IPv4); this one included once it is counted.
    static int liveConnectionsFrom(const String& peer);
    // Deletes the anonymous sessions of connections that have ended anonymousKeepMinutes ago or
    // longer (a connection that ends calls it, while it still counts).
    static void removeAbandonedAnonymousSessions();
    // Reloads now when no protocol connection exists, else when the last one ends. Waits in the
    // settings gate (SettingsGate::replace) for the web readers to leave: the caller may hold a Use
    // and the web server's form lock, but no lock that a thread holding a Use may wait for.
    static void requestIdleReload();
    static bool reloadIsPending();

    // Connection state (the commands and the burning code read and change it directly).
    std::mutex outputLock;
    std::mutex jobReplyLock;
    std::string finalReplyText;
    int failingJob = 0;
    // Final replies of upload commands held back, under outputLock: while the client has already sent
    // the next command, a reply can wait for the next few, and one write carries them (a write to
    // the client costs about as much as storing a small file). They go out before anything else is
    // written, before the connection may wait for its client, before a command other than an
    // upload runs, at kHeldReplies, and when the command loop ends. Few are held: a client that
    // keeps a window of commands on their way sees its window shrink by as many.
    std::string heldReplies;
    int heldCount = 0;
    // While the greeting is made every line is held, so that it goes out in one write.
    bool holdingGreeting = false;
    bool uploadRunning = false;
    static constexpr int kHeldReplies = 4;
    Thread* ownerThread;
    int connectionNo;
    Socket* socket;
    InputStream* inStream;
    char lineBuffer[kMaxLineBytes + 1];
    int openCommands;
    std::atomic<bool> repliesOff;  // set by the thread that starts an offline wait, read by every sender
    bool pendingLine;              // lines read during a job's waits wait for the command loop
    String peerName;
    String systemName, systemVersion, clientUser, clientUserId, accountId, user;
    bool showCdrecord, showMkisofs;
    JobOptions options;
    Session* session;
    String* registeredSession;
    FILE* projectFile;
    bool quit;
    // The current burn job: copy counters, workers' done flags, cancel flag, parallel count.
    BurnJob job;
    // reloadBeforeVerify, kept from one verification of this connection to the next.
    Verification verifier;
    // Failed logins of this connection (they make the next one wait longer, LoginThrottle).
    int failedLogins = 0;
    // Bytes announced by the upload commands of this connection (64 bits: DVD uploads pass 2 GiB).
    long long transferred = 0;
    // When the open session was created or opened (0: none yet).
    time_t sessionStart = 0;
    // With an image tool that takes no UTF-8 names (and protocol 4 on), for a command that names an
    // entry: the line's arguments decoded to UTF-8, what the client meant, beside the fallback
    // decoding in the words. nameFolds: the names the open entry holds.
    bool namesFold = false;
    std::string exactArguments[kMaxWords];
    NameFolds nameFolds;
    // Records the decoded argument words[index], the name stored for exactArguments[index]; throws
    // when another name of the client is stored under it. Nothing while names do not fold.
    void claimName(int index, const char* stored);
    // The entry's names are gone (remove) or the entry is no longer the current one.
    void forgetName(const char* stored);
    void forgetNames();
    // The connection's entries in the activity logs (start time, tool output file counter).
    ActivityLog activityLog;

  protected:
    void greetLines();
    // Reads one line (at most kMaxLineBytes) into lineBuffer. Returns 1 for a line, 0 at end of
    // stream, -1 for a line that was too long (the rest up to its "\n" has been read and dropped).
    // With a time limit (seconds above 0) a line that is not complete by then is end of stream too,
    // and idleCut tells it.
    int readLineIntoBuffer(int seconds = 0);
    // The seconds the next command line may take: the idleTimeout item, and at most
    // kFirstCommandSeconds for the first line after the greeting.
    int commandLineLimit() const;
    // Runs the command in lineBuffer (the dispatcher, Dispatcher.cpp).
    void dispatch();

  private:
    struct PendingLine {
        std::string text;
        bool tooLong;  // the line was too long and has been dropped
    };
    std::deque<PendingLine> pendingLines;    // in arrival order
    bool inputEnded = false;                 // the client's stream ended during a wait
    bool commandSeen = false;                // a complete command line came after the greeting
    bool idleCut = false;                    // the last line read ran out of time
    std::unique_ptr<InputStream> ownStream;  // set by prependInput
    void reply(const char* tag, const char* text);
    void replyFormatted(const char* tag, const char* format, va_list args);
    // Under outputLock: the held replies and then text up to and including its first "\n" (added
    // when missing), in one write.
    void writeLineLocked(const char* text);
    // Under outputLock, with a socket: the held replies in one write.
    void writeHeldLocked();
    // Before a refill of the socket's stream: the held replies go out unless bytes are waiting, so
    // the refill never waits for a client that waits for them.
    void releaseHeldRepliesBeforeRead();
    void sendFormatted(const char* tag, const char* format, va_list args);
    // sendLine's rules: false when the calling thread's line is not sent at all; otherwise the writer
    // prefix of a parallel job is appended to prefix.
    bool linePasses(String& prefix);
    // sendCode's code + " " (with the held writer under protocol 5).
    void appendCodeHead(String& line, int code);
    bool fromOtherThread() const;
};

// Applies a configuration reload while no protocol connection exists (the idle reload's work), then
// runs the hook set with setReloadFollower (the daemon renews its DNS-SD announcement there).
void reloadConfigurationNow();
// The hook reloadConfigurationNow runs last; set once at start-up, before connections exist.
void setReloadFollower(void (*follower)());

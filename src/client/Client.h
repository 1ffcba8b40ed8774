// Client side of the ZAFserver command protocol.
//
// A ZAFClient is one connection to a server: it opens the TCP connection, picks the command protocol
// ("ZAFP" in the clear, "ZAFPS" over TLS, or staying silent until the server greets after its wait),
// reads the greeting, sends command lines whose arguments it encodes the way the server decodes them
// for the protocol version in use, and collects reply lines up to the closing "OK"/"ERR" line.
//
// The library depends only on OpenSSL and the C++ standard library, so the command-line client and the
// tests can use it without the server's own classes.
//
// Contract:
// - One thread uses a ZAFClient at a time; nothing in it is locked.
// - Failures (connection refused, time-outs, TLS errors, the server closing the connection while a reply
//   is awaited) are thrown as ZAFClient::Error; the object is then still safe to destroy, and close()
//   may be called on it.
// - What a server sends is bounded: a line longer than kMaxLineBytes, or a reply of more than
//   kMaxReplyLines lines or kMaxReplyBytes bytes kept, is an Error, and so is a line that does not
//   arrive whole within the time-out, however slowly its bytes trickle in. A server cannot make the
//   client hold more than these limits, whatever it sends.
// - Every wait (connecting, the TLS handshake, reading, and writing to a server that takes nothing)
//   also watches the interrupt descriptor when one is set, and throws ZAFClient::Interrupted as soon
//   as it is readable (a program's Ctrl-C handler writes to a pipe) while the wait would go on; what
//   needs no wait is still done. After an interrupted sendRaw the stream is out of step and only good
//   for closing (sendSome tells how far it got); after an interrupted read the reply's rest may still
//   be read.
// - The destructor closes the connection (TLS close notify first, when TLS is up).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

class ZAFClient {
  public:
    class Error : public std::runtime_error {
      public:
        explicit Error(const std::string& what) : std::runtime_error(what) {}
    };
    // A wait ended because the interrupt descriptor became readable.
    class Interrupted : public Error {
      public:
        Interrupted() : Error("interrupted") {}
    };

    // The most a server can make the client hold.
    static constexpr size_t kMaxLineBytes = 65536;
    static constexpr size_t kMaxReplyLines = 100000;
    static constexpr size_t kMaxReplyBytes = 16u << 20;

    // Sees each line of a reply before its closing line, as it arrives; a line it returns false for
    // is not kept in the reply (the once-a-second status lines of a long wait, for instance).
    using LineObserver = std::function<bool(const std::string& line)>;

    // How the protocol is chosen right after connecting.
    enum class Mode {
        Plain,   // send "ZAFP": the greeting comes at once
        TLS,     // send "ZAFPS", read the server's "SSL: ..." line, then run the TLS handshake
        Silent,  // send nothing: the server greets after its 10-second wait
    };

    // All lines of one reply; the last line is the "OK ..." or "ERR ..." line (when one was read).
    struct Reply {
        std::vector<std::string> lines;
        bool ok() const;                               // the last line starts with "OK"
        bool err() const;                              // the last line starts with "ERR"
        const std::string& last() const;               // the closing line ("" when there is none)
        std::string text() const;                      // the closing line without its "OK " / "ERR " tag
        bool contains(const std::string& line) const;  // one of the lines equals line
    };

    ZAFClient();
    ~ZAFClient();
    ZAFClient(const ZAFClient&) = delete;
    ZAFClient& operator=(const ZAFClient&) = delete;
    ZAFClient(ZAFClient&& other) noexcept;
    ZAFClient& operator=(ZAFClient&& other) noexcept;

    // Connects to host:port (IPv4 address or host name) and opens the chosen protocol; reads the
    // greeting up to its "OK"/"ERR" line, which greeting() returns afterwards. With readGreeting false
    // the caller reads it with readReply().
    void connect(const std::string& host, int port, Mode mode, bool readGreeting = true);

    // Only the TCP connection, nothing sent yet (for raw HTTP or misbehaving peers in tests).
    void connectRaw(const std::string& host, int port);

    // The local IPv4 address later connections are made from (a machine with several addresses, or
    // tests speaking as different peers through 127.0.0.x); empty, the default, lets the system choose.
    void setSourceAddress(const std::string& address) { sourceAddress_ = address; }

    const Reply& greeting() const { return greeting_; }
    // The server's answer to "ZAFPS" ("SSL: internal", "SSL: JRE" or "SSL: not available").
    const std::string& sslAnswer() const { return sslAnswer_; }
    bool usesTLS() const { return ssl_ != nullptr; }

    // With a CA file the server certificate is verified against it; by default it is not verified
    // (the server usually presents a self-signed certificate of its installation).
    void setCAFile(const std::string& path) { caFile_ = path; }
    // With a CA file: the host name the certificate must name (checked during the handshake).
    void setVerifyHost(const std::string& host) { verifyHost_ = host; }
    // The SHA-256 digest (32 bytes) of the server certificate's DER form; empty without TLS.
    std::string peerCertificateSHA256() const;

    // Sends "setProtocol n" and, when the server accepts, encodes later arguments for version n.
    Reply setProtocol(int version);
    int protocol() const { return protocol_; }
    // Changes only the local encoding (for tests that speak the protocol by hand).
    void setEncodingVersion(int version) { protocol_ = version; }

    // Sends command + encoded arguments as one line and reads the reply.
    Reply command(const std::string& word, const std::vector<std::string>& args = {});
    // Sends a line as it is (a "\n" is appended) and reads the reply.
    Reply commandLine(const std::string& line, const LineObserver& observe = nullptr);
    // Sends a line (a "\n" is appended) and the raw bytes that belong to it ("putFile",
    // "putFileContinue", "putTrack") in one gathered write, then reads the reply.
    Reply commandWithData(const std::string& line, const void* data, size_t size);

    // Writes bytes unchanged (upload data, or deliberately broken input).
    void sendRaw(const void* data, size_t size);
    void sendRaw(const std::string& bytes) { sendRaw(bytes.data(), bytes.size()); }
    void sendLine(const std::string& line) { sendRaw(line + "\n"); }
    // Writes at least one byte of data (waiting while the server takes nothing) and returns how many.
    // An interrupted wait has written nothing of this call: calling again with the rest goes on
    // where the stream stands, so a caller can take an interrupt and still finish what it began.
    size_t sendSome(const void* data, size_t size);
    // A line and its raw bytes as one write; nothing is held back waiting for the other.
    void sendLineWithData(const std::string& line, const void* data, size_t size);

    // Reads lines up to and including the next "OK"/"ERR" line.
    Reply readReply(const LineObserver& observe = nullptr);
    // One line without its "\n" (a "\r" before it is dropped too). Returns false at end of stream.
    bool readLine(std::string& line);
    // One line, but only when it can be had without waiting: takes what has arrived and returns true
    // with a whole line; false when no whole line is there yet (ended is set at end of stream, after
    // the last line). A part of a line that stays incomplete for longer than the time-out throws.
    bool readLineNow(std::string& line, bool& ended);
    // Waits up to timeoutMs (0: not at all, -1: for ever) for input; true when some is buffered or readable.
    // A signal ends a timed wait early (false); the interrupt descriptor a wait other than 0 (throws).
    bool waitInput(int timeoutMs);
    // Exactly count raw bytes appended to out (the sector after a "701" line). False when the stream
    // ends first.
    bool readBytes(std::string& out, size_t count);
    // Everything until the server closes the connection; more than maxBytes is an Error.
    std::string readAll(size_t maxBytes = static_cast<size_t>(-1));

    // Time-out in milliseconds for connecting, the TLS handshake and for each line (and each wait for
    // raw bytes) from the server (default 30000). Writing has none: a server may hold an upload.
    void setTimeout(int milliseconds) { timeoutMs_ = milliseconds; }
    // Deadline in milliseconds for a whole reply (readReply, readAll) from its first wait; 0 (the
    // default): none, only the time-out of each line.
    void setReplyDeadline(int milliseconds) { replyDeadlineMs_ = milliseconds; }
    // A descriptor (the read end of a self-pipe) that ends every wait when readable; -1: none.
    void setInterruptDescriptor(int fd) { interruptFd_ = fd; }

    // Half-closes the sending side (plain connections only).
    void shutdownWrite();
    void close();
    bool isOpen() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }

    // Argument encoding: version 4 and later "%XX" / "%uXXXX" escapes (a code point above U+FFFF as its
    // UTF-16 surrogate pair, "%uD83D%uDE00"), earlier versions backslash escapes.
    static std::string encodeArgument(const std::string& argument, int protocolVersion);
    // Inverse of the server's name encoding (names in listings), yielding UTF-8 for "%u" escapes; a
    // surrogate pair becomes one four-byte sequence, half of one U+FFFD.
    static std::string decodeName(const std::string& encoded);

  private:
    // Data up to this size goes out copied behind its line rather than gathered.
    static constexpr size_t kGatherCopyLimit = 16384;

    using Clock = std::chrono::steady_clock;
    static constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

    void startTLS();
    // The time-out from now on (kNoDeadline when it is negative).
    Clock::time_point timeoutDeadline() const;
    // Waits until the socket has events, throwing Interrupted or a time-out Error at the deadline.
    void waitFor(short events, Clock::time_point deadline);
    void waitOn(int fd, short events, Clock::time_point deadline) const;
    // Reads more bytes into inBuffer_ (waiting up to the deadline); 0 at end of stream.
    int fill(Clock::time_point deadline);
    bool readLineBy(std::string& line, Clock::time_point deadline);
    // readLineNow holds a part of a line: false, or a time-out Error once it has been so too long.
    bool keepPartialLine();
    // The next whole buffered line, without its line end (and a "\r" before it); a line, or a part of
    // one, longer than kMaxLineBytes throws.
    bool takeBufferedLine(std::string& line);
    // What is left of the buffer as a last line that has no line end, if anything.
    bool takeLastLine(std::string& line);

    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    std::string inBuffer_;
    size_t inPos_ = 0;
    int protocol_ = 1;
    int timeoutMs_ = 30000;
    int replyDeadlineMs_ = 0;
    int interruptFd_ = -1;
    // Since when readLineNow has held a part of a line (Clock::time_point() when it holds none).
    Clock::time_point partialSince_{};
    std::string caFile_;
    std::string sourceAddress_;
    std::string verifyHost_;
    std::string sslAnswer_;
    Reply greeting_;
};

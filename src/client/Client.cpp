/*
 * Runs one client connection to a line-based server over a plain socket or TLS, turning commands
 * into encoded lines and answers into Reply objects. A connection opens through connectRaw, which
 * startTLS may then wrap in OpenSSL; after that, sends go through sendSome or a gathered sendmsg,
 * and received bytes enter inBuffer_ through fill. The line and byte readers consume that buffer
 * by moving inPos_ forward, so they can be mixed on one stream without losing bytes. Blocking
 * waits go through waitOn or waitInput, which also watch the interrupt descriptor. Failures leave
 * as exceptions with the handles still in the members, where close() releases them.
 */
#include "client/Client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include "client/Utf8.h"

namespace {

// Empties OpenSSL's error queue for this thread while joining its entries with "; ", so a later
// failure doesn't report these errors again. The fallback text covers failures that queued
// nothing, such as a plain socket error.
std::string sslErrors() {
    std::string text;
    unsigned long code;
    char buffer[256];
    while ((code = ERR_get_error()) != 0) {
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty()) text += "; ";
        text += buffer;
    }
    return text.empty() ? "no library error" : text;
}

const char kHex[] = "0123456789ABCDEF";

// Writes the high digit first: 0x2F gives "%2F". Just the low eight bits count, so callers pass
// values up to 255.
void appendByteEscape(std::string& out, unsigned value) {
    out += '%';
    out += kHex[(value >> 4) & 15];
    out += kHex[value & 15];
}

bool isSurrogate(unsigned code) {
    return code >= 0xD800 && code <= 0xDFFF;
}

// Reads one code point at text[i] when a valid UTF-8 sequence of two to four bytes (not overlong,
// no surrogate, at most U+10FFFF) starts there; returns its length, or 0 when the byte stands alone.
int utf8Sequence(const std::string& text, size_t i, unsigned& code) {
    // Bytes are read as unsigned char because a plain char may be signed, and a byte such as 0xE2
    // would then turn into a negative number.
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    // The bounds test comes first, so a sequence cut off by the end of the text counts as invalid
    // instead of being read past the end.
    auto follows = [&](size_t k) { return i + k < text.size() && (byte(i + k) & 0xC0) == 0x80; };
    unsigned b0 = byte(i);
    if ((b0 & 0xE0) == 0xC0 && follows(1)) {
        code = ((b0 & 0x1F) << 6) | (byte(i + 1) & 0x3F);
        // A two-byte form of a value below 0x80 is overlong: C0 80 would give 0, so it is refused.
        // The caller must ignore code when 0 is returned, since it may already have been
        // overwritten.
        return code >= 0x80 ? 2 : 0;
    }
    if ((b0 & 0xF0) == 0xE0 && follows(1) && follows(2)) {
        // For example E2 82 AC: 0x2 shifted by 12, 0x02 shifted by 6 and 0x2C join to 0x20AC.
        code = ((b0 & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
        return code >= 0x800 && !isSurrogate(code) ? 3 : 0;
    }
    if ((b0 & 0xF8) == 0xF0 && follows(1) && follows(2) && follows(3)) {
        code = ((b0 & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) |
               (byte(i + 3) & 0x3F);
        return code >= 0x10000 && code <= 0x10FFFF ? 4 : 0;
    }
    return 0;
}

void appendWideEscape(std::string& out, unsigned unit) {
    out += "%u";
    // Takes four bits at a time from the top, so leading zeros are kept: 0x20AC gives 2, 0, A, C
    // and 0x0100 gives 0, 1, 0, 0.
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 15];
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// OpenSSL writes with write(2), so a server that has gone away would raise SIGPIPE and end the whole
// client program. While a TLS write runs, SIGPIPE is blocked in this thread and one it caused is
// taken back; the write then fails with EPIPE as a plain send with MSG_NOSIGNAL would.
class SigpipeGuard {
  public:
    SigpipeGuard() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // Remembers a SIGPIPE that was already waiting before the write. It belongs to someone
        // else, so the destructor must leave it pending.
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe, &saved_);
    }
    ~SigpipeGuard() {
        sigset_t pending;
        sigpending(&pending);
        // The signal has to be taken back while it is still blocked; restoring the mask first
        // would deliver it. The zero time-out makes sigtimedwait return at once if the signal has
        // gone meanwhile, and EINTR just means trying again.
        if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            timespec now{0, 0};
            while (sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        // Puts back the whole earlier mask rather than unblocking SIGPIPE, so a thread that had it
        // blocked before keeps it blocked.
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

  private:
    sigset_t saved_;
    bool wasPending_;
};

// A descriptor closed when it goes out of scope, unless released.
struct Descriptor {
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    // Hands the descriptor to the caller and leaves -1 behind, which the destructor skips.
    int release() { return std::exchange(fd, -1); }
    int fd;
};

// The tag must be the whole line or be followed by a blank: "OK" and "OK done" match "OK", while
// "OKAY" does not. This keeps ordinary reply lines from being taken for the end of a reply.
bool startsWithTag(const std::string& line, const char* tag) {
    size_t n = std::strlen(tag);
    return line.compare(0, n, tag) == 0 && (line.size() == n || line[n] == ' ');
}

}  // namespace

bool ZAFClient::Reply::ok() const {
    return !lines.empty() && startsWithTag(lines.back(), "OK");
}

bool ZAFClient::Reply::err() const {
    return !lines.empty() && startsWithTag(lines.back(), "ERR");
}

const std::string& ZAFClient::Reply::last() const {
    // The result is a reference, so the empty case needs a string that outlives the call.
    // Otherwise the reference points into lines and holds until lines changes.
    static const std::string empty;
    return lines.empty() ? empty : lines.back();
}

std::string ZAFClient::Reply::text() const {
    const std::string& line = last();
    // Cuts at the first blank, so "ERR no such file" gives "no such file", and a bare "OK" gives
    // an empty string.
    size_t blank = line.find(' ');
    return blank == std::string::npos ? std::string() : line.substr(blank + 1);
}

bool ZAFClient::Reply::contains(const std::string& line) const {
    for (const std::string& l : lines)
        if (l == line) return true;
    return false;
}

ZAFClient::ZAFClient() = default;

ZAFClient::~ZAFClient() {
    close();
}

// The default member initialisers have already set fd_ to -1 and the TLS pointers to null, so the
// close() inside the assignment finds nothing to release.
ZAFClient::ZAFClient(ZAFClient&& other) noexcept {
    *this = std::move(other);
}

ZAFClient& ZAFClient::operator=(ZAFClient&& other) noexcept {
    if (this != &other) {
        close();
        // The three handles are owned, so the source must lose them; otherwise its destructor
        // would close and free what this object now uses.
        fd_ = std::exchange(other.fd_, -1);
        ctx_ = std::exchange(other.ctx_, nullptr);
        ssl_ = std::exchange(other.ssl_, nullptr);
        inBuffer_ = std::move(other.inBuffer_);
        // A moved-from string has unspecified contents. Position 0 keeps inPos_ within the buffer
        // whatever the source is left with.
        inPos_ = std::exchange(other.inPos_, 0);
        protocol_ = other.protocol_;
        timeoutMs_ = other.timeoutMs_;
        replyDeadlineMs_ = other.replyDeadlineMs_;
        // Copied and not reset in the source, because the interrupt descriptor belongs to the
        // caller: close() doesn't touch it.
        interruptFd_ = other.interruptFd_;
        partialSince_ = other.partialSince_;
        caFile_ = std::move(other.caFile_);
        verifyHost_ = std::move(other.verifyHost_);
        sourceAddress_ = std::move(other.sourceAddress_);
        sslAnswer_ = std::move(other.sslAnswer_);
        greeting_ = std::move(other.greeting_);
    }
    return *this;
}

void ZAFClient::connectRaw(const std::string& host, int port) {
    close();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) throw Error("cannot resolve " + host + ": " + gai_strerror(rc));
    // Takes ownership of the address list, so it is freed on every way out, including the
    // exceptions thrown below.
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, freeaddrinfo);
    // The port stays 0 from the initialisation, so the system picks a free local port for the
    // given address.
    sockaddr_in source{};
    source.sin_family = AF_INET;
    if (!sourceAddress_.empty() && inet_pton(AF_INET, sourceAddress_.c_str(), &source.sin_addr) != 1)
        throw Error("invalid source address " + sourceAddress_);
    // Holds the reason of the latest failed attempt. When no address works, the error message
    // names that one.
    std::string failure = "no address";
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        // Connected without blocking, so that the wait for a server that does not answer has the
        // time-out and ends at an interrupt.
        Descriptor socket(
            ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        if (socket.fd < 0) {
            failure = std::strerror(errno);
            continue;
        }
        if (!sourceAddress_.empty() &&
            ::bind(socket.fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
            failure = "cannot bind " + sourceAddress_ + ": " + std::strerror(errno);
            continue;
        }
        int done = ::connect(socket.fd, a->ai_addr, a->ai_addrlen);
        if (done != 0 && errno == EINPROGRESS) {
            // Each address gets a fresh time-out. A refusal moves on to the next address, but a
            // time-out or interrupt is thrown from here and ends the whole attempt; Descriptor
            // then closes the socket.
            waitOn(socket.fd, POLLOUT, timeoutDeadline());
            // Becoming writable just says that the attempt is over. SO_ERROR tells how it ended,
            // and it is copied to errno so that the message below works for both immediate and
            // delayed failures.
            int error = 0;
            socklen_t length = sizeof error;
            getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &length);
            errno = error;
            done = error == 0 ? 0 : -1;
        }
        if (done != 0) {
            failure = std::strerror(errno);
            continue;
        }
        // Blocking again for callers that use the descriptor themselves; the library's own reads and
        // writes do not block (MSG_DONTWAIT, or a non-blocking TLS socket).
        fcntl(socket.fd, F_SETFL, fcntl(socket.fd, F_GETFL) & ~O_NONBLOCK);
        // A command line waits for its reply: Nagle would hold it (or the bytes after it) until the
        // server's delayed acknowledgement.
        int on = 1;
        setsockopt(socket.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // From here close() is responsible for the socket. Failed attempts never reach fd_, so a
        // negative fd_ after the loop means that no address worked.
        fd_ = socket.release();
        break;
    }
    if (fd_ < 0) throw Error("cannot connect to " + host + ":" + service + ": " + failure);
    // A new connection starts with version 1 encoding, whatever an earlier connection had agreed
    // on. After a reconnect, setProtocol has to be sent again.
    protocol_ = 1;
}

void ZAFClient::connect(const std::string& host, int port, Mode mode, bool readGreeting) {
    connectRaw(host, port);
    // Results of an earlier connection are dropped before anything can fail, so greeting() and
    // sslAnswer() don't describe the wrong connection.
    greeting_ = Reply();
    sslAnswer_.clear();
    if (mode == Mode::Plain) {
        sendLine("ZAFP");
    } else if (mode == Mode::TLS) {
        sendLine("ZAFPS");
        if (!readLine(sslAnswer_)) throw Error("connection closed before the SSL answer");
        if (sslAnswer_ != "SSL: not available") startTLS();
    }
    if (readGreeting) greeting_ = readReply();
}

void ZAFClient::startTLS() {
    // Bytes the server sent after its "SSL: ..." line would belong to the TLS stream; it sends none.
    inBuffer_.clear();
    inPos_ = 0;
    // Stored in the members straight away: each throw below leaves ctx_ and ssl_ for close() to
    // free.
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (ctx_ == nullptr) throw Error("SSL_CTX_new failed: " + sslErrors());
    if (!caFile_.empty()) {
        if (SSL_CTX_load_verify_locations(ctx_, caFile_.c_str(), nullptr) != 1)
            throw Error("cannot load CA file " + caFile_ + ": " + sslErrors());
        // The verify mode and CA list must be set before SSL_new, which copies the context's
        // settings into the connection object.
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    } else {
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
    }
    SSL_CTX_set_mode(ctx_, SSL_MODE_AUTO_RETRY);
    ssl_ = SSL_new(ctx_);
    if (ssl_ == nullptr) throw Error("SSL_new failed: " + sslErrors());
    // The expected name has to be in place before SSL_connect, since it is compared during
    // certificate verification. Without a CA file it is not set at all.
    if (!caFile_.empty() && !verifyHost_.empty() && SSL_set1_host(ssl_, verifyHost_.c_str()) != 1)
        throw Error("cannot check the host name " + verifyHost_ + ": " + sslErrors());
    if (SSL_set_fd(ssl_, fd_) != 1) throw Error("SSL_set_fd failed: " + sslErrors());
    // A TLS record can arrive in pieces: on a blocking socket SSL_read would wait inside OpenSSL
    // for the rest, beyond every time-out and interrupt.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    // One deadline covers all handshake rounds, so a server that sends its part piece by piece
    // can't extend the time-out.
    Clock::time_point deadline = timeoutDeadline();
    int rc;
    for (;;) {
        {
            SigpipeGuard noSignal;
            rc = SSL_connect(ssl_);
        }
        if (rc == 1) break;
        int code = SSL_get_error(ssl_, rc);
        if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
            // OpenSSL names the direction it is blocked in, which need not match the call made.
            // Waiting for the other one could last until the deadline.
            waitFor(code == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
            continue;
        }
        // Looked at before the general message, because a refused certificate also ends as a
        // failed handshake and its own reason says more.
        long verified = SSL_get_verify_result(ssl_);
        if (!caFile_.empty() && verified != X509_V_OK)
            throw Error(std::string("the server certificate is not trusted: ") +
                        X509_verify_cert_error_string(verified));
        throw Error("TLS handshake failed (" + std::to_string(code) + "): " + sslErrors());
    }
}

ZAFClient::Clock::time_point ZAFClient::timeoutDeadline() const {
    if (timeoutMs_ < 0) return kNoDeadline;
    return Clock::now() + std::chrono::milliseconds(timeoutMs_);
}

void ZAFClient::waitFor(short events, Clock::time_point deadline) {
    waitOn(fd_, events, deadline);
}

void ZAFClient::waitOn(int fd, short events, Clock::time_point deadline) const {
    // The interrupt descriptor takes the second slot, and count leaves that slot out when none is
    // set.
    pollfd p[2] = {{fd, events, 0}, {interruptFd_, POLLIN, 0}};
    nfds_t count = interruptFd_ >= 0 ? 2 : 1;
    for (;;) {
        int wait = -1;
        if (deadline != kNoDeadline) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // Capped to fit poll's int; a longer wait just goes round the loop again. A deadline
            // already past gives 0, which still looks once, so input that is ready wins over the
            // time-out.
            wait = left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
        }
        int rc = ::poll(p, count, wait);
        if (rc < 0 && errno != EINTR) throw Error(std::string("poll failed: ") + std::strerror(errno));
        // What can go on without waiting goes on: only a wait ends at the interrupt.
        if (rc > 0 && p[0].revents != 0) return;
        if (count == 2 && (p[1].revents & POLLIN)) throw Interrupted();
        // A time-out needs a poll that did not wait at all. When a longer poll runs out, the loop
        // computes the rest again, arrives at 0 and takes a last look before throwing.
        if (rc == 0 && wait == 0) throw Error("time-out waiting for the server");
    }
}

std::string ZAFClient::peerCertificateSHA256() const {
    if (ssl_ == nullptr) return std::string();
    // This call adds a reference to the certificate, hence the X509_free before either result is
    // returned. The digest comes back as raw bytes, not as hex text.
    X509* certificate = SSL_get1_peer_certificate(ssl_);
    if (certificate == nullptr) return std::string();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    int rc = X509_digest(certificate, EVP_sha256(), digest, &length);
    X509_free(certificate);
    if (rc != 1) return std::string();
    return std::string(reinterpret_cast<const char*>(digest), length);
}

ZAFClient::Reply ZAFClient::setProtocol(int version) {
    Reply reply = commandLine("setProtocol " + std::to_string(version));
    // The encoding changes after the server's "OK" and not before: on "ERR" both sides stay with
    // the old version, and later arguments must still be encoded for it.
    if (reply.ok()) protocol_ = version;
    return reply;
}

std::string ZAFClient::encodeArgument(const std::string& argument, int protocolVersion) {
    std::string out;
    if (protocolVersion <= 3) {
        if (argument.empty()) return "\\";  // a backslash at the end of a word ends it: empty
        // A blank would split the argument in two, and the backslash introduces the escapes, so
        // both are replaced: "a b" becomes "a\_b".
        for (char c : argument) {
            if (c == ' ')
                out += "\\_";
            else if (c == '\\')
                out += "\\\\";
            else
                out += c;
        }
        return out;
    }
    if (argument.empty()) return "%";  // a lone "%" ends the word at once: empty
    for (size_t i = 0; i < argument.size();) {
        unsigned code;
        // Valid sequences are sent as one code point: C3 A9 becomes "%E9". A byte that belongs to
        // no sequence is escaped by its own value, so no input is refused. ASCII also comes back
        // with length 0 and falls through to the branches below.
        int length = utf8Sequence(argument, i, code);
        if (length == 0) {
            code = static_cast<unsigned char>(argument[i]);
            length = 1;
            if (code >= 0x80) {
                appendByteEscape(out, code);
                i += 1;
                continue;
            }
        }
        if (code > 0xFFFF) {
            // "%u" takes four hex digits: the server joins the UTF-16 surrogate pair into one code point.
            appendWideEscape(out, 0xD800 + ((code - 0x10000) >> 10));
            appendWideEscape(out, 0xDC00 + ((code - 0x10000) & 0x3FF));
        } else if (code > 255) {
            appendWideEscape(out, code);
        } else if (code < 33 || code > 126 || code == '%') {
            appendByteEscape(out, code);
        } else {
            out += static_cast<char>(code);
        }
        i += length;
    }
    return out;
}

namespace {

// The code unit of the "%uXXXX" escape at encoded[i], or -1.
int wideEscapeAt(const std::string& encoded, size_t i) {
    // All six characters must be there. The test also allows a position at or past the end, which
    // decodeName relies on when it looks for a second escape.
    if (i + 5 >= encoded.size() || encoded[i] != '%' || encoded[i + 1] != 'u') return -1;
    int value = 0;
    for (int k = 0; k < 4; ++k) {
        int d = hexValue(encoded[i + 2 + k]);
        if (d < 0) return -1;
        value = value * 16 + d;
    }
    return value;
}

}  // namespace

std::string ZAFClient::decodeName(const std::string& encoded) {
    std::string out;
    for (size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        int unit = wideEscapeAt(encoded, i);
        if (unit >= 0) {
            // Moves to the escape's last digit; the loop's own step then goes past it.
            i += 5;
            // The second escape is used up only if it completes the pair. "%uD83D%u0041" gives a
            // replacement character and then "A", because the second escape is decoded in its own
            // round.
            int low = unit >= 0xD800 && unit <= 0xDBFF ? wideEscapeAt(encoded, i + 1) : -1;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 6;
            } else {
                // Half of a pair stands for nothing: a replacement character, never a CESU-8 sequence.
                appendUtf8(out, isSurrogate(static_cast<unsigned>(unit)) ? 0xFFFD : unit);
            }
            continue;
        }
        if (c == '%' && i + 2 < encoded.size() && hexValue(encoded[i + 1]) >= 0 &&
            hexValue(encoded[i + 2]) >= 0) {
            // The value is handled as a code point and not as a raw byte, which mirrors
            // encodeArgument: "%E9" stands for U+00E9. An incomplete escape such as "%4" at the
            // end is copied as it stands.
            appendUtf8(out, (hexValue(encoded[i + 1]) << 4) | hexValue(encoded[i + 2]));
            i += 2;
            continue;
        }
        out += c;
    }
    return out;
}

ZAFClient::Reply ZAFClient::command(const std::string& word, const std::vector<std::string>& args) {
    // The word goes out unencoded; just the arguments are escaped, for the version held in
    // protocol_ at this moment.
    std::string line = word;
    for (const std::string& a : args) {
        line += ' ';
        line += encodeArgument(a, protocol_);
    }
    return commandLine(line);
}

ZAFClient::Reply ZAFClient::commandLine(const std::string& line, const LineObserver& observe) {
    sendLine(line);
    return readReply(observe);
}

void ZAFClient::sendRaw(const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    // Repeats until everything is handed over, since sendSome may take just a part. With size 0
    // there is no call at all, so nothing is thrown even when not connected.
    for (size_t done = 0; done < size;) done += sendSome(bytes + done, size - done);
}

size_t ZAFClient::sendSome(const void* data, size_t size) {
    if (fd_ < 0) throw Error("not connected");
    if (size == 0) return 0;
    const char* bytes = static_cast<const char*>(data);
    for (;;) {
        if (ssl_ != nullptr) {
            // SSL_write takes an int length, so a very large block goes out in chunks of at most 1
            // << 30 bytes.
            int chunk = static_cast<int>(std::min<size_t>(size, 1 << 30));
            int n;
            {
                SigpipeGuard noSignal;
                n = SSL_write(ssl_, bytes, chunk);
            }
            if (n > 0) return static_cast<size_t>(n);
            int code = SSL_get_error(ssl_, n);
            if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE)
                throw Error("TLS write failed: " + sslErrors());
            // OpenSSL wants the same write again: the caller's next call repeats it, also after an
            // interrupt.
            waitFor(code == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, kNoDeadline);
            continue;
        }
        ssize_t n = ::send(fd_, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) return static_cast<size_t>(n);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            throw Error(std::string("write failed: ") + std::strerror(errno));
        // Reached when the socket's send buffer is full. There is no deadline, so this ends when
        // the server takes data, the connection fails or an interrupt comes.
        waitFor(POLLOUT, kNoDeadline);
    }
}

ZAFClient::Reply ZAFClient::commandWithData(const std::string& line, const void* data, size_t size) {
    sendLineWithData(line, data, size);
    return readReply();
}

void ZAFClient::sendLineWithData(const std::string& line, const void* data, size_t size) {
    std::string head = line + "\n";
    if (ssl_ != nullptr || size <= kGatherCopyLimit) {
        // Small data is cheaper copied than gathered; TLS has no gathered write.
        if (size <= kGatherCopyLimit) {
            head.append(static_cast<const char*>(data), size);
            sendRaw(head);
        } else {
            sendRaw(head);
            sendRaw(data, size);
        }
        return;
    }
    if (fd_ < 0) throw Error("not connected");
    // The pieces are sent from where they lie, so data must stay valid and unchanged until this
    // returns.
    iovec parts[2] = {{head.data(), head.size()}, {const_cast<void*>(data), size}};
    int first = 0;
    while (first < 2) {
        msghdr message{};
        message.msg_iov = parts + first;
        message.msg_iovlen = static_cast<size_t>(2 - first);
        ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                waitFor(POLLOUT, kNoDeadline);
                continue;
            }
            throw Error(std::string("write failed: ") + std::strerror(errno));
        }
        // Spreads the count over the two pieces. With a 20-byte line and 100000 bytes of data, a
        // write of 50000 finishes the line and leaves 49980, by which the second piece is moved
        // forward.
        auto left = static_cast<size_t>(n);
        while (first < 2 && left >= parts[first].iov_len) left -= parts[first++].iov_len;
        if (first < 2) {
            parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
            parts[first].iov_len -= left;
        }
    }
}

int ZAFClient::fill(Clock::time_point deadline) {
    if (fd_ < 0) throw Error("not connected");
    // Everything has been consumed, so the buffer can be emptied without copying. Otherwise used
    // bytes are erased just from 65536 on, which avoids moving the rest of the buffer at each
    // read.
    if (inPos_ == inBuffer_.size()) {
        inBuffer_.clear();
        inPos_ = 0;
    } else if (inPos_ >= 65536) {
        // A stream that never ends on a line boundary (sectors after 701 lines) would otherwise keep
        // every byte it ever read.
        inBuffer_.erase(0, inPos_);
        inPos_ = 0;
    }
    char buffer[65536];
    for (;;) {
        // Bytes already decrypted sit inside OpenSSL, where poll can't see them. Waiting on the
        // socket then could run into the time-out although data is at hand.
        if (ssl_ == nullptr || SSL_pending(ssl_) == 0) waitFor(POLLIN, deadline);
        int n;
        if (ssl_ != nullptr) {
            SigpipeGuard noSignal;  // a read may have to send, too
            n = SSL_read(ssl_, buffer, sizeof buffer);
            if (n <= 0) {
                int code = SSL_get_error(ssl_, n);
                if (code == SSL_ERROR_WANT_READ) continue;
                if (code == SSL_ERROR_WANT_WRITE) {
                    waitFor(POLLOUT, deadline);
                    continue;
                }
                // SSL_get_error also consults this thread's error queue, so leftovers from here
                // could make a later call look failed.
                ERR_clear_error();
                return 0;  // close notify, reset or a broken record: the stream has ended
            }
        } else {
            ssize_t r = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (r <= 0) return 0;
            n = static_cast<int>(r);
        }
        inBuffer_.append(buffer, static_cast<size_t>(n));
        return n;
    }
}

bool ZAFClient::takeBufferedLine(std::string& line) {
    size_t newline = inBuffer_.find('\n', inPos_);
    size_t length = (newline == std::string::npos ? inBuffer_.size() : newline) - inPos_;
    // Checked before looking at whether a line end was found, so a line that never ends is stopped
    // as well. Exactly 65536 bytes pass; one more throws. A "\r" before the line end counts.
    if (length > kMaxLineBytes)
        throw Error("the server sent a line longer than " + std::to_string(kMaxLineBytes) + " bytes");
    // inPos_ stays where it is, so the part already received is found again once more bytes have
    // arrived.
    if (newline == std::string::npos) return false;
    line.assign(inBuffer_, inPos_, newline - inPos_);
    inPos_ = newline + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

bool ZAFClient::takeLastLine(std::string& line) {
    if (inPos_ >= inBuffer_.size()) return false;
    line.assign(inBuffer_, inPos_, std::string::npos);  // a last line without "\n"
    inPos_ = inBuffer_.size();
    return true;
}

bool ZAFClient::readLine(std::string& line) {
    // The deadline is fixed once here and shared by all reads for this line, so single bytes
    // trickling in don't renew it.
    return readLineBy(line, timeoutDeadline());
}

bool ZAFClient::readLineBy(std::string& line, Clock::time_point deadline) {
    line.clear();
    for (;;) {
        // The buffer is tried before any wait, so a line that has already arrived is returned even
        // if the deadline has passed.
        if (takeBufferedLine(line)) return true;
        if (fill(deadline) == 0) return takeLastLine(line);
    }
}

bool ZAFClient::waitInput(int timeoutMs) {
    if (fd_ < 0) throw Error("not connected");
    // Bytes held here or inside OpenSSL count as input and are checked first, because poll on the
    // socket knows nothing of them.
    if (inPos_ < inBuffer_.size()) return true;
    if (ssl_ != nullptr && SSL_pending(ssl_) > 0) return true;
    pollfd p[2] = {{fd_, POLLIN, 0}, {interruptFd_, POLLIN, 0}};
    nfds_t count = interruptFd_ >= 0 ? 2 : 1;
    for (;;) {
        int rc = ::poll(p, count, timeoutMs);
        if (rc < 0 && errno != EINTR) throw Error(std::string("poll failed: ") + std::strerror(errno));
        if (rc > 0 && p[0].revents != 0) return true;
        // With a time-out of 0 nothing was waited for, so a pending interrupt is left for the next
        // real wait.
        if (timeoutMs != 0 && count == 2 && (p[1].revents & POLLIN)) throw Interrupted();
        if (rc >= 0) return false;
        if (timeoutMs >= 0) return false;  // a signal ends a timed wait early; the caller looks why
    }
}

bool ZAFClient::keepPartialLine() {
    // What is here is a part of a line: its rest must come within the time-out like any line's.
    if (partialSince_ == Clock::time_point()) {
        partialSince_ = Clock::now();
    } else if (timeoutMs_ >= 0 && Clock::now() - partialSince_ > std::chrono::milliseconds(timeoutMs_)) {
        throw Error("time-out waiting for the server: a line came only in part");
    }
    return false;
}

bool ZAFClient::readLineNow(std::string& line, bool& ended) {
    line.clear();
    ended = false;
    for (int round = 0;; ++round) {
        if (takeBufferedLine(line)) {
            partialSince_ = Clock::time_point();
            return true;
        }
        bool buffered = inPos_ < inBuffer_.size();
        // One read per call is enough: if the second round still finds no whole line, the part is
        // kept and the caller gets control back.
        if (round > 0) return keepPartialLine();
        if (buffered) {
            // Only a part of a line is here: look for more without waiting.
            bool more = (ssl_ != nullptr && SSL_pending(ssl_) > 0);
            if (!more) {
                pollfd p{fd_, POLLIN, 0};
                more = ::poll(&p, 1, 0) > 0;
            }
            if (!more) return keepPartialLine();
        } else if (!waitInput(0)) {
            return false;
        }
        // The end of the stream may leave a last line without a line end. Then ended is true
        // together with a true result, so the caller must handle the line as well as the end.
        if (fill(kNoDeadline) == 0) {
            ended = true;
            partialSince_ = Clock::time_point();
            return takeLastLine(line);
        }
    }
}

ZAFClient::Reply ZAFClient::readReply(const LineObserver& observe) {
    Reply reply;
    std::string line;
    Clock::time_point replyDeadline =
        replyDeadlineMs_ > 0 ? Clock::now() + std::chrono::milliseconds(replyDeadlineMs_) : kNoDeadline;
    size_t bytes = 0;
    // Each line gets a new time-out, but none may go beyond the deadline of the whole reply. If a
    // wait throws, the lines collected so far are dropped, while bytes of an unfinished line stay
    // buffered.
    while (readLineBy(line, std::min(replyDeadline, timeoutDeadline()))) {
        bool closing = startsWithTag(line, "OK") || startsWithTag(line, "ERR");
        // The observer doesn't see the closing line and so can't suppress it. Lines it rejects are
        // not counted against the limits, which lets a long wait send any number of status lines.
        if (!closing && observe && !observe(line)) continue;
        bytes += line.size();
        // Tested before the line is stored, and the closing line counts too: a reply holds at most
        // 100000 lines including it.
        if (reply.lines.size() >= kMaxReplyLines || bytes > kMaxReplyBytes)
            throw Error("the server's reply is longer than " + std::to_string(kMaxReplyLines) + " lines or " +
                        std::to_string(kMaxReplyBytes >> 20) + " MB");
        reply.lines.push_back(line);
        if (closing) return reply;
    }
    // Puts the lines kept so far into the message, since the unfinished reply itself is not
    // returned.
    std::string got;
    for (const std::string& l : reply.lines) got += "\n  " + l;
    throw Error("connection closed before the reply ended" + got);
}

bool ZAFClient::readBytes(std::string& out, size_t count) {
    // Bytes are gathered in inBuffer_ until all are there. If the stream ends first, out is
    // unchanged and the part received remains buffered. Each read has its own time-out, so a large
    // block may take longer than one.
    while (inBuffer_.size() - inPos_ < count) {
        if (inPos_ > 0) {
            inBuffer_.erase(0, inPos_);
            inPos_ = 0;
        }
        if (fill(timeoutDeadline()) == 0) return false;
    }
    out.append(inBuffer_, inPos_, count);
    inPos_ += count;
    return true;
}

std::string ZAFClient::readAll(size_t maxBytes) {
    // Starts with what earlier reads left over, for example bytes that arrived in the same packet
    // as a reply's last line.
    std::string all = inBuffer_.substr(inPos_);
    inBuffer_.clear();
    inPos_ = 0;
    Clock::time_point replyDeadline =
        replyDeadlineMs_ > 0 ? Clock::now() + std::chrono::milliseconds(replyDeadlineMs_) : kNoDeadline;
    // Stops as soon as the limit is passed, so at most one read of 65536 bytes is held beyond it
    // before the error. The buffer is emptied each round, so fill adds to an empty one and no byte
    // is taken twice.
    while (all.size() <= maxBytes && fill(std::min(replyDeadline, timeoutDeadline())) > 0) {
        all += inBuffer_;
        inBuffer_.clear();
    }
    if (all.size() > maxBytes)
        throw Error("the server sent more than " + std::to_string(maxBytes) + " bytes");
    return all;
}

void ZAFClient::shutdownWrite() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

// May be called repeatedly and in any state: each handle is tested and then reset. Settings such
// as the time-outs, the CA file and the source address survive for the next connection.
void ZAFClient::close() {
    if (ssl_ != nullptr) {
        SigpipeGuard noSignal;
        // Has to come while the socket is still open, as it sends the close notify. It is called
        // once and its result ignored, so closing doesn't wait for the server's answer.
        SSL_shutdown(ssl_);
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    if (ctx_ != nullptr) {
        SSL_CTX_free(ctx_);
        ctx_ = nullptr;
    }
    // SSL_set_fd leaves ownership of the descriptor with the caller, so SSL_free has not closed it
    // and this is needed with TLS, too.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    inBuffer_.clear();
    inPos_ = 0;
    partialSince_ = Clock::time_point();
    // A shutdown on a broken connection can queue errors, which must not show up in the next
    // connection's messages.
    ERR_clear_error();
}

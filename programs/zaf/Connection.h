// One connection of zaf to a ZAFserver: address, TLS with trust on first use, the greeting and its
// feature lines, the protocol version, the client facts and the login.
//
// open() runs, in order: TCP connect; "ZAFPS" and the TLS handshake with the certificate check
// (--ca: verified against the CA and the host name; --insecure: not checked, said so; otherwise trust
// on first use, Trust.h) or "ZAFP"; the greeting up to "OK connected"; "setProtocol" with the highest
// version both sides speak (the server announces no maximum and takes any number, so zaf asks for
// its own highest, 6, and steps down when refused); "system" and "user" with the local facts; and
// "login" when a user is given (after setProtocol: below version 3 a login is not checked at all).
//
// Failures: a refused connection, a lost one, a failed handshake: ConnectionError; a changed
// certificate: TrustError; an "ERR" from the server where a command must succeed: ServerError with
// the server's own text. main turns each into one line and exit status 1. Every wait of the client
// library ends at Ctrl-C (the interrupt pipe of Interrupt.h) with Interrupted. Main thread only.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/Client.h"

namespace zaf {

class Display;

class ServerError : public std::runtime_error {
  public:
    explicit ServerError(const std::string& what) : std::runtime_error(what) {}
};
class ConnectionError : public std::runtime_error {
  public:
    explicit ConnectionError(const std::string& what) : std::runtime_error(what) {}
};
class TrustError : public std::runtime_error {
  public:
    explicit TrustError(const std::string& what) : std::runtime_error(what) {}
};

constexpr int kDefaultPort = 12411;
constexpr int kHighestProtocol = 6;

struct ServerAddress {
    std::string host = "localhost";
    int port = kDefaultPort;
    std::string text() const { return host + ":" + std::to_string(port); }
};

// "HOST", "HOST:PORT" or ":PORT"; throws UsageError.
ServerAddress parseServerAddress(const std::string& text);

struct ConnectionOptions {
    ServerAddress address;
    bool tls = false;
    std::string caFile;     // --ca
    bool insecure = false;  // --insecure
    std::string user;       // empty: anonymous
    std::string password;
    std::string knownServers;  // the trust-on-first-use file
    // --timeout: how long a line of the server's may be in coming; an ordinary command's whole reply
    // may take four times as long.
    int timeoutMs = 30000;
};

// The greeting's feature lines ("HINT maxSpeed 8", "HINT md5=1", "HINT media CD-R CD-RW").
class Features {
  public:
    void add(const std::string& line);
    bool has(const std::string& name) const { return values_.count(name) > 0; }
    std::string value(const std::string& name) const;
    long long number(const std::string& name, long long fallback) const;
    const std::map<std::string, std::string>& all() const { return values_; }

  private:
    std::map<std::string, std::string> values_;
};

class Connection {
  public:
    Connection(ConnectionOptions options, Display& display);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void open();
    // "quit" (best effort) and close.
    void close();

    ZAFClient& client() { return client_; }
    Display& display() { return display_; }
    const ConnectionOptions& options() const { return options_; }
    const Features& features() const { return features_; }
    int protocol() const { return client_.protocol(); }
    const std::string& product() const { return product_; }  // "ZAFserver Pro 2.7.0"
    const std::vector<std::string>& greetingTexts() const { return greetingTexts_; }
    bool loggedIn() const { return !options_.user.empty(); }

    // Sends the command and reads its reply; "ERR" throws ServerError with the server's text. Lines
    // before the closing line are returned in the reply.
    ZAFClient::Reply command(const std::string& word, const std::vector<std::string>& args = {});
    // The same without throwing on "ERR".
    ZAFClient::Reply tryCommand(const std::string& word, const std::vector<std::string>& args = {});
    // A command whose reply may be long in coming because the server makes it wait (a session while
    // all of the server's session places are taken): no deadline on the whole reply, observe sees each
    // line as it arrives (and keeps it in the reply when it returns true). "ERR" throws ServerError.
    ZAFClient::Reply waitingCommand(const std::string& word, const std::vector<std::string>& args,
                                    const ZAFClient::LineObserver& observe);
    // The command line as it goes on the wire, arguments encoded for the protocol in use.
    std::string line(const std::string& word, const std::vector<std::string>& args) const;

    // Turns a library error into a ConnectionError naming the server (an interrupted wait into
    // Interrupted). The stream is out of step after it (a time-out, a line beyond the limits), so the
    // connection is closed: nothing more is sent on it.
    [[noreturn]] void lost(const std::exception& e);

  private:
    void checkCertificate();
    // How long an ordinary command's whole reply may take: a server that trickles its lines is given
    // up after this, however steadily it sends.
    int replyDeadlineMs() const { return 4 * options_.timeoutMs; }

    ConnectionOptions options_;
    Display& display_;
    ZAFClient client_;
    Features features_;
    std::string product_;
    std::vector<std::string> greetingTexts_;
};

}  // namespace zaf

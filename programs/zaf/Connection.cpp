/*
 * Parses server addresses and feature lines, and drives one ZAFClient from connecting to closing.
 * open() must come before the commands: it settles the protocol version by which line() encodes
 * arguments. Library errors during opening and commands pass through lost(), which turns them into
 * this program's exceptions, while close() swallows them.
 */
#include "Connection.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "Arguments.h"
#include "Display.h"
#include "Interrupt.h"
#include "Printable.h"
#include "Trust.h"

namespace zaf {

ServerAddress parseServerAddress(const std::string& text) {
    ServerAddress address;
    std::string host = text;
    // The last colon splits host from port. "burner" keeps the default port, ":2000" keeps
    // localhost, and "burner:" is refused because its port is empty.
    size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        std::string port = text.substr(colon + 1);
        char* end = nullptr;
        long value = std::strtol(port.c_str(), &end, 10);
        // The test of *end refuses trailing characters as in "80x". A number too big for long is
        // clamped by strtol and so fails the range test.
        if (port.empty() || *end != '\0' || value < 1 || value > 65535)
            throw UsageError("the server's port must be a number from 1 to 65535, not \"" + port + "\"");
        address.port = static_cast<int>(value);
    }
    if (!host.empty()) address.host = host;
    return address;
}

void Features::add(const std::string& line) {
    // "maxSpeed 8", "md5=1", "media CD-R CD-RW", "anonymousUse"
    size_t cut = line.find_first_of(" =");
    if (cut == std::string::npos) {
        values_[line] = "";
        return;
    }
    // Only the first separator cuts, so "media CD-R CD-RW" keeps "CD-R CD-RW" as its value. A name
    // that comes again replaces the earlier value.
    values_[line.substr(0, cut)] = line.substr(cut + 1);
}

std::string Features::value(const std::string& name) const {
    auto it = values_.find(name);
    // An unknown name and a feature without a value both give an empty string; has() tells them
    // apart.
    return it == values_.end() ? std::string() : it->second;
}

long long Features::number(const std::string& name, long long fallback) const {
    auto it = values_.find(name);
    if (it == values_.end()) return fallback;
    char* end = nullptr;
    long long v = std::strtoll(it->second.c_str(), &end, 10);
    // The fallback also serves a value that does not begin with a number. Trailing text is
    // ignored: "8x" gives 8.
    return end == it->second.c_str() ? fallback : v;
}

Connection::Connection(ConnectionOptions options, Display& display)
    : options_(std::move(options)), display_(display) {}

// Closes without "quit"; a polite end needs close() first.
Connection::~Connection() {
    client_.close();
}

void Connection::lost(const std::exception& e) {
    // Tested first, so that Ctrl-C is not reported as a failed connection.
    if (dynamic_cast<const ZAFClient::Interrupted*>(&e) != nullptr) throw Interrupted();
    std::string what = e.what();
    client_.close();
    // "cannot connect to HOST:PORT: ..." names the server already.
    if (what.find(options_.address.text()) != std::string::npos) throw ConnectionError(what);
    throw ConnectionError("connection to " + options_.address.text() + ": " + what);
}

std::string Connection::line(const std::string& word, const std::vector<std::string>& args) const {
    std::string text = word;
    for (const std::string& a : args) text += " " + ZAFClient::encodeArgument(a, client_.protocol());
    return text;
}

ZAFClient::Reply Connection::tryCommand(const std::string& word, const std::vector<std::string>& args) {
    try {
        return client_.commandLine(line(word, args));
    } catch (const ZAFClient::Error& e) {
        lost(e);
    }
}

ZAFClient::Reply Connection::waitingCommand(const std::string& word, const std::vector<std::string>& args,
                                            const ZAFClient::LineObserver& observe) {
    // Only this reply goes without a deadline; the next command has its own again.
    struct NoReplyDeadline {
        // The destructor puts the deadline back on every way out, including exceptions from lost()
        // or from the observer.
        ZAFClient& client;
        int restore;
        ~NoReplyDeadline() { client.setReplyDeadline(restore); }
    } lifted{client_, replyDeadlineMs()};
    client_.setReplyDeadline(0);
    ZAFClient::Reply reply;
    try {
        reply = client_.commandLine(line(word, args), observe);
    } catch (const ZAFClient::Error& e) {
        lost(e);
    }
    if (!reply.ok()) throw ServerError(reply.text());
    return reply;
}

ZAFClient::Reply Connection::command(const std::string& word, const std::vector<std::string>& args) {
    ZAFClient::Reply reply = tryCommand(word, args);
    if (!reply.ok()) throw ServerError(reply.text());
    return reply;
}

void Connection::checkCertificate() {
    // A CA file takes precedence over --insecure: with both given, the method returns here and no
    // warning is shown.
    if (!options_.caFile.empty()) return;  // OpenSSL verified it against the CA during the handshake
    if (options_.insecure) {
        display_.warn("--insecure: the certificate of " + options_.address.text() + " is not checked");
        return;
    }
    std::string digest = client_.peerCertificateSHA256();
    if (digest.empty())
        throw TrustError("the server at " + options_.address.text() + " showed no certificate");
    // The host is lower-cased so that "Burner" and "burner" share one entry; the port is part of
    // the key, so two servers on one host are remembered apart.
    std::string key = options_.address.host;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    key += ":" + std::to_string(options_.address.port);
    KnownServers known(options_.knownServers);
    TrustDecision decision;
    try {
        decision = checkTrust(known, key, fingerprintText(digest));
    } catch (const std::runtime_error& e) {
        throw TrustError(e.what());
    }
    // Thrown while open() is still before the greeting and the login, so no password goes to a
    // server whose certificate changed.
    if (decision.result == TrustDecision::Result::Changed) throw TrustError(decision.message);
    if (decision.result == TrustDecision::Result::Recorded) {
        display_.say("zaf: " + decision.message);
        display_.event(Json()
                           .set("event", "trust")
                           .set("server", key)
                           .set("fingerprint", fingerprintText(digest))
                           .set("file", known.path()));
    }
}

void Connection::open() {
    const ServerAddress& a = options_.address;
    // These settings go in before connect(), so that they cover the connecting as well.
    client_.setInterruptDescriptor(interruptDescriptor());
    client_.setTimeout(options_.timeoutMs);
    client_.setReplyDeadline(replyDeadlineMs());
    try {
        if (options_.tls) {
            if (!options_.caFile.empty()) {
                client_.setCAFile(options_.caFile);
                client_.setVerifyHost(a.host);
            }
            client_.connect(a.host, a.port, ZAFClient::Mode::TLS, false);
            // connect() can return without TLS in use; going on would send the login in plain
            // text.
            if (!client_.usesTLS())
                throw ConnectionError("the server at " + a.text() + " offers no TLS (it answered \"" +
                                      client_.sslAnswer() + "\")");
            checkCertificate();
        } else {
            client_.connect(a.host, a.port, ZAFClient::Mode::Plain, false);
        }
        // A job may wait long in silence between lines: a server that vanished shows in the end.
        int one = 1;
        setsockopt(client_.descriptor(), SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
        // A web server or anything else on the port answers with lines no ZAFserver begins with.
        bool first = true;
        // Only the first line is judged, and the exception ends the reading at once. The foreign
        // text is cut to 60 bytes and passed through printable() before it is shown.
        ZAFClient::Reply greeting = client_.readReply([&](const std::string& line) {
            if (!first) return true;
            first = false;
            for (const char* start : {"INFO ", "HINT ", "OK", "ERR"})
                if (line.rfind(start, 0) == 0) return true;
            throw ConnectionError("not a ZAFserver at " + a.text() + ": it answered \"" +
                                  printable(line.substr(0, 60)) + "\"");
        });
        for (const std::string& l : greeting.lines) {
            if (l.rfind("INFO ", 0) == 0) {
                // The first INFO line names the product; later ones are kept as greeting texts.
                if (product_.empty())
                    product_ = l.substr(5);
                else
                    greetingTexts_.push_back(l.substr(5));
            } else if (l.rfind("HINT ", 0) == 0) {
                features_.add(l.substr(5));
            }
        }
        if (!greeting.ok()) throw ServerError(greeting.text());
    } catch (const ZAFClient::Error& e) {
        lost(e);
    }
    // Asks for 6, then 5, down to 2, and stops at the first version accepted. If all are refused,
    // version 1 is not requested and the opening goes on.
    for (int version = kHighestProtocol; version > 1; --version) {
        ZAFClient::Reply reply;
        try {
            reply = client_.setProtocol(version);
        } catch (const ZAFClient::Error& e) {
            lost(e);
        }
        if (reply.ok()) break;
    }
    utsname system{};
    // tryCommand lets an "ERR" to these two facts pass, though a lost connection still throws.
    if (uname(&system) == 0) tryCommand("system", {system.sysname, system.release});
    passwd* pw = getpwuid(getuid());
    // A user id without a passwd entry is sent as its number, such as "1000".
    std::string local = pw != nullptr ? pw->pw_name : std::to_string(getuid());
    tryCommand("user", {local, local});
    // Goes through command(), so a refused login throws ServerError instead of leaving an
    // anonymous session.
    if (!options_.user.empty()) command("login", {options_.user, options_.password});
}

void Connection::close() {
    if (client_.isOpen()) {
        try {
            // A shorter wait for the farewell, so that a silent server does not hold up the exit
            // for the full --timeout.
            client_.setTimeout(2000);
            client_.commandLine("quit");
        } catch (const ZAFClient::Error&) {
        }
    }
    client_.close();
}

}  // namespace zaf

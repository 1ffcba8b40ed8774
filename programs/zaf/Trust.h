// Trust on first use for the server's TLS certificate, as ssh does with known_hosts.
//
// The file (ZAF_KNOWN_SERVERS, else $XDG_CONFIG_HOME/zaf/known_servers, else
// ~/.config/zaf/known_servers) holds one line per server, "HOST:PORT SHA256:<base64>", the SHA-256 of
// the certificate's DER form written as ssh writes key fingerprints (base64 without padding). Lines
// starting with "#" are comments. The first connection to a server appends its line; a later one
// with another certificate is refused, naming both fingerprints and the line to remove.
//
// Not locked: two zaf processes meeting a new server at the same moment may both append its line,
// which is harmless (the first line wins). Failures throw std::runtime_error.
#pragma once

#include <optional>
#include <string>

namespace zaf {

// "SHA256:" + base64 of digest without "=" padding.
std::string fingerprintText(const std::string& digest);

std::string defaultKnownServersPath();

class KnownServers {
  public:
    struct Entry {
        std::string fingerprint;
        int line = 0;  // from 1
    };

    explicit KnownServers(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }

    // The first line for key ("host:port"); none when the file or the line does not exist.
    std::optional<Entry> find(const std::string& key) const;
    // Appends the line, making the file (mode 0600) and its directory (0700) when needed.
    void add(const std::string& key, const std::string& fingerprint) const;

  private:
    std::string path_;
};

// What the check decided, with the line for the person.
struct TrustDecision {
    enum class Result { Known, Recorded, Changed } result;
    std::string message;
};

// Looks up key and compares; records an unknown server. Does not throw for a changed certificate:
// the caller refuses the connection with the message.
TrustDecision checkTrust(const KnownServers& known, const std::string& key, const std::string& fingerprint);

}  // namespace zaf

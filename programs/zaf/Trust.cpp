/*
 * Decides whether to accept a server's certificate by comparing its fingerprint with the one
 * recorded in a text file. checkTrust asks find for the server's line, has add append one when
 * there is none, and otherwise compares the two texts. Only the path is held between calls, so
 * each lookup reads the file anew.
 */
#include "Trust.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace zaf {

namespace {

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const std::string& bytes) {
    std::string out;
    size_t i = 0;
    // Goes through unsigned char because a plain char of 0x80 or more may be negative and would
    // spill ones into the upper bits of v.
    auto at = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        for (int s = 18; s >= 0; s -= 6) out += kBase64[(v >> s) & 63];
    }
    // One byte left over gives two characters, two bytes give three: "M" (77) becomes 19 and 16,
    // so "TQ". A 32-byte SHA-256 digest gives 10 * 4 + 3 = 43 characters.
    if (i + 1 == bytes.size()) {
        unsigned v = at(i) << 16;
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
    } else if (i + 2 == bytes.size()) {
        unsigned v = (at(i) << 16) | (at(i + 1) << 8);
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
    }
    return out;
}

void makeDirectories(const std::string& path) {
    // Starts at 1 to pass over a leading "/": "/a/b" makes "/a", then "/a/b".
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        std::string prefix = path.substr(0, at);
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::runtime_error("cannot make " + prefix + ": " + std::strerror(errno));
    }
}

}  // namespace

std::string fingerprintText(const std::string& digest) {
    return "SHA256:" + base64(digest);
}

std::string defaultKnownServersPath() {
    const char* explicitPath = std::getenv("ZAF_KNOWN_SERVERS");
    if (explicitPath != nullptr && *explicitPath != '\0') return explicitPath;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as its standard demands, and HOME is used instead.
    if (config != nullptr && *config == '/') return std::string(config) + "/zaf/known_servers";
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') throw std::runtime_error("no HOME to keep the known servers in");
    return std::string(home) + "/.config/zaf/known_servers";
}

std::optional<KnownServers::Entry> KnownServers::find(const std::string& key) const {
    std::ifstream in(path_);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Comments and empty lines count too, so the number matches what an editor shows.
        ++number;
        if (line.empty() || line[0] == '#') continue;
        size_t blank = line.find(' ');
        if (blank == std::string::npos || line.compare(0, blank, key) != 0 || blank != key.size()) continue;
        std::string fingerprint = line.substr(blank + 1);
        while (!fingerprint.empty() && (fingerprint.back() == ' ' || fingerprint.back() == '\r'))
            fingerprint.pop_back();
        return Entry{fingerprint, number};
    }
    return std::nullopt;
}

void KnownServers::add(const std::string& key, const std::string& fingerprint) const {
    size_t slash = path_.rfind('/');
    if (slash != std::string::npos && slash > 0) makeDirectories(path_.substr(0, slash));
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
    struct stat st {};
    std::string text;
    if (fstat(fd, &st) == 0 && st.st_size == 0)
        text = "# Servers whose TLS certificate zaf trusts (first use); remove a line to trust anew.\n";
    text += key + " " + fingerprint + "\n";
    // Header and entry go out in one write, which O_APPEND places at the end of the file.
    ssize_t n = write(fd, text.data(), text.size());
    // Kept because close may change errno. A short write sets none, hence ENOSPC below.
    int error = errno;
    close(fd);
    if (n != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(n < 0 ? error : ENOSPC));
}

TrustDecision checkTrust(const KnownServers& known, const std::string& key, const std::string& fingerprint) {
    std::optional<KnownServers::Entry> entry = known.find(key);
    if (!entry) {
        // If add throws, no decision is returned, so Recorded means that the line was written.
        known.add(key, fingerprint);
        return {TrustDecision::Result::Recorded, "first connection to " + key +
                                                     ": trusting its certificate " + fingerprint +
                                                     " from now on (recorded in " + known.path() + ")"};
    }
    // Compares text, so the caller must pass the form that fingerprintText gives.
    if (entry->fingerprint == fingerprint) return {TrustDecision::Result::Known, ""};
    return {TrustDecision::Result::Changed,
            "the certificate of " + key + " has changed: recorded " + entry->fingerprint + ", presented " +
                fingerprint + "; if the server really has a new certificate, remove line " +
                std::to_string(entry->line) + " of " + known.path() + " and connect again"};
}

}  // namespace zaf

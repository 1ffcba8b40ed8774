// The ZAFservers of the local network, found by DNS-SD ("_zafp._tcp") through the Avahi daemon.
//
// discoverServers browses for the service type, resolves every instance to its host, address, port
// and TXT records (version, tls, writers, media, as the server announces them) and returns once Avahi
// has reported all it knows for now and every instance is resolved, or after timeoutMs. An instance
// seen over IPv4 and IPv6 (or on several interfaces) is listed once, its IPv4 address first. Without a
// running Avahi daemon nothing is found and why says so (Avahi's own words: "Daemon not running").
// A Ctrl-C ends the wait with Interrupted. Main thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zaf {

struct FoundServer {
    std::string name;     // "ZAFserver on station2"
    std::string host;     // "station2.local"
    std::string address;  // "192.0.2.7"
    int port = 0;
    std::map<std::string, std::string> txt;
    std::string value(const std::string& key) const {
        auto found = txt.find(key);
        return found == txt.end() ? "" : found->second;
    }
};

struct Discovery {
    bool available = false;  // the Avahi daemon answered
    std::string why;         // what went wrong, when not
    std::vector<FoundServer> servers;
};

constexpr const char* kServiceType = "_zafp._tcp";

Discovery discoverServers(int timeoutMs);

}  // namespace zaf

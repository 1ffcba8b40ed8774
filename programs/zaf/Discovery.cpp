/*
 * Finds the servers of the local network by browsing for one service type and resolving what turns
 * up, all on the calling thread. discoverServers makes the poll, the client and the browser, then
 * turns the poll until done() holds or the deadline passes. A turn may run browsed, which starts a
 * resolver for a new sighting, and resolved, which files the answer in the result. Both callbacks
 * write to the same Browse on discoverServers' stack, so it must live as long as the poll is
 * turned.
 */
#include "Discovery.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "Interrupt.h"

namespace zaf {

namespace {

struct PollDeleter {
    void operator()(AvahiSimplePoll* poll) const { avahi_simple_poll_free(poll); }
};
struct ClientDeleter {
    void operator()(AvahiClient* client) const { avahi_client_free(client); }
};

// What the callbacks gather; they run inside avahi_simple_poll_iterate on this thread.
struct Browse {
    AvahiClient* client = nullptr;
    Discovery* result = nullptr;
    int resolving = 0;
    bool allForNow = false;
    bool failed = false;
    // Instance names with an IPv4 address already (an IPv6 one does not replace it).
    std::map<std::string, bool> ipv4;

    // Zero open resolvers is also the state before the first sighting, so it counts only once
    // Avahi has reported all it knows for now.
    bool done() const { return failed || (allForNow && resolving == 0); }
};

void resolved(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
              const char* name, const char*, const char*, const char* host, const AvahiAddress* address,
              uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* data) {
    Browse& browse = *static_cast<Browse*>(data);
    // A failed resolve counts down as well; otherwise done() would stay false and the search would
    // run to its deadline.
    browse.resolving--;
    if (event == AVAHI_RESOLVER_FOUND && name != nullptr) {
        std::vector<FoundServer>& servers = browse.result->servers;
        auto known = std::find_if(servers.begin(), servers.end(),
                                  [&](const FoundServer& s) { return s.name == name; });
        bool v4 = address != nullptr && address->proto == AVAHI_PROTO_INET;
        // An IPv4 answer after an IPv6 one replaces the whole record, TXT entries included; in the
        // opposite order, or on a second IPv4 answer, the first record stays.
        if (known == servers.end() || (v4 && !browse.ipv4[name])) {
            FoundServer found;
            found.name = name;
            found.host = host != nullptr ? host : "";
            char text[AVAHI_ADDRESS_STR_MAX] = {};
            if (address != nullptr) avahi_address_snprint(text, sizeof text, address);
            found.address = text;
            found.port = port;
            for (AvahiStringList* entry = txt; entry != nullptr; entry = avahi_string_list_get_next(entry)) {
                char* key = nullptr;
                char* value = nullptr;
                size_t size = 0;
                // Avahi allocates key and value, so both go back through avahi_free. value is null
                // for an entry without "=", which is stored as an empty string; size keeps bytes
                // that follow an embedded zero.
                if (avahi_string_list_get_pair(entry, &key, &value, &size) < 0) continue;
                found.txt[key] = value != nullptr ? std::string(value, size) : "";
                avahi_free(key);
                avahi_free(value);
            }
            if (known == servers.end())
                servers.push_back(found);
            else
                *known = found;
            browse.ipv4[name] = browse.ipv4[name] || v4;
        }
    }
    avahi_service_resolver_free(resolver);
}

void browsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
             const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* data) {
    Browse& browse = *static_cast<Browse*>(data);
    switch (event) {
        // Only a resolver that was really created is counted, since no callback would ever take a
        // failed one off again.
        case AVAHI_BROWSER_NEW:
            // The address of the protocol the instance was seen on: an IPv4 sighting gives an IPv4
            // address, though the host may also have an IPv6 one.
            if (avahi_service_resolver_new(browse.client, interface, protocol, name, type, domain, protocol,
                                           static_cast<AvahiLookupFlags>(0), resolved, &browse) != nullptr)
                browse.resolving++;
            break;
        case AVAHI_BROWSER_ALL_FOR_NOW:
            browse.allForNow = true;
            break;
        case AVAHI_BROWSER_FAILURE:
            browse.result->why = avahi_strerror(avahi_client_errno(browse.client));
            browse.failed = true;
            break;
        case AVAHI_BROWSER_REMOVE:
        case AVAHI_BROWSER_CACHE_EXHAUSTED:
            break;
    }
}

void clientChanged(AvahiClient*, AvahiClientState, void*) {}

}  // namespace

Discovery discoverServers(int timeoutMs) {
    Discovery result;
    // Declared before the client so that it is destroyed after it: the client is attached to this
    // poll until it is freed.
    std::unique_ptr<AvahiSimplePoll, PollDeleter> poll(avahi_simple_poll_new());
    if (!poll) {
        result.why = "Avahi's poll cannot be made";
        return result;
    }
    int error = 0;
    std::unique_ptr<AvahiClient, ClientDeleter> client(avahi_client_new(
        avahi_simple_poll_get(poll.get()), static_cast<AvahiClientFlags>(0), clientChanged, nullptr, &error));
    if (!client) {
        result.why = avahi_strerror(error);
        return result;
    }
    result.available = true;
    Browse browse;
    browse.client = client.get();
    browse.result = &result;
    // Freed with the client.
    if (avahi_service_browser_new(client.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, kServiceType, nullptr,
                                  static_cast<AvahiLookupFlags>(0), browsed, &browse) == nullptr) {
        result.available = false;
        result.why = avahi_strerror(avahi_client_errno(client.get()));
        return result;
    }
    // With timeoutMs 0 or less the loop body never runs: the list comes back empty with available
    // still true.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!browse.done() && std::chrono::steady_clock::now() < deadline) {
        // The 100 ms limit brings a quiet network back to the deadline and interrupt checks. A
        // non-zero result ends the wait with the servers gathered so far.
        if (avahi_simple_poll_iterate(poll.get(), 100) != 0) break;
        checkInterrupt();
    }
    // Servers resolved before the failure stay in the list.
    if (browse.failed) result.available = false;
    std::sort(result.servers.begin(), result.servers.end(),
              [](const FoundServer& a, const FoundServer& b) { return a.name < b.name; });
    return result;
}

}  // namespace zaf

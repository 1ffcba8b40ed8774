// The server's DNS-SD announcement through the Avahi daemon: one service (a name, a type such as
// "_zafp._tcp", a port and TXT records) kept registered on the local network until it is withdrawn.
// A name another host (or another server on this one) already holds is replaced by Avahi's
// alternative ("ZAFserver on host #2") and registered again.
//
// The Avahi client library rather than a child avahi-publish-service: the library reports every turn
// (no daemon, a name conflict, the service established, the daemon gone) as a callback whose reason
// the log can name, and an update at reload is one call on the live registration instead of a child
// killed and started again. The library is opened at run time ("libavahi-client.so.3"), so a machine
// without it runs the server as before, the log saying why nothing is announced.
//
// Contract:
// - publish() and withdraw() are called from one thread at a time (start-up, then the idle reload);
//   the library's callbacks run on its own poll thread, which this object starts at the first
//   publish() and stops in its destructor, and every call into the library from the caller's
//   thread holds the poll's lock.
// - Nothing is thrown: a failure (no library, no daemon, a refused registration) is logged at level 1
//   as "DNS-SD announcement off: " + reason and leaves nothing announced; the next publish() tries
//   again. A daemon that is not running yet is waited for: the service is registered once it starts,
//   and one that goes away (stopped or restarted) is waited for again the same way, without a reload.
// - The destructor withdraws the service and frees the library's objects.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct ServiceRecord {
    std::string name;  // the instance name, "ZAFserver on HOST"
    std::string type;  // "_zafp._tcp"
    int port = 0;
    std::vector<std::string> txt;  // "key=value" each
};

class ServiceAnnouncer {
  public:
    ServiceAnnouncer();
    ~ServiceAnnouncer();
    ServiceAnnouncer(const ServiceAnnouncer&) = delete;
    ServiceAnnouncer& operator=(const ServiceAnnouncer&) = delete;

    // Announces record in place of what was announced before (the same registration, renewed).
    void publish(const ServiceRecord& record);
    // Takes the announcement back; a later publish() announces again.
    void withdraw();

    struct State;

  private:
    std::unique_ptr<State> state_;
};

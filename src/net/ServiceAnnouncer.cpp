#include "net/ServiceAnnouncer.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <dlfcn.h>

#include "core/Log.h"

namespace {

constexpr const char* kLibrary = "libavahi-client.so.3";
// Avahi's alternative names for a name that is taken: enough for every server of one site.
constexpr int kMaxRenames = 50;

// The functions of the library, looked up once; libavahi-common comes with it as its dependency.
#define ZAF_AVAHI_FUNCTIONS(X)              \
    X(avahi_threaded_poll_new)              \
    X(avahi_threaded_poll_free)             \
    X(avahi_threaded_poll_get)              \
    X(avahi_threaded_poll_start)            \
    X(avahi_threaded_poll_stop)             \
    X(avahi_threaded_poll_lock)             \
    X(avahi_threaded_poll_unlock)           \
    X(avahi_client_new)                     \
    X(avahi_client_free)                    \
    X(avahi_client_errno)                   \
    X(avahi_client_get_state)               \
    X(avahi_strerror)                       \
    X(avahi_entry_group_new)                \
    X(avahi_entry_group_free)               \
    X(avahi_entry_group_reset)              \
    X(avahi_entry_group_commit)             \
    X(avahi_entry_group_add_service_strlst) \
    X(avahi_string_list_add)                \
    X(avahi_string_list_free)               \
    X(avahi_alternative_service_name)       \
    X(avahi_free)

struct AvahiLibrary {
#define ZAF_AVAHI_POINTER(name) decltype(&::name) name = nullptr;
    ZAF_AVAHI_FUNCTIONS(ZAF_AVAHI_POINTER)
#undef ZAF_AVAHI_POINTER

    // The library, or null with why set. The handle is never closed: libdbus, loaded with it, keeps
    // process-wide state and threads' hooks that must not outlive its code.
    static std::unique_ptr<AvahiLibrary> open(std::string& why) {
        void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* error = dlerror();
            why =
                std::string("cannot load ") + kLibrary + (error != nullptr ? std::string(": ") + error : "");
            return nullptr;
        }
        std::unique_ptr<AvahiLibrary> library(new AvahiLibrary());
#define ZAF_AVAHI_LOOKUP(name)                                                 \
    library->name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
    if (library->name == nullptr) {                                            \
        why = std::string(kLibrary) + " has no " + #name;                      \
        return nullptr;                                                        \
    }
        ZAF_AVAHI_FUNCTIONS(ZAF_AVAHI_LOOKUP)
#undef ZAF_AVAHI_LOOKUP
        return library;
    }
};

void logOff(const std::string& why) {
    gLog.log(1, String::tmp + "DNS-SD announcement off: " + why.c_str());
}

}  // namespace

struct ServiceAnnouncer::State {
    std::unique_ptr<AvahiLibrary> avahi;
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    // What is to be announced; name is the record's name or the alternative Avahi found for it.
    bool wanted = false;
    ServiceRecord record;
    std::string name;
    int renames = 0;
    bool waitingLogged = false;

    void stop() {
        if (poll != nullptr) avahi->avahi_threaded_poll_stop(poll);
        // Frees the client's entry groups with it.
        if (client != nullptr) avahi->avahi_client_free(client);
        if (poll != nullptr) avahi->avahi_threaded_poll_free(poll);
        poll = nullptr;
        client = nullptr;
        group = nullptr;
    }

    std::string clientError() const { return avahi->avahi_strerror(avahi->avahi_client_errno(client)); }

    // On the poll thread, or on the caller's with the poll's lock held (or before the poll runs).
    void registerService() {
        if (!wanted || client == nullptr || avahi->avahi_client_get_state(client) != AVAHI_CLIENT_S_RUNNING)
            return;
        if (group != nullptr && avahi->avahi_entry_group_reset(group) < 0) {
            // A group of a connection that was lost: a new one takes its place.
            avahi->avahi_entry_group_free(group);
            group = nullptr;
        }
        if (group == nullptr) group = avahi->avahi_entry_group_new(client, groupChanged, this);
        if (group == nullptr) {
            logOff("Avahi refused the registration: " + clientError());
            return;
        }
        AvahiStringList* txt = nullptr;
        for (const std::string& entry : record.txt) txt = avahi->avahi_string_list_add(txt, entry.c_str());
        int result;
        while ((result = avahi->avahi_entry_group_add_service_strlst(
                    group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0),
                    name.c_str(), record.type.c_str(), nullptr, nullptr, static_cast<uint16_t>(record.port),
                    txt)) == AVAHI_ERR_COLLISION &&
               rename()) {
        }
        avahi->avahi_string_list_free(txt);
        if (result >= 0) result = avahi->avahi_entry_group_commit(group);
        if (result < 0) logOff("Avahi refused \"" + name + "\": " + avahi->avahi_strerror(result));
    }

    // The next of Avahi's alternatives for the name; false once there were too many.
    bool rename() {
        if (++renames > kMaxRenames) {
            logOff("every name up to \"" + name + "\" is taken on the network");
            return false;
        }
        char* next = avahi->avahi_alternative_service_name(name.c_str());
        gLog.log(2,
                 String::tmp + "DNS-SD: the name \"" + name.c_str() + "\" is taken, trying \"" + next + "\"");
        name = next;
        avahi->avahi_free(next);
        return true;
    }

    static void clientChanged(AvahiClient* client, AvahiClientState state, void* data) {
        State& self = *static_cast<State*>(data);
        // The first call comes from within avahi_client_new, before it has returned the client.
        self.client = client;
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                self.waitingLogged = false;
                self.registerService();
                break;
            case AVAHI_CLIENT_S_COLLISION:
            case AVAHI_CLIENT_S_REGISTERING:
                // The daemon's own host name is being settled: the service follows once it runs.
                if (self.group != nullptr) self.avahi->avahi_entry_group_reset(self.group);
                break;
            case AVAHI_CLIENT_CONNECTING:
                if (!self.waitingLogged)
                    logOff("the Avahi daemon is not running (the server announces itself once it starts)");
                self.waitingLogged = true;
                break;
            case AVAHI_CLIENT_FAILURE:
                if (self.avahi->avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
                    self.reconnect();
                } else {
                    logOff("the connection to the Avahi daemon failed: " + self.clientError());
                }
                break;
        }
    }

    // On the poll thread: the daemon went away (stopped, restarted), and the client with it. A new
    // client waits for the daemon to come back and registers the service then, as at start-up.
    void reconnect() {
        logOff("the Avahi daemon went away (the server announces itself again once it is back)");
        waitingLogged = true;
        // Frees the client's entry group with it.
        avahi->avahi_client_free(client);
        client = nullptr;
        group = nullptr;
        renames = 0;
        name = record.name;
        int error = 0;
        AvahiClient* fresh = avahi->avahi_client_new(avahi->avahi_threaded_poll_get(poll),
                                                     AVAHI_CLIENT_NO_FAIL, clientChanged, this, &error);
        if (fresh == nullptr) {
            logOff(std::string("no Avahi client: ") + avahi->avahi_strerror(error) +
                   " (the next reload tries again)");
            return;
        }
        client = fresh;
    }

    static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* data) {
        State& self = *static_cast<State*>(data);
        if (group != self.group) return;
        switch (state) {
            case AVAHI_ENTRY_GROUP_ESTABLISHED:
                gLog.log(1, String::tmp + "DNS-SD: announced \"" + self.name.c_str() + "\" (" +
                                self.record.type.c_str() + ", port " + self.record.port + ")");
                break;
            case AVAHI_ENTRY_GROUP_COLLISION:
                // Another host holds the name: the next alternative, registered anew.
                if (self.rename()) self.registerService();
                break;
            case AVAHI_ENTRY_GROUP_FAILURE:
                logOff("the registration failed: " + self.clientError());
                break;
            case AVAHI_ENTRY_GROUP_UNCOMMITED:
            case AVAHI_ENTRY_GROUP_REGISTERING:
                break;
        }
    }
};

ServiceAnnouncer::ServiceAnnouncer() : state_(new State()) {}

ServiceAnnouncer::~ServiceAnnouncer() {
    if (state_->avahi) state_->stop();
}

void ServiceAnnouncer::publish(const ServiceRecord& record) {
    State& s = *state_;
    if (!s.avahi) {
        std::string why;
        s.avahi = AvahiLibrary::open(why);
        if (!s.avahi) {
            logOff(why);
            return;
        }
    }
    // A client whose connection failed for good (or that could not be made again) is started anew.
    if (s.poll != nullptr) {
        s.avahi->avahi_threaded_poll_lock(s.poll);
        bool failed =
            s.client == nullptr || s.avahi->avahi_client_get_state(s.client) == AVAHI_CLIENT_FAILURE;
        s.avahi->avahi_threaded_poll_unlock(s.poll);
        if (failed) s.stop();
    }
    if (s.poll == nullptr) {
        s.wanted = true;
        s.record = record;
        s.name = record.name;
        s.renames = 0;
        s.poll = s.avahi->avahi_threaded_poll_new();
        if (s.poll == nullptr) {
            logOff("Avahi's poll cannot be made");
            return;
        }
        int error = 0;
        // Without a daemon the client waits for one (AVAHI_CLIENT_CONNECTING) instead of failing.
        AvahiClient* client = s.avahi->avahi_client_new(
            s.avahi->avahi_threaded_poll_get(s.poll), AVAHI_CLIENT_NO_FAIL, State::clientChanged, &s, &error);
        if (client == nullptr) {
            logOff(std::string("no Avahi client: ") + s.avahi->avahi_strerror(error));
            s.stop();
            return;
        }
        s.client = client;
        if (s.avahi->avahi_threaded_poll_start(s.poll) < 0) {
            logOff("Avahi's poll thread cannot start");
            s.stop();
        }
        return;
    }
    s.avahi->avahi_threaded_poll_lock(s.poll);
    s.wanted = true;
    s.record = record;
    s.name = record.name;
    s.renames = 0;
    s.registerService();
    s.avahi->avahi_threaded_poll_unlock(s.poll);
}

void ServiceAnnouncer::withdraw() {
    State& s = *state_;
    if (s.poll == nullptr) return;
    s.avahi->avahi_threaded_poll_lock(s.poll);
    bool was = s.wanted;
    s.wanted = false;
    if (s.group != nullptr) s.avahi->avahi_entry_group_reset(s.group);
    s.avahi->avahi_threaded_poll_unlock(s.poll);
    if (was) gLog.log(1, "DNS-SD announcement withdrawn");
}

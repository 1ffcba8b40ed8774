// The gate between the web threads that read the settings and the shared objects made from them
// (the configuration store, the spool store, the accounts, the writer queues) and a reload that
// replaces them.
//
// The settings are read without a lock, and a reload rewrites them in place and deletes and remakes
// the shared objects. Protocol connections are kept out of a reload by the connection count (it runs
// only while none exists, and a new one waits for its end); the threads that answer HTTP requests
// and status requests do not count as connections, so each holds a Use while it answers. replace()
// runs its work while no Use is held: it waits for the readers inside to leave, and readers that come
// meanwhile wait for it. A thread that holds a Use may call replace(): it lets go of its own hold for
// the time of the work (it must not keep pointers to the shared objects across it) and takes it back.
//
// Lock order: a lock that is taken around a Use (the web server's form lock) comes before the gate,
// and replace() may be called with it held; a lock taken inside a Use (the shared objects' own)
// comes after it, and neither Use() nor replace() may be called with one of those held. replace()
// waits for every reader, so a thread that holds a Use must never wait for a lock whose holder may
// be in replace(): the holder waits for it, and it for the holder. The work itself runs with the
// gate shut and takes only locks of the second kind (the connections lock, the shared objects').
//
// Threads: any thread. Uses nest within a thread. Work that throws leaves the gate open; the
// Exception* reaches the caller of replace().
#pragma once

#include <functional>

namespace SettingsGate {

class Use {
  public:
    Use();
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
};

void replace(const std::function<void()>& work);

}  // namespace SettingsGate

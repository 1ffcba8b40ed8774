// The spool session zaf fills for one command, and its removal.
//
// Every zaf command that uploads makes a fresh session of its own ("newSession" with the name
// "zaf-" + 8 random hex digits; anonymous clients get their connection's number from the server
// instead) and removes it when it is done, whatever the outcome: "closeSession", then "removeSession"
// with the name (also after "burnSession" and "createImage", which close it themselves on the server:
// closing a closed session does nothing). A session is not continued by a later zaf command, because a
// reopened session starts a new data entry and an anonymous one cannot be found again by another
// connection. Naming the session sets the volume ID to its name, so zaf sets the volume ID itself
// afterwards (empty: the server's default, the date and time).
#pragma once

#include <string>

namespace zaf {

class Connection;

class SpoolSession {
  public:
    explicit SpoolSession(Connection& connection);
    // Removes the session when it is still there (best effort, see remove()).
    ~SpoolSession();
    SpoolSession(const SpoolSession&) = delete;
    SpoolSession& operator=(const SpoolSession&) = delete;

    void create();
    // "closeSession" and "removeSession"; a refusal or a lost connection is a warning, never a throw.
    void remove();
    // The server goes on with the session (an offline burn, or a burn zaf left): leave it alone.
    void forget() { created_ = false; }
    const std::string& name() const { return name_; }
    bool exists() const { return created_; }

  private:
    Connection& connection_;
    std::string name_;
    bool created_ = false;
};

}  // namespace zaf

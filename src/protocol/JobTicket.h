// A job of a connection in the server's job table (burn/writers/JobTable.h), from its start to its
// end: made by the job commands ("burnSession", "blank", "burnCopy", "readImage") before the job
// enters the writer queues, it tells the client the job's id ("HINT job " + id) and, when it goes
// away, hands the table the job's result: the text of its final reply on success; on a failure the
// text of the "ERR" line the command loop sends next (Server::awaitJobFailureText), and the verify
// verdict either way.
//
// A job left running (its replies off, or the client gone) has its session removed when it ends,
// unless the client asked to keep it ("setKeepSession"): LeftSession does that.
//
// Threads: the connection's own thread makes and ends it.
#pragma once

#include <string>

#include "burn/writers/JobTable.h"

class Server;

class JobTicket {
  public:
    JobTicket(Server& server, JobKind kind);
    ~JobTicket();
    JobTicket(const JobTicket&) = delete;
    JobTicket& operator=(const JobTicket&) = delete;

    int id() const { return jobId; }

  private:
    Server& server;
    int jobId;
    int failuresBefore;
};

// Removes the connection's open session when the job it wraps ends left running (see above); the
// job's failure passes through, a failure to remove is logged. Declared before the JobTicket it
// serves, so that the job's result is kept first.
class LeftSession {
  public:
    // Notes the connection's open session (none: nothing to remove).
    explicit LeftSession(Server& server);
    ~LeftSession();
    LeftSession(const LeftSession&) = delete;
    LeftSession& operator=(const LeftSession&) = delete;

  private:
    Server& server;
    std::string name;
};

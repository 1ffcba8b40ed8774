#include "protocol/JobTicket.h"

#include <exception>
#include <string>

#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "protocol/Server.h"
#include "spool/Session.h"
#include "spool/Store.h"

JobTicket::JobTicket(Server& server, JobKind kind)
    : server(server), jobId(0), failuresBefore(std::uncaught_exceptions()) {
    const JobOptions& options = server.options;
    server.verifier.verdict = options.verify ? VerifyVerdict::kNotReached : VerifyVerdict::kNotAsked;
    jobId = JobTable::shared().add(server, kind, server.ownerName(), options.medium.cStr(), options.verify,
                                   server.job.cancelled);
    server.sendf("HINT", "job %d", jobId);
    gLog.log(3, String::tmp + "job " + jobId + " of " + server.ownerName().c_str());
}

JobTicket::~JobTicket() {
    bool failed = std::uncaught_exceptions() > failuresBefore;
    VerifyVerdict verdict = server.verifier.verdict.load();
    // A comparison cut off by a failure of its tool did not pass; a verify that never ran for a job
    // that succeeded (laser off, an audio session) was skipped.
    if (verdict == VerifyVerdict::kRunning) verdict = VerifyVerdict::kFailed;
    if (!failed && verdict == VerifyVerdict::kNotReached) verdict = VerifyVerdict::kSkipped;
    JobTable::shared().end(jobId, failed ? JobOutcome::kFailed : JobOutcome::kSucceeded,
                           failed ? "failed" : server.lastFinalReply(), verdict);
    // No cancelJob reaches the flag any more: one that came late must not cancel the connection's
    // next job (not every job clears it when it starts).
    server.job.cancelled = false;
    if (failed) server.awaitJobFailureText(jobId);
}

LeftSession::LeftSession(Server& server) : server(server) {
    if (server.session != nullptr) name = server.session->getName();
}

LeftSession::~LeftSession() {
    if (name.empty() || server.options.keepSession) return;
    if (!server.repliesAreOff() && !server.clientGone()) return;
    // Closing it takes it out of the store (and deletes it with removeSessions on).
    server.closeSession();
    if (gConfig.removeSessions) return;
    try {
        if (Store* store = Store::shared()) store->removeSession(name.c_str());
        gLog.log(3, String::tmp + "session " + name.c_str() + " of a job left running removed");
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        gLog.log(1, String::tmp + "cannot remove the session " + name.c_str() + ": " + e->message);
    }
}

/*
 * Opens the connection a subcommand works over, and turns a finished job's outcome into its last
 * words and an exit status. The password must be settled before the Connection is built, because
 * that object takes its options by value.
 */
#include <cstdlib>

#include "Commands.h"
#include "Display.h"
#include "Interrupt.h"
#include "Job.h"
#include "Json.h"
#include "Terminal.h"

namespace zaf {

std::unique_ptr<Connection> openConnection(Context& context) {
    ConnectionOptions& o = context.connection;
    // ZAF_PASSWORD comes before the prompt. When it is set but empty it still counts as the
    // answer, so nobody is asked.
    if (!o.user.empty() && o.password.empty()) {
        const char* fromEnvironment = std::getenv("ZAF_PASSWORD");
        if (fromEnvironment != nullptr)
            o.password = fromEnvironment;
        else
            o.password = readPassword("Password for " + o.user + " at " + o.address.text() + ": ");
    }
    auto connection = std::make_unique<Connection>(o, *context.display);
    context.display->transient("connecting to " + o.address.text());
    connection->open();
    context.display->dropTransient();
    checkInterrupt();
    return connection;
}

int jobExitStatus(const JobOutcome& outcome, Display& display, int copiesOrdered) {
    using Result = JobOutcome::Result;
    switch (outcome.result) {
        case Result::Success:
            // Success is checked against the count only when several copies were ordered: with 3
            // ordered and 2 reported the job ends as a failure, while a single copy passes
            // whatever the count says.
            if (copiesOrdered > 1 && outcome.copiesReported < copiesOrdered) {
                display.error("the server ended with \"" + outcome.text + "\" but reported only " +
                                  std::to_string(outcome.copiesReported) + " of " +
                                  std::to_string(copiesOrdered) + " copies as written",
                              "job");
                return kExitFailure;
            }
            display.say("zaf: done: " + successWords(outcome, copiesOrdered));
            return kExitOk;
        case Result::Offline:
            // Without a job id there is nothing to attach to, so the event is left out and the
            // person is pointed to zaf status.
            if (outcome.jobId > 0) display.event(Json().set("event", "detached").set("id", outcome.jobId));
            if (outcome.jobId > 0)
                display.say("zaf: the server burns on without zaf (offline); zaf attach " +
                            std::to_string(outcome.jobId) + " follows it again and shows its end");
            else
                display.say("zaf: the server burns on without zaf (offline); zaf status shows the writers");
            return kExitOk;
        case Result::Cancelled:
            display.error("cancelled: " + outcome.text, "cancelled");
            return kExitCancelled;
        // Exits like a cancelled job, but names the job when its id is known, so that it can be
        // followed again.
        case Result::Left:
            display.error(outcome.text, "cancelled");
            if (outcome.jobId > 0) display.event(Json().set("event", "detached").set("id", outcome.jobId));
            if (outcome.jobId > 0)
                display.say("zaf: zaf attach " + std::to_string(outcome.jobId) +
                            " follows the job again and shows its end");
            return kExitCancelled;
        case Result::Failure:
            display.error(outcome.text, "job");
            return kExitFailure;
    }
    return kExitFailure;
}

}  // namespace zaf

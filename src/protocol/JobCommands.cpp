// The job queue commands: "listJobs", "jobInfo ID" and "cancelJob ID [PASSWORD]" (see README's
// protocol extensions). A job is cancelled by its owner (the same account, or the same anonymous
// address) or by whoever gives the configuration editor's password.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "BuildSettings.h"
#include "burn/writers/JobTable.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/Object.h"
#include "protocol/Commands.h"
#include "protocol/LoginThrottle.h"
#include "protocol/Server.h"

using commands::is;

namespace {

// The editor's password, compared in a time that depends on the lengths only. An empty or initial
// password is known to everybody and opens nothing, as in the editor.
bool isEditorPassword(const char* given) {
    std::unique_ptr<String> stored(gConfig.readPassword());
    if (stored->isEmpty() || stored->equals(ZAF_INITIAL_PASSWORD)) return false;
    size_t a = strlen(given);
    size_t b = static_cast<size_t>(stored->length());
    const char* s = stored->cStr();
    unsigned char difference = a == b ? 0 : 1;
    for (size_t i = 0; i < (a > b ? a : b); ++i)
        difference |= static_cast<unsigned char>((i < a ? given[i] : 0) ^ (i < b ? s[i] : 0));
    return difference == 0;
}

int jobId(const char* text) {
    long long id = commands::decimal(text);
    if (id <= 0 || id > 1000000000) throw new Exception("error in command");
    return static_cast<int>(id);
}

// With showUsers off, as on the status page, a client sees only its own jobs' owner ("-" for others).
std::string jobLine(const JobView& view, const std::string& asker) {
    std::string owner = gConfig.getActiveBoolean("showUsers") || view.owner == asker ? view.owner : "-";
    std::string line = "id=" + std::to_string(view.id) + " kind=" + jobKindWord(view.kind) +
                       " writer=" + std::to_string(view.writerNo) + " state=" + view.state;
    if (view.rank >= 0) line += " rank=" + std::to_string(view.rank);
    line += " owner=" + owner + " medium=" + view.medium + " percent=" + std::to_string(view.percent);
    if (view.outcome != JobOutcome::kRunning || view.verify != VerifyVerdict::kNotAsked)
        line += std::string(" verify=") + verifyVerdictWord(view.verify);
    return line;
}

void listJobs(Server& server) {
    for (const JobView& view : JobTable::shared().list(time(nullptr)))
        server.sendf("HINT", "job %s", jobLine(view, server.ownerName()).c_str());
    server.ok("%s", "");
}

void jobInfo(Server& server, const char* idText) {
    int id = jobId(idText);
    JobView view;
    if (!JobTable::shared().find(id, time(nullptr), view)) throw new Exception("unknown job %d", id);
    server.sendf("HINT", "job %s", jobLine(view, server.ownerName()).c_str());
    if (view.outcome != JobOutcome::kRunning) {
        server.sendf("HINT", "ended %lld", static_cast<long long>(view.ended));
        server.sendf("HINT", "result %s", view.result.c_str());
    }
    server.ok("%s", "");
}

void cancelJob(Server& server, int argc, char* words[]) {
    int id = jobId(words[1]);
    bool administrator = false;
    if (argc == 2) {
        administrator = isEditorPassword(words[2]);
        explicit_bzero(words[2], strlen(words[2]));
        if (!administrator) {
            pauseMillis(LoginThrottle::failed(server.peerName, server.failedLogins++));
            throw new Exception("Invalid password");
        }
    }
    switch (JobTable::shared().cancel(id, server.ownerName(), administrator)) {
        case JobTable::Cancel::kDone:
            gLog.log(2, String::tmp + "job " + id + " cancelled by " + server.ownerName().c_str() +
                            (administrator ? " (administrator)" : ""));
            server.ok("job %d cancelled", id);
            return;
        case JobTable::Cancel::kUnknown:
            throw new Exception("unknown job %d", id);
        case JobTable::Cancel::kEnded:
            throw new Exception("job %d has ended", id);
        case JobTable::Cancel::kNotOwner:
            throw new Exception("job %d is not yours", id);
        case JobTable::Cancel::kWriting:
            throw new Exception("job %d is writing and cannot be stopped", id);
    }
}

}  // namespace

bool runJobCommand(Server& server, const char* command, int argc, char* words[]) {
    if (is(command, "listJobs")) {
        commands::requireArgs(argc, 0, 0);
        listJobs(server);
    } else if (is(command, "jobInfo")) {
        commands::requireArgs(argc, 1, 1);
        jobInfo(server, words[1]);
    } else if (is(command, "cancelJob")) {
        commands::requireArgs(argc, 1, 2);
        cancelJob(server, argc, words);
    } else {
        return false;
    }
    return true;
}

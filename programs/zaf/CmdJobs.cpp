// zaf queue, zaf cancel ID, zaf attach ID: the server's jobs by their ids ("listJobs", "cancelJob",
// "jobInfo").
#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "Commands.h"
#include "Display.h"
#include "Interrupt.h"
#include "Printable.h"
#include "Terminal.h"

namespace zaf {

namespace {

// The words of a "HINT job id=7 kind=burn writer=1 state=queued rank=0 owner=alice ..." line.
using JobFields = std::map<std::string, std::string>;

// Splits the rest of the line at blanks and each word at its first "=": "id=7 kind=burn" gives id
// "7" and kind "burn". Words without "=" are passed over, and a repeated key keeps its last value.
// A line with another prefix leaves fields untouched, which runAttach() needs: it parses all lines
// of a reply into the same map and uses it afterwards.
bool parseJobLine(const std::string& line, JobFields& fields) {
    if (line.rfind("HINT job ", 0) != 0) return false;
    fields.clear();
    // The length of "HINT job ".
    size_t at = 9;
    while (at < line.size()) {
        size_t end = line.find(' ', at);
        if (end == std::string::npos) end = line.size();
        std::string word = line.substr(at, end - at);
        size_t equals = word.find('=');
        // Only the first "=" separates, so a value may itself contain one.
        if (equals != std::string::npos) fields[word.substr(0, equals)] = word.substr(equals + 1);
        at = end + 1;
    }
    return fields.count("id") != 0;
}

// A missing key and an empty value look the same here. Where the difference matters, ask the map
// itself, as jobEvent() does for rank and verify.
std::string field(const JobFields& fields, const std::string& key) {
    auto found = fields.find(key);
    return found == fields.end() ? "" : found->second;
}

// A missing key gives 0, since atoll() makes 0 of an empty text.
long long number(const JobFields& fields, const std::string& key) {
    return std::atoll(field(fields, key).c_str());
}

Json jobEvent(const JobFields& fields) {
    Json json;
    json.set("event", "job")
        .set("id", number(fields, "id"))
        .set("kind", field(fields, "kind"))
        .set("writer", number(fields, "writer"))
        .set("state", field(fields, "state"))
        .set("owner", field(fields, "owner"))
        .set("medium", field(fields, "medium"))
        .set("percent", number(fields, "percent"));
    // Left out of the event when the server did not send it, because 0 would claim that the job is
    // next in line.
    if (fields.count("rank") != 0) json.set("ahead", number(fields, "rank"));
    if (fields.count("verify") != 0) json.set("verify", field(fields, "verify"));
    return json;
}

// "queued, 1 ahead", "writing 42%", "done".
std::string stateText(const JobFields& fields) {
    // The percent is added only for the states in which work is under way: state=writing with
    // percent=42 becomes "writing 42%". A state not listed here, such as "done", is shown as the
    // server sent it.
    std::string state = field(fields, "state");
    if (state == "queued") return "queued, " + field(fields, "rank") + " ahead";
    if (state == "reserved") return "waiting for the medium";
    if (state == "blanking" || state == "imaging" || state == "writing" || state == "fixating" ||
        state == "verifying" || state == "reading")
        return state + " " + field(fields, "percent") + "%";
    return state;
}

// Admits digits only, so a sign, a blank or an empty word never reaches the server as an id. The
// callers use it before connecting, so a wrong argument costs no connection. The id stays text,
// which keeps it free of any limit on its size.
std::string jobIdArgument(Context& context, const char* command) {
    const std::vector<std::string>& words = context.args.words();
    if (words.size() != 1)
        throw UsageError(std::string("zaf ") + command + " takes one job id (zaf queue lists them)");
    const std::string& id = words[0];
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError("not a job id: " + printable(id));
    return id;
}

}  // namespace

int runQueue(Context& context) {
    if (!context.args.words().empty()) throw UsageError("zaf queue takes no arguments");
    std::unique_ptr<Connection> connection = openConnection(context);
    if (!connection->features().has("jobs")) throw ServerError("the server keeps no job list");
    ZAFClient::Reply reply = connection->command("listJobs");
    // The whole reply is already in memory, so the connection need not stay open while the table
    // is printed.
    connection->close();
    int count = 0;
    JobFields fields;
    for (const std::string& line : reply.lines) {
        if (!parseJobLine(line, fields)) continue;
        // The heading goes out with the first job found, so an empty list prints only the message
        // at the end. The count goes up in JSON mode as well, where there is no heading.
        if (count++ == 0 && !context.display->json())
            std::printf("%-6s %-6s %-7s %-24s %-20s %-9s %s\n", "JOB", "WRITER", "KIND", "STATE", "OWNER",
                        "MEDIUM", "VERIFY");
        if (context.display->json()) {
            context.display->event(jobEvent(fields));
            continue;
        }
        // Writer 0 is shown as "-" in the table, while the JSON event keeps the number 0.
        std::string writer = field(fields, "writer") == "0" ? "-" : field(fields, "writer");
        std::printf("%-6s %-6s %-7s %-24s %-20s %-9s %s\n", field(fields, "id").c_str(), writer.c_str(),
                    field(fields, "kind").c_str(), stateText(fields).c_str(),
                    printable(field(fields, "owner")).c_str(), printable(field(fields, "medium")).c_str(),
                    field(fields, "verify").empty() ? "-" : field(fields, "verify").c_str());
    }
    if (count == 0) context.display->say("zaf: no jobs on the server");
    return kExitOk;
}

int runCancel(Context& context) {
    std::string id = jobIdArgument(context, "cancel");
    std::vector<std::string> args = {id};
    if (context.args.has("admin")) {
        // The variable wins over the prompt as soon as it is set, even to an empty text. Both come
        // before openConnection(), so no connection waits while the user types.
        const char* fromEnvironment = std::getenv("ZAF_ADMIN_PASSWORD");
        args.push_back(fromEnvironment != nullptr ? fromEnvironment
                                                  : readPassword("The server's editor password: "));
    }
    std::unique_ptr<Connection> connection = openConnection(context);
    if (!connection->features().has("jobs")) throw ServerError("the server keeps no job list");
    ZAFClient::Reply reply = connection->command("cancelJob", args);
    connection->close();
    context.display->event(Json().set("event", "cancelled").set("id", std::atoll(id.c_str())));
    context.display->say("zaf: job " + id + " cancelled");
    return kExitOk;
}

// Asks for the job's state about once a second until the reply has a "HINT result " line. The exit
// code then tells how the job ended: done, cancelled, or anything else as a failure.
int runAttach(Context& context) {
    std::string id = jobIdArgument(context, "attach");
    std::unique_ptr<Connection> connection = openConnection(context);
    if (!connection->features().has("jobs")) throw ServerError("the server keeps no job list");
    Display& display = *context.display;
    // The last state reported. An event is sent only when the text differs from it, so a job that
    // waits does not repeat the same event each second.
    std::string shown;
    for (;;) {
        ZAFClient::Reply reply = connection->command("jobInfo", {id});
        JobFields fields;
        std::string result;
        bool ended = false;
        for (const std::string& line : reply.lines) {
            if (parseJobLine(line, fields)) continue;
            // A flag of its own marks the end, because the text after these 12 characters may be
            // empty.
            if (line.rfind("HINT result ", 0) == 0) {
                result = line.substr(12);
                ended = true;
            }
        }
        if (ended) {
            display.dropTransient();
            std::string state = field(fields, "state");
            std::string verify = field(fields, "verify");
            Json event = jobEvent(fields);
            event.set("event", "ended").set("text", result);
            display.event(event);
            // Without a verification (no field, or "none") nothing is added. verify=ok would add "
            // (verify: ok)".
            std::string verdict = verify.empty() || verify == "none" ? "" : " (verify: " + verify + ")";
            if (state == "done") {
                display.say("zaf: job " + id + " done: " + printable(result) + verdict);
                return kExitOk;
            }
            display.error("job " + id + " " + state + ": " + printable(result) + verdict);
            return state == "cancelled" ? kExitCancelled : kExitFailure;
        }
        std::string now = "job " + id + ": " + stateText(fields);
        if (now != shown) {
            display.event(jobEvent(fields));
            shown = now;
        }
        // Drawn again each round, unlike the event above, which needs a change.
        display.transient(now + " (Ctrl-C leaves it running)");
        // The job goes on without zaf: Ctrl-C only ends the watching.
        pollfd fd = {interruptDescriptor(), POLLIN, 0};
        // A signal such as Ctrl-C can break off the wait with EINTR. That is no error: the check
        // below deals with it. The timeout sets the pace of the queries.
        if (::poll(&fd, 1, 1000) < 0 && errno != EINTR) throw ConnectionError("poll failed");
        if (interruptPending()) {
            display.dropTransient();
            display.say("zaf: job " + id + " goes on on the server");
            // Nothing else here leaves the loop, so the end of the watching rests on this call
            // throwing for the pending interrupt.
            checkInterrupt();
        }
    }
}

}  // namespace zaf

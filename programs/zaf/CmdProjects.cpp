// zaf projects: the saved projects of the account ("listProjects").
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "Commands.h"
#include "Display.h"
#include "Printable.h"

namespace zaf {

// Checks the arguments and the account before connecting, then prints one row or one event for
// each line of the reply that has the expected form.
int runProjects(Context& context) {
    if (!context.args.words().empty()) throw UsageError("zaf projects takes no arguments");
    if (context.connection.user.empty())
        throw UsageError("zaf projects needs --user NAME: projects belong to an account");
    std::unique_ptr<Connection> connection = openConnection(context);
    ZAFClient::Reply reply = connection->command("listProjects");
    connection->close();
    int count = 0;
    for (const std::string& line : reply.lines) {
        // "HINT NAME LINES ADDS BYTES MODIFIED", the name encoded as in listings
        if (line.rfind("HINT ", 0) != 0) continue;
        char name[1024];
        long long lines = 0, adds = 0, bytes = 0, modified = 0;
        // Reading starts after the 5 characters of "HINT ". The limit of 1023 leaves room in name
        // for the closing zero. %s stops at a blank, which works because the name is still encoded
        // here; it is decoded only afterwards. A line with fewer than five values is skipped.
        if (std::sscanf(line.c_str() + 5, "%1023s %lld %lld %lld %lld", name, &lines, &adds, &bytes,
                        &modified) != 5)
            continue;
        std::string decoded = ZAFClient::decodeName(name);
        ++count;
        if (context.display->json()) {
            context.display->event(Json()
                                       .set("event", "project")
                                       .set("name", decoded)
                                       .set("lines", lines)
                                       .set("adds", adds)
                                       .set("bytes", bytes)
                                       .set("modified", modified));
            continue;
        }
        // The "?" remains when localtime_r() cannot turn the stamp into a date.
        char when[32] = "?";
        auto stamp = static_cast<time_t>(modified);
        tm local{};
        if (localtime_r(&stamp, &local) != nullptr)
            std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
        // "line " and "add " carry a blank in place of the plural s, so the columns after them
        // stay aligned.
        std::printf("%s  %5lld %s, %5lld %s  %s\n", when, lines, lines == 1 ? "line " : "lines", adds,
                    adds == 1 ? "add " : "adds", printable(decoded).c_str());
    }
    if (count == 0) context.display->say("zaf: " + context.connection.user + " has no saved projects");
    return kExitOk;
}

}  // namespace zaf

// zaf servers: the ZAFservers DNS-SD finds on the local network (Discovery.h).
#include <algorithm>
#include <cstdio>

#include "Commands.h"
#include "Discovery.h"
#include "Display.h"
#include "Printable.h"

namespace zaf {

namespace {

// In milliseconds, so five seconds, given to discoverServers().
constexpr int kBrowseMs = 5000;

}  // namespace

int runServers(Context& context) {
    if (!context.args.words().empty()) throw UsageError("zaf servers takes no arguments");
    context.display->transient("looking for servers");
    Discovery found = discoverServers(kBrowseMs);
    context.display->dropTransient();
    // A search that could not be made is an error with its reason. A search that found nothing is
    // a normal result and ends with kExitOk below.
    if (!found.available)
        throw ConnectionError("no servers can be found on the local network: Avahi: " + found.why);
    // One event for each server, so an empty result prints none. tls becomes a boolean that is
    // true only for the exact text "yes".
    if (context.display->json()) {
        for (const FoundServer& s : found.servers)
            context.display->event(Json()
                                       .set("event", "server")
                                       .set("name", s.name)
                                       .set("host", s.host)
                                       .set("address", s.address)
                                       .set("port", s.port)
                                       .set("version", s.value("version"))
                                       .set("tls", s.value("tls") == "yes")
                                       .set("writers", s.value("writers"))
                                       .set("media", s.value("media")));
        return kExitOk;
    }
    if (found.servers.empty()) {
        context.display->say("zaf: no server announces itself on the local network");
        return kExitOk;
    }
    // Everything in the table comes from the network.
    std::vector<std::vector<std::string>> rows = {
        {"NAME", "ADDRESS", "PORT", "VERSION", "TLS", "WRITERS", "MEDIA"}};
    for (const FoundServer& s : found.servers)
        rows.push_back({printable(s.name), printable(s.address), std::to_string(s.port),
                        printable(s.value("version")), printable(s.value("tls")),
                        printable(s.value("writers")), printable(s.value("media"))});
    // The heading is row 0 and is measured with the rest, so a column is never narrower than its
    // title.
    std::vector<size_t> widths(rows[0].size(), 0);
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); i++) widths[i] = std::max(widths[i], row[i].size());
    for (const auto& row : rows) {
        std::string line;
        // Pads to the column's width plus two blanks: in a column 7 wide, a cell of 3 gets 6. The
        // last cell gets none, which avoids blanks at the end of the line.
        for (size_t i = 0; i < row.size(); i++)
            line += row[i] + (i + 1 < row.size() ? std::string(widths[i] - row[i].size() + 2, ' ') : "");
        std::printf("%s\n", line.c_str());
    }
    return kExitOk;
}

}  // namespace zaf

/*
 * Finds out which of several servers can start a job soonest, and how copies are best spread over
 * them. The text of --server becomes addresses (serverList), each address is probed into a Station
 * (probeStation), and pickStation and shareCopies then compare those records without touching the
 * network again. The context's connection options are the shared state: a probe aims them at its
 * station and puts them back, while useStation changes them for good. So the probes have to come
 * before useStation. A server that fails stays in the list with its error, which keeps the indices
 * of stations, names and shares in step.
 */
#include "Stations.h"

#include <map>
#include <set>

#include "Discovery.h"
#include "Display.h"
#include "Interrupt.h"
#include "Preflight.h"
#include "Printable.h"
#include "StatusPage.h"

namespace zaf {

namespace {

constexpr int kDiscoveryMs = 5000;

// Pieces are trimmed of blanks and empty ones dropped, so "a, ,b" split at "," gives "a" and "b".
// The separator must not be empty: the search would then match where it stands and the loop would
// not advance.
std::vector<std::string> splitList(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    size_t at = 0;
    // With "a," the position ends up equal to the size, where substr still gives a valid empty
    // piece; the step past the end after it stops the loop.
    while (at <= text.size()) {
        size_t end = text.find(separator, at);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(at, end - at);
        while (!part.empty() && part.front() == ' ') part.erase(0, 1);
        while (!part.empty() && part.back() == ' ') part.pop_back();
        if (!part.empty()) parts.push_back(part);
        at = end + separator.size();
    }
    return parts;
}

// Whether a writer's media cell of the status page ("CD-R, CD-RW, DVD+R", "-") holds medium.
bool writes(const std::string& cell, const std::string& medium) {
    // A cell without media rules the writer out even when no medium is asked for, so this test
    // comes before the one for an empty medium.
    if (cell.empty() || cell == "-") return false;
    if (medium.empty()) return true;
    // Whole words are compared, not substrings: a cell "CD-RW, DVD+R" must not count as able to
    // write "CD-R".
    for (const std::string& word : splitList(cell, ","))
        if (word == medium) return true;
    return false;
}

// The words of a "HINT job id=7 kind=burn writer=1 state=queued ..." line.
std::map<std::string, std::string> jobFields(const std::string& line) {
    std::map<std::string, std::string> fields;
    if (line.rfind("HINT job ", 0) != 0) return fields;
    // 9 is the length of "HINT job ". A word is cut at its first equals sign, so a value may hold
    // more of them; words without one are dropped, and of a repeated key the last value stays.
    for (const std::string& word : splitList(line.substr(9), " ")) {
        size_t equals = word.find('=');
        if (equals != std::string::npos) fields[word.substr(0, equals)] = word.substr(equals + 1);
    }
    return fields;
}

// The writers' state words of the server's "/status.json" (the server's own data, whatever pages its
// document root holds): {"writers":[{"no":1,"state":"free",...},...],"connections":...}. Empty when
// it cannot be had.
std::vector<std::string> writerStates(const ServerAddress& address) {
    std::string response;
    try {
        ZAFClient http;
        http.setTimeout(10000);
        http.setReplyDeadline(kStatusPageDeadlineMs);
        http.setInterruptDescriptor(interruptDescriptor());
        http.connectRaw(address.host, address.port);
        // An HTTP/1.0 request without keep-alive has the server close the connection after its
        // reply, which gives readAll its end.
        http.sendRaw("GET /status.json HTTP/1.0\r\nHost: " + address.host + "\r\nUser-Agent: zaf\r\n\r\n");
        response = http.readAll(kStatusPageMaxBytes);
    } catch (const ZAFClient::Interrupted&) {
        // Turned into zaf's own Interrupted, which probeStation passes on; a Ctrl-C must end the
        // command, not count as one more server that failed.
        throw Interrupted();
    } catch (const ZAFClient::Error&) {
        return {};
    }
    std::vector<std::string> states;
    size_t at = response.find("{\"writers\":[");
    size_t end = response.find("],\"connections\"");
    if (at == std::string::npos || end == std::string::npos) return states;
    const std::string key = "\"state\":\"";
    // Only state keys between the two markers are taken, so {"no":1,"state":"free"} yields "free"
    // and anything after the list of writers is ignored. The order of the writers is kept, since
    // probeStation pairs them with the status page by position.
    for (at = response.find(key, at); at != std::string::npos && at < end; at = response.find(key, at)) {
        at += key.size();
        states.push_back(response.substr(at, response.find('"', at) - at));
    }
    return states;
}

}  // namespace

bool namesSeveralServers(const std::string& value) {
    // The comma alone decides: "a," counts as several, although serverList makes one address of
    // it.
    return value == "auto" || value.find(',') != std::string::npos;
}

// The three lists grow together, so index i means the same server in all of them. Typed addresses
// get an empty name and no announced TLS, which leaves --tls as their one way to TLS.
std::vector<ServerAddress> serverList(const std::string& value, std::vector<std::string>& names,
                                      std::vector<bool>& announcedTls) {
    std::vector<ServerAddress> addresses;
    names.clear();
    announcedTls.clear();
    if (value != "auto") {
        for (const std::string& part : splitList(value, ",")) {
            addresses.push_back(parseServerAddress(part));
            names.push_back("");
            announcedTls.push_back(false);
        }
        // Reached by a value such as ",", whose pieces are all empty.
        if (addresses.empty()) throw UsageError("--server names no server");
        return addresses;
    }
    Discovery found = discoverServers(kDiscoveryMs);
    if (!found.available)
        throw ConnectionError("--server auto: no servers can be found: Avahi: " + found.why);
    for (const FoundServer& server : found.servers) {
        ServerAddress address;
        address.host = server.address;
        address.port = server.port;
        addresses.push_back(address);
        names.push_back(server.name);
        announcedTls.push_back(server.value("tls") == "yes");
    }
    if (addresses.empty())
        throw ConnectionError(std::string("--server auto: no server announces ") + kServiceType +
                              " on the local network");
    return addresses;
}

bool stationTls(const ConnectionOptions& asked, bool noTls, bool announced) {
    // A wish for TLS outweighs noTls, which cancels just the announcement.
    return asked.tls || (announced && !noTls);
}

namespace {

// The context's connection aimed at one station for as long as it lives.
class AimedAt {
  public:
    // The old values are copied in the initializer list, before the body overwrites them. The
    // options must outlive this object, because its destructor writes to them.
    AimedAt(ConnectionOptions& options, const ServerAddress& address, bool tls)
        : options_(options), address_(options.address), tls_(options.tls) {
        options.address = address;
        options.tls = tls;
    }
    ~AimedAt() {
        options_.address = address_;
        options_.tls = tls_;
    }
    // A copy would restore the old values a second time, perhaps after someone else had set new
    // ones.
    AimedAt(const AimedAt&) = delete;
    AimedAt& operator=(const AimedAt&) = delete;

  private:
    ConnectionOptions& options_;
    ServerAddress address_;
    bool tls_;
};

}  // namespace

Station probeStation(Context& context, const ServerAddress& address, const std::string& medium, bool tls) {
    Station station;
    station.address = address;
    station.tls = tls;
    try {
        std::unique_ptr<Connection> connection;
        {
            // The inner block ends the aiming as soon as the connection is open, and also when
            // opening it throws, so the caller's options are unchanged for the next station.
            AimedAt aimed(context.connection, address, tls);
            connection = openConnection(context);
        }
        const Features& features = connection->features();
        station.product = connection->product();
        station.media = features.has("media") ? features.value("media") : "CD-R, CD-RW";
        station.maxCopies = static_cast<int>(features.number("maxCopies", 1));
        station.imageTool = imageToolOf(features);
        // A set of ids, because a job that waits for several writers has a line in the queue of
        // each and must count once.
        std::set<std::string> jobs;
        if (features.has("jobs")) {
            ZAFClient::Reply reply = connection->command("listJobs");
            for (const std::string& line : reply.lines) {
                auto fields = jobFields(line);
                // The reference stays good while the lookups below add keys, as a std::map does
                // not move its elements. The id is tested with count first, since looking it up
                // with [] would create it.
                const std::string& state = fields["state"];
                if (fields.count("id") == 0 || fields["writer"] == "0" || state == "done" ||
                    state == "failed" || state == "cancelled")
                    continue;
                jobs.insert(fields["id"]);
            }
        }
        station.jobs = static_cast<int>(jobs.size());
        connection->close();
        // The states from the server's own data; the media of each writer from the status page, where
        // the document root has it (without it every writer counts as able).
        std::vector<std::string> states = writerStates(address);
        StatusPage page;
        try {
            page = fetchStatusPage(address.host, address.port, interruptDescriptor());
        } catch (const ZAFClient::Interrupted&) {
            throw Interrupted();
        }
        for (size_t w = 0; w < states.size(); w++) {
            // Row w is taken to be the writer of states[w]. A page that could not be fetched has
            // no rows, so the pointer is null and the writer is counted below whatever the medium.
            const StatusPage::Writer* row = w < page.writers.size() ? &page.writers[w] : nullptr;
            std::string cell = row != nullptr ? row->media : "";
            // The row "writer N" of zaf status names the writer already.
            station.writerLines.push_back(
                (cell.empty() ? "" : cell + ": ") + states[w] +
                (row != nullptr && !row->progress.empty() ? " " + row->progress : ""));
            // The line for zaf status is stored before this test, so writerLines also holds the
            // writers that cannot take the medium. For "DVD+R", a free writer with "CD-R" and a
            // busy one with "CD-R, DVD+R" give two lines, writers 1 and freeWriters 0.
            if (row != nullptr && !writes(cell, medium)) continue;
            station.writers++;
            if (states[w] == "free") station.freeWriters++;
        }
        // Reachable means usable for this medium: a server that answered but has no fitting writer
        // is left out of the choice as well.
        station.reachable = station.writers > 0;
        if (states.empty())
            station.error = "its writers cannot be read (/status.json)";
        else if (station.writers == 0)
            station.error = "no writer of it writes " + medium;
    } catch (const Interrupted&) {
        // Interrupts and usage errors concern the whole command and pass through; they must be
        // caught ahead of the general handler, which would turn them into this station's error.
        throw;
    } catch (const UsageError&) {
        throw;
    } catch (const std::exception& e) {
        station.error = e.what();
    }
    return station;
}

double stationLoad(const Station& station, int extraJobs) {
    // The cast comes before the division, so 3 jobs on 2 writers give 1.5 and not 1. The divisor
    // is at least 1, which keeps a station without writers from dividing by zero.
    return static_cast<double>(station.jobs + extraJobs) / std::max(1, station.writers);
}

int pickStation(const std::vector<Station>& stations) {
    int best = -1;
    for (size_t i = 0; i < stations.size(); i++) {
        const Station& s = stations[i];
        if (!s.reachable) continue;
        if (best < 0) {
            best = static_cast<int>(i);
            continue;
        }
        const Station& b = stations[static_cast<size_t>(best)];
        double load = stationLoad(s), bestLoad = stationLoad(b);
        // With equal load and equally many free writers the earlier station stays. 2 jobs on 2
        // writers equal 1 job on 1 writer, and then the one with more free writers wins.
        if (load < bestLoad || (load == bestLoad && s.freeWriters > b.freeWriters))
            best = static_cast<int>(i);
    }
    return best;
}

std::vector<int> shareCopies(const std::vector<Station>& stations, int copies) {
    std::vector<int> shares(stations.size(), 0);
    int best = pickStation(stations);
    if (best < 0) return shares;
    // What the soonest server writes at once (its free writers, or one when all are busy) takes all.
    const Station& first = stations[static_cast<size_t>(best)];
    // With 2 free writers and maxCopies 4, two copies all go to this server, while three go
    // through the sharing below.
    if (copies <= std::min(first.maxCopies, std::max(1, first.freeWriters))) {
        shares[static_cast<size_t>(best)] = copies;
        return shares;
    }
    // Take A with 2 free writers, B with 1, no jobs, maxCopies 2 each and 3 copies. The first goes
    // to A (0.5 against 1), the second to A again (1 against 1, the earlier wins), the third to B
    // (1 against A's full share), giving 2 and 1.
    for (int copy = 0; copy < copies; copy++) {
        int to = -1;
        double least = 0;
        for (size_t i = 0; i < stations.size(); i++) {
            const Station& s = stations[i];
            if (!s.reachable || shares[i] >= s.maxCopies) continue;
            // A copy is a job's worth of writer time on that server.
            double load = stationLoad(s, shares[i] + 1);
            if (to < 0 || load < least) {
                to = static_cast<int>(i);
                least = load;
            }
        }
        // Every usable station is at its maxCopies, so the remaining copies are dropped and the
        // sum of the shares falls short of copies.
        if (to < 0) break;
        shares[static_cast<size_t>(to)]++;
    }
    return shares;
}

std::vector<Station> probeServerSet(Context& context, const std::string& medium) {
    std::vector<std::string> names;
    std::vector<bool> announcedTls;
    std::vector<ServerAddress> addresses = serverList(context.serverSet, names, announcedTls);
    std::vector<Station> stations;
    for (size_t i = 0; i < addresses.size(); i++) {
        context.display->transient("asking " + addresses[i].text());
        // Reads the TLS wish from the context in each round, which works because probeStation has
        // restored it; otherwise one TLS station would switch TLS on for those after it.
        bool tls = stationTls(context.connection, context.args.has("no-tls"), announcedTls[i]);
        stations.push_back(probeStation(context, addresses[i], medium, tls));
        stations.back().name = names[i];
        if (!stations.back().reachable)
            context.display->warn(addresses[i].text() + ": left out: " + stations.back().error);
    }
    context.display->dropTransient();
    return stations;
}

// Unlike the aiming during a probe this is not undone, so the TLS flag no longer tells what the
// user asked for.
void useStation(Context& context, const Station& station) {
    context.connection.address = station.address;
    context.connection.tls = station.tls;
}

void useOneServer(Context& context) {
    if (context.serverSet != "auto") throw UsageError("only burn, link and status take several servers");
    // An empty medium lets any writer with media count, since the command at hand may not write at
    // all.
    std::vector<Station> stations = probeServerSet(context, "");
    int best = pickStation(stations);
    if (best < 0) throw ConnectionError("--server auto: none of the servers found can be used");
    useStation(context, stations[static_cast<size_t>(best)]);
}

}  // namespace zaf

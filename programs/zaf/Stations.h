// Several servers for one zaf command: "--server a,b,c" or "--server auto" (the servers DNS-SD finds,
// Discovery.h). Each is asked what it has for the job (probeStation: its writers for the medium from
// the status page, which of them are free, its jobs from "listJobs", its copies per job from the
// greeting), the one that can start soonest is chosen (pickStation), and copies beyond what one
// server writes at once are shared out (shareCopies).
//
// The estimate of how soon a server starts is its jobs queued or being written per writer that can
// take the medium: fewer is sooner, a free writer breaks a tie. Main thread only; a server that
// cannot be reached is kept with its error (and left out of the choice).
#pragma once

#include <string>
#include <vector>

#include "Commands.h"
#include "Connection.h"
#include "DiscNames.h"

namespace zaf {

struct Station {
    ServerAddress address;
    bool tls = false;  // spoken to with TLS (stationTls)
    std::string name;  // the DNS-SD instance name with "auto", else empty
    bool reachable = false;
    std::string error;  // why it is not
    std::string product;
    std::string media;    // the greeting's media line ("CD-R, CD-RW, DVD+R")
    int writers = 0;      // writers that can write the medium (all writers without one)
    int freeWriters = 0;  // of them, those that are free
    int jobs = 0;         // jobs queued or under way
    int maxCopies = 1;    // copies one job may ask for
    ImageTool imageTool = ImageTool::Genisoimage;
    std::vector<std::string> writerLines;  // "CD-R, CD-RW: free" per writer, for zaf status
};

// Whether a --server value names several servers ("auto" or a comma-separated list).
bool namesSeveralServers(const std::string& value);

// The servers of a --server value; "auto" browses (throws ConnectionError when Avahi is not running
// or finds none). names gets the DNS-SD names, announcedTls whether the TXT says "tls=yes", in step.
std::vector<ServerAddress> serverList(const std::string& value, std::vector<std::string>& names,
                                      std::vector<bool>& announcedTls);

// Whether zaf speaks TLS to a station: always with --tls (--ca, --insecure: asked.tls), else when
// the station announces it, unless --no-tls.
bool stationTls(const ConnectionOptions& asked, bool noTls, bool announced);

// What the server at address has for a job on medium ("" for any), asked over TLS or not; never
// throws for an unreachable server (the station says why), but Interrupted at a Ctrl-C.
Station probeStation(Context& context, const ServerAddress& address, const std::string& medium, bool tls);

// Jobs per capable writer, the lower the sooner the server starts a job.
double stationLoad(const Station& station, int extraJobs = 0);

// The index of the station that can start soonest; -1 when none can take the job.
int pickStation(const std::vector<Station>& stations);

// Copies per station, in step with stations: each copy in turn to the station whose load after it is
// least, none beyond a station's maxCopies; the copies that fit nowhere are left out (the sum says).
std::vector<int> shareCopies(const std::vector<Station>& stations, int copies);

// zaf burn over the stations with shares[i] copies each: one zaf burn child per station (the same
// command line with --server and --copies of its own), run at once, their progress one line per
// server; the worst exit status of them.
int runSharedBurn(Context& context, const std::vector<Station>& stations, const std::vector<int>& shares);

// Aims the context's connection at the station (its address, TLS as it was probed).
void useStation(Context& context, const Station& station);

// Aims the context's connection at the one server of a command that takes one: with "auto" the one
// that can start a job soonest; a list is a UsageError.
void useOneServer(Context& context);

// The stations of the context's server set, probed for medium; the unreachable ones are warned of.
std::vector<Station> probeServerSet(Context& context, const std::string& medium);

// zaf status over several servers, side by side.
int runStatusOfStations(Context& context, const std::vector<Station>& stations);

}  // namespace zaf

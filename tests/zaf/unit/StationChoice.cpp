// Where zaf sends a job among several servers, and how it shares copies out (Stations.h): pure
// functions of what each server told.
#include <gtest/gtest.h>

#include <vector>

#include "Stations.h"

using zaf::Station;

namespace {

// Checks how a server is picked for a job and how copies are shared out, using made-up Station
// values, so no server is needed. pickStation() gives the index of one station, and shareCopies()
// gives a number of copies for each station in the same order. The other tests cover what comes
// before a connection: splitting the server list and deciding on TLS.
Station station(int writers, int freeWriters, int jobs, int maxCopies = 10, bool reachable = true) {
    Station s;
    s.reachable = reachable;
    s.writers = writers;
    s.freeWriters = freeWriters;
    s.jobs = jobs;
    s.maxCopies = maxCopies;
    return s;
}

TEST(StationChoice, TheServerThatCanStartSoonestTakesTheJobAndCopiesBeyondItAreShared) {
    struct Case {
        const char* what;
        std::vector<Station> stations;
        int copies;
        // An index into stations, or -1 when none can be reached. On a full tie the first one
        // wins, as with the three idle servers.
        int picked;
        // The shares can add up to less than copies: limits of 1 and 2 take only 3 of 5.
        std::vector<int> shares;
    };
    // Load is counted per writer: 3 jobs on one writer lose against 2 jobs on two. With 4 copies,
    // the server with 2 jobs waiting gets 1 and the idle one 3, so both end up with 3 to do.
    const std::vector<Case> cases = {
        {"a free writer beats a queue", {station(1, 0, 1), station(1, 1, 0)}, 1, 1, {0, 1}},
        {"fewer jobs per writer wins", {station(1, 0, 3), station(2, 0, 2)}, 1, 1, {0, 1}},
        {"a tie goes to more free writers", {station(1, 1, 0), station(2, 2, 0)}, 1, 1, {0, 1}},
        {"an unreachable server is left out", {station(1, 1, 0, 10, false), station(1, 0, 5)}, 1, 1, {0, 1}},
        {"six copies over three idle servers",
         {station(1, 1, 0), station(1, 1, 0), station(1, 1, 0)},
         6,
         0,
         {2, 2, 2}},
        {"copies the soonest server writes at once stay there",
         {station(2, 2, 0), station(1, 1, 0)},
         2,
         0,
         {2, 0}},
        {"a busy server gets fewer copies", {station(1, 0, 2), station(1, 1, 0)}, 4, 1, {1, 3}},
        {"no server beyond its maxCopies", {station(1, 1, 0, 1), station(1, 1, 0, 2)}, 5, 0, {1, 2}},
        {"none reachable", {station(1, 1, 0, 10, false)}, 2, -1, {0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zaf::pickStation(c.stations), c.picked) << c.what;
        EXPECT_EQ(zaf::shareCopies(c.stations, c.copies), c.shares) << c.what;
    }
}

TEST(StationChoice, AServerListIsCommaSeparatedAndAutoMeansDiscovery) {
    EXPECT_TRUE(zaf::namesSeveralServers("auto"));
    EXPECT_TRUE(zaf::namesSeveralServers("a,b"));
    EXPECT_FALSE(zaf::namesSeveralServers("a:12411"));
    std::vector<std::string> names;
    std::vector<bool> tls;
    // The blank after the comma is dropped, and a name without a port gets 12411. names and tls
    // are filled by the call, tls with one entry for each server.
    std::vector<zaf::ServerAddress> list = zaf::serverList("a, b:7,c", names, tls);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].text(), "a:12411");
    EXPECT_EQ(list[1].text(), "b:7");
    EXPECT_EQ(list[2].text(), "c:12411");
    EXPECT_EQ(tls, (std::vector<bool>{false, false, false}));
    // A list with separators but no name in it is a usage error, not an empty list.
    EXPECT_THROW(zaf::serverList(",", names, tls), zaf::UsageError);
}

// TLS to a station: what the user asks for wins, else what the station announces.
TEST(StationChoice, TlsAsAskedElseAsAnnounced) {
    struct Case {
        bool tls, noTls, announced, expected;
    } cases[] = {
        {false, false, false, false}, {false, false, true, true}, {true, false, false, true},
        {true, false, true, true},    {false, true, true, false}, {false, true, false, false},
    };
    for (const Case& c : cases) {
        zaf::ConnectionOptions asked;
        asked.tls = c.tls;
        EXPECT_EQ(zaf::stationTls(asked, c.noTls, c.announced), c.expected)
            << c.tls << c.noTls << c.announced;
    }
}

}  // namespace

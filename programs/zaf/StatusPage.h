// The server's status page ("/status.html" on the protocol's port) read as data: the rows of
// its tables with their cells as plain text. The writers are the rows of five to seven cells that begin
// with a number (number, type, media, state, progress and, where the page has them, the fifo and the
// job: its user, volume label or the last job's error), told from the history's rows (number, date,
// time, ...) and the queue's (job, writer number or none, ...) by their second cell, a writer's type;
// the rows of a label and two
// values are the counters (connections, projects, sessions, ...), named by the header row above them
// when there is one. The page's layout around the rows is the template's (the document root's) own,
// so only the rows the server's builders write are relied on.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zaf {

struct StatusPage {
    struct Writer {
        std::string number, type, media, state;
        std::string progress;  // the percent or the medium wait's time left: the cell's first word
        std::string fifo;
        std::string progressDetail;  // what follows the progress: megabytes written of all, time left
        std::string job;
    };
    struct Counter {
        std::string label, first, second;
        std::string firstName, secondName;  // from the table's header row; empty without one
    };
    int httpStatus = 0;  // 0 when the page could not be fetched
    std::vector<Writer> writers;
    std::vector<Counter> counters;
};

// Parses an HTTP response (head and body).
StatusPage parseStatusPage(const std::string& response);

// Fetches the page over plain HTTP; httpStatus 0 when the connection failed, or when the server
// sends more than kStatusPageMaxBytes or takes longer than kStatusPageDeadlineMs for it. A wait ends when
// interruptFd
// (-1: none) is readable, with ZAFClient::Interrupted.
constexpr size_t kStatusPageMaxBytes = 4u << 20;
constexpr int kStatusPageDeadlineMs = 30000;
StatusPage fetchStatusPage(const std::string& host, int port, int interruptFd = -1);

// Plain text of an HTML fragment: tags dropped, entities decoded, blanks collapsed.
std::string htmlText(const std::string& html);

}  // namespace zaf

// The server's status page ("/status.html" on the protocol's port, Part 9.3) read as data: the rows of
// its tables with their cells as plain text. The writers are the rows of five cells that begin with a
// number (number, type, media, state, progress); the rows of a label and two numbers are the
// connection, session and statistics counters. The page's layout around the rows is the template's
// (the document root's) own, so only the rows' cells are relied on.
#pragma once

#include <string>
#include <vector>

namespace zaf {

struct StatusPage {
    struct Writer {
        std::string number, type, media, state, progress;
    };
    struct Counter {
        std::string label, first, second;
    };
    int httpStatus = 0;  // 0 when the page could not be fetched
    std::vector<Writer> writers;
    std::vector<Counter> counters;
};

// Parses an HTTP response (head and body).
StatusPage parseStatusPage(const std::string& response);

// Fetches the page over plain HTTP; httpStatus 0 when the connection failed.
StatusPage fetchStatusPage(const std::string& host, int port);

// Plain text of an HTML fragment: tags dropped, entities decoded, blanks collapsed.
std::string htmlText(const std::string& html);

}  // namespace zaf

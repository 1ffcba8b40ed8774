/*
 * Turns the HTML of a server's status page into rows of plain text without a real HTML parser.
 * fetchStatusPage gets the whole response and hands it to parseStatusPage, which cuts the body
 * into table rows, the rows into cells, and passes each cell through htmlText. What a row means is
 * decided from the number of its cells and the form of the first two. Failures show as an
 * httpStatus of 0 and empty lists, so callers can go on without the page; an interrupt is thrown
 * instead.
 */
#include "StatusPage.h"

#include <cctype>
#include <cstdlib>

#include "client/Client.h"
#include "client/Utf8.h"

namespace zaf {

namespace {

std::string lower(std::string text) {
    // The cast to unsigned char matters, as tolower is undefined for negative values. The change
    // is byte for byte, so a position in the result is the same position in the original, which
    // elements relies on.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool isNumber(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// The contents of every <tag ...>...</tag> in html (no nesting of the same tag), lower-case search.
std::vector<std::string> elements(const std::string& html, const std::string& tag) {
    std::vector<std::string> out;
    std::string low = lower(html);
    std::string open = "<" + tag, close = "</" + tag + ">";
    size_t at = 0;
    while ((at = low.find(open, at)) != std::string::npos) {
        // Keeps a search for "<th" from matching "<thead": the name must be followed by its end or
        // a blank.
        char after = at + open.size() < low.size() ? low[at + open.size()] : '>';
        if (after != '>' && after != ' ' && after != '\t' && after != '\n') {
            at += open.size();
            continue;
        }
        size_t start = low.find('>', at);
        if (start == std::string::npos) break;
        size_t end = low.find(close, start);
        size_t next = low.find(open, start);
        // A missing end tag ends at the next element of the same kind (HTML allows leaving out </td>).
        if (end == std::string::npos || (next != std::string::npos && next < end)) end = next;
        // The last element may lack an end tag too and then runs to the end of the text.
        if (end == std::string::npos) end = low.size();
        out.push_back(html.substr(start + 1, end - start - 1));
        at = end;
    }
    return out;
}

}  // namespace

namespace {

// "#64" or "#x40": the character as UTF-8; empty for anything else (the server writes "&#64;" for the
// "@" of a user or address, so that no page marker can hide in it).
std::string numericEntity(const std::string& entity) {
    if (entity.size() < 2 || entity[0] != '#') return "";
    bool hex = entity[1] == 'x' || entity[1] == 'X';
    const std::string digits = entity.substr(hex ? 2 : 1);
    // Six digits at most keep the sum far from overflow. "#x40" has the digits "40", so 4 * 16 + 0
    // = 64, the "@".
    if (digits.empty() || digits.size() > 6) return "";
    unsigned long code = 0;
    for (char d : digits) {
        int v = std::isdigit(static_cast<unsigned char>(d)) ? d - '0'
                : hex && std::isxdigit(static_cast<unsigned char>(d))
                    ? std::tolower(static_cast<unsigned char>(d)) - 'a' + 10
                    : -1;
        if (v < 0) return "";
        code = code * (hex ? 16 : 10) + static_cast<unsigned long>(v);
    }
    if (code == 0 || code > 0x10FFFF) return "";
    std::string out;
    appendUtf8(out, static_cast<unsigned>(code));
    return out;
}

}  // namespace

// Tags are recognized in the source text alone, so a "<" decoded from "&lt;" is kept as text and
// opens no tag.
std::string htmlText(const std::string& html) {
    std::string text;
    bool inTag = false;
    for (size_t i = 0; i < html.size(); ++i) {
        char c = html[i];
        if (inTag) {
            if (c == '>') inTag = false;
            continue;
        }
        if (c == '<') {
            inTag = true;
            continue;
        }
        if (c == '&') {
            size_t semi = html.find(';', i);
            // At most seven characters may stand between "&" and ";". A lone "&" in running text,
            // or an unknown entity, is copied as it is.
            if (semi != std::string::npos && semi - i <= 8) {
                std::string entity = html.substr(i + 1, semi - i - 1);
                std::string value = entity == "nbsp"   ? " "
                                    : entity == "amp"  ? "&"
                                    : entity == "lt"   ? "<"
                                    : entity == "gt"   ? ">"
                                    : entity == "quot" ? "\""
                                                       : numericEntity(entity);
                if (!value.empty()) {
                    text += value;
                    i = semi;
                    continue;
                }
            }
        }
        text += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
    }
    // A second pass, because blanks can come from entities, line breaks or both sides of a dropped
    // tag: "<b>12%</b>&nbsp; of 4" becomes "12% of 4".
    std::string collapsed;
    for (char c : text) {
        if (c == ' ' && (collapsed.empty() || collapsed.back() == ' ')) continue;
        collapsed += c;
    }
    while (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
    return collapsed;
}

StatusPage parseStatusPage(const std::string& response) {
    StatusPage page;
    if (response.rfind("HTTP/", 0) != 0) return page;
    size_t blank = response.find(' ');
    // "HTTP/1.0 200 OK" gives 200. The number is only recorded; the rows are read whatever it is.
    page.httpStatus = blank == std::string::npos ? 0 : std::atoi(response.c_str() + blank + 1);
    size_t bodyAt = response.find("\r\n\r\n");
    std::string body = bodyAt == std::string::npos ? response : response.substr(bodyAt + 4);
    std::vector<std::string> header;
    for (const std::string& row : elements(body, "tr")) {
        std::vector<std::string> heads;
        for (const std::string& cell : elements(row, "th")) heads.push_back(htmlText(cell));
        // A row with a th cell is taken as a header and stays in force for the counters below
        // until the next such row.
        if (!heads.empty()) {
            header = heads;
            continue;
        }
        std::vector<std::string> cells;
        for (const std::string& cell : elements(row, "td")) cells.push_back(htmlText(cell));
        // A history row has a date (YYYYMMDD) second, a queue row a writer's number or nothing.
        bool writer = cells.size() >= 5 && cells.size() <= 7 && isNumber(cells[0]) && !cells[1].empty() &&
                      !isNumber(cells[1]);
        if (writer) {
            StatusPage::Writer w{cells[0], cells[1], cells[2], cells[3], cells[4], "", "", ""};
            // "45% 300 of 650 MB" becomes progress "45%" and detail "300 of 650 MB". The detail is
            // copied first, as the erase cuts it off.
            size_t blank = w.progress.find(' ');
            if (blank != std::string::npos) {
                w.progressDetail = w.progress.substr(blank + 1);
                w.progress.erase(blank);
            }
            if (cells.size() >= 6) w.fifo = cells[5];
            if (cells.size() == 7) w.job = cells[6];
            page.writers.push_back(w);
        } else if (cells.size() == 3 && !cells[0].empty() && !isNumber(cells[0])) {
            StatusPage::Counter c{cells[0], cells[1], cells[2], "", ""};
            // Names are taken from a header of the same three columns; any other width would not
            // line up with the two values.
            if (header.size() == 3) {
                c.firstName = header[1];
                c.secondName = header[2];
            }
            page.counters.push_back(c);
        }
    }
    return page;
}

StatusPage fetchStatusPage(const std::string& host, int port, int interruptFd) {
    try {
        ZAFClient http;
        http.setTimeout(10000);
        http.setReplyDeadline(kStatusPageDeadlineMs);
        http.setInterruptDescriptor(interruptFd);
        http.connectRaw(host, port);
        http.sendRaw("GET /status.html HTTP/1.0\r\nHost: " + host + "\r\nUser-Agent: zaf\r\n\r\n");
        return parseStatusPage(http.readAll(kStatusPageMaxBytes));
    } catch (const ZAFClient::Interrupted&) {
        // Passed on apart from the other errors, so that a Ctrl-C is not mistaken for a missing
        // page.
        throw;
    } catch (const ZAFClient::Error&) {
        return StatusPage();
    }
}

}  // namespace zaf

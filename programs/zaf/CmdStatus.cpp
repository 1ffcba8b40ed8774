// zaf status: the server's features from the greeting, its writers and counters from the status page.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Commands.h"
#include "Display.h"
#include "Interrupt.h"
#include "Printable.h"
#include "Stations.h"
#include "StatusPage.h"

namespace zaf {

namespace {

// The columns a text takes on a terminal: its characters, a UTF-8 sequence counting once.
size_t displayWidth(const std::string& text) {
    // Continuation bytes have the form 10xxxxxx and are not counted: "é" is the two bytes C3 A9
    // and counts as 1. With size() as the measure, rows with such letters would be padded too
    // little.
    size_t width = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++width;
    return width;
}

// Accepts an optional minus and 1 to 18 digits. The limit lets callers use std::stoll() without a
// range check, as 18 nines still fit into a long long. An empty text, a lone "-" and "+5" are
// refused.
bool isInteger(const std::string& text) {
    size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() <= start || text.size() - start > 18) return false;
    for (size_t i = start; i < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// A number of the status page ("12", "0.93", "45%") as a number, anything else (an empty cell, "?")
// as null: the page's cells are text.
void setNumber(Json& json, const std::string& key, std::string text) {
    // Takes off one percent sign, so "45%" is handled as 45.
    if (!text.empty() && text.back() == '%') text.pop_back();
    if (isInteger(text)) {
        json.set(key, std::stoll(text));
        return;
    }
    char* end = nullptr;
    // The number must fill the whole text: "12abc" stops early and becomes null. strtod() also
    // reads "inf" and "nan", for which JSON has no number, hence the isfinite() test. An empty
    // text is tested first because end is then still null.
    double value = text.empty() ? 0 : std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value))
        json.setRaw(key, "null");
    else
        json.set(key, value);
}

// A feature of the greeting as JSON: a flag ("anonymousUse") true, a number ("maxSpeed 8", "md5=1")
// a number, numbers ("defaultSpeed 4 8 16") an array of them, anything else ("media CD-R CD-RW")
// its text.
std::string featureValue(const std::string& value) {
    if (value.empty()) return "true";
    // The way through std::stoll() drops leading zeros, which JSON does not allow: "007" becomes
    // 7.
    if (isInteger(value)) return std::to_string(std::stoll(value));
    std::string array = "[";
    size_t at = 0;
    // "4 8 16" becomes [4,8,16]. With <= the loop also looks at the empty word after a trailing
    // blank. That is no integer, so "4 " comes out as quoted text.
    while (at <= value.size()) {
        size_t blank = value.find(' ', at);
        std::string word = value.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
        // One word that is not an integer makes the whole value a text, and the array begun so far
        // is thrown away.
        if (!isInteger(word)) return jsonQuote(value);
        array += (array.size() > 1 ? "," : "") + std::to_string(std::stoll(word));
        if (blank == std::string::npos) break;
        at = blank + 1;
    }
    return array + "]";
}

}  // namespace

int runStatus(Context& context) {
    if (!context.args.words().empty()) throw UsageError("zaf status takes no arguments");
    // A server set is answered by probing its stations. The rest of the function deals with a
    // single server.
    if (!context.serverSet.empty()) return runStatusOfStations(context, probeServerSet(context, ""));
    std::unique_ptr<Connection> connection = openConnection(context);
    // Still used after close() below, which is possible because the Connection object itself lives
    // until the function returns.
    const Features& f = connection->features();
    int protocol = connection->protocol();
    std::string product = connection->product();
    std::vector<std::string> greeting = connection->greetingTexts();
    // All that the greeting gave is in hand, and the status page is fetched separately by host and
    // port, so this connection is not held during that wait.
    connection->close();
    const ServerAddress& address = context.connection.address;
    StatusPage page;
    try {
        // The interrupt descriptor lets Ctrl-C break off the fetch. The client's own Interrupted
        // is turned into the one that the rest of the program throws.
        page = fetchStatusPage(address.host, address.port, interruptDescriptor());
    } catch (const ZAFClient::Interrupted&) {
        throw Interrupted();
    }

    if (context.display->json()) {
        Json features;
        // featureValue() returns finished JSON, so setRaw() is needed. With set() an array would
        // end up as a quoted string.
        for (const auto& [name, value] : f.all()) features.setRaw(name, featureValue(value));
        std::string writers = "[";
        for (const StatusPage::Writer& w : page.writers) {
            // More than the opening bracket means that an element is already there and a comma has
            // to come first.
            if (writers.size() > 1) writers += ",";
            Json writer;
            setNumber(writer, "writer", w.number);
            writer.set("type", w.type).set("media", w.media).set("state", w.state);
            setNumber(writer, "progress", w.progress);
            setNumber(writer, "fifo", w.fifo);
            writer.set("job", w.job);
            writers += writer.text();
        }
        writers += "]";
        std::string counters = "[";
        for (const StatusPage::Counter& c : page.counters) {
            if (counters.size() > 1) counters += ",";
            Json counter;
            counter.set("label", c.label);
            // first and second become null when the page's cell is not a number. firstText and
            // secondText below keep the cell as it was.
            setNumber(counter, "first", c.first);
            setNumber(counter, "second", c.second);
            counter.set("firstText", c.first)
                .set("secondText", c.second)
                .set("firstName", c.firstName)
                .set("secondName", c.secondName);
            counters += counter.text();
        }
        counters += "]";
        // statusPageRead lets a reader tell an empty writers list of a page that was read from one
        // that is empty because the page was not.
        context.display->event(Json()
                                   .set("event", "status")
                                   .set("server", address.text())
                                   .set("product", product)
                                   .set("protocol", protocol)
                                   .setRaw("features", features.text())
                                   .set("statusPage", page.httpStatus)
                                   .set("statusPageRead", page.httpStatus == 200)
                                   .setRaw("writers", writers)
                                   .setRaw("counters", counters));
        return kExitOk;
    }

    // Everything below comes from the server (the greeting, its features, its status page).
    std::printf("server:  %s at %s (protocol %d)\n", printable(product).c_str(),
                printable(address.text()).c_str(), protocol);
    for (const std::string& line : greeting) std::printf("         %s\n", printable(line).c_str());
    std::string media = f.has("media") ? f.value("media") : "CD-R, CD-RW";
    std::printf("media:   %s\n", printable(media).c_str());
    // Features the server does not name fall back to speed 0, 1 copy and 0 MB.
    std::string limits = "speed up to " + std::to_string(f.number("maxSpeed", 0)) + "x, up to " +
                         std::to_string(f.number("maxCopies", 1)) + " copies per job, " +
                         std::to_string(f.number("maxMBTransferPerProject", 0)) + " MB per session";
    std::printf("limits:  %s\n", limits.c_str());
    std::string offers;
    // Adds the text only if the server has the feature, with a comma before all but the first, so
    // offers stays empty when none applies.
    auto offer = [&](const char* feature, const char* text) {
        if (!f.has(feature)) return;
        offers += (offers.empty() ? "" : ", ") + std::string(text);
    };
    offer("audioCDSupport", "audio CDs");
    offer("mp3", "MP3");
    offer("ogg", "Ogg Vorbis");
    offer("verify", "verification");
    offer("copySupport", "disc copies");
    offer("writeProtection", "write protection");
    offer("anonymousUse", "anonymous use");
    std::printf("offers:  %s\n", offers.empty() ? "(nothing beyond data discs)" : offers.c_str());
    // Still a success: the greeting was read and printed above, and only the writers and counters
    // are missing. A status of 0 means that no answer came at all.
    if (page.httpStatus != 200) {
        // The text with the HTTP status is a temporary string. It lives until the printf() call is
        // over, so its c_str() may be passed here.
        std::printf("writers: unknown: the status page %s\n",
                    page.httpStatus == 0 ? "could not be fetched"
                                         : ("answered HTTP " + std::to_string(page.httpStatus) +
                                            " (the server's document root has no status.html)")
                                               .c_str());
        return kExitOk;
    }
    std::printf("writers:\n");
    // Columns as wide as their longest cell: a writer's type or media list may be of any length.
    std::vector<std::vector<std::string>> rows;
    for (const StatusPage::Writer& w : page.writers) {
        // Joins only the parts that are there: state "writing", progress "45%" and fifo "98%" give
        // "writing 45%, fifo 98%".
        std::string state = w.state + (w.progress.empty() ? "" : " " + w.progress) +
                            (w.progressDetail.empty() ? "" : " (" + w.progressDetail + ")") +
                            (w.fifo.empty() ? "" : ", fifo " + w.fifo) + (w.job.empty() ? "" : ", " + w.job);
        rows.push_back({printable(w.number), printable(w.type), printable(w.media), printable(state)});
    }
    // One width for each of the four cells pushed above. They are measured after printable(), so
    // on the text that is really shown.
    std::vector<size_t> widths(4, 0);
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], displayWidth(row[i]));
    for (const auto& row : rows) {
        std::string line = " ";
        for (size_t i = 0; i < row.size(); ++i) {
            line += " " + row[i];
            // Padding is counted in characters, as the widths are: a cell of 2 in a column of 5
            // gets 3 blanks, and the next cell brings its own separating blank. The last column is
            // not padded.
            if (i + 1 < row.size()) line += std::string(widths[i] - displayWidth(row[i]), ' ');
        }
        std::printf("%s\n", line.c_str());
    }
    if (page.writers.empty()) std::printf("  (none listed)\n");
    for (const StatusPage::Counter& c : page.counters) {
        // Without names for its two values a counter is printed as "label: a / b". With them, each
        // value is followed by its name.
        if (c.firstName.empty())
            std::printf("%s: %s / %s\n", printable(c.label).c_str(), printable(c.first).c_str(),
                        printable(c.second).c_str());
        else
            std::printf("%s: %s %s, %s %s\n", printable(c.label).c_str(), printable(c.first).c_str(),
                        printable(c.firstName).c_str(), printable(c.second).c_str(),
                        printable(c.secondName).c_str());
    }
    return kExitOk;
}

}  // namespace zaf

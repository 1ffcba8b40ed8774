/*
 * Keeps the history of finished burns and renders the status page, its JSON twin and the about
 * page. Past burns come from the sessions log through loadHistory, later ones through the
 * ActivityLog hook; both end in addHistory, which stores finished table rows in a ring and counts
 * the totals. The ring, the totals and the page counter are guarded by lock, which is not
 * recursive, so a method holding it must not call another that takes it. Writers, jobs and the
 * store are read anew for each request. setUpStatus loads the log first and then connects the
 * hooks.
 */
#include "web/Status.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "BuildSettings.h"
#include "burn/writers/ActivityLog.h"
#include "burn/writers/JobTable.h"
#include "burn/writers/WriterTable.h"
#include "config/Config.h"
#include "core/CoreLog.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/StringBuffer.h"
#include "protocol/Server.h"
#include "spool/Store.h"
#include "web/HTMLEscape.h"
#include "web/PageHooks.h"
#include "web/StatusServer.h"
#include "web/Template.h"

Status gStatus;

namespace {

// The quotes are part of the text, so it is appended straight after "bgcolor=". The tag inside is
// a translation key like the page's words.
constexpr const char* kCellColour = "\"<i18n>colorTableCellBackground</i18n>\"";
constexpr const char* kCellOpen = "<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">";
constexpr const char* kCellClose = "</td>";

// A cell of a value from outside (a drive, a client, the configuration): escaped.
void cell(String& out, const char* text) {
    std::unique_ptr<String> shown(htmlEscapeTemplateValue(text));
    out.append(kCellOpen).append(*shown).append(kCellClose);
}
// A writer's cell named by its column (label, the column's translated header): at phone width the
// rows are cards, and each value shows its name beside it.
// A cell of class klass (none when null) carries its percent for the script, which draws it.
void labelledCell(String& out, const char* label, Template::Markup markup, const char* klass = nullptr,
                  int percent = 0) {
    // label, klass and markup go out unescaped. Text from outside must come through the overload
    // for plain text below, which escapes it first.
    out.append("<td data-label=\"").append(label).append("\"");
    if (klass != nullptr) {
        out.append(" class=\"").append(klass).append("\"");
        // Only these two classes carry a number. It is held to 0 to 100, so a reading of 104 goes
        // out as 100.
        if (strcmp(klass, "bar") == 0 || strcmp(klass, "fifo") == 0)
            out.append(" data-percent=\"")
                .append(percent < 0     ? 0
                        : percent > 100 ? 100
                                        : percent)
                .append("\"");
    }
    out.append(" bgcolor=").append(kCellColour).append(">");
    out.append(markup.cStr()).append(kCellClose);
}
void labelledCell(String& out, const char* label, const char* text) {
    std::unique_ptr<String> shown(htmlEscapeTemplateValue(text));
    labelledCell(out, label, Template::Markup(*shown));
}
// A cell of markup the status page made itself.
void cell(String& out, Template::Markup markup) {
    out.append(kCellOpen).append(markup.cStr()).append(kCellClose);
}
// Gigabytes for the statistics: tenths below 100 GB, so that a first gigabyte does not show as 0.
std::string gigabytes(long long megabytes) {
    char text[32];
    // The limit is 100 GB in megabytes, 102400. 1536 MB gives "1.5"; 204800 MB gives "200", and
    // from the limit on the division drops the fraction.
    if (megabytes < 100 * 1024)
        snprintf(text, sizeof text, "%.1f", static_cast<double>(megabytes) / 1024);
    else
        snprintf(text, sizeof text, "%lld", megabytes / 1024);
    return text;
}

void cell(String& out, long long value) {
    out.append(kCellOpen).append(value).append(kCellClose);
}

// The words of a sessions log line: runs of blanks and tabs separate them (the account column
// is padded with blanks).
int splitWords(char* line, char* words[], int capacity) {
    // Splits in place: each separator behind a word becomes a NUL and words points into line, so
    // the words last only as long as that buffer is left alone. At most capacity words are stored;
    // the rest of the line is then not looked at.
    int count = 0;
    char* p = line;
    while (count < capacity) {
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == '\0' || *p == '\n') break;
        words[count++] = p;
        while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\n') ++p;
        // The terminator is not stepped over, or the next round would read past the end of the
        // line.
        if (*p == '\0') break;
        *p++ = '\0';
    }
    return count;
}

// Takes a whole decimal number and nothing else: an empty text, trailing characters or a value
// beyond long long give false.
bool parseBytes(const char* text, long long& bytes) {
    if (*text == '\0') return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would be
    // taken for a new one.
    errno = 0;
    bytes = strtoll(text, &end, 10);
    return errno == 0 && *end == '\0';
}

// True when text is digits to its end and has at least least of them; with least 1 the empty text
// fails.
bool digitsOnly(const char* text, size_t least) {
    size_t n = 0;
    for (; text[n] != '\0'; ++n)
        if (text[n] < '0' || text[n] > '9') return false;
    return n >= least;
}

// "HH:MM:SS", the hours with two digits or (for a duration) more.
bool isClock(const char* text, bool longHours) {
    const char* colon = strchr(text, ':');
    // A time of day needs exactly two hour digits, a duration one or more: "123:04:05" passes only
    // with longHours.
    if (colon == nullptr || colon - text < (longHours ? 1 : 2) || (!longHours && colon - text != 2))
        return false;
    for (const char* p = text; p < colon; ++p)
        if (*p < '0' || *p > '9') return false;
    const char* rest = colon + 1;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The length is tested first, so the five positions exist when they are read. This checks the
    // form, not whether minutes and seconds are below 60.
    return strlen(rest) == 5 && digit(rest[0]) && digit(rest[1]) && rest[2] == ':' && digit(rest[3]) &&
           digit(rest[4]);
}

// The first eight words are, by index: 0 date, 1 time, 2 account, 3 session duration, 4 writer
// duration, 5 bytes, 6 action, 7 result. The project words, when present, are 8 to 11.
constexpr int kSessionsWords = 8;
constexpr int kSessionsWordsWithProject = 12;

// The words of one whole sessions log line, or 0 when it is none: a line the server writes is
// date, time, account, session and writer durations, bytes, what was done and its result, and the
// four project words or none of them, every field one word and the line ended by its line feed.
//   "20261220 21:08:12 alice                00:03:10 00:02:55 734003200 burnImage OK From To Label Data"
// A line cut short by a crash, or one whose fields were forged by blanks, is left out whole.
int sessionsLineWords(char* line, char* words[kSessionsWordsWithProject]) {
    size_t length = strlen(line);
    if (length == 0 || line[length - 1] != '\n') return 0;
    line[length - 1] = '\0';
    // Room for one word more than a line may have. With room for twelve, a line of thirteen words
    // would be cut to twelve and pass as whole; here it counts thirteen and is refused.
    char* extra[kSessionsWordsWithProject + 1];
    int count = splitWords(line, extra, kSessionsWordsWithProject + 1);
    // An account written with a blank, such as "alice b", makes nine words of eight and fails
    // here.
    if (count != kSessionsWords && count != kSessionsWordsWithProject) return 0;
    if (strlen(extra[0]) != 8 || !digitsOnly(extra[0], 8) || !isClock(extra[1], false) ||
        !isClock(extra[3], true) || !isClock(extra[4], true) || !digitsOnly(extra[5], 1))
        return 0;
    // words is filled only now, so a refused line leaves the caller's array untouched.
    for (int i = 0; i < count; ++i) words[i] = extra[i];
    return count;
}

// The moment of a sessions log's "YYYYMMDD" and "HH:MM:SS", the server's local time, in seconds since
// 1970; -1 when they are no such date and time.
long long epochOf(const char* date, const char* time) {
    struct tm when {};
    if (date == nullptr || time == nullptr || strlen(date) != 8 || !digitsOnly(date, 8) ||
        !isClock(time, false) || sscanf(date, "%4d%2d%2d", &when.tm_year, &when.tm_mon, &when.tm_mday) != 3 ||
        sscanf(time, "%d:%d:%d", &when.tm_hour, &when.tm_min, &when.tm_sec) != 3)
        return -1;
    // struct tm counts years from 1900 and months from 0: "20261220" becomes 126, 11 and 20.
    when.tm_year -= 1900;
    when.tm_mon -= 1;
    // Lets mktime work out whether daylight saving time holds at that date; a fixed 0 would put
    // summer entries an hour off.
    when.tm_isdst = -1;
    time_t seconds = mktime(&when);
    return seconds == static_cast<time_t>(-1) ? -1 : static_cast<long long>(seconds);
}

// Called by ActivityLog once setUpStatus has installed it. It passes the four project fields in
// the order From, To, Label, Contents, which is the order of the log's words and of the table's
// columns.
void toStatusHistory(const BurnHistoryEntry& entry) {
    const char* project[4] = {entry.projectFrom, entry.projectTo, entry.projectLabel, entry.projectContents};
    // The burn is over and logged; a history that cannot take it must not turn it into a failure.
    try {
        gStatus.addHistory(entry.date, entry.time, entry.client, entry.kilobytes, entry.result, project);
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        gLog.log(1, String::tmp + "status history: " + e->message);
    }
}

// text as a JSON string, quotes included; control characters as \\u escapes.
String jsonString(const char* text) {
    // A null text gives an empty JSON string, two quotes with nothing between.
    String out("\"");
    for (const char* p = text ? text : ""; *p; ++p) {
        // Unsigned, because with a signed char the bytes of UTF-8 letters would be negative, fall
        // below 0x20 and be escaped as control characters.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out.append('\\').append(*p);
        } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            out.append(escape);
        } else {
            out.append(*p);
        }
    }
    return out.append('"');
}

// Indexed by the writer state itself, so the order must follow the state constants from
// kWriterFree to kWriterReading. The words serve both the JSON document and the style classes
// "s-...", so changing one changes both.
const char* const kStateWords[] = {"free",    "reserved", "blanking",  "creatingImage",
                                   "writing", "fixating", "verifying", "reading"};

// Adapts the method to the hook's plain function type; the request is not needed.
void fillStatus(StringBuffer& page, HTTPRequest&) {
    gStatus.fillPage(page);
}

// Starts at kWriterBlanking, so it is indexed by the state less that constant. Free and reserved
// have no entry and must be handled before.
const char* const kStateTexts[] = {
    "<i18n>blanking CD-RW</i18n> (cdrecord)",
    "<i18n>creating image</i18n> (mkisofs)",
    "<i18n>writing</i18n> (cdrecord)",
    "<i18n>fixating</i18n> (cdrecord)",
    "<i18n>verifying</i18n>",
    "<i18n>reading</i18n>",
};

// With a null name the version text itself is the link, which suits tools whose version line
// already names them; otherwise the name is the link and the version follows it. home and name go
// out unescaped and must be constants.
void toolRow(String& out, const char* home, const char* name, const String& version) {
    std::unique_ptr<String> shownVersion(htmlEscape(version.cStr()));
    out.append("<tr>").append(kCellOpen).append("<a href=\"").append(home).append("\">");
    if (name == nullptr)
        out.append(*shownVersion).append("</a>");
    else
        out.append(name).append("</a> ").append(*shownVersion);
    out.append(kCellClose).append("</tr>\n");
}

}  // namespace

// history() sets each slot to null. The destructor and clear() delete all slots, filled or not,
// and rely on that.
Status::Status()
    : history(),
      historyCount(0),
      historyDropped(0),
      entryNumber(0),
      sessionsOK(0),
      megabytesOK(0),
      sessionsBefore(0),
      megabytesBefore(0),
      statusPageCount(0) {
    // Runs before main, perhaps before the Log exists: the core hook is safe at any time.
    coreLog(4, "Status::Status()");
}

// The ring owns its rows. No lock is taken: no other thread may be using the object by now.
Status::~Status() {
    for (String* entry : history) delete entry;
}

// Back to the state after construction. Each slot is set to null once deleted, so that neither a
// later clear() nor the destructor deletes it again.
void Status::clear() {
    std::lock_guard<std::mutex> guard(lock);
    for (String*& entry : history) {
        delete entry;
        entry = nullptr;
    }
    historyCount = historyDropped = entryNumber = 0;
    sessionsOK = megabytesOK = sessionsBefore = megabytesBefore = statusPageCount = 0;
}

// Replays the sessions log through addHistory, so old burns get the same rows and numbers as new
// ones, and then books the totals as those before the start. Meant to run once, before burns are
// reported: a second run would add the rows again. A log that cannot be opened just leaves the
// history empty.
void Status::loadHistory() {
    std::unique_ptr<String> path(ActivityLog::logPath("sessions"));
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path->cStr(), "r"), fclose);
    if (file) {
        // getline grows the one buffer as it needs; it is freed once, after the last line.
        char* raw = nullptr;
        // Holds a reference to raw, not a copy, because getline may move the buffer as it grows.
        // The destructor also runs when addHistory throws.
        struct FreeLine {
            char*& line;
            ~FreeLine() { ::free(line); }
        } freeLine{raw};
        size_t capacity = 0;
        int rejected = 0;
        while (getline(&raw, &capacity, file.get()) >= 0) {
            char* words[kSessionsWordsWithProject];
            // The words point into raw and are overwritten by the next getline; addHistory has
            // made its row from them before that.
            int count = sessionsLineWords(raw, words);
            if (count == 0) {
                ++rejected;
                continue;
            }
            long long bytes = 0;
            parseBytes(words[5], bytes);
            const char* project[4];
            for (int i = 0; i < 4; ++i) {
                // A line of eight words has no project fields; they become empty texts. In the
                // others an underscore stands for a blank, since each field must be one word:
                // "Spring_Tour" is shown as "Spring Tour".
                char* word = 8 + i < count ? words[8 + i] : nullptr;
                if (word != nullptr)
                    for (char* p = word; *p; ++p)
                        if (*p == '_') *p = ' ';
                project[i] = word != nullptr ? word : "";
            }
            addHistory(words[0], words[1], words[2], bytes / 1024, words[7], project);
        }
        if (rejected > 0)
            gLog.log(1,
                     String::tmp + *path + ": " + rejected + " lines that are no sessions log line left out");
    }
    // Taken only after the loop: addHistory locks the same mutex for each line and would block for
    // good if it were already held.
    std::lock_guard<std::mutex> guard(lock);
    // Up to here the replayed burns were counted as current ones. They move to the "before" totals
    // and the current ones restart at 0; entryNumber is left alone, so new rows go on counting
    // from the log's.
    sessionsBefore = sessionsOK;
    megabytesBefore = megabytesOK;
    sessionsOK = megabytesOK = 0;
}

// Renders one finished burn as table cells and puts them into the ring. The row is stored as text
// without its tr tags, which historyTable adds. showUsers and askForProjectInfo take effect now: a
// stored row keeps the user and columns it was made with when the settings change later.
void Status::addHistory(const char* date, const char* time, const char* user, long long kilobytes,
                        const char* result, const char* const project[4]) {
    // The items are looked up before the lock: a lookup failure then leaves the history unchanged.
    bool showUsers = gConfig.getActiveBoolean("showUsers");
    bool projectInfo = gConfig.getActiveBoolean("askForProjectInfo");
    std::unique_ptr<String> shownUser(htmlEscapeTemplateValue(user));

    std::lock_guard<std::mutex> guard(lock);
    // A burn counts as successful when its result contains "OK" anywhere; others get a row and a
    // number but do not enter the totals.
    if (result != nullptr && strstr(result, "OK") != nullptr) {
        sessionsOK += 1;
        // Each burn is rounded down to whole megabytes before it is added: 716800 KB adds 700, and
        // 1000 KB adds 0.
        megabytesOK += static_cast<int>(kilobytes / 1024);
    }
    // Numbers run on for the life of the history and are not reused when old rows drop out of the
    // ring.
    entryNumber += 1;
    std::unique_ptr<String> row(new String());
    labelledCell(*row, "<i18n>No</i18n>", String(String::tmp + entryNumber).cStr());
    // The page's script shows the moment in the reader's own form; without script the server's stays.
    long long epoch = epochOf(date, time);
    // Date and time are two cells with the same epoch; data-part tells the script which half a
    // cell shows.
    for (const char* part : {"date", "time"}) {
        bool isDate = part[0] == 'd';
        row->append(String::tmp + "<td data-label=\"" + (isDate ? "<i18n>Date</i18n>" : "<i18n>Time</i18n>") +
                    "\"");
        // Without a valid moment the attributes are left out, and the logged text stands as it is.
        if (epoch >= 0) row->append(String::tmp + " data-epoch=\"" + epoch + "\" data-part=\"" + part + "\"");
        std::unique_ptr<String> shown(htmlEscapeTemplateValue(isDate ? date : time));
        row->append(" bgcolor=").append(kCellColour).append(">").append(*shown).append(kCellClose);
    }
    row->append("<td data-label=\"<i18n>User</i18n>\" align=\"center\" bgcolor=")
        .append(kCellColour)
        .append(">");
    row->append(showUsers ? shownUser->cStr() : "<i18n>anonymous</i18n>").append("</td>");
    row->append("<td data-label=\"<i18n>Size</i18n>\" align=\"right\" bgcolor=")
        .append(kCellColour)
        .append(" nowrap=\"nowrap\">");
    // Up to and including 1024 KB the size is in KB, above it in whole MB: 1025 KB shows as "1
    // MB".
    if (kilobytes <= 1024)
        row->append(kilobytes).append(" KB");
    else
        row->append(kilobytes / 1024).append(" MB");
    row->append("</td>");
    labelledCell(*row, "<i18n>Result</i18n>", result);
    if (projectInfo) {
        static const char* const kProjectLabels[] = {"<i18n>Initiator</i18n>", "<i18n>Addressee</i18n>",
                                                     "<i18n>Project</i18n>", "<i18n>Contents</i18n>"};
        for (int i = 0; i < 4; ++i) labelledCell(*row, kProjectLabels[i], project[i]);
    }
    // While the ring fills, rows go to the next free slot. release() hands the finished row to the
    // ring, which deletes it later.
    if (historyCount < kHistorySize) {
        history[historyCount++] = row.release();
    } else {
        // When full, the oldest row sits at the number of rows dropped so far, modulo the size.
        // With three slots the first drop replaces slot 0, the next slot 1, and the fourth slot 0
        // again.
        int oldest = historyDropped % kHistorySize;
        delete history[oldest];
        history[oldest] = row.release();
        historyDropped += 1;
    }
}

// Two rows of name, number open and limit. The caller owns the returned String, as with the other
// builders here.
String* Status::connectionsTable() {
    int maxConnections = gConfig.getActiveInt("maxOpenConnections");
    int maxSessions = gConfig.getActiveInt("maxOpenSessions");
    std::unique_ptr<String> out(new String("<tr>\n"));
    cell(*out, Template::Markup("<i18n>Connections</i18n>"));
    cell(*out, Server::liveConnectionCount());
    cell(*out, maxConnections);
    out->append("</tr><tr>\n");
    cell(*out, Template::Markup("<i18n>Projects</i18n>"));
    Store* store = Store::shared();
    // No store means the number is not known, shown as "?" and not as 0.
    if (store != nullptr)
        cell(*out, store->openSessions());
    else
        cell(*out, "?");
    cell(*out, maxSessions);
    out->append("</tr>\n");
    return out.release();
}

// The header row and the newest rows, at most historyLength of them. The stored rows are already
// escaped and go out as they are.
String* Status::historyTable() {
    bool projectInfo = gConfig.getActiveBoolean("askForProjectInfo");
    int length = gConfig.getActiveInt("historyLength");
    std::unique_ptr<String> out(new String("<tr bgcolor=\"<i18n>colorTableHeaderBackground</i18n>\">\n"));
    out->append(
        "<th><i18n>No</i18n></th><th><i18n>Date</i18n></th><th><i18n>Time</i18n></th>"
        "<th><i18n>User</i18n></th><th><i18n>Size</i18n></th><th><i18n>Result</i18n></th>");
    if (projectInfo)
        out->append(
            "<th><i18n>Initiator</i18n></th><th><i18n>Addressee</i18n></th>"
            "<th><i18n>Project</i18n></th><th><i18n>Contents</i18n></th>");
    out->append("\n</tr>\n");
    // Held to the end, because addHistory may delete a row that is just being copied.
    std::lock_guard<std::mutex> guard(lock);
    int shown = length < historyCount ? length : historyCount;
    // The newest entry is the one stored just before the oldest (or the last one while not full).
    int newest =
        historyCount < kHistorySize ? historyCount - 1 : (historyDropped + kHistorySize - 1) % kHistorySize;
    // Walks backwards from the newest. With three slots and one row dropped, newest is (1 + 3 - 1)
    // % 3 = 0, and the walk goes 0, 2, 1; adding the size keeps the index from going negative. An
    // empty history shows no rows, so newest is not used then.
    for (int i = 0; i < shown; ++i) {
        int index = (newest - i + kHistorySize) % kHistorySize;
        out->append("<tr>").append(*history[index]).append("</tr>\n");
    }
    return out.release();
}

// Each row gives the value since the start and then the overall value including the log's. One
// lock spans both rows, so sessions and gigabytes belong to the same moment.
String* Status::statisticsTable() {
    std::lock_guard<std::mutex> guard(lock);
    std::unique_ptr<String> out(new String("<tr>"));
    cell(*out, Template::Markup("<i18n>Sessions</i18n>"));
    cell(*out, sessionsOK);
    cell(*out, sessionsOK + sessionsBefore);
    out->append("</tr>\n<tr>");
    cell(*out, Template::Markup("<i18n>GB written</i18n>"));
    cell(*out, gigabytes(megabytesOK).c_str());
    cell(*out, gigabytes(megabytesBefore + megabytesOK).c_str());
    out->append("</tr>\n");
    return out.release();
}

// Two rows of two cells: projects held and megabytes allowed per project, then megabytes used and
// the limit. The texts hold translation tags and so go out as markup; only numbers and fixed words
// are put into them.
String* Status::storeTable() {
    Store* store = Store::shared();
    std::unique_ptr<String> out(new String("<tr>"));
    String text;
    if (store != nullptr)
        text.append(store->sessionsTotal());
    else
        text.append('?');
    text.append(" <i18n>projects</i18n>");
    cell(*out, Template::Markup(text.cStr()));
    text.assign("");
    if (store != nullptr)
        text.append(gConfig.getActiveInt("maxMBytesPerSession"));
    else
        text.append('?');
    text.append(" <i18n>MB</i18n> <i18n>per project</i18n>");
    cell(*out, Template::Markup(text.cStr()));
    out->append("</tr><tr>");
    text.assign("");
    if (store != nullptr)
        text.append(store->sizeInKBytes() / 1024);
    else
        text.append('?');
    text.append(" <i18n>MB</i18n>");
    cell(*out, Template::Markup(text.cStr()));
    text.assign("");
    if (store != nullptr)
        text.append(store->maxSizeInKBytes() / 1024);
    else
        text.append('?');
    text.append(" <i18n>MB</i18n>");
    cell(*out, Template::Markup(text.cStr()));
    out->append("</tr>\n");
    return out.release();
}

namespace {

// What the status page and its live document show of one writer, read once.
struct WriterView {
    int state = kWriterFree;
    std::string user;  // empty unless showUsers is on and a job holds the writer
    WriterEntry::JobText text;
    int percent = 0;
    int fifo = 100;
    int megabytesWritten = 0;
    int megabytesTotal = 0;
    long long secondsLeft = 0;  // of the medium wait, or of the writing as its pace so far says
};

// Reads one writer's entry into a copy that both the page and the JSON document use, so the two
// agree on the rules. The fields are loaded one after another while the writer works on, so they
// may be a moment apart; state is loaded once and decides the rest. writer must be below
// kWriterTableSize.
WriterView viewOf(int writer, bool showUsers, time_t now) {
    WriterEntry& entry = gWriterTable[writer];
    WriterView view;
    view.state = entry.state.load();
    // Later code uses the state as an index into the word tables, so a value outside the known
    // range is turned into free here.
    if (view.state < kWriterFree || view.state > kWriterReading) view.state = kWriterFree;
    // The name is fetched only when it may be shown, so a caller cannot pass it on by mistake.
    if (view.state != kWriterFree && showUsers) view.user = entry.holder().cStr();
    view.text = entry.jobText();
    // A free writer shows only what its last job left: the error of a failure.
    if (view.state == kWriterFree) view.text.volume = view.text.waitingFor = view.text.waitingMedium = "";
    view.percent = entry.percent.load();
    view.fifo = entry.fifo.load();
    // Outside writing and fixating the amounts stay 0, and with a total of 0 the page leaves the
    // amount out.
    if (view.state >= kWriterWriting && view.state <= kWriterFixating) {
        view.megabytesWritten = entry.megabytesWritten.load();
        view.megabytesTotal = entry.megabytesTotal.load();
    }
    if (view.state == kWriterReserved) {
        // Time until the reservation's deadline.
        view.secondsLeft = static_cast<long long>(entry.deadline.load()) - now;
    } else if (view.state == kWriterWriting && view.percent > 0 && view.percent < 100) {
        long long spent = static_cast<long long>(now - entry.busySince.load());
        // Megabytes are finer than percent and preferred when known. After 120 s with 200 of 700
        // MB written, 120 * 500 / 200 leaves 300 s; by percent, 120 s at 25 % leaves 120 * 75 / 25
        // = 360 s. The conditions also keep both divisors above 0.
        bool byMegabytes = view.megabytesTotal > 0 && view.megabytesWritten > 0;
        view.secondsLeft = byMegabytes
                               ? spent * (view.megabytesTotal - view.megabytesWritten) / view.megabytesWritten
                               : spent * (100 - view.percent) / view.percent;
    }
    // A deadline already passed, or a system clock set back, would give a negative time.
    if (view.secondsLeft < 0) view.secondsLeft = 0;
    return view;
}

String clock(long long seconds) {
    char text[32];
    // 3725 seconds give "01:02:05". Hours are not wrapped into days, so 360000 seconds give
    // "100:00:00". The value must not be negative, which viewOf sees to.
    snprintf(text, sizeof text, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return String(text);
}

// The words a medium wait is shown by, a key of the message tables followed by the medium word.
const char* waitingKey(const std::string& what) {
    if (what == "written") return "waiting for a written";
    if (what == "rewritable") return "waiting for a rewritable";
    // Any other word, the empty one included, is taken as a wait for a blank; callers test for an
    // empty waitingFor first.
    return "waiting for a blank";
}

// For values placed inside larger markup; the String made by the escaper is freed here and a copy
// returned.
String escapedText(const std::string& text) {
    std::unique_ptr<String> shown(htmlEscapeTemplateValue(text.c_str()));
    return *shown;
}

}  // namespace

// One row per writer, with No, Type, Media, State, Progress, Fifo and Job. Cells without a value
// are still written, so each row has the same columns.
String* Status::writersTable() {
    bool showUsers = gConfig.getActiveBoolean("showUsers");
    time_t now = time(nullptr);
    std::unique_ptr<String> out(new String());
    // writerTable slots and configured writers share the index, so the smaller count bounds the
    // loop.
    int writers = gConfig.writerCount < kWriterTableSize ? gConfig.writerCount : kWriterTableSize;
    for (int i = 0; i < writers; ++i) {
        const WriterRecord& record = gConfig.writers[i];
        // Taken once per row, so that the state, progress and job cells do not contradict each
        // other.
        WriterView view = viewOf(i, showUsers, now);
        out->append("<tr>");
        labelledCell(*out, "<i18n>No</i18n>", String(String::tmp + record.writerNo).cStr());
        labelledCell(*out, "<i18n>Type</i18n>", record.writerType.cStr());
        labelledCell(*out, "<i18n>Media</i18n>", record.mediaList.cStr());
        // The state in words after an icon its colour tells apart (the stylesheet draws it).
        String stateText(String::tmp +
                         "<span class=\"words\"><span class=\"icon\" aria-hidden=\"true\"></span>");
        String progress;
        // Stays null for a free or reserved writer, whose progress cell then has no class and no
        // percent to draw.
        const char* progressClass = nullptr;
        if (view.state == kWriterFree) {
            stateText.append("<i18n>free</i18n>");
        } else if (view.state == kWriterReserved) {
            // The word of a wait for any written medium is the tables' too; a medium word is the client's.
            String medium = view.text.waitingMedium == "disc" ? String("<i18n>disc</i18n>")
                                                              : escapedText(view.text.waitingMedium);
            if (!view.text.waitingFor.empty())
                stateText.append("<i18n>")
                    .append(waitingKey(view.text.waitingFor))
                    .append("</i18n> ")
                    .append(medium);
            else
                stateText.append("<i18n>reserved</i18n>");
            // For a reservation this is the countdown to its deadline.
            progress.append(clock(view.secondsLeft));
        } else {
            // Free and reserved are dealt with above and viewOf bounds the state, so the index
            // lies within the table.
            stateText.append(kStateTexts[view.state - kWriterBlanking]);
            progressClass = "bar";
            progress.append(view.percent).append('%');
            if (view.megabytesTotal > 0)
                progress.append(String::tmp + " <span class=\"amount\">" + view.megabytesWritten +
                                " <i18n>of</i18n> " + view.megabytesTotal + " <i18n>MB</i18n></span>");
            // Zero stands for no estimate, as during blanking or before the first percent, and is
            // not shown as a time.
            if (view.secondsLeft > 0)
                progress.append(String::tmp + " <span class=\"left\">" + clock(view.secondsLeft) +
                                " <i18n>left</i18n></span>");
        }
        stateText.append("</span>");
        // The class, such as "state s-writing", is what the stylesheet colours by. The temporary
        // String lives until the call is over, so its pointer stays valid.
        labelledCell(*out, "<i18n>State</i18n>", Template::Markup(stateText.cStr()),
                     String(String::tmp + "state s-" + kStateWords[view.state]).cStr());
        labelledCell(*out, "<i18n>Progress</i18n>", Template::Markup(progress.cStr()), progressClass,
                     view.percent);
        // The fill level of cdrecord's fifo tells whether the image keeps up with the writer.
        if (view.state == kWriterWriting)
            labelledCell(*out, "<i18n>Fifo</i18n>",
                         Template::Markup(String(String::tmp + view.fifo + "%").cStr()), "fifo", view.fifo);
        else
            labelledCell(*out, "<i18n>Fifo</i18n>", Template::Markup(""));
        // Whose job it is and what it writes, or why the last one failed.
        String job;
        // The user is empty when showUsers is off, and a free writer has no volume; the blanks
        // between the parts are added only when something stands before them. All three values
        // come from outside and are escaped.
        if (!view.user.empty())
            job.append("<span class=\"user\">").append(escapedText(view.user)).append("</span>");
        if (!view.text.volume.empty())
            job.append(job.isEmpty() ? "" : " ")
                .append("<span class=\"volume\">")
                .append(escapedText(view.text.volume))
                .append("</span>");
        if (!view.text.lastError.empty())
            job.append(job.isEmpty() ? "" : " ")
                .append("<span class=\"failed\"><i18n>Last job failed</i18n>: ")
                .append(escapedText(view.text.lastError))
                .append("</span>");
        labelledCell(*out, "<i18n>Job</i18n>", Template::Markup(job.cStr()));
        out->append("</tr>");
    }
    return out.release();
}

// The live counterpart of the page's tables, with the same viewOf rules and so the same respect
// for showUsers. Values from outside pass through jsonString; numbers and state words need no
// escaping. The words are keys, not translations.
String* Status::statusJson() {
    bool showUsers = gConfig.getActiveBoolean("showUsers");
    int maxConnections = gConfig.getActiveInt("maxOpenConnections");
    int maxSessions = gConfig.getActiveInt("maxOpenSessions");
    time_t now = time(nullptr);
    std::unique_ptr<String> out(new String("{\"writers\":["));
    int writers = gConfig.writerCount < kWriterTableSize ? gConfig.writerCount : kWriterTableSize;
    for (int i = 0; i < writers; ++i) {
        WriterView view = viewOf(i, showUsers, now);
        std::string waiting;
        // Key and medium word are joined, as in "waiting for a blank" followed by the medium;
        // without a wait the text is empty.
        if (!view.text.waitingFor.empty())
            waiting = std::string(waitingKey(view.text.waitingFor)) + " " + view.text.waitingMedium;
        if (i > 0) out->append(',');
        out->append(String::tmp + "{\"no\":" + gConfig.writers[i].writerNo + ",\"state\":\"" +
                    kStateWords[view.state] + "\",\"user\":" + jsonString(view.user.c_str()) +
                    ",\"volume\":" + jsonString(view.text.volume.c_str()) + ",\"percent\":" + view.percent +
                    ",\"megabytesWritten\":" + view.megabytesWritten +
                    ",\"megabytesTotal\":" + view.megabytesTotal + ",\"fifo\":" + view.fifo +
                    ",\"secondsLeft\":" + view.secondsLeft + ",\"waiting\":" + jsonString(waiting.c_str()) +
                    ",\"lastError\":" + jsonString(view.text.lastError.c_str()) + "}");
    }
    Store* store = Store::shared();
    // The open projects are -1 when there is no store, which keeps the field a number where the
    // page shows "?".
    out->append(String::tmp + "],\"connections\":{\"open\":" + Server::liveConnectionCount() +
                ",\"limit\":" + maxConnections + "},\"projects\":{\"open\":" +
                (store != nullptr ? store->openSessions() : -1) + ",\"limit\":" + maxSessions + "}");
    // Needed for entryNumber alone, so it is taken last and not held while the writers and the
    // store are read. The number rises by one with each history entry.
    std::lock_guard<std::mutex> guard(lock);
    out->append(String::tmp + ",\"jobs\":" + entryNumber + "}");
    return out.release();
}

// Rows for the jobs still queued or running. The cell texts are escaped by labelledCell except
// where a Markup is passed, and those are built from numbers, fixed tags and escaped words.
String* Status::jobsTable() {
    bool showUsers = gConfig.getActiveBoolean("showUsers");
    std::unique_ptr<String> out(new String());
    int rows = 0;
    for (const JobView& job : JobTable::shared().list(time(nullptr))) {
        // Ended jobs are the history table's.
        if (job.outcome != JobOutcome::kRunning) continue;
        ++rows;
        out->append("<tr>");
        // A job that can still be cancelled gets the administrator's button here (JobCancel.h).
        String id;
        id.append(job.id);
        // Only a job in a queue or waiting reserved gets the marker. It must go out as markup:
        // escaped, its "<!--" would not be found by JobCancel::fillButtons.
        if (job.rank >= 0 || job.state == "reserved") id.append("<!-- cancel ").append(job.id).append(" -->");
        labelledCell(*out, "<i18n>Job</i18n>", Template::Markup(id));
        const Template::Markup blank("&nbsp;");
        // A job not bound to a writer has no positive number and gets a blank cell.
        if (job.writerNo > 0)
            labelledCell(*out, "<i18n>Writer</i18n>", String(String::tmp + job.writerNo).cStr());
        else
            labelledCell(*out, "<i18n>Writer</i18n>", blank);
        labelledCell(*out, "<i18n>Kind</i18n>", jobKindWord(job.kind));
        // The state is the server's word, the rank a number; only the "ahead" is markup.
        std::unique_ptr<String> state(htmlEscape(job.state.c_str()));
        // A rank of 0 or more is the number of jobs before this one, as in "queued, 2 ahead"; a
        // negative rank means the job is not in a queue.
        if (job.rank >= 0) state->append(", ").append(job.rank).append(" <i18n>ahead</i18n>");
        labelledCell(*out, "<i18n>State</i18n>", Template::Markup(*state));
        labelledCell(*out, "<i18n>Owner</i18n>", showUsers ? job.owner.c_str() : "-");
        labelledCell(*out, "<i18n>Medium</i18n>", job.medium.c_str());
        String progress;
        progress.append(job.percent).append('%');
        // A queued job has not begun, so a "0%" would mislead.
        if (job.rank >= 0)
            labelledCell(*out, "<i18n>Progress</i18n>", blank);
        else
            labelledCell(*out, "<i18n>Progress</i18n>", progress.cStr());
        out->append("</tr>\n");
    }
    // rows counts what was written, not what was listed: a list of ended jobs alone also gets this
    // line. The colspan must match the seven cells of a row.
    if (rows == 0) out->append("<tr><td colspan=\"7\"><i18n>No jobs</i18n></td></tr>\n");
    return out.release();
}

// A complete document, not a fragment, with the translation tags still in it. The version macro is
// joined to the literals at compile time and must therefore be a string literal.
String* Status::aboutPage() {
    std::unique_ptr<String> out(new String("<!DOCTYPE html>\n"));
    out->append("<html>\n<head>\n<title>ZAFserver - <i18n>About</i18n></title>\n</head>\n<body>\n");
    out->append("<table width=\"100%\">\n<tr><td>\n");
    out->append("<h2 align=\"center\">ZAFserver Pro " ZAF_VERSION "</h2>\n");
    out->append(
        "<h3 align=\"center\"><i18n>A network server for writing CDs and DVDs</i18n> - "
        "<a href=\"https://zafserver.example.org\">zafserver.example.org</a></h3>\n");
    out->append(
        "<p><i18n>OpenSSL notice</i18n> (<a "
        "href=\"http://www.openssl.org/\">http://www.openssl.org/</a>).</p>\n");
    out->append("<p><i18n>Eric Young notice</i18n> (eay@cryptsoft.com).</p>\n");
    out->append("<table>\n<tr><th><i18n>Translation</i18n></th></tr>\n<tr>");
    cell(*out, Template::Markup("<i18n>Translator(s)</i18n>"));
    out->append("</tr>\n</table>\n");
    out->append("<table>\n<tr><th><i18n>The local</i18n> ZAFserver <i18n>uses</i18n>\n</th></tr>\n");
    toolRow(*out, "https://sourceforge.net/projects/cdrtools/", nullptr, gConfig.cdrecordVersion);
    toolRow(*out, "https://sourceforge.net/projects/cdrtools/", nullptr, gConfig.mkisofsVersion);
    // An empty version text leaves the optional tool out; the two tools above are listed in any
    // case.
    if (!gConfig.growisofsVersion.isEmpty())
        toolRow(*out, "http://fy.chalmers.se/~appro/linux/DVD+RW/", "dvd+rw-tools", gConfig.growisofsVersion);
    if (!gConfig.mpg123Version.isEmpty())
        toolRow(*out, "https://www.mpg123.de/", "mpg123", gConfig.mpg123Version);
    if (!gConfig.ogg123Version.isEmpty())
        toolRow(*out, "https://xiph.org/vorbis/", "ogg123", gConfig.ogg123Version);
    if (!gConfig.soxVersion.isEmpty())
        toolRow(*out, "https://sox.sourceforge.net/", "sox", gConfig.soxVersion);
    out->append("</table>\n</td></tr>\n</table>\n</body>\n");
    return out.release();
}

// Replaces the page number and then the six table markers in place. All outside text must be
// escaped by the builders, since their results are inserted as markup.
void Status::fillPage(StringBuffer& page) {
    int number;
    {
        // The inner block releases the lock before the tables are built; historyTable and
        // statisticsTable take it themselves and would otherwise block for good.
        std::lock_guard<std::mutex> guard(lock);
        number = ++statusPageCount;
    }
    char text[16];
    snprintf(text, sizeof text, "%d", number);
    Template::fill(page, "@STATUSNO@", text);
    struct Marker {
        const char* key;
        String* (Status::*build)();
    };
    // A new table needs a builder of this type and a line here with its marker.
    static const Marker markers[] = {
        {"<!-- connects -->", &Status::connectionsTable},  {"<!-- sessions -->", &Status::historyTable},
        {"<!-- statistics -->", &Status::statisticsTable}, {"<!-- store -->", &Status::storeTable},
        {"<!-- writers -->", &Status::writersTable},       {"<!-- jobs -->", &Status::jobsTable},
    };
    for (const Marker& marker : markers) {
        // Takes ownership of the builder's heap String, so it is freed even when filling throws.
        std::unique_ptr<String> fragment((this->*marker.build)());
        Template::fill(page, marker.key, Template::Markup(*fragment));
    }
}

// This and the getters below each lock for one value. Two calls can see different moments, so
// figures that must agree should be read under one lock, as statisticsTable does.
int Status::historyEntries() {
    std::lock_guard<std::mutex> guard(lock);
    return historyCount;
}
int Status::sessionsSinceStart() {
    std::lock_guard<std::mutex> guard(lock);
    return sessionsOK;
}
int Status::megabytesSinceStart() {
    std::lock_guard<std::mutex> guard(lock);
    return megabytesOK;
}
int Status::sessionsBeforeStart() {
    std::lock_guard<std::mutex> guard(lock);
    return sessionsBefore;
}
int Status::megabytesBeforeStart() {
    std::lock_guard<std::mutex> guard(lock);
    return megabytesBefore;
}

// Called once at start-up, after the configuration is read, since the history settings and the
// port are needed here.
void setUpStatus() {
    try {
        gStatus.loadHistory();
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        // A history that cannot be read is logged and the start goes on; the page works without
        // it.
        gLog.log(1, String::tmp + "status history not loaded: " + e->message);
    }
    // The web server only reads these pointers, so they must be set before connections are
    // accepted.
    gPageHooks.fillStatus = fillStatus;
    gPageHooks.aboutText = [](HTTPRequest&) { return gStatus.aboutPage(); };
    gPageHooks.statusJson = [] { return gStatus.statusJson(); };
    // Installed after loadHistory, so that no new burn is counted while the totals are being moved
    // to the "before" side.
    ActivityLog::statusHistory = toStatusHistory;
    // Port 0 means no separate status server. The object is not kept or deleted here; it is left
    // to run once started.
    if (gConfig.statusPortNo != 0) {
        StatusServer* server = new StatusServer(gConfig.statusPortNo);
        server->start();
    }
}

#include "burn/writers/ActivityLog.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "burn/parse/JobOptions.h"
#include "burn/writers/BurnClient.h"
#include "config/Config.h"
#include "config/ConfigFiles.h"
#include "core/Exception.h"
#include "core/FileOps.h"
#include "core/Log.h"
#include "tools/Mailer.h"

void (*ActivityLog::statusHistory)(const BurnHistoryEntry& entry) = nullptr;

namespace {

// The connects log, kept open from one reading of the configuration to the next (under connectsLock).
std::mutex connectsLock;
int connectsFd = -1;
unsigned connectsReading = 0;
std::atomic<int> lineStrCounter{0};

// "HH:MM:SS" of an elapsed time; the hours may take more digits.
void formatDuration(time_t seconds, char* text, size_t size) {
    if (seconds < 0) seconds = 0;
    snprintf(text, size, "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
             static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
}

// A field of a line of the activity logs: blanks, which separate the fields, and control characters,
// which could start a line of their own or act on a terminal, become '_'.
String* asOneField(const char* text) {
    String* out = new String();
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p)
        out->append(*p <= ' ' || *p == 127 ? '_' : static_cast<char>(*p));
    return out;
}

// A field of an activity log line as one word: the readers split lines at blanks, so a blank, tab,
// line break or other control character a client put into its user id, result or project texts
// becomes "_" (a user id "x 00:00:01 00:00:01 5497558138880 S OK" would otherwise forge the columns
// that follow it); an empty field is "-", so that no column goes missing.
String* logToken(const char* text) {
    String* out = new String();
    for (const char* p = text; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        out->append(c <= ' ' || c == 0x7F ? '_' : *p);
    }
    if (out->isEmpty()) out->append('-');
    return out;
}

// Appends text to the file with a single write; an unopenable file is skipped.
void appendLine(const String& path, const String& text) {
    FileHandle out(fopen(path.cStr(), "a"));
    if (!out) return;
    fwrite(text.cStr(), 1, static_cast<size_t>(text.length()), out.get());
}

}  // namespace

ActivityLog::ActivityLog() : started(time(nullptr)) {}

void ActivityLog::formatTimestamp(time_t when, char* text, int size) {
    struct tm t;
    localtime_r(&when, &t);
    // strftime's fields are bounded by the calendar, so no field can overrun the text.
    strftime(text, static_cast<size_t>(size), "%Y%m%d %H:%M:%S", &t);
}

String* ActivityLog::logPath(const char* name) {
    std::unique_ptr<String> path(new String(static_cast<const String&>(gConfig.getActiveValue("logDir"))));
    path->append('/').append(name);
    int end = path->length();
    while (end > 1 && path->charAt(end - 1) == '/') --end;
    if (end < path->length()) path.reset(path->substring(0, end));
    return path.release();
}

void ActivityLog::logConnection(const BurnClient& client) {
    try {
        std::unique_ptr<String> path(logPath("connects"));
        char start[32], duration[32];
        formatTimestamp(started, start, sizeof start);
        formatDuration(time(nullptr) - started, duration, sizeof duration);
        std::unique_ptr<String> account(logToken(client.accountName().cStr()));
        String text(String::tmp + start + " " + *account);
        for (int pad = account->length(); pad < 20; ++pad) text.append(' ');
        text.append(' ');
        char line[256];
        snprintf(line, sizeof line, "%s %10llu\n", duration,
                 static_cast<unsigned long long>(client.bytesAnnounced()));
        text.append(line);
        std::lock_guard<std::mutex> lock(connectsLock);
        // One write appends the whole line; without the file opened for this configuration it is
        // opened for the line (an unopenable file costs the line).
        if (connectsFd >= 0 && connectsReading == gConfig.readings)
            writeAll(connectsFd, text.cStr(), static_cast<size_t>(text.length()));
        else
            appendLine(*path, text);
    } catch (Exception* raw) {
        ExceptionGuard dropped(raw);
    }
}

void ActivityLog::openConnectsLog() {
    std::lock_guard<std::mutex> lock(connectsLock);
    if (connectsFd >= 0) close(connectsFd);
    connectsFd = -1;
    connectsReading = gConfig.readings;
    try {
        std::unique_ptr<String> path(logPath("connects"));
        connectsFd = open(path->cStr(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    } catch (Exception* raw) {
        ExceptionGuard dropped(raw);
    }
}

void ActivityLog::logSession(const BurnClient& client, const char* text, const char* result,
                             const BurnRecord& burn) {
    time_t now = time(nullptr);
    char stamp[32], sessionTime[32], writerTime[32];
    formatTimestamp(now, stamp, sizeof stamp);
    formatDuration(burn.sessionEnd - burn.sessionStart, sessionTime, sizeof sessionTime);
    formatDuration(burn.writerTaken != 0 ? now - burn.writerTaken : 0, writerTime, sizeof writerTime);
    long long kilobytes = burn.sectorsWritten * burn.sectorSize / 1024;

    // Built piece by piece: a long account name must not cut off the columns after it.
    std::unique_ptr<String> account(logToken(client.accountName().cStr()));
    String line(String::tmp + stamp + " " + *account);
    for (int pad = account->length(); pad < 20; ++pad) line.append(' ');
    line.append(String::tmp + " " + sessionTime + " " + writerTime + " " + kilobytes * 1024 + " ");
    std::unique_ptr<String> cleanText(logToken(text));
    std::unique_ptr<String> cleanResult(logToken(result));
    line.append(*cleanText).append(' ').append(*cleanResult);
    const JobOptions& o = client.jobOptions();
    if (gConfig.getActiveBoolean("askForProjectInfo")) {
        for (const String* field : {&o.projectFrom, &o.projectTo, &o.projectLabel, &o.projectContents}) {
            std::unique_ptr<String> clean(logToken(field->cStr()));
            line.append(' ').append(*clean);
        }
    }
    line.append('\n');
    std::unique_ptr<String> sessions(logPath("sessions"));
    appendLine(*sessions, line);

    if (strcasecmp(result, "OK") != 0 && !gConfig.eMailOnError.isEmpty()) {
        char start[32];
        formatTimestamp(started, start, sizeof start);
        String body(start);
        body.append(' ')
            .append(client.accountName())
            .append(' ')
            .append(text)
            .append(' ')
            .append(result)
            .append('\n');
        if (!Mailer::send(gConfig.eMailOnError.cStr(), "CD-Writer-Error", body.cStr()))
            gLog.log(3, String::tmp + "logSession: the error mail to " + gConfig.eMailOnError + " failed");
    }

    if (statusHistory != nullptr) {
        stamp[8] = '\0';
        String asking(client.clientUserName());
        asking.append('@').append(client.peerAddress());
        BurnHistoryEntry entry{stamp,
                               stamp + 9,
                               asking.cStr(),
                               kilobytes,
                               result,
                               o.projectFrom.cStr(),
                               o.projectTo.cStr(),
                               o.projectLabel.cStr(),
                               o.projectContents.cStr()};
        statusHistory(entry);
    }

    char info[256];
    snprintf(info, sizeof info, "%-4d %4d %4d %14s %2s %6d %6d %6d %2d", burn.manufacturerIndex, -1, -1,
             "unknown", burn.erasable ? "RW" : "R", burn.blocksTotal, burn.blocksCurrent,
             burn.blocksRemaining, burn.speed);
    std::unique_ptr<String> infoLine(asOneField(info));
    infoLine->append('\n');
    std::unique_ptr<String> cdinfos(logPath("CDinfos"));
    appendLine(*cdinfos, *infoLine);
}

void ActivityLog::saveLineStr(const char* lineBuffer, int lineBytes) {
    char name[64];
    snprintf(name, sizeof name, "lineStr/pid%04d.%03d", static_cast<int>(getpid()), lineStrCounter++);
    std::unique_ptr<String> path(logPath(name));
    makeParentDirectories(path->cStr());
    // What follows the line's end is left over from earlier lines and may hold a login's password.
    std::vector<char> copy(static_cast<size_t>(lineBytes), '\0');
    memcpy(copy.data(), lineBuffer, strnlen(lineBuffer, copy.size()));
    FileHandle out(fopen(path->cStr(), "w"));
    if (!out) {
        gLog.log(3, "saveLineStr(): cannot save lineStr");
    } else {
        size_t n = fwrite(copy.data(), 1, static_cast<size_t>(lineBytes), out.get());
        if (!out.close() || n != static_cast<size_t>(lineBytes))
            gLog.log(3, "saveLineStr(): n != sizeof lineStr");
    }
}

String* ActivityLog::jobLogName(const BurnClient& client, time_t when) {
    if (when == 0) when = time(nullptr);
    struct tm t;
    localtime_r(&when, &t);
    std::unique_ptr<String> account(client.accountName().replace('/', '_'));
    if (account->equals(".") || account->equals("..") || account->isEmpty()) {
        std::unique_ptr<String> named(account->replace('.', '_'));
        account.reset(new String(String::tmp + "_" + *named));
    }
    char name[64];
    snprintf(name, sizeof name, "/%04d%02d%02d%02d%02d%02d.%03d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
             t.tm_hour, t.tm_min, t.tm_sec, ++jobLogCounter);
    account->append(name);
    return logPath(account->cStr());
}

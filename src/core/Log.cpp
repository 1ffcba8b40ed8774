#include "core/Log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>

#include "core/CoreLog.h"
#include "core/Exception.h"
#include "core/Thread.h"

Log gLog;

namespace {

// The Log whose writer the calling thread is inside, so that a message raised meanwhile by the
// same thread (or a signal handler that interrupted it) is recognised.
thread_local const Log* tWriting = nullptr;

// What a log reads before any settings are installed: errors only, no log directory.
class BuiltinLogSettings : public LogSettings {
  public:
    int logLevel() override { return 1; }
    bool supportForm() override { return false; }
    std::string debugTopics() override { return ""; }
    String logDir() override { throw new Exception("logDir does not exist"); }
};

BuiltinLogSettings gBuiltinSettings;
// Constant-initialised, so an installation made during another file's static initialisation stays.
constinit LogSettings* gInstalledSettings = nullptr;

std::string format(const char* fmt, va_list args) {
    char buffer[1024];
    vsnprintf(buffer, sizeof buffer, fmt, args);
    return buffer;
}

bool fileExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void coreSink(int level, const char* topic, const char* text) {
    if (topic)
        gLog.logTopic(topic, "%s", text);
    else
        gLog.log(level, text);
}

}  // namespace

LogSettings::~LogSettings() = default;

Log::Log() : state(kAlive), settings(nullptr) {}

void Log::setDefaultSettings(LogSettings* source) {
    gInstalledSettings = source;
}

LogSettings* Log::source() {
    if (settings != nullptr) return settings;
    return gInstalledSettings != nullptr ? gInstalledSettings : &gBuiltinSettings;
}

int Log::level() {
    return source()->logLevel();
}

String Log::directory() {
    return source()->logDir();
}

Log::~Log() {
    state = 0;
    // A SIGTERM that interrupted this thread inside the writer ends the process from here; the
    // mutex is then this thread's already.
    std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
    if (tWriting != this) lock.lock();
    fd.store(-1);
    if (file && !toStdout) fclose(file);
    if (file && toStdout) fflush(file);
    file = nullptr;
}

void Log::setSettings(LogSettings* source) {
    settings = source;
}

void Log::setClock(std::function<time_t()> c) {
    clock = std::move(c);
}

time_t Log::now() {
    return clock ? clock() : time(nullptr);
}

void Log::registerCoreSink() {
    registerCoreLogSink(coreSink);
}

bool Log::wanted(int level) {
    // With the support text on, levels 1-5 are kept there even when the file does not take them.
    return level <= source()->logLevel() || (source()->supportForm() && level < 6);
}

void Log::log(int level, const char* text) {
    if (state != kAlive || !wanted(level)) return;
    write(level, text ? text : "<null>");
}

void Log::log(int level, String& text) {
    // A temporary argument is deleted when the call is done, whatever path it takes.
    std::unique_ptr<String> temporary(text.isTemporary() ? &text : nullptr);
    if (state != kAlive || !wanted(level)) return;
    write(level, text.cStr());
}

void Log::logInfo(const char* fmt, ...) {
    if (state != kAlive || !wanted(3)) return;
    va_list args;
    va_start(args, fmt);
    std::string text = format(fmt, args);
    va_end(args);
    write(3, text.c_str());
}

void Log::logDetail(const char* fmt, ...) {
    if (state != kAlive || !wanted(4)) return;
    va_list args;
    va_start(args, fmt);
    std::string text = format(fmt, args);
    va_end(args);
    write(4, text.c_str());
}

void Log::logTopic(const char* topic, const char* fmt, ...) {
    if (state != kAlive || !topicEnabled(topic)) return;
    va_list args;
    va_start(args, fmt);
    std::string text = std::string(topic) + " " + format(fmt, args);
    va_end(args);
    write(source()->logLevel(), text.c_str());
}

void Log::logTopic(const char* topic, String& text) {
    // A temporary argument is deleted when the call is done, whatever path it takes.
    std::unique_ptr<String> temporary(text.isTemporary() ? &text : nullptr);
    if (state != kAlive || !topicEnabled(topic)) return;
    std::string line = std::string(topic) + " " + text.cStr();
    write(source()->logLevel(), line.c_str());
}

void Log::logError(String& text) {
    log(1, text);
    if (state != kAlive || tWriting == this) return;
    std::lock_guard<std::mutex> lock(mutex);
    // Without the support form nobody reads the support text, so it must not grow.
    if (source()->supportForm()) supportText += "--> error\n";
}

bool Log::topicEnabled(const char* topic) {
    if (!topic || !*topic) return false;
    std::string topics = source()->debugTopics();
    const char* list = topics.c_str();
    size_t want = strlen(topic);
    const char* separators = " \t,;";
    for (const char* p = list; *p;) {
        p += strspn(p, separators);
        size_t n = strcspn(p, separators);
        if (n == want && strncmp(p, topic, n) == 0) return true;
        p += n;
    }
    return false;
}

String* Log::takeSupportText() {
    std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
    if (tWriting != this) lock.lock();
    String* whole = new String(supportText.c_str());
    supportText.erase(headEnd);
    // The window after the head is gone; it starts again from the head.
    cutFrom = cutTo = headEnd;
    if (supportLines > 200) supportLines = 200;
    return whole;
}

std::string Log::logPath() {
    String dir = source()->logDir();
    std::string path = dir.cStr();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path != "/") path += "/";
    return path + "log";
}

bool Log::isOpen() {
    std::lock_guard<std::mutex> lock(mutex);
    return file != nullptr;
}

void Log::init(bool stdoutOnly) {
    std::string path;
    if (!stdoutOnly) path = logPath();
    std::lock_guard<std::mutex> lock(mutex);
    if (file && !toStdout) fclose(file);
    toStdout = stdoutOnly;
    file = stdoutOnly ? stdout : fopen(path.c_str(), "ae");
    noteDescriptor();
}

void Log::noteDescriptor() {
    fd.store(file != nullptr ? fileno(file) : -1);
}

void Log::reopen() {
    if (state != kAlive) return;
    if (tWriting == this) {
        // Requested while this thread is inside the writer (SIGHUP interrupted it): the writer
        // reopens the file before it unlocks.
        reopenPending = true;
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    reopenLocked();
}

void Log::reopenLocked() {
    if (!file || toStdout) return;
    std::string path = logPath();
    fd.store(-1);
    fclose(file);
    file = fopen(path.c_str(), "ae");
    noteDescriptor();
}

void Log::write(int level, const char* text) {
    if (tWriting == this) return;

    std::string message;
    message.reserve(strlen(text) + 8);
    // Texts from clients and tools end up here; a control character written raw would act on the
    // terminal of whoever reads the log (ESC sequences, a CR that overwrites the line, BS, BEL, DEL).
    for (const char* p = text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\n') {
            message += "<br>";
        } else if ((c < 32 && c != '\t') || c == 127) {
            char escaped[5];
            snprintf(escaped, sizeof escaped, "\\x%02X", c);
            message += escaped;
        } else {
            message += *p;
        }
    }
    message += '\n';

    std::lock_guard<std::mutex> lock(mutex);
    if (state != kAlive || !file) return;
    tWriting = this;
    try {
        writeLocked(level, message);
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
    } catch (...) {
    }
    if (reopenPending) {
        reopenPending = false;
        try {
            reopenLocked();
        } catch (Exception* raw) {
            ExceptionGuard e(raw);
        }
    }
    if (file) fflush(file);
    tWriting = nullptr;
}

void Log::writeLocked(int level, const std::string& message) {
    int logLevel = source()->logLevel();
    if (message == lastMessage) {
        repeatCount++;
        lastLevel = level;
        return;
    }
    if (repeatCount >= 1) {
        if (lastLevel <= logLevel) fprintf(file, "repeated %d times\n", repeatCount);
        repeatCount = 0;
    }

    time_t t = now();
    struct tm local;
    localtime_r(&t, &local);
    int date = (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
    if (logLevel >= 2 && !toStdout && lastDate != 0 && date != lastDate) {
        try {
            rotate(lastDate);
        } catch (Exception* raw) {
            // No usable logDir: the line goes on into the current file.
            ExceptionGuard e(raw);
        }
    }
    lastDate = date;

    Thread* self = Thread::current();
    char stamp[64];
    snprintf(stamp, sizeof stamp, "%02d%02d%02d T%05d L%d ", local.tm_hour, local.tm_min, local.tm_sec,
             self ? self->number() : 0, level);
    std::string line = stamp + message;
    if (file && level <= logLevel) fputs(line.c_str(), file);
    if (source()->supportForm()) appendSupport(line, message);
    lastMessage = message;
    lastLevel = level;
}

void Log::rotate(int archiveDate) {
    std::string base = logPath();
    char date[16];
    snprintf(date, sizeof date, "%08d", archiveDate);
    std::string archive = base + "-" + date + ".txt";

    fprintf(file, "End of %s\n", archive.c_str());
    fd.store(-1);
    fclose(file);
    file = nullptr;

    std::string candidate = archive;
    for (char c = 'a'; c <= 'z' && fileExists(candidate); ++c) candidate = archive + c;
    // Every name of that day is taken: keep appending rather than overwrite an archive.
    if (!fileExists(candidate)) rename(base.c_str(), candidate.c_str());
    file = fopen(base.c_str(), "ae");
    noteDescriptor();
}

void Log::appendSupport(const std::string& line, const std::string& message) {
    supportText += line;
    supportLines++;
    if (supportLines <= 200) {
        headEnd = cutFrom = cutTo = supportText.size();
        // The head ends with the accept loop's first idle line: start-up is complete there.
        if (message.compare(0, 22, "waiting for request...") == 0) supportLines = 200;
    }
    if (supportLines == 600) cutTo = supportText.size();
    if (supportLines == 1000) {
        supportText.erase(cutFrom, cutTo - cutFrom);
        supportText.insert(cutFrom, "<-- cut -->\n");
        cutTo = supportText.size();
        supportLines = 600;
    }
}

// The process-wide log: one object, gLog, that every part of the server writes to.
//
// A message has a level (1 errors, start-up and signals; 2 configuration; 3 normal events;
// 4 connection events; 5 routine chatter; above 5 tracing) and is written when its level is at
// most the setting logLevel. Each written line looks like
//     "203512 T12345 L3 text\n"
// (local time HHMMSS, the writing Thread's number or 0, the level, the text with every newline
// turned into "<br>" and every other control character but the tab into "\xHH", "\x1B" for ESC). A message that comes again unchanged is counted instead of written; the
// next different message first writes "repeated N times". When the setting supportForm is on,
// messages of levels 1-5 also go to the support text, an in-memory window of recent lines: the
// head (every line up to the accept loop's first "waiting for request...", at most 200), then a
// rolling window whose middle is cut out and marked "<-- cut -->" every 400 lines.
//
// The file is logDir/log, opened for appending by init(). At the first line of a new day
// (only when logLevel is at least 2 and the log is a file), the file ends with
// "End of <archive>", is renamed to logDir/log-YYYYMMDD.txt (the date of its last line; a
// letter a-z follows ".txt" when that name is taken) and a fresh logDir/log is started.
// Nothing is written before init(); a file that cannot be opened makes the log drop messages.
//
// Settings are read at the moment of use through a LogSettings: the one installed with
// setDefaultSettings (the configuration store installs its logLevel, debug, supportForm and
// logDir), else errors only and no log directory; tests supply their own settings and clock.
//
// Threads: every operation may be called from any thread, and from signal handlers that
// interrupted any thread. One mutex serialises the writers. A message raised by the thread
// that is already inside the writer (a diagnostic of the writing code itself, or a signal
// handler that interrupted it) is dropped instead of deadlocking; a reopen() requested that
// way is carried out by the writer before it lets go of the mutex. Failures inside the writer
// (for example a missing logDir during the daily rotation) are swallowed; the message is still
// written when the file is open. After destruction (at process exit) every call is ignored.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>

#include "core/String.h"

// Where the log gets the settings it reads on every message.
class LogSettings {
  public:
    virtual ~LogSettings();
    virtual int logLevel() = 0;
    virtual bool supportForm() = 0;
    // The text listing the enabled debug topics (see Log::topicEnabled), as a copy.
    virtual std::string debugTopics() = 0;
    // The directory of the log files; throws a heap Exception* when it is not configured.
    virtual String logDir() = 0;
};

class Log {
  public:
    // Reads the installed default settings and the system clock.
    Log();
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // A plain message. A temporary String is deleted; any other String is left alone.
    void log(int level, const char* text);
    void log(int level, String& text);
    // printf-style, expanded into at most 1023 bytes: level 3 and level 4.
    void logInfo(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void logDetail(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // A debug message, written as topic + " " + text at the level logLevel has now, and only
    // while the topic is enabled.
    void logTopic(const char* topic, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void logTopic(const char* topic, String& text);
    // Level 1, then marks the support text with "--> error".
    void logError(String& text);

    // True when the setting debug names the topic: the setting is a list of topic names
    // separated by blanks, tabs, commas or semicolons, compared exactly.
    bool topicEnabled(const char* topic);

    // A new heap String (the caller deletes it) with the whole support text; afterwards only
    // the head is kept.
    String* takeSupportText();

    // Opens the log: standard output when toStdout, else logDir/log for appending. Throws
    // "logDir does not exist" / "invalid item in getActiveValue" when logDir is unusable; a
    // file that cannot be opened leaves the log without a stream (messages are dropped).
    void init(bool toStdout);
    // Closes and reopens logDir/log (after an outside log rotation); nothing for standard
    // output or when no stream is open. Throws like init() when logDir is unusable.
    void reopen();
    // A stream is open: until init() has opened one, messages reach nobody.
    bool isOpen();

    // Makes the core runtime's diagnostics (String, StringBuffer, PrintWriter) go to gLog.
    static void registerCoreSink();

    // The settings every Log reads unless it was given its own (not owned; must live until exit).
    // Safe during static initialisation.
    static void setDefaultSettings(LogSettings* source);
    // The level messages are written up to, and the directory of the log files (throws like
    // LogSettings::logDir); for the parts that keep tool output beside the log.
    int level();
    String directory();

    // The descriptor of the open log file, or -1; readable from a signal handler, for the last
    // words of a crash.
    int descriptor() const { return fd.load(); }

    // For tests: the settings to read (not owned; must outlive the Log) and the clock.
    void setSettings(LogSettings* source);
    void setClock(std::function<time_t()> clock);

  private:
    static constexpr int kAlive = 2411;

    LogSettings* source();
    bool wanted(int level);
    void write(int level, const char* text);
    void writeLocked(int level, const std::string& message);
    void rotate(int archiveDate);
    void appendSupport(const std::string& line, const std::string& message);
    void reopenLocked();
    std::string logPath();
    time_t now();

    std::mutex mutex;
    int repeatCount = 0;
    std::string lastMessage;
    int lastLevel = 0;
    // The local date (YYYYMMDD) of the last line that went through the writer; 0 before it.
    int lastDate = 0;
    FILE* file = nullptr;
    bool toStdout = false;
    bool reopenPending = false;
    std::string supportText;
    size_t headEnd = 0;
    size_t cutFrom = 0;
    size_t cutTo = 0;
    int supportLines = 0;
    std::atomic<int> state;
    std::atomic<int> fd{-1};
    // Keeps fd in step with file; called with the mutex held.
    void noteDescriptor();
    LogSettings* settings;
    std::function<time_t()> clock;
};

extern Log gLog;

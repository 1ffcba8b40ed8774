#include "daemon/Daemon.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <malloc.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "BuildSettings.h"
#include "burn/writers/ActivityLog.h"
#include "burn/writers/WriterQueues.h"
#include "burn/writers/WriterTable.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "core/FileReplace.h"
#include "core/Log.h"
#include "core/ParkedThreads.h"
#include "core/Thread.h"
#include "daemon/Announcement.h"
#include "daemon/DefaultCertificate.h"
#include "daemon/ProgramEntry.h"
#include "daemon/Signals.h"
#include "daemon/ZAFserver.h"
#include "net/SSLContext.h"
#include "net/ServerSocket.h"
#include "net/Socket.h"
#include "protocol/Accounts.h"
#include "protocol/Server.h"
#include "spool/Store.h"
#include "web/ConfigEditor.h"
#include "web/Status.h"

namespace {

// Set once start-up has opened the log; until then a failure has to open it itself.
bool gLogOpened = false;

String* twoDigits(int value) {
    String* s = new String();
    if (value < 10) s->append('0');
    s->append(value);
    return s;
}

void logBanner() {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    std::unique_ptr<String> month(twoDigits(local.tm_mon + 1));
    std::unique_ptr<String> day(twoDigits(local.tm_mday));
    std::unique_ptr<String> hour(twoDigits(local.tm_hour));
    std::unique_ptr<String> minute(twoDigits(local.tm_min));
    gLog.log(1, String::tmp + "*** " + "ZAFserver" + " Pro" + " " + ZAF_VERSION + ", " +
                    (local.tm_year + 1900) + "-" + *month + "-" + *day + " " + *hour + ":" + *minute);
    gLog.log(1, String::tmp + "uid = " + static_cast<int>(getuid()) +
                    ", euid = " + static_cast<int>(geteuid()) + ", gid = " + static_cast<int>(getgid()) +
                    ", egid = " + static_cast<int>(getegid()));
}

// The heap arenas the daemon's threads share (see runDaemon).
constexpr int kHeapArenas = 4;

// How long the daemon stays without connections after a burst before it gives free memory back.
constexpr int kQuietMsBeforeTrim = 1000;
// How often the daemon looks again, once quiet, whether the parked threads have ended.
constexpr int kParkedCheckMs = 100;
constexpr int kMaxParkedChecks = parkedThreads::kParkMs / kParkedCheckMs + 1;

// Waits until a client connects (true), a signal was handled or timeoutMs passed (-1: no limit)
// (false).
bool connectionOrSignal(ServerSocket& server, int timeoutMs) {
    pollfd watched[2] = {{server.getDescriptor(), POLLIN, 0}, {signalDescriptor(), POLLIN, 0}};
    int ready = poll(watched, 2, timeoutMs);
    if (ready < 0 || (watched[1].revents & POLLIN) != 0) {
        handlePendingSignals();
        return false;
    }
    return (watched[0].revents & POLLIN) != 0;
}

[[noreturn]] void acceptLoop(ServerSocket& server) {
    // Connections accepted since free memory was last given back. The threads of a burst leave
    // their heaps (one arena per thread) mostly empty but mapped: once the last connection has
    // ended and none came for a while, the free pages go back to the system.
    // The threads parked for the next connection end within kParkMs of their last one: the trim
    // waits for them (their arenas), though no longer than that.
    bool trimPending = false;
    int quietMs = kQuietMsBeforeTrim;
    int parkedChecks = 0;
    for (int n = 1;;) {
        gLog.log(5, "waiting for request...");
        if (!connectionOrSignal(server, trimPending ? quietMs : -1)) {
            if (trimPending && ZAFserver::liveCount() == 0) {
                if (parkedThreads::parkedCount() > 0 && parkedChecks++ < kMaxParkedChecks) {
                    quietMs = kParkedCheckMs;
                    continue;
                }
                malloc_trim(0);
                trimPending = false;
            }
            continue;
        }
        quietMs = kQuietMsBeforeTrim;
        parkedChecks = 0;
        trimPending = true;
        Socket* socket;
        try {
            socket = server.accept();
        } catch (Exception* raw) {
            // Out of descriptors and the like: the daemon stays up and tries again a second later,
            // which also keeps a lasting failure from flooding the log.
            ExceptionGuard e(raw);
            gLog.log(1, String::tmp + "Exception: " + e->message);
            sleep(1);
            continue;
        }
        gLog.log(4, String::tmp + "Connection " + n + " accepted");
        ZAFserver* connection = new ZAFserver(socket);
        int rc = connection->start();
        if (rc != 0) {
            gLog.log(1, String::tmp + "Connection " + n + ": cannot start its thread: " + strerror(rc));
            delete connection;
        }
        n++;
    }
}

}  // namespace

const char* pidFilePath() {
    const char* path = getenv("pidFile");
    return path ? path : "/var/run/ZAFserver.pid";
}

void writePidFile() {
    FILE* out = fopen(pidFilePath(), "we");
    if (!out) return;
    fprintf(out, "%d\n", static_cast<int>(getpid()));
    fclose(out);
}

void dropRootRights(int uid, int gid, const char* userName) {
    if (geteuid() == 0) {
        if (uid != 0) {
            // Root's own supplementary groups must not stay with the daemon.
            gid_t only = static_cast<gid_t>(gid);
            if (initgroups(userName, only) != 0 && setgroups(1, &only) != 0)
                throw new Exception("Cannot set the groups of %s: %s", userName, strerror(errno));
        }
        if (setgid(static_cast<gid_t>(gid)) != 0)
            throw new Exception("Cannot change to group id %d: %s", gid, strerror(errno));
        if (setuid(static_cast<uid_t>(uid)) != 0)
            throw new Exception("Cannot change to user id %d: %s", uid, strerror(errno));
        if (uid != 0 && setuid(0) == 0)
            throw new Exception("Root rights still held after changing to user id %d", uid);
    } else {
        // Without root rights there is nothing to give up; a change that is refused shows in
        // the ids logged after the banner.
        if (setgid(static_cast<gid_t>(gid)) != 0) {
        }
        if (setuid(static_cast<uid_t>(uid)) != 0) {
        }
    }
    umask(077);
    unsetenv("HOME");
}

void startSubsystems() {
    // Checks the environment and detects the writers; a failed check waits in the error slot.
    gConfig.reload();
    ActivityLog::openConnectsLog();
    // Spool writes give way to a disc being written.
    Store::discBeingWritten = isDiscBeingWritten;
    // The web server's configuration editor posts and writer table.
    installConfigEditorHooks();
    if (!gConfig.inErrorState()) {
        WriterQueues::recreateShared();
        Store::recreateShared();
        Accounts::recreateShared();
    } else {
        // The daemon stays up so that the web pages can show the error and the editor can mend it;
        // whoever started it (a service manager's journal, a terminal) still learns the reason.
        String message(gConfig.errorMessage());
        fprintf(stderr, "reload(): %s\n", message.cStr());
        fflush(stderr);
    }
    setUpStatus();
    updateAnnouncement();
    setReloadFollower(updateAnnouncement);
}

// What a save cut off by the end of the process left beside the configuration and the files with
// secrets.
static void removeInterruptedSaves() {
    for (const String* path : {&gConfig.configFile, &gConfig.accountsFile, &gConfig.passwordFile})
        removeReplacementLeftover(path->cStr());
    // Older releases rewrote the accounts file through copies named like "accounts.Xy3aB9", each with
    // every hash, and left them behind when they were killed.
    std::string accounts = gConfig.accountsFile.cStr();
    size_t slash = accounts.rfind('/');
    std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : accounts.substr(0, slash);
    std::string base = slash == std::string::npos ? accounts : accounts.substr(slash + 1);
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.size() != base.size() + 7 || name.compare(0, base.size() + 1, base + ".") != 0) continue;
        bool copyName = true;
        for (size_t i = base.size() + 1; i < name.size(); i++)
            copyName = copyName && isalnum(static_cast<unsigned char>(name[i]));
        if (copyName) unlinkat(dirfd(dir), name.c_str(), 0);
    }
    closedir(dir);
}

void runDaemon(const ProgramOptions& options) {
    // Each heap arena a connection thread starts keeps what it once held: a burst of concurrent
    // connections (50 images at once) would leave dozens of them mostly empty but resident. The
    // threads mostly wait for their clients, so a few arenas serve them without contention.
    mallopt(M_ARENA_MAX, kHeapArenas);
    gConfig.load(options.configFile.cStr());
    removeInterruptedSaves();
    SSLContext::setDefaultCertificateFile(
        defaultCertificateFile(getenv("ZAF_DEFAULT_CERT"), ZAF_DEFAULT_CERT_FILE, runningProgramFile())
            .c_str());
    Log::registerCoreSink();

    if (!options.foreground) {
        // Buffered output must not be written twice, by parent and child.
        fflush(nullptr);
        pid_t pid = fork();
        if (pid > 0) _exit(0);
        if (pid == 0) Thread::restartAfterFork(getpid());
    }
    writePidFile();
    gConfig.chownLogFiles();

    int port = gConfig.getActiveInt("portNo");
    std::unique_ptr<ServerSocket> server(new ServerSocket(port));

    dropRootRights(gConfig.uid, gConfig.gid, gConfig.user.cStr());
    gLog.init(options.toStdout);
    gLogOpened = true;
    logBanner();

    startSubsystems();
    installSignalHandlers();
    acceptLoop(*server);
}

void logStartFailure(const ProgramOptions& options, const String& message) {
    if (!gLogOpened) {
        // Still root, maybe: a log file made now goes to the daemon's account at the next start
        // with the other log files.
        try {
            gLog.init(options.toStdout);
        } catch (Exception* raw) {
            ExceptionGuard e(raw);
            return;
        }
        gLogOpened = true;
    }
    gLog.log(1, String::tmp + "Start-up failed: " + message);
}

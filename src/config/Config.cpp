/*
 * Keeps the server's settings in one table of named, typed items, sorted by name without regard to
 * case, and fills it in layers: built-in values first, then the main config file, then the root
 * config file. load() runs the layers in order; readConfigFile feeds each line through parseLine
 * to setItem, which writes an item's file value, and the file values become active once both files
 * are read. Some settings live in plain members instead, and refreshCopies mirrors a few table
 * items into such members and into the log's own copies. A bad line is recorded as the current
 * error, under a mutex of its own, and reading goes on.
 */
#include "config/Config.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "BuildSettings.h"
#include "config/ConfigFiles.h"
#include "core/Exception.h"
#include "core/FileOps.h"
#include "core/FileReplace.h"
#include "core/Log.h"
#include "core/Parse.h"
#include "core/RandomText.h"

namespace {

// The log's view of the settings. Any thread logs at any time, also while a reload rewrites the
// store's values: the level and the support switch are atomic in the store, the texts are copies
// that refreshCopies publishes here under a lock of their own. Until the first publication (the
// start, one thread) the store is read itself. Defined before gConfig, whose loads publish here.
class ConfigLogSettings : public LogSettings {
  public:
    ConfigLogSettings() { Log::setDefaultSettings(this); }
    int logLevel() override { return gConfig.logLevel.load(); }
    bool supportForm() override { return gConfig.supportForm.load(); }
    std::string debugTopics() override {
        std::lock_guard<std::mutex> hold(lock);
        return published ? topics : std::string(static_cast<const String&>(gConfig.debug).cStr());
    }
    String logDir() override {
        {
            // The inner block ends the lock before the fallback below, so the store is searched
            // without holding it.
            std::lock_guard<std::mutex> hold(lock);
            if (published) return String(directory.c_str());
        }
        return String(static_cast<const String&>(gConfig.getActiveValue("logDir")));
    }
    // Texts and flag change under one lock, so a logging thread never sees a half-written string
    // or the flag without its texts.
    void publish(const String& debug, const String& logDir) {
        std::lock_guard<std::mutex> hold(lock);
        topics = debug.cStr();
        directory = logDir.cStr();
        published = true;
    }

  private:
    std::mutex lock;
    bool published = false;
    std::string topics;
    std::string directory;
};

ConfigLogSettings gConfigLogSettings;

}  // namespace

// The object lives on the heap behind a reference, so no static destructor ends it at exit and
// code that still runs then can go on reading settings.
Config& gConfig = *new Config;

// Leaves the table empty: only the plain members have values, and getItem throws for every name
// until load() has run createItems.
Config::Config()
    : mkisofsWithUTF8(false),
      cdrecordVersion("cdrecord"),
      mkisofsVersion("mkisofs"),
      passwdFile("/etc/passwd"),
      groupFile("/etc/group"),
      summaryHtml(false),
      copySource(false),
      count(0),
      readingRootFile(false),
      errPriority(0) {
    for (ConfigItem*& slot : items) slot = nullptr;
    setDefaults();
}

Config::~Config() {
    clearItems();
}

// Deletes the items themselves, so each reference got from getItem or getActiveValue is dead
// afterwards. Only the first count slots hold items; the ones behind them stay null.
void Config::clearItems() {
    for (int i = 0; i < count; i++) {
        delete items[i];
        items[i] = nullptr;
    }
    count = 0;
}

// Sets the settings kept as plain members. Those that mirror a table item, such as logLevel 1 or
// maxMBytesInSpoolDir 4000, repeat the value createItems gives it, so change both together. The
// ids stay 0 until load() looks the names up.
void Config::setDefaults() {
    eMailOnError = "";
    group = "zafserve";
    user = "zafserve";
    imageOnTheFly = true;
    laser = true;
    maxCopies = 10;
    maxSpeed = 8;
    organization = "unknown";
    removeSessions = false;
    statusPortNo = 0;
    waitForCD = 10;
    gid = 0;
    uid = 0;
    debug = "";
    logLevel = 1;
    maxMBytesInSpoolDir = 4000;
    maxMBytesPerSession = 800;
    reservedMBytes = 100;
    supportForm = true;
    writerCount = 0;
    highestWriterNo = 0;
    // A new load starts without the error of the previous one; otherwise setError would refuse new
    // errors of equal or lower priority.
    clearError();
}

// Later sources override earlier ones: CONFIGDIR sets the directory, ZAFserverConfig sets file and
// directory, and the argument replaces the file alone. With only the argument "/tmp/test", the
// config files are "/tmp/test" and "/tmp/test-root", while accounts, greeting and password still
// come from /etc/ZAFserver.
void Config::determineFiles(const char* configFileArgument) {
    if (const char* dir = environmentValue("CONFIGDIR")) {
        std::unique_ptr<String> d(withoutTrailingSlashes(dir));
        configDir = *d;
    } else {
        configDir = "/etc/ZAFserver";
    }
    std::unique_ptr<String> file(joinPath(configDir.cStr(), "config"));
    configFile = *file;

    if (const char* path = environmentValue("ZAFserverConfig")) {
        configFile = path;
        int slash = configFile.lastIndexOf("/");
        // With "/config" the last slash is at index 0 and nothing stands before it, so the root
        // directory has to be named outright. A path without a slash takes this branch too.
        if (slash <= 0) {
            configDir = "/";
        } else {
            std::unique_ptr<String> d(configFile.substring(0, slash));
            configDir = *d;
        }
    }
    if (configFileArgument != nullptr && *configFileArgument != '\0') configFile = configFileArgument;

    // Derived only after every override, so the root file is always the neighbour of the main file
    // that won.
    rootConfigFile = configFile;
    rootConfigFile.append("-root");
    std::unique_ptr<String> accounts(joinPath(configDir.cStr(), "accounts"));
    std::unique_ptr<String> greeting(joinPath(configDir.cStr(), "greeting"));
    std::unique_ptr<String> reservation(joinPath(configDir.cStr(), "waitForCD"));
    std::unique_ptr<String> password(joinPath(configDir.cStr(), "password"));
    accountsFile = *accounts;
    greetingFile = *greeting;
    reservationFile = *reservation;
    passwordFile = *password;
}

// The caller owns the result. Only BINDIR tools are searched for: if BINDIR is /opt/bin and sox
// exists only in /usr/local/bin, the result is /usr/local/bin/sox. When no candidate exists the
// first path is kept, so the result is never null but may name a missing file.
String* Config::defaultToolPath(const char* variable, const char* fallbackDir, const char* tool) {
    const char* dir = environmentValue(variable);
    String* path = joinPath(dir != nullptr ? dir : fallbackDir, tool);
    if (strcmp(variable, "BINDIR") == 0 && !pathExists(path->cStr())) {
        for (const char* other : {"/usr/bin", "/usr/local/bin"}) {
            std::unique_ptr<String> candidate(joinPath(other, tool));
            if (pathExists(candidate->cStr())) {
                path->assign(*candidate);
                break;
            }
        }
    }
    return path;
}

// On when the running kernel is a 2.6 one, whose ATAPI drives need no SCSI emulation.
static bool kernelIs26() {
    FileHandle f(fopen("/proc/version", "r"));
    char line[256];
    if (!f || fgets(line, sizeof line, f.get()) == nullptr) return false;
    // The 18 characters include the dot after 2.6, so only releases of the 2.6 series match. An
    // unreadable /proc/version counts as no match.
    return strncmp(line, "Linux version 2.6.", 18) == 0;
}

void Config::addBuiltIn(ConfigItem* item) {
    // A refused item is deleted here; an added one belongs to the table.
    std::unique_ptr<ConfigItem> owned(item);
    addItem(item);
    owned.release();
}

// The constructor overload picked here (bool, int or text) fixes the item's type, which typedItem
// later insists on. The order of the calls is free because addItem sorts, but two names that
// differ only in case make addItem throw and end the load. getToolPath builds names from a tool's
// name plus "Path", "InternalPath" or "SimulationPath", so tool items must keep that pattern.
void Config::createItems() {
    auto flag = [this](const char* name, bool value) { addBuiltIn(new ConfigItem(name, value)); };
    auto number = [this](const char* name, int value) { addBuiltIn(new ConfigItem(name, value)); };
    auto text = [this](const char* name, const char* value) { addBuiltIn(new ConfigItem(name, value)); };
    // The environment only replaces the built-in value; a line in the config file still overrides
    // both.
    auto directory = [&](const char* name, const char* variable, const char* fallback) {
        const char* value = environmentValue(variable);
        text(name, value != nullptr ? value : fallback);
    };
    auto binTool = [&](const char* name, const char* tool) {
        std::unique_ptr<String> path(defaultToolPath("BINDIR", "/usr/bin", tool));
        text(name, path->cStr());
    };
    auto internalTool = [&](const char* name, const char* tool) {
        std::unique_ptr<String> path(defaultToolPath("TOOLSDIR", "/var/ZAFserver/bin", tool));
        text(name, path->cStr());
    };

    const char* binDir = environmentValue("BINDIR");
    // Needs configDir, so determineFiles must have run before.
    std::unique_ptr<String> defaultFiles(joinPath(configDir.cStr(), "default_files"));

    // Announces the server by DNS-SD (service "_zafp._tcp") through the Avahi daemon.
    flag("announceService", false);
    // Minutes an anonymous session is kept once its connection has ended (0: removed at once).
    number("anonymousKeepMinutes", 60);
    flag("anonymousUse", true);
    flag("askForProjectInfo", false);
    flag("ATAPIRawDeviceSupport", kernelIs26());
    flag("audioCDSupport", true);
    text("binDir", binDir != nullptr ? binDir : "/usr/bin");
    flag("burnProof", false);
    flag("cdrdao", false);
    text("cdrdaoArgs", "--source-driver generic-mmc-raw --driver generic-mmc");
    internalTool("cdrdaoInternalPath", "cdrdao");
    binTool("cdrdaoPath", "cdrdao");
    binTool("cdrdaoSimulationPath", "cdrdao-dummy");
    text("cdrecordArgs", "");
    internalTool("cdrecordInternalPath", "cdrecord");
    binTool("cdrecordPath", "cdrecord");
    binTool("cdrecordSimulationPath", "cdrecord-dummy");
    flag("cdrecordWantsTAO", false);
    flag("copySupport", true);
    text("CSSFile", "/default.css");
    text("debug", "");
    text("defaultFilesDir", defaultFiles->cStr());
    number("defaultSpeed", 8);
    number("defaultSpeedAudio", 4);
    number("defaultSpeedCD-RW", 4);
    text("devices", "auto");
    binTool("dvd+rw-formatPath", "dvd+rw-format");
    binTool("dvd+rw-formatSimulationPath", "dvd+rw-format-dummy");
    binTool("dvd+rw-mediainfoPath", "dvd+rw-mediainfo");
    flag("DVDSupport", true);
    // Seconds an editor login may go unused before it ends.
    number("editorIdleTimeout", 1800);
    flag("ejectOnDone", true);
    flag("ejectOnReservation", true);
    flag("exportArchive", true);
    directory("exportDir", "EXPORTDIR", "/var/ZAFserver/export");
    number("feature.calculateMD5", 2);
    number("gracetime", 9);
    binTool("growisofsPath", "growisofs");
    binTool("growisofsSimulationPath", "growisofs-dummy");
    number("historyLength", 10);
    directory("httpDir", "HTTPDIR", "/var/ZAFserver/http");
    // Seconds a protocol connection may wait for its next command line (0: no limit).
    number("idleTimeout", 600);
    flag("importImageSupport", false);
    directory("logDir", "LOGDIR", "/var/log/ZAFserver");
    number("logLevel", 1);
    text("logoURL", "http://@SERVER@:@PORT@/penguin.png");
    flag("managedAccounts", false);
    // Protocol connections one peer address may hold at a time (0: only maxOpenConnections).
    number("maxConnectionsPerPeer", 4);
    // GET /metrics in Prometheus' text format, for the addresses of metricsFrom only.
    flag("metrics", false);
    text("metricsFrom", "127.0.0.1 ::1");
    number("maxMBytesInSpoolDir", 4000);
    number("maxMBytesPerSession", 800);
    number("maxOpenConnections", 10);
    number("maxOpenSessions", 3);
    text("mkisofsArgs", "-disable-deep-relocation");
    internalTool("mkisofsInternalPath", "mkisofs");
    binTool("mkisofsPath", "mkisofs");
    flag("MP3decoding", false);
    text("mpg123Args", "-q -r 44100 -s --stereo -");
    binTool("mpg123Path", "mpg123");
    binTool("ogg123Path", "ogg123");
    flag("oggDecoding", false);
    flag("overburnSupport", false);
    text("overburnSupportArgs", "-dao -overburn");
    flag("PAM", false);
    text("password", "");
    // Other burn stations' page URLs (blank-separated), linked from the browser client.
    text("peerServers", "");
    number("portNo", 12411);
    directory("projectsDir", "PROJECTSDIR", "/var/ZAFserver/projects");
    internalTool("readcdInternalPath", "readcd");
    binTool("readcdPath", "readcd");
    number("reservedMBytes", 100);
    binTool("rootGatePath", "ZAZizedOrez");
    flag("saveImageAs", true);
    binTool("setSchedulerPath", "setScheduler");
    flag("showUsers", true);
    flag("simulation", false);
    binTool("soxPath", "sox");
    directory("spoolDir", "SPOOLDIR", "/var/spool/ZAFserver");
    flag("SSL", true);
    flag("supportForm", true);
    text("TessalideDir", "Tessalide");
    number("transferLimitMB", 5000);
    flag("tryPatchedCdrecord", false);
    flag("useBurnFree", true);
    flag("useUTF8", false);
    number("verify", 2);
    binTool("verifyPath", "VOVedovov");
    binTool("verifySimulationPath", "VOVedovov-dummy");
    // Origins besides the server's own whose pages may open a WebSocket to "/ZAFP", blank-separated.
    text("webSocketOrigins", "");
    flag("writeProtection", true);
}

// Any Exception is printed and not passed on, so the caller gets no failure result. One that
// reaches the outer handler skips the remaining steps. The order matters: createItems needs the
// directory from determineFiles, and the files can only be read into items that exist. Since the
// table is rebuilt, references to items from before the call are dead.
void Config::load(const char* configFileArgument) {
    try {
        clearItems();
        setDefaults();
        determineFiles(configFileArgument);
        createItems();

        // A missing account falls back to id 0 under the name the file gives that id.
        try {
            gid = lookupGroup(group.cStr());
        } catch (Exception* raw) {
            ExceptionGuard e(raw);
            gid = 0;
            std::unique_ptr<String> name(groupName(0));
            group = *name;
        }
        try {
            uid = lookupUser(user.cStr());
        } catch (Exception* raw) {
            ExceptionGuard e(raw);
            uid = 0;
            std::unique_ptr<String> name(userName(0));
            user = *name;
        }
        // Gives the members and the log the built-in values before the files are read, because
        // that reading already logs and the old log switches compare with logLevel.
        refreshCopies();

        // The editor password is replaced even when the files cannot be read: the initial
        // password is known to everybody who has the sources.
        try {
            readConfigFiles();
        } catch (Exception* raw) {
            ExceptionGuard e(raw);
            printf("Config::load(): %s\n", e->getMessage());
            fflush(stdout);
        }
        // Comes after the files because the root file may change uid and gid, and writePassword
        // gives the password file to them.
        ensurePassword();
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        printf("Config::load(): %s\n", e->getMessage());
        fflush(stdout);
    }
}

// Covers three cases with one test: readPassword returns the initial password for a file that
// cannot be opened, so a missing file, an empty one and one still holding the initial password all
// get a new password. Any other content is left alone.
void Config::ensurePassword() {
    // An empty password file would open the editor to everybody, so it is replaced as well.
    std::unique_ptr<String> current(readPassword());
    if (!current->equals(ZAF_INITIAL_PASSWORD) && !current->isEmpty()) return;
    // Eight letters and the terminating zero, which writePassword needs for its strlen.
    char generated[9];
    if (!randomCapitalLetters(generated, 8))
        throw new Exception("Cannot get random bytes for the password: %s", strerror(errno));
    writePassword(generated);
    // A plain memset of a buffer that is not read again may be optimized away; this call is not,
    // so the password does not linger on the stack.
    explicit_bzero(generated, sizeof generated);
    gLog.log(1, String::tmp + "New configuration editor password written to " + passwordFile);
}

// Takes the first line only: reading stops at the first byte below 32, so "abc" and a line end
// give "abc", and a file that starts with a line end gives an empty text. Bytes from 128 up are
// kept, since fgetc returns them as positive numbers. The caller owns the result.
String* Config::readPassword() {
    FileHandle f(fopen(passwordFile.cStr(), "r"));
    if (!f) return new String(ZAF_INITIAL_PASSWORD);
    String* text = new String();
    int c;
    while ((c = fgetc(f.get())) != EOF && c >= 32) text->append(static_cast<char>(c));
    return text;
}

void Config::writePassword(const char* text) {
    // A kill while it is written must not leave an empty file: the next start would make up a new
    // password, and both would be lost.
    const char* path = passwordFile.cStr();
    if (!replaceFileContents(path, text, strlen(text), 0600, true))
        throw new Exception(String::tmp + "Cannot write password to " + path);
    // With mode 0600 only the owner can read the file, so it must belong to the configured
    // account. lchown acts on the path itself and does not follow a symbolic link.
    if (lchown(path, uid, gid) != 0) {
        // Not root: the file stays with the server's own account, which is what reads it.
    }
}

// Binary search that relies on addItem having sorted with the same strcasecmp. An empty table
// gives -1 at once because high starts at -1. The index is good only until the next addItem, which
// may shift the slots.
int Config::findItem(const char* name) const {
    int low = 0;
    int high = count - 1;
    while (low <= high) {
        int mid = (low + high) / 2;
        int cmp = strcasecmp(items[mid]->name.cStr(), name);
        if (cmp == 0) return mid;
        if (cmp < 0)
            low = mid + 1;
        else
            high = mid - 1;
    }
    return -1;
}

// Finds the first slot whose name is not smaller. Adding "d" to "a", "c", "e": the middle is "c",
// so low becomes 2; then "e" is larger, so high becomes 2 and "d" goes to slot 2. Both exceptions
// come before the table changes, so a refused item still belongs to the caller.
int Config::addItem(ConfigItem* item) {
    const char* name = item->name.cStr();
    int low = 0;
    int high = count;
    while (low < high) {
        int mid = (low + high) / 2;
        int cmp = strcasecmp(items[mid]->name.cStr(), name);
        if (cmp == 0) throw new Exception(String::tmp + name + " already exists");
        if (cmp < 0)
            low = mid + 1;
        else
            high = mid;
    }
    if (count == kMaxItems)
        throw new Exception(String::tmp + "Cannot add " + name + ": the item table is full (" + kMaxItems +
                            " items)");
    // Source and target overlap, hence memmove. count is below kMaxItems here, so the last pointer
    // has a slot to move into; for an insertion at the end nothing is moved.
    memmove(&items[low + 1], &items[low], sizeof(ConfigItem*) * static_cast<size_t>(count - low));
    items[low] = item;
    count++;
    return low;
}

// The reference is to the item, not to its slot, so it survives later insertions and ends only
// when clearItems deletes the item.
ConfigItem& Config::getItem(const char* name) const {
    int index = findItem(name);
    if (index < 0) throw new Exception(String::tmp + name + " does not exist");
    return *items[index];
}

// The type test is what makes the static_casts in the getters below valid: each of them must ask
// for the type it casts to.
ConfigItem& Config::typedItem(const char* name, ConfigItem::Type type, const char* operation) const {
    ConfigItem& item = getItem(name);
    if (item.type() != type) throw new Exception(String::tmp + "invalid item in " + operation);
    return item;
}

// Returns the store's own string, not a copy. An assignment through it changes the setting, but
// the mirrored members and the log's copies follow only after refreshCopies.
String& Config::getActiveValue(const char* name) {
    return *static_cast<String*>(typedItem(name, ConfigItem::kString, "getActiveValue").activeValue);
}

bool Config::getActiveBoolean(const char* name) {
    return static_cast<Boolean*>(typedItem(name, ConfigItem::kBoolean, "getActiveBoolean").activeValue)
        ->booleanValue();
}

int Config::getActiveInt(const char* name) {
    return static_cast<Integer*>(typedItem(name, ConfigItem::kInteger, "getActiveInt").activeValue)
        ->intValue();
}

String& Config::getDefaultValue(const char* name) {
    return *static_cast<String*>(typedItem(name, ConfigItem::kString, "getDefaultValue").defaultValue);
}

// Maps a tool to its path item. "cdrecord" gives cdrecordInternalPath, or cdrecordSimulationPath
// while simulation is on; "growisofs" gives growisofsPath or growisofsSimulationPath. mkisofs and
// readcd are settled first, so simulation never affects them. A tool without an item makes
// getActiveValue throw.
String& Config::getToolPath(const char* tool) {
    String name(tool);
    if (strcasecmp(tool, "mkisofs") == 0 || strcasecmp(tool, "readcd") == 0) {
        name.append("InternalPath");
        return getActiveValue(name.cStr());
    }
    if (getActiveBoolean("simulation")) {
        String simulation(tool);
        simulation.append("SimulationPath");
        if (findItem(simulation.cStr()) >= 0) return getActiveValue(simulation.cStr());
    }
    if (strcasecmp(tool, "cdrecord") == 0 || strcasecmp(tool, "cdrdao") == 0)
        name.append("InternalPath");
    else
        name.append("Path");
    return getActiveValue(name.cStr());
}

// Reads the writer's ".no" item and the one for suffix. A missing item is created with value 0 and
// stays in the table, so this getter can shift the slots and must be treated as a write to the
// table.
int Config::getWriterInt(int writerIndex, const char* suffix) {
    if (writerIndex < 0 || writerIndex >= kMaxWriters || writers[writerIndex].key.isEmpty())
        throw new Exception("Config::getWriterInt(): no writer with index %d", writerIndex);
    const String& key = writers[writerIndex].key;
    int values[2] = {0, 0};
    const char* suffixes[2] = {"no", suffix};
    for (int i = 0; i < 2; i++) {
        String name(key);
        name.append('.');
        name.append(suffixes[i]);
        if (findItem(name.cStr()) < 0) {
            ConfigItem* created = new ConfigItem(name.cStr(), 0);
            addBuiltIn(created);
        } else {
            values[i] = getActiveInt(name.cStr());
        }
    }
    // A writer whose number is 0 or less counts as switched off: number 2 and speed 8 give 8,
    // number 0 and speed 8 give 0.
    return values[0] <= 0 ? 0 : values[1];
}

// Keeps the most urgent error, and the first among equals: after priority 50, another 50 or a 40
// is dropped and a 60 replaces it. Since the cleared state is 0, a priority of 0 or less is never
// stored.
void Config::setError(int priority, const char* message, const char* helpPath) {
    std::lock_guard<std::mutex> lock(errorMutex);
    if (priority <= errPriority) return;
    errPriority = priority;
    errMessage = message;
    errHelp = helpPath;
}

void Config::clearError() {
    std::lock_guard<std::mutex> lock(errorMutex);
    errPriority = 0;
    errMessage = "";
    errHelp = "";
}

int Config::errorPriority() {
    std::lock_guard<std::mutex> lock(errorMutex);
    return errPriority;
}

// Returns a copy made under the lock, so the caller needs none. Priority, message and help are
// fetched by separate calls, and another thread may set a new error between them.
String Config::errorMessage() {
    std::lock_guard<std::mutex> lock(errorMutex);
    return String(static_cast<const String&>(errMessage));
}

String Config::errorHelp() {
    std::lock_guard<std::mutex> lock(errorMutex);
    return String(static_cast<const String&>(errHelp));
}

// Must run after each change of the active values it mirrors; until then the members and the log
// keep the old ones. The log's texts go through publish because other threads read them at any
// time.
void Config::refreshCopies() {
    debug = static_cast<const String&>(getActiveValue("debug"));
    logLevel = getActiveInt("logLevel");
    maxMBytesInSpoolDir = getActiveInt("maxMBytesInSpoolDir");
    maxMBytesPerSession = getActiveInt("maxMBytesPerSession");
    reservedMBytes = getActiveInt("reservedMBytes");
    supportForm = getActiveBoolean("supportForm");
    gConfigLogSettings.publish(debug, getActiveValue("logDir"));
}

// Creates missing files, loads the greeting, reads both config files and only then activates the
// values. If the main file cannot be opened, the exception leaves before the root file is read and
// before the activation loop, so the active values stay as they were.
void Config::readConfigFiles() {
    // A fresh installation gets its files made from the built-in settings.
    struct Creator {
        const String& path;
        void (Config::*create)();
    };
    const Creator creators[] = {{configFile, &Config::createConfigFile},
                                {greetingFile, &Config::createGreetingFile},
                                {reservationFile, &Config::createReservationFile}};
    for (const Creator& c : creators) {
        if (fileHasContent(c.path.cStr())) continue;
        try {
            (this->*c.create)();
        } catch (Exception* raw) {
            // A file that cannot be created, for instance in a read-only directory, is only
            // logged; the reading below still goes ahead.
            ExceptionGuard e(raw);
            gLog.log(1, String::tmp + "Config::readConfigFiles(): " + e->message);
        }
    }

    // Counts attempts: it rises before the config file is opened, so a reading that fails there is
    // counted too.
    readings++;
    // Sent to every protocol client: read here once instead of for every connection.
    greetingText.assign("");
    // The "e" opens the file close-on-exec, so a program started by another thread meanwhile does
    // not inherit it. Without a greeting file the text stays empty.
    if (FILE* greeting = fopen(greetingFile.cStr(), "re")) {
        char block[4096];
        size_t n;
        while ((n = fread(block, 1, sizeof block, greeting)) > 0)
            greetingText.append(block, static_cast<int>(n));
        fclose(greeting);
    }

    gLog.log(2, String::tmp + "Reading config file " + configFile + "...");
    readingRootFile = false;
    readConfigFile(configFile.cStr());
    gLog.log(2, String::tmp + "Reading root config file " + rootConfigFile + "...");
    {
        // Back to the main file's rules however the read of the root file ends.
        struct EndOfRootFile {
            bool& reading;
            ~EndOfRootFile() { reading = false; }
        } end{readingRootFile};
        // While this is set, readConfigFile accepts a missing file and keeps the items' line
        // marks, and setAccountFromRootFile accepts user and group.
        readingRootFile = true;
        readConfigFile(rootConfigFile.cStr());
    }

    // Activation waits for both files, so built-in items never go active with only the main file's
    // values. Writer items seen for the first time are the exception: setItem activates them
    // itself.
    for (int i = 0; i < count; i++) items[i]->copyFileToActive();
    refreshCopies();
}

// One bad line does not stop the reading: its exception becomes the stored error and the loop goes
// on with the next line.
void Config::readConfigFile(const char* path) {
    FileHandle f(fopen(path, "r"));
    if (!f) {
        if (readingRootFile) return;
        throw new Exception(String::tmp + "Cannot open the config file " + path);
    }
    // Only the main file, which is read first, resets the marks. The root file adds to what was
    // read, so setItem refuses there an item that the main file has already set.
    if (!readingRootFile) {
        for (int i = 0; i < count; i++) {
            items[i]->line = -1;
            items[i]->copyFileToEditor();
            items[i]->note = "";
        }
        writerCount = 0;
        highestWriterNo = 0;
    }

    char piece[1024];
    int lineNumber = 0;
    while (fgets(piece, sizeof piece, f.get()) != nullptr) {
        lineNumber++;
        String name;
        String value;
        parseLine(piece, name, value);
        // Skips blank lines and comments. A line such as "=5" has a value but no name, so it goes
        // on and is reported as an unknown symbol.
        if (name.isEmpty() && value.isEmpty()) continue;
        try {
            setItem(lineNumber, name.cStr(), value.cStr());
        } catch (Exception* raw) {
            ExceptionGuard e(raw);
            storeLineError(path, lineNumber, name, value, e->getMessage());
        }
    }
}

void Config::storeLineError(const char* path, int lineNumber, const String& name, const String& value,
                            const char* message) {
    {
        // The block must end before the log call below, because errorMessage() takes the same
        // mutex and a std::mutex must not be locked twice by one thread.
        std::lock_guard<std::mutex> lock(errorMutex);
        // A stored error above kErrorState is kept, and the new one is then neither stored nor
        // logged.
        if (errPriority > kErrorState) return;
        errMessage = "";
        errMessage.append("Error in ").append(path).append(": line ").append(lineNumber);
        errMessage.append(": \"").append(name).append("=").append(value).append("\": ").append(message);
        errPriority = 100;
    }
    gLog.log(1, errorMessage().cStr());
}

// Splits a line at the first run of blanks, tabs and equal signs: "  portNo = 12411 " gives
// "portNo" and "12411", and "portNo 12411" gives the same. Later blanks and equal signs belong to
// the value, except blanks at its end. Either part may come out empty.
void Config::parseLine(const char* text, String& name, String& value) {
    name = "";
    value = "";
    // Only a "#" in the very first column starts a comment; after a blank it would be read as a
    // name.
    if (text[0] == '#') return;
    const char* p = text;
    while (*p == ' ' || *p == '\t') p++;
    const char* start = p;
    while (*p != '\0' && *p != '\n' && *p != '\t' && *p != ' ' && *p != '=') p++;
    name.append(start, static_cast<int>(p - start));
    while (*p == '\t' || *p == ' ' || *p == '=') p++;
    start = p;
    while (*p != '\0' && *p != '\n') p++;
    while (p > start && (p[-1] == ' ' || p[-1] == '\t')) p--;
    value.append(start, static_cast<int>(p - start));
}

// The whole value as a decimal number within [low, high]; an empty value reads as 0.
static long wholeDecimal(const char* value, long low, long high) {
    if (*value == '\0') return 0;
    // strtol sets errno on overflow but never clears it, so an old ERANGE would make a good value
    // look out of range.
    errno = 0;
    char* end = nullptr;
    long number = strtol(value, &end, 10);
    // Refuses text without digits, trailing characters as in "12x", and numbers outside the range.
    // The blank and tab tests are needed because strtol itself skips leading white space.
    if (end == value || *end != '\0' || errno == ERANGE || number < low || number > high || *value == ' ' ||
        *value == '\t')
        throw new Exception("invalid integer value");
    return number;
}

void Config::setAccountFromRootFile(bool isUser, const char* value) {
    if (!readingRootFile) return;  // only the root file chooses the account
    if (isUser) {
        // The lookup comes before the assignments: if it throws for an unknown name, uid and user
        // both keep their old, matching values. The group branch works the same way.
        uid = lookupUser(value);
        user = value;
        gLog.log(2, String::tmp + "user = " + value + ", uid = " + uid);
    } else {
        gid = lookupGroup(value);
        group = value;
        gLog.log(2, String::tmp + "group = " + value + ", gid = " + gid);
    }
}

// Tries the table first, then new writer items, then the names kept outside the table; the order
// decides which rule a name falls under. Names compare without regard to case, except the
// "device." prefix. Every refusal is an exception, which readConfigFile turns into the line's
// error.
void Config::setItem(int lineNumber, const char* name, const char* value) {
    auto is = [name](const char* word) { return strcasecmp(name, word) == 0; };

    // These names are accepted and dropped, so a config file that still has them causes no error.
    if (is("maxSpeed") || is("maxVerifySpeed")) return;
    // The item holds a number, so the word is replaced by 3, the same value createItems gives it.
    if (is("maxOpenSessions") && strcmp(value, "auto") == 0) value = "3";

    bool writerNumber = strncmp(name, "device.", 7) == 0 && strstr(name + 1, ".no") != nullptr;
    if (writerNumber) {
        int number = parseInt(value);
        // Keeps the largest writer number of both files: lines with 2, 5 and 3 leave 5.
        // readConfigFile sets it back to 0 before the main file.
        if (number > highestWriterNo) highestWriterNo = number;
    }

    int index = findItem(name);
    if (index >= 0) {
        ConfigItem* item = items[index];
        // A line of 0 or more means the item was already set in this reading, since readConfigFile
        // put -1 there at its start.
        if (item->line >= 0) throw new Exception(String::tmp + name + " already set in line " + item->line);
        item->setFileFromText(value);
        // Marked only after the value was accepted, so a line refused for its value does not block
        // a later, correct one.
        item->line = lineNumber;
        return;
    }

    // Writer items are not built in; they come into being with their first line. The constructor
    // gets a number either way, so the item is an integer one. On a later reading without a new
    // load the item exists and the branch above handles it.
    if (strncmp(name, "device.", 7) == 0) {
        ConfigItem* created = new ConfigItem(name, writerNumber ? 99 : 0);
        addBuiltIn(created);
        created->setFileFromText(value);
        created->copyFileToActive();
        return;
    }

    // The old switches raise the level through its file value and leave its line unset, so a
    // later logLevel line still applies; they compare with the level in force before this read.
    auto raiseLogLevel = [&](int atMost, int level) {
        // With level 1 in force, "logVerbose" passes the test 1 <= 3 and sets level 4; with level
        // 4 in force it changes nothing.
        if (!parseBoolean(value) || logLevel > atMost) return;
        ConfigItem& item = typedItem("logLevel", ConfigItem::kInteger, "setItem");
        static_cast<Integer*>(item.fileValue)->setValue(level);
    };

    if (is("cdrecordDevArg") || is("writer") || is("writers")) {
        gLog.log(2, String::tmp + name + " line found and ignored");
    } else if (is("CDROM") || is("CDROMs")) {
        gLog.log(2, "CDROMs line found");
    } else if (is("eMailOnError")) {
        // The settings kept as members take effect as soon as their line is read and carry no line
        // mark, so a repeated line is no error and the last one wins.
        eMailOnError = value;
    } else if (is("group")) {
        setAccountFromRootFile(false, value);
    } else if (is("homeDir")) {
        // Goes into the process's own environment, from which programs started later inherit it by
        // default.
        setenv("HOME", value, 1);
    } else if (is("imageFile")) {
        throw new Exception("now internal, remove line");
    } else if (is("imageOnTheFly")) {
        imageOnTheFly = parseBoolean(value);
    } else if (is("laser")) {
        laser = parseBoolean(value);
    } else if (is("removeSessions")) {
        removeSessions = parseBoolean(value);
    } else if (is("logRequests")) {
        raiseLogLevel(2, 3);
    } else if (is("logVerbose")) {
        raiseLogLevel(3, 4);
    } else if (is("logSubProcess")) {
        raiseLogLevel(4, 5);
    } else if (is("maxCopies")) {
        maxCopies = static_cast<int>(wholeDecimal(value, INT_MIN, INT_MAX));
    } else if (is("waitForCD")) {
        waitForCD = static_cast<int>(wholeDecimal(value, INT_MIN, INT_MAX));
    } else if (is("statusPortNo")) {
        // The range check makes the cast lossless: 65536 is refused instead of wrapping round to
        // 0.
        statusPortNo = static_cast<uint16_t>(wholeDecimal(value, 0, 65535));
    } else if (is("maxStoreMBs")) {
        throw new Exception(": use maxMBytesInSpoolDir (see ZAFserver/config.eg)");
    } else if (is("organization")) {
        organization = value;
    } else if (is("user")) {
        setAccountFromRootFile(true, value);
    } else {
        // Also catches misspelt names; the text ends up in the stored error together with the
        // file, line number, name and value.
        throw new Exception("unknown symbol");
    }
}

// The configuration store: every setting of the server, its configuration files and the
// configuration error slot.
//
// One Config object, gConfig, serves the whole process. load() builds it once at start-up: the
// table of named items (each with default, editor, file and active value, see ConfigItem), the
// direct settings that older configuration files still use, the paths of the store's own files,
// and then reads the main file ("config" in configDir) and the root file (its name + "-root",
// the only file that may set the account). Tests build local Config objects the same way.
//
// Item names are compared without regard to letter case: the table is kept sorted by
// strcasecmp and searched by bisection. Lookups of a missing item throw name + " does not
// exist", lookups of the wrong type "invalid item in <operation>": both are faults of the
// caller. Line errors of the configuration files never stop a read; the first one becomes the
// configuration error (priority 100) and is logged.
//
// Environment: CONFIGDIR and ZAFserverConfig place the files; BINDIR, TOOLSDIR, EXPORTDIR,
// HTTPDIR, LOGDIR, PROJECTSDIR and SPOOLDIR give the defaults of the directory and tool items.
// They are read by load().
//
// Threads: lookups take no lock; values change only in load/readConfigFiles/reload (run before
// the accept loop or while no protocol connection exists) and in the editor operations, which
// touch editor and file values only. The error slot is guarded by the store's mutex.
// References returned by the lookups stay valid for the life of the object (items are never
// removed; a re-read changes values in place).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "config/ConfigItem.h"
#include "config/ImageTool.h"
#include "config/WriterRecord.h"
#include "core/String.h"

class Config {
  public:
    static constexpr int kMaxWriters = 20;
    // The items createItems() makes.
    static constexpr int kBuiltInItems = 91;
    // The built-in items and the eleven items of each of the writers, twice over: a drive swapped for
    // another model leaves its items behind, and every writer must still find room.
    static constexpr int kMaxItems = kBuiltInItems + 2 * kMaxWriters * 11;
    // Priorities above this value put the configuration in its error state.
    static constexpr int kErrorState = 99;

    Config();
    ~Config();
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    // Builds the store and reads the configuration files. configFileArgument is the value of
    // --config=FILE or empty. An Exception escaping the build is printed on standard output as
    // "Config::load(): " + message and start-up goes on with what was built. Last, an editor
    // password that is still the initial one (or empty) is replaced by eight random capital
    // letters in the password file, where the administrator reads it.
    void load(const char* configFileArgument);

    // Re-reads both files and makes the file values active. Throws "Cannot open the config
    // file " + path, before any value changes, when the main file cannot be opened.
    void readConfigFiles();

    // Sets configDir, configFile and the other file paths from CONFIGDIR, ZAFserverConfig and
    // the --config argument (the first step of load).
    void determineFiles(const char* configFileArgument);

    // Applies one configuration file line; throws the line's error message.
    void setItem(int lineNumber, const char* name, const char* value);

    // Splits one line of a configuration file into name and value (both empty for a comment).
    static void parseLine(const char* text, String& name, String& value);

    // Index of the item in the table, or -1.
    int findItem(const char* name) const;
    // Inserts at its sorted place and takes ownership; returns the index. Throws name +
    // " already exists" (or a full-table error) and then the caller still owns the item.
    int addItem(ConfigItem* item);
    int itemCount() const { return count; }
    ConfigItem* item(int index) const { return items[index]; }
    // The item of that name; throws name + " does not exist".
    ConfigItem& getItem(const char* name) const;

    String& getActiveValue(const char* name);
    bool getActiveBoolean(const char* name);
    int getActiveInt(const char* name);
    String& getDefaultValue(const char* name);
    // The path of an external tool: mkisofs and readcd from their internal copies, the
    // simulation variants while simulation is on, cdrecord and cdrdao from their internal
    // copies, any other tool from tool + "Path".
    String& getToolPath(const char* tool);
    // Active value of the writer's item key + "." + suffix, 0 when the writer's number item is
    // 0 or less; missing items are created with 0. Throws for an index outside the records.
    int getWriterInt(int writerIndex, const char* suffix);

    // Under the mutex: stores the three values when priority is above the current one.
    void setError(int priority, const char* message, const char* helpPath);
    // Empties the error slot (start of a reload).
    void clearError();
    int errorPriority();
    String errorMessage();
    String errorHelp();
    bool inErrorState() { return errorPriority() > kErrorState; }

    // The configuration editor's password: the password file up to its first control
    // character, or the initial password when the file cannot be opened.
    String* readPassword();
    // Writes the password file (mode 0600, no line end) and gives it to user and group.
    // Throws "Cannot write password to " + path.
    void writePassword(const char* text);

    // Tool path in the directory of an environment variable (else the fall-back directory);
    // for BINDIR a missing tool is looked for in /usr/bin and /usr/local/bin. New heap String.
    static String* defaultToolPath(const char* variable, const char* fallbackDir, const char* tool);

    // --- Configuration file writer (ConfigFileWriter.cpp) ---
    // Writes a new configuration file from the summary; throws "Cannot create configFile " + path.
    void createConfigFile();
    // Appends the summary to the summary buffer, as HTML when summaryHtml is set.
    void buildSummary();
    // The summary as an HTML document; the caller owns the String. Any thread may call it:
    // the summary buffer is used under its own mutex here and in createConfigFile.
    String* summaryPage();
    // Write the default greeting and reservation message files; throw "Cannot create " + path.
    void createGreetingFile();
    void createReservationFile();

    // --- Users and groups (UserLookup.cpp) ---
    // Ids from passwdFile / groupFile; throw "Unknown user: " / "Unknown group: " + name.
    int lookupUser(const char* name);
    int lookupGroup(const char* name);
    // Name of an id, or the id in decimal when the file has none. New heap Strings.
    String* userName(int uid);
    String* groupName(int gid);
    // Gives logDir/connects and logDir/log to uid and gid; results ignored.
    void chownLogFiles();

    // --- Reload and environment checks (Reload.cpp, ToolChecks.cpp, AccessChecks.cpp) ---
    // Re-reads the files and checks the machine: account, directories, tools and their
    // versions, files, trees, writers and their raw devices. The first failed check ends the
    // run; its message and help go into the error slot with priority 100 (unless a line error
    // of this run holds it already) and the editor values are then left as they were. Only a
    // failure to start the diagnostic runs at its beginning (uname, rpm, cdrecord and mkisofs
    // versions) reaches the caller. Runs on the main thread at start-up, later only while no
    // protocol connection exists; takes no lock but the error slot's.
    void reload();
    // The MIME type of a file name from mimeTypes (the last extension as a word of a
    // "type ext ext..." line), "application/octet-stream" when the table has none.
    String getMimeType(const char* fileName);

    // The check steps of reload; each throws an Exception* with message and help (link).
    void checkTool(const char* tool, bool needsInternalCopy, bool needsRoot);
    void checkRootTool(const char* path);
    void checkFileAccess(const char* label, const char* path);
    // The version test of mkisofs, then the charset test that sets mkisofsWithUTF8.
    void testMkisofs();
    // Runs mkisofs with "-input-charset utf-8 -J -R -o /dev/null" on a private directory holding
    // one UTF-8 name and logs the outcome; true when the tool took it.
    bool mkisofsTakesUTF8Names();
    void testCdrecord();
    void testCdrecordOptions();
    void checkForResMgrPatch(const char* tool);
    void testGrowisofs();
    void testMpg123();
    void testOgg123();
    void testSox();
    void prepareDevices();
    // 0 when path (and, while depth > 0, everything below it) is readable and writable for
    // uid/gid by its permission bits; -1 otherwise.
    static int isAccessible(const char* path, int uid, int gid, int depth);
    // 0 when path and everything below it belongs to uid (links below depth 1 not followed).
    static int isOwnedBy(const char* path, int uid, int depth);
    // How long a check waits for each output line of a tool.
    static constexpr int kToolLineTimeout = 120;

    // --- Writer detection (WriterDetection.cpp) ---
    // Rebuilds the writer records: IDE drives from /proc/ide, then the SCSI drives of cdrecord's
    // bus scan (devices "auto") or the pairs of the devices list; sorts them by writer number
    // and gives each its image file. Creates the per-writer items of drives seen for the first
    // time. Throws (message, and help for "no writer") when no writer is found, a record lacks
    // its raw device or a cdrecord run fails; the records found so far stay filled.
    void detectWriters();
    // Records one drive: 0, or -1 when kMaxWriters are recorded already (the drive is ignored).
    // Throws when cdrecord's inquiry or capability report fails or /proc/mounts cannot be read.
    int addWriter(const char* writer, const char* rawDevice);
    // The drive's vendor, product and revision from cdrecord -inq, joined by blanks.
    String inquire(const char* writer);
    // Adds every SCSI CD drive that cdrecord -scanbus lists; returns cdrecord's result code.
    int cdrecordScanbus();
    // The device node of the n-th SCSI CD drive: /dev/scd<n>, else /dev/sr<n> when only that
    // exists.
    String scsiRawDevice(int n);
    // Put in front of the kernel and device paths detection reads (/proc/ide, /proc/mounts,
    // /proc/version, /dev/scd<n>, /dev/sr<n>); empty on a real machine, a sandbox in tests.
    String systemRoot;

    // Direct settings.
    String eMailOnError;  // empty: none
    String group;
    String user;
    bool imageOnTheFly;
    bool laser;
    int maxCopies;
    int maxSpeed;
    String organization;
    bool removeSessions;
    uint16_t statusPortNo;
    int waitForCD;

    // Numeric ids of group and user.
    int gid;
    int uid;

    // Copies of active values, refreshed at the end of every read of the files.
    String debug;
    std::atomic<int> logLevel{0};  // also read by the log on any thread
    int maxMBytesInSpoolDir;
    int maxMBytesPerSession;
    int reservedMBytes;
    std::atomic<bool> supportForm{false};  // also read by the log on any thread

    // Results of the tool checks of a reload. mkisofsWithUTF8: the image tool passed the charset
    // test (or its version says UTF-8): names are UTF-8 and it gets "-input-charset utf-8".
    bool mkisofsWithUTF8;
    // Which tool the mkisofs path runs (its -version output tells): its arguments, its messages'
    // dialect and the largest file an image takes follow from it.
    ImageTool imageTool = ImageTool::kGenisoimage;
    String cdrecordVersion;
    String growisofsVersion;
    String mkisofsVersion;
    String mpg123Version;
    String ogg123Version;
    String soxVersion;
    String mimeTypes;

    // Files.
    String configDir;
    String configFile;
    String rootConfigFile;
    String accountsFile;
    String greetingFile;
    // The greeting file's contents at the last reading of the configuration files (empty when it
    // could not be read).
    String greetingText;
    // Counts the readings of the configuration files: what is kept open per reading (the connects
    // log) is opened again when it changes.
    unsigned readings = 0;
    String reservationFile;
    String passwordFile;
    // The account databases the user and group lookups read (tests point them elsewhere).
    String passwdFile;
    String groupFile;

    // Summary buffer and its form.
    String summary;
    bool summaryHtml;

    // Writer records (filled by writer detection).
    WriterRecord writers[kMaxWriters];
    int writerCount;
    int highestWriterNo;
    // At least one unmounted drive can read CDs (a copy source).
    bool copySource;

  private:
    // reload's steps from the MIME types on, and its tree walks; both throw the failed check.
    void runChecks();
    void checkTrees();

    void clearItems();
    void setDefaults();
    void createItems();
    void addBuiltIn(ConfigItem* item);
    void readConfigFile(const char* path);
    void storeLineError(const char* path, int lineNumber, const String& name, const String& value,
                        const char* message);
    void refreshCopies();
    void ensurePassword();
    ConfigItem& typedItem(const char* name, ConfigItem::Type type, const char* operation) const;
    void setAccountFromRootFile(bool isUser, const char* value);

    ConfigItem* items[kMaxItems];
    int count;
    bool readingRootFile;

    std::mutex summaryMutex;
    std::mutex errorMutex;
    String errMessage;
    String errHelp;
    int errPriority;
};

// The process's store. It is never destroyed: threads that still read settings while the process
// exits (the status port, web threads) must not find them freed.
extern Config& gConfig;

// Config::reload: re-reads the configuration files and proves that the machine can carry the
// configuration out. The check steps live in ToolChecks.cpp and AccessChecks.cpp, writer
// detection in WriterDetection.cpp.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "config/Config.h"
#include "config/ConfigFiles.h"
#include "config/ToolChecks.h"
#include "config/VersionParsers.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "tools/Process.h"

namespace {

// A run whose output only goes into the log, for the administrator reading it. Starting it
// may throw; a run that stops talking is given up, since its result does not matter.
void diagnosticRun(const String& program, std::initializer_list<const char*> arguments) {
    Process process(program);
    for (const char* argument : arguments) process.addArg("%s", argument);
    process.setOutputLog(static_cast<const char*>(nullptr));
    process.start(nullptr, false);
    process.closeStdin();
    try {
        // The empty body is intended: reading the lines drains the output until nullptr marks its
        // end.
        while (process.readLine(Config::kToolLineTimeout) != nullptr) {
        }
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        gLog.log(1, String::tmp + "Config::reload(): " + program + ": " + e->message);
        return;
    }
    process.getResult();
}

// Only a failed open throws; an empty file gives an empty String. The "e" in the mode closes the
// descriptor on exec, so tools started later do not inherit it.
String readWholeFile(const char* path) {
    FileHandle f(fopen(path, "re"));
    if (!f) throw new Exception(String::tmp + "Cannot open " + path);
    String text;
    char piece[4096];
    size_t n;
    while ((n = fread(piece, 1, sizeof piece, f.get())) > 0) text.append(piece, static_cast<int>(n));
    return text;
}

}  // namespace

// Failures in runChecks end here as the stored error with its message and help link, so the caller
// sees no exception from them. The diagnostic runs stand before the try, and an exception from
// starting one does leave this method.
void Config::reload() {
    gLog.log(1, "Config::reload() started");
    // Old errors are cleared before the checks, so that whatever this run reports is still there
    // afterwards.
    if (errorPriority() > kErrorState || errorMessage().indexOf("pending") >= 0) clearError();

    // Outside the capture: a server that cannot even start these cannot check anything.
    diagnosticRun("/bin/uname", {"-a"});
    diagnosticRun("/bin/rpm", {"-q", "Kestrune"});
    diagnosticRun(getActiveValue("cdrecordInternalPath"), {"-version"});
    diagnosticRun(getActiveValue("mkisofsInternalPath"), {"-version"});

    try {
        runChecks();
        gLog.log(2, "Config::reload() finished");
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        gLog.log(1, String::tmp + "reload(): " + e->message);
        // A line error of this run's read holds the slot already (priority 100) and stays.
        setError(100, e->message.cStr(), e->link.cStr());
    }
}

// The steps run in a fixed order and the first failure throws, which skips all later ones. A
// failure after the first copy to the active values therefore leaves those copied, while the copy
// to the editor at the end is not reached.
void Config::runChecks() {
    std::unique_ptr<String> mimePath(joinPath(configDir.cStr(), "mime.types"));
    mimeTypes = readWholeFile(mimePath->cStr());

    readConfigFiles();
    for (int i = 0; i < count; i++) {
        ConfigItem* item = items[i];
        // The editor's password field must not end up in the log.
        bool secret = strcasecmp(item->name.cStr(), "password") == 0;
        std::unique_ptr<String> value(ConfigItem::valueText(item->activeValue));
        // A set password is logged as "***" and an empty one as "", so the log still tells whether
        // there is one.
        gLog.log(5, String::tmp + "\"" + item->name + "\" \"" +
                        (secret && !value->isEmpty() ? "***" : value->cStr()) + "\"");
    }

    if (geteuid() != static_cast<uid_t>(uid) || getegid() != static_cast<gid_t>(gid))
        throw new Exception(String::tmp + "Cannot set user \"" + user + "\" and group \"" + group + "\"",
                            String::tmp + "Restart " + "ZAFserver" + " as root by" + " [" + "/etc/init.d" +
                                "/ZAFserver restart]");
    gLog.log(5, String::tmp + "Config::reload(): geteuid() = " + static_cast<long long>(geteuid()));

    // Only existence is tested here, on the path without trailing slashes; the message shows the
    // value as configured. Access and ownership follow in checkTrees.
    for (const char* name : {"logDir", "projectsDir", "spoolDir"}) {
        const String& value = getActiveValue(name);
        std::unique_ptr<String> bare(withoutTrailingSlashes(value.cStr()));
        struct stat st;
        if (stat(bare->cStr(), &st) != 0)
            throw new Exception(String::tmp + name + " " + value + " does not exist");
        gLog.log(5, String::tmp + "Config::reload(): " + name + " = " + value);
    }

    bool audio = getActiveBoolean("audioCDSupport");
    bool dvd = getActiveBoolean("DVDSupport");
    for (const ToolRequirement& t : kTools) {
        // Tools without a branch below stay wanted: cdrecord, mkisofs and setScheduler are checked
        // in every configuration. The audio decoders need two switches, so with audioCDSupport off
        // and MP3decoding on, mpg123 is still skipped.
        bool wanted = true;
        if (strcmp(t.tool, "cdrdao") == 0)
            wanted = getActiveBoolean("cdrdao");
        else if (strcmp(t.tool, "dvd+rw-format") == 0 || strcmp(t.tool, "dvd+rw-mediainfo") == 0 ||
                 strcmp(t.tool, "growisofs") == 0)
            wanted = dvd;
        else if (strcmp(t.tool, "mpg123") == 0)
            wanted = audio && getActiveBoolean("MP3decoding");
        else if (strcmp(t.tool, "ogg123") == 0)
            wanted = audio && getActiveBoolean("oggDecoding");
        else if (strcmp(t.tool, "sox") == 0)
            wanted = audio;
        else if (strcmp(t.tool, "verify") == 0)
            wanted = getActiveInt("verify") > 0;
        if (!wanted) continue;
        checkTool(t.tool, t.needsInternalCopy, t.needsRoot);
        // The version test starts the program, so it follows the check that the path exists. It is
        // reached only with DVDSupport on.
        if (strcmp(t.tool, "growisofs") == 0) testGrowisofs();
        if (strcmp(t.tool, "mkisofs") == 0 && getActiveBoolean("simulation")) {
            // Simulation runs the real mkisofs all the same.
            const String& internal = getActiveValue("mkisofsInternalPath");
            // checkTool leaves out the internal copy in simulation, so its readability is tested
            // here instead.
            FileHandle f(fopen(internal.cStr(), "re"));
            if (!f)
                throw new Exception(String::tmp + "Cannot read the required tool " + internal,
                                    String::tmp + "/config/error/" + "mkisofs" + ".html");
        }
    }

    // From here on the checks look up the file values as active ones. The copy is repeated at the
    // end because testCdrecordOptions changes file values in between.
    for (int i = 0; i < count; i++) items[i]->copyFileToActive();
    refreshCopies();

    checkFileAccess("accounts", accountsFile.cStr());
    checkFileAccess("config", configFile.cStr());
    checkFileAccess("password", passwordFile.cStr());

    // The root user is not held back by file ownership or permission bits, so the trees need no
    // check for uid 0.
    if (uid != 0) checkTrees();

    testMkisofs();
    testCdrecord();
    testCdrecordOptions();
    detectWriters();
    // The writers with the keys of their items, for the administrator who edits them.
    for (int i = 0; i < writerCount; i++)
        gLog.log(2, String::tmp + "Config::reload(): writer " + i + " " + writers[i].key + " [" +
                        writers[i].writerType + "] " + writers[i].mediaList);
    // Goes through the writers that detectWriters has just found, so it cannot come earlier.
    prepareDevices();

    if (getActiveBoolean("audioCDSupport")) {
        if (getActiveBoolean("MP3decoding")) testMpg123();
        if (getActiveBoolean("oggDecoding")) {
            testOgg123();
            // Judges the version text that testOgg123 stored one line above.
            if (isOgg123ReleaseCandidate(ogg123Version))
                throw new Exception(
                    String::tmp + "ogg123 " + ogg123Version + " does not work with Kestrune. Get 1.0!",
                    String::tmp + "/config/error/ogg123.html");
        }
        testSox();
    }

    // Brings the values written during the checks, gracetime and cdrecordWantsTAO, into force.
    for (int i = 0; i < count; i++) items[i]->copyFileToActive();
    refreshCopies();
    for (int i = 0; i < count; i++) {
        // The editor values follow last, so the editor also starts from what the checks settled.
        items[i]->copyFileToEditor();
        items[i]->note = "";
    }
}

// Returns quietly when all three trees pass and throws for the first that does not. The spool tree
// must belong to the server's user; for the log and project trees access is enough.
void Config::checkTrees() {
    struct Tree {
        const char* name;
        bool ownership;
    };
    for (const Tree& tree : {Tree{"logDir", false}, Tree{"projectsDir", false}, Tree{"spoolDir", true}}) {
        const String& path = getActiveValue(tree.name);
        // Both helpers are read the same way: 0 means the tree passed, and any other result leads
        // to the exception below.
        int rc = tree.ownership ? isOwnedBy(path.cStr(), uid, 0) : isAccessible(path.cStr(), uid, gid, 1024);
        if (rc == 0) continue;
        throw new Exception(String::tmp + tree.name + " " + path + " or a file below it" +
                                (tree.ownership ? " is not owned by the user \""
                                                : " is not read and/or writable by the user \"") +
                                user + "\"",
                            String::tmp + "Try one of\n<ul>\n" + "<li>change " +
                                "<a href=\"/config/directories.html\">" + tree.name + "</a></li>\n" +
                                "<li>run<br>[chown " + user + " " + path + " -R]</li></ul>");
    }
}

/*
 * Tests the external programs that the configuration names and records what they can do. A check
 * starts the tool through Process, reads its output line by line and hands the lines to the
 * parsers, whose answers go into members of Config or into the file values of items. Most failures
 * end in fail(), which throws an Exception with a message and often a help link, so the first one
 * stops the sequence. The output loops run until nullptr before they ask for the exit status;
 * testGrowisofs reads a single line and asks for none.
 */
#include "config/ToolChecks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "config/Config.h"
#include "config/ConfigFiles.h"
#include "config/VersionParsers.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "tools/Process.h"
#include "tools/RootGate.h"

// The names are more than labels: the reload compares them with strcmp to decide which tools are
// wanted, and checkTool builds item names from them. The two flags ask for a readable internal
// copy and for the right to run as root.
const ToolRequirement kTools[kToolCount] = {
    {"cdrdao", true, true},          {"cdrecord", true, true},
    {"dvd+rw-format", false, false}, {"dvd+rw-mediainfo", false, false},
    {"growisofs", false, false},     {"mkisofs", true, true},
    {"mpg123", false, false},        {"ogg123", false, false},
    {"sox", false, false},           {"setScheduler", false, true},
    {"verify", false, true},
};

// Needs root as owner, the set-user-ID bit and execute permission for the configured group or for
// others. Mode 4750 with owner root passes when the file's group is configuredGid and fails for
// another group; 4755 passes with either.
bool runsAsRootFor(mode_t mode, uid_t owner, gid_t group, int configuredGid) {
    if (owner != 0 || (mode & S_ISUID) == 0) return false;
    bool byGroup = (mode & S_IXGRP) != 0 && group == static_cast<gid_t>(configuredGid);
    return byGroup || (mode & S_IXOTH) != 0;
}

namespace {

[[noreturn]] void fail(String& message, String& help) {
    throw new Exception(message, help);
}

[[noreturn]] void fail(String& message) {
    throw new Exception(message);
}

// Starts a tool for a check: one argument, standard error merged, nothing to read on its
// standard input (a tool that asks for input sees its end at once).
void startCheck(Process& process, const char* argument) {
    process.addArg("%s", argument);
    process.start(nullptr, false);
    process.closeStdin();
}

char* nextLine(Process& process) {
    return process.readLine(Config::kToolLineTimeout);
}

// The path of a tool item's value, as the checks name and test it.
String bareToolPath(const String& path) {
    // The helper returns a new heap String, so the unique_ptr frees it after the copy is made.
    // "/usr/bin/sox/" becomes "/usr/bin/sox".
    std::unique_ptr<String> bare(withoutTrailingSlashes(path.cStr()));
    return String(static_cast<const String&>(*bare));
}

// A private directory holding one empty file whose name needs two-, three- and four-byte UTF-8
// sequences, for the image tool's charset test; removed with the object.
class CharsetTestTree {
  public:
    // Both names stay empty until the thing they name exists, which tells the destructor what to
    // remove. If the directory is made but the file is not, file is cleared, ready() is false and
    // the directory is still removed.
    CharsetTestTree() {
        const char* tmp = getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ZAFserver-names-XXXXXX";
        // mkdtemp writes the final name over the X characters, so it needs the string's own
        // writable buffer, and dir is taken from it only afterwards.
        if (mkdtemp(pattern.data()) == nullptr) return;
        dir = pattern;
        file = dir + "/" + kName;
        FileHandle f(fopen(file.c_str(), "we"));
        if (!f) file.clear();
    }
    ~CharsetTestTree() {
        // The file goes first, because rmdir removes only an empty directory.
        if (!file.empty()) unlink(file.c_str());
        if (!dir.empty()) rmdir(dir.c_str());
    }
    CharsetTestTree(const CharsetTestTree&) = delete;
    CharsetTestTree& operator=(const CharsetTestTree&) = delete;
    bool ready() const { return !file.empty(); }
    const std::string& path() const { return dir; }

  private:
    // A hex escape swallows every hex digit that follows it. The blanks and the dot after the
    // escaped bytes end it; a letter from a to f there would change the name.
    static constexpr const char* kName = "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80.txt";
    std::string dir;
    std::string file;
};

bool readable(const char* path) {
    FILE* f = fopen(path, "re");
    if (f == nullptr) return false;
    fclose(f);
    return true;
}

}  // namespace

// Checks the readable internal copy first, then that the tool exists, then its root rights.
// Simulation skips the first and the last, but the tool must exist even then.
void Config::checkTool(const char* tool, bool needsInternalCopy, bool needsRoot) {
    bool simulation = getActiveBoolean("simulation");
    if (!simulation && needsInternalCopy) {
        // "cdrecord" gives the item name "cdrecordInternalPath".
        String item(tool);
        item.append("InternalPath");
        const String& internal = getActiveValue(item.cStr());
        if (!readable(internal.cStr()))
            fail(String::tmp + "Cannot read the required tool " + internal,
                 String::tmp + "/config/error/" + tool + ".html");
    }
    String path = bareToolPath(getToolPath(tool));
    struct stat st;
    if (stat(path.cStr(), &st) != 0)
        fail(String::tmp + "The tool " + tool + " (" + path + ") does not exist",
             String::tmp + "/config/tools.html#" + tool);
    if (!simulation && needsRoot) checkRootTool(path.cStr());
    gLog.log(2, String::tmp + tool + " = " + path);
}

void Config::checkRootTool(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) fail(String::tmp + "Cannot find " + path);
    // A server that runs as root passes the right on to its children, so the tool needs no
    // set-user-ID bit.
    if (uid == 0) return;
    if (runsAsRootFor(st.st_mode, st.st_uid, st.st_gid, gid)) return;
    fail(String::tmp + "Cannot run " + path + " as root",
         String::tmp + "Try\n<ul>\n" + "<li>run<br>[chown root." + group + " " + path + "<br>\n" +
             "chmod 4750 " + path + "]</li></ul>");
}

void Config::testMkisofs() {
    Process process(getToolPath("mkisofs"));
    startCheck(process, "-version");
    String line;
    bool found = false;
    bool xorrisofs = false;
    while (char* text = nextLine(process)) {
        // Every line is examined, also the startup lines and those after the version line, and one
        // match is enough to settle it.
        xorrisofs = xorrisofs || isXorrisofsVersionLine(text);
        if (found || isMkisofsStartupFileLine(text)) continue;  // the rest only tells xorrisofs
        line = text;
        found = true;
    }
    int result = process.getResult();
    // Missing output is reported ahead of a bad exit status, since it is the more telling of the
    // two.
    if (!found) fail(String::tmp + "Cannot run mkisofs");
    if (result != 0) fail(String::tmp + "Error running mkisofs -version");
    gLog.log(3, String::tmp + "Config::testMkisofs(): " + line);
    bool versionSaysUTF8 = false;
    if (!parseMkisofsVersion(line.cStr(), mkisofsVersion, versionSaysUTF8))
        fail(String::tmp + "Cannot get the version of mkisofs");
    imageTool = xorrisofs ? ImageTool::kXorrisofs : ImageTool::kGenisoimage;
    // The limit logged is 4294967294 bytes for genisoimage and 429496524800 for xorrisofs.
    gLog.log(2, String::tmp + "mkisofs is " + imageToolName(imageTool) + ": files up to " +
                    largestImageFile(imageTool) + " bytes");
    // The trial run stands on the left and so always takes place; the version's own claim counts
    // only when the trial does not pass.
    mkisofsWithUTF8 = mkisofsTakesUTF8Names() || versionSaysUTF8;
    if (!mkisofsWithUTF8)
        gLog.log(1, String::tmp + "mkisofs takes no UTF-8 names: names are stored with codes up to 255 as " +
                        "Latin-1 bytes, others as \"_\"");
}

bool Config::mkisofsTakesUTF8Names() {
    CharsetTestTree tree;
    // Without a test directory the answer is false rather than an exception, and testMkisofs falls
    // back on what the version says.
    if (!tree.ready()) {
        gLog.log(1, String::tmp + "mkisofs UTF-8 test: cannot make a test directory: " + strerror(errno));
        return false;
    }
    // Declared after tree, so it is destroyed first, and the directory is removed only once the
    // Process is gone.
    Process process(getToolPath("mkisofs"));
    process.addArgs("-input-charset utf-8 -J -R -o /dev/null");
    // Added as an argument of its own, so a blank in the TMPDIR path does not split it.
    process.addArg("%s", tree.path().c_str());
    process.start(nullptr, false);
    process.closeStdin();
    bool refused = false;
    String reason;
    while (char* text = nextLine(process)) {
        // Keeps the first refusal as the reason for the log, but reads on to the end of the
        // output.
        if (refused || classifyCharsetTestLine(text) != CharsetTestLine::kRefused) continue;
        refused = true;
        reason = text;
    }
    int status = process.getResult();
    bool passed = charsetTestPasses(status, refused);
    if (passed)
        gLog.log(2, "mkisofs UTF-8 test: passed, names are UTF-8 (-input-charset utf-8)");
    else if (refused)
        gLog.log(1, String::tmp + "mkisofs UTF-8 test: failed: " + reason);
    else
        gLog.log(1, String::tmp + "mkisofs UTF-8 test: failed: exit status " + status);
    return passed;
}

void Config::testCdrecord() {
    Process process(getToolPath("cdrecord"));
    startCheck(process, "-version");
    cdrecordVersion = "";
    String first;
    String second;
    std::string previous;
    while (char* text = nextLine(process)) {
        // The isEmpty test comes first, so after a match the parser is not called again and first
        // and second keep their parts for isDvdCdrecord.
        bool found =
            cdrecordVersion.isEmpty() && parseCdrecordVersionLine(text, previous.c_str(), first, second);
        previous = text;
        if (!found) continue;
        cdrecordVersion.append(first).append(' ').append(second);
        gLog.log(3, String::tmp + "cdrecord: " + cdrecordVersion);
    }
    int result = process.getResult();
    // An unrecognised version is no failure by itself; the text stands in for it.
    if (cdrecordVersion.isEmpty()) cdrecordVersion = "unknown cdrecord";
    // Runs before the exit status is judged, so a patched tool is reported as such even if its
    // version run failed.
    if (!getActiveBoolean("simulation")) checkForResMgrPatch("cdrecord");
    if (result != 0) fail(String::tmp + "Error running \"cdrecord -version\"");
    if (!getActiveBoolean("tryPatchedCdrecord") && isDvdCdrecord(first, second))
        fail(String::tmp + "no original cdrecord", String::tmp + "/config/error/noOriginalCdrecord.html");
}

// cdrecordWantsTAO is set to "off" first, so it ends "on" only if this tool's help has the
// matching line. gracetime has no such reset and keeps its file value when the help does not
// mention it.
void Config::testCdrecordOptions() {
    // The two items become active at the end of a reload whose checks all passed.
    getItem("cdrecordWantsTAO").setFileFromText("off");
    Process process(getToolPath("cdrecord"));
    startCheck(process, "-help");
    while (char* text = nextLine(process)) {
        switch (classifyCdrecordHelpLine(text)) {
            case CdrecordHelpLine::kGracetime:
                getItem("gracetime").setFileFromText("2");
                break;
            case CdrecordHelpLine::kTao:
                getItem("cdrecordWantsTAO").setFileFromText("on");
                break;
            case CdrecordHelpLine::kOther:
                break;
        }
    }
    process.getResult();
}

void Config::checkForResMgrPatch(const char* tool) {
    const String& path = getToolPath(tool);
    gLog.log(3, String::tmp + "Config::checkForResMgrPatch " + path);
    FileHandle f(fopen(path.cStr(), "re"));
    if (!f)
        fail(String::tmp + "Cannot read " + tool + " (" + path + ")",
             String::tmp + "/config/error/" + tool + ".html");
    // Scanned in pieces that overlap by the marker's length less one, so a marker across two
    // pieces is found as in one buffer of the whole file.
    static constexpr size_t kPiece = 64 * 1024;
    static constexpr size_t kOverlap = 5;
    // Room for a full piece behind the bytes kept from the one before: 65536 + 5 = 65541.
    std::unique_ptr<char[]> piece(new char[kPiece + kOverlap]);
    char* buffer = piece.get();
    size_t kept = 0;
    for (;;) {
        size_t n = fread(buffer + kept, 1, kPiece, f.get());
        if (n == 0) break;
        size_t filled = kept + n;
        if (containsResMgrMarker(buffer, filled))
            fail(String::tmp + tool + " with resmgr patch", String::tmp + "/config/error/resmgrPatch.html");
        // After a full first piece the last 5 bytes move to the front and the next read lands
        // behind them. A marker with 2 bytes in the first piece is then whole in the second pass.
        // A file of 3 bytes keeps all 3.
        kept = filled < kOverlap ? filled : kOverlap;
        // memmove and not memcpy, because the ranges can overlap: with 7 bytes filled, 5 move from
        // offset 2 to 0.
        memmove(buffer, buffer + filled - kept, kept);
    }
}

void Config::testGrowisofs() {
    Process process(getToolPath("growisofs"));
    startCheck(process, "-version");
    // Only the first line counts; the child is ended with the Process if it still writes.
    char* text = nextLine(process);
    if (text == nullptr)
        fail(String::tmp + "Cannot run growisofs (" + getActiveValue("growisofsPath") + ")",
             String::tmp + "/config/error/dvd+rw-tools.html");
    // Also stores the version text in growisofsVersion. A verdict other than the two tested below
    // lets the check pass.
    GrowisofsVersion found = parseGrowisofsVersion(text, growisofsVersion);
    if (found.verdict == GrowisofsVerdict::kUnexpected)
        fail(String::tmp + "Unexpected output of \"growisofs -version\"",
             String::tmp + "/config/error/dvd+rw-tools.html");
    if (found.verdict == GrowisofsVerdict::kTooOld)
        fail(String::tmp + "growisofs " + found.major + "." + found.minor + " is to old",
             String::tmp + "/config/error/dvd+rw-tools.html");
}

namespace {

// Runs one audio tool with its version option: every line that parse accepts overwrites
// version (the last match wins); no output at all fails.
void testAudioTool(const char* name, const String& path, const char* option,
                   bool (*parse)(const char*, String&), String& version) {
    Process process(path);
    startCheck(process, option);
    bool any = false;
    while (char* text = nextLine(process)) {
        any = true;
        parse(text, version);
    }
    // The exit status is dropped: any line of output counts as proof that the tool ran, even one
    // that parse does not accept.
    process.getResult();
    if (!any)
        fail(String::tmp + "Cannot run " + name + " (" + path + ")",
             String::tmp + "/config/error/" + name + ".html");
}

}  // namespace

void Config::testMpg123() {
    testAudioTool("mpg123", getActiveValue("mpg123Path"), "--longhelp", parseMpg123Line, mpg123Version);
}

void Config::testOgg123() {
    testAudioTool("ogg123", getActiveValue("ogg123Path"), "--version", parseOgg123Line, ogg123Version);
}

void Config::testSox() {
    testAudioTool("sox", getActiveValue("soxPath"), "-h", parseSoxLine, soxVersion);
}

// Works on the writers found before, one at a time: the node must exist, then the root gate
// prepares it, then access is tested. The first failure throws and leaves the remaining writers
// unprepared. Simulation needs no devices and returns at once.
void Config::prepareDevices() {
    if (getActiveBoolean("simulation")) return;
    for (int i = 0; i < writerCount; i++) {
        String path = bareToolPath(writers[i].writerRawDevice);
        struct stat st;
        if (stat(path.cStr(), &st) != 0) fail(String::tmp + "The raw device " + path + " does not exist!");
        // The root gate hands the node to the server's account; what it did is checked below,
        // so its result is not examined.
        RootGate::prepareDevice(getActiveValue("rootGatePath").cStr(), path.cStr(), uid);
        // Both rights are required together; a device that can only be read fails as well.
        if (access(path.cStr(), R_OK | W_OK) != 0)
            fail(String::tmp + "Cannot read and/or write the raw device " + path + "!",
                 String::tmp + "Try\n" +
                     "<table bgcolor=\"#FFFFF0\" cellpadding=\"10\" width=\"100%\"><tr><td><pre>" +
                     "$ chown " + user + " " + path + "\n$ chmod u+rw" + " " + path +
                     "</pre></td></tr></table>");
    }
}

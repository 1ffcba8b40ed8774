#include "burn/tools/MkisofsArgs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "BuildSettings.h"
#include "burn/parse/JobOptions.h"
#include "burn/tools/MediumInspection.h"
#include "burn/tools/MediumPolicy.h"
#include "burn/writers/ActivityLog.h"
#include "burn/writers/BurnClient.h"
#include "burn/writers/BurnJobState.h"
#include "burn/writers/WriterTable.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "core/FileOps.h"
#include "core/Log.h"
#include "core/String.h"
#include "spool/Session.h"
#include "tools/Process.h"

namespace {

constexpr int kMaxVolumeID = 32;
constexpr int kMaxDescriptorText = 128;
const char kSyslinuxIsolinux[] = "/usr/lib/syslinux/isolinux.bin";
// The boot image's copy is written under this name beside it, then renamed into place.
const char kBootCopyName[] = "ZAFserver.boot";

bool isCDR(int writerIndex) {
    return writerIndex >= 0 && gWriterTable[writerIndex].medium.mediumType.startsWith("CD-R");
}

long long fileSize(const String& path) {
    struct stat st;
    return stat(path.cStr(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

bool isDirectory(const String& path) {
    struct stat st;
    return stat(path.cStr(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Copies the file source has open into a new file at target (mode 0644, never through a link: a
// leftover at target is removed first). False, with nothing left at target, when that fails.
bool copyInto(int source, const String& target, long long* copied) {
    unlink(target.cStr());
    FileDescriptor out(open(target.cStr(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out.isOpen()) return false;
    *copied = 0;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(source, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;
        if (n < 0 || ::write(out.get(), buffer, static_cast<size_t>(n)) != n) {
            unlink(target.cStr());
            return false;
        }
        *copied += n;
    }
    // Whatever the creation mask: mkisofs writes the boot table into it and the disc shows it readable.
    if (fchmod(out.get(), 0644) != 0 || !out.closeNow()) {
        unlink(target.cStr());
        return false;
    }
    return true;
}

// Makes the linked directory at path (a link to an export directory, say) a real directory of the
// session whose entries link to the linked directory's entries: the image holds the same tree, and
// what the boot patch writes into that directory stays in the session. False when the link's target
// cannot be read (the link is then left as it was).
bool unfoldLinkedDirectory(const String& path) {
    char real[PATH_MAX];
    if (realpath(path.cStr(), real) == nullptr) return false;
    std::vector<String> names;
    {
        std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(real), closedir);
        if (!listing) return false;
        while (dirent* e = readdir(listing.get()))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    if (unlink(path.cStr()) != 0 || ::mkdir(path.cStr(), 0755) != 0) return false;
    for (const String& name : names) {
        String target = String::tmp + real + "/" + name;
        String entry = String::tmp + path + "/" + name;
        if (symlink(target.cStr(), entry.cStr()) != 0)
            gLog.log(3, String::tmp + "boot: symlink " + entry + ": " + strerror(errno));
    }
    gLog.log(5, String::tmp + "boot: " + path + " unfolded from " + real);
    return true;
}

// Each directory of relative below root a real directory of the session (links unfolded).
bool makeDirectoriesPrivate(const String& root, const char* relative) {
    String path(root);
    for (const char* p = relative; *p != '\0';) {
        const char* start = p;
        while (*p != '\0' && *p != '/') p++;
        path.append('/').append(start, static_cast<int>(p - start));
        if (*p == '/') p++;
        struct stat st;
        if (lstat(path.cStr(), &st) != 0) return false;
        if (S_ISDIR(st.st_mode)) continue;
        if (!S_ISLNK(st.st_mode) || !isDirectory(path) || !unfoldLinkedDirectory(path)) return false;
    }
    return true;
}

// isolinux needs a real, writable isolinux.bin: mkisofs patches the boot information table into it,
// in place. So the file it patches is always the session's own: the directories up to it are made
// real directories of the session (a linked export directory is unfolded), and an isolinux.bin that
// is not a plain file of the session alone (a symbolic link, the usual way a client uploads it, or a
// file with other names, like a local upload's hard link) is replaced by a fresh copy of what it
// holds; a missing one by a copy of the system's. Nothing outside the session is ever written,
// chmod-ed or removed.
bool addIsolinuxArgs(Process& process, const String& sessionDir) {
    const char* relative = "isolinux";
    String dir = String::tmp + sessionDir + "/isolinux";
    const char* prefix = "";
    if (!isDirectory(dir)) {
        relative = "boot/isolinux";
        String below = String::tmp + sessionDir + "/boot/isolinux";
        dir.assign(below);
        prefix = "boot/";
    }
    String cfg = String::tmp + dir + "/isolinux.cfg";
    struct stat st;
    if (stat(cfg.cStr(), &st) != 0) return false;
    gLog.log(5, String::tmp + "boot: " + cfg + " found");
    if (!makeDirectoriesPrivate(sessionDir, relative)) return false;
    String bin = String::tmp + dir + "/isolinux.bin";
    bool missing = lstat(bin.cStr(), &st) != 0;
    bool own = !missing && S_ISREG(st.st_mode) && st.st_nlink == 1;
    if (!own) {
        // A link is read through (its target is what the disc would show); a dangling one stays.
        FileDescriptor source(
            open(missing ? kSyslinuxIsolinux : bin.cStr(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        struct stat from;
        if (!source.isOpen() || fstat(source.get(), &from) != 0 || !S_ISREG(from.st_mode)) return false;
        String copy = String::tmp + dir + "/" + kBootCopyName;
        long long copied = 0;
        if (!copyInto(source.get(), copy, &copied) || rename(copy.cStr(), bin.cStr()) != 0) {
            unlink(copy.cStr());
            return false;
        }
        gLog.log(5, String::tmp + "boot: " + bin + " " + copied + " bytes copied");
    } else {
        FileDescriptor file(open(bin.cStr(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (file.isOpen()) fchmod(file.get(), 0644);
    }
    if (access(bin.cStr(), W_OK) != 0) return false;
    gLog.log(5, String::tmp + "boot: " + bin + " OK");
    process.addArg("-b");
    process.addArg("%sisolinux/isolinux.bin", prefix);
    process.addArg("-c");
    process.addArg("%sisolinux/boot.cat", prefix);
    process.addArgs("-no-emul-boot -boot-load-size 4 -boot-info-table");
    return true;
}

void addBootArgs(BurnClient& client, Process& process, const String& sessionDir) {
    const String& boot = client.jobOptions().bootImage;
    if (boot.length() == 0) {
        // The tree is changed on purpose: the user hears of it, and may keep the tree as it is.
        if (!client.jobOptions().noAutoBoot && addIsolinuxArgs(process, sessionDir))
            client.sendf("HINT", "%s",
                         "boot: the isolinux tree makes the disc bootable and its isolinux.bin is patched"
                         " (setNoAutoBoot keeps the tree as it is)");
        return;
    }
    BurnClient::checkPath(boot.cStr());
    process.addArg("-eltorito-boot");
    process.addArg(boot);
    int slash = boot.lastIndexOf("/");
    String catalog;
    if (slash > 0) catalog.append(boot.cStr(), slash);
    catalog.append("/boot.cat");
    process.addArg("-eltorito-catalog");
    process.addArg(catalog);
    String bootPath = String::tmp + sessionDir + "/" + boot;
    const char* emulation = bootEmulationArgument(fileSize(bootPath));
    if (*emulation != '\0') process.addArg("%s", emulation);
}

}  // namespace

String jobVolumeID(BurnClient& client, time_t now) {
    String id(client.jobOptions().volumeID);
    if (id.length() == 0) {
        struct tm local;
        localtime_r(&now, &local);
        char text[80];  // room for any int the fields can hold
        snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                 local.tm_mday, local.tm_hour, local.tm_min);
        id.assign(text);
    }
    if (client.jobOptions().hfs) {
        // HFS names cannot hold ":".
        std::unique_ptr<String> replaced(id.replace(':', '_'));
        id.assign(*replaced);
    }
    if (id.length() > kMaxVolumeID) {
        String cut;
        cut.append(id.cStr(), kMaxVolumeID);
        id.assign(cut);
    }
    if (!client.jobOptions().volumeID.equals(id)) client.jobOptions().volumeID.assign(id);
    return id;
}

namespace {

String cut(const String& text, int max) {
    String result;
    result.append(text.cStr(), text.length() < max ? text.length() : max);
    return result;
}

}  // namespace

const char* bootEmulationArgument(long long size) {
    if (size == 1228800 || size == 1474560 || size == 2949120) return "";
    if (size > 10485759) return "-hard-disk-boot";
    return "-no-emul-boot";
}

bool mkisofsSeparateStderr(int writerIndex) {
    return writerIndex < 0 || (gConfig.imageOnTheFly && isCDR(writerIndex));
}

void buildMkisofsArgs(BurnClient& client, Process& process, const char* sessionDirectory, int writerIndex,
                      time_t now) {
    String sessionDir(sessionDirectory);
    process.addArgs(gConfig.getActiveValue("mkisofsArgs").cStr());
    // The names in the session are UTF-8 when the tool passed the reload's charset test, else the
    // Latin-1 bytes of the fallback decoding; said outright, so that the server's locale (none,
    // as a service) never decides how the tool reads them.
    process.addArg("-input-charset");
    process.addArg("%s", gConfig.mkisofsWithUTF8 ? "utf-8" : "iso8859-1");
    bool xorrisofs = gConfig.imageTool == ImageTool::kXorrisofs;
    // Level 3 lets xorrisofs write a file of 4 GiB or more in several extents; without it it refuses
    // one: "libisofs: FAILURE : File "/h.bin" cannot be added to image because its size is 4 GiB or
    // larger". genisoimage keeps its default level: it cannot write such files at any.
    if (xorrisofs) process.addArgs("-iso-level 3");
    addBootArgs(client, process, sessionDir);
    // xorrisofs makes no classic HFS ("xorriso : FAILURE : -as genisofs: Unsupported option '-hfs'"),
    // only the HFS+ tree that Macs read today.
    if (client.jobOptions().hfs) process.addArg(xorrisofs ? "-hfsplus" : "-hfs");
    if (client.jobOptions().joliet) process.addArg("-joliet");
    process.addArg("-follow-links");
    process.addArg("-full-iso9660-filenames");
    // -rational-rock makes every file readable by all and owned by root, what a disc for others needs;
    // -rock keeps the modes and owners as uploaded, for a user's own backup.
    if (client.jobOptions().rockRidge)
        process.addArg(client.jobOptions().keepModes ? "-rock" : "-rational-rock");
    process.addArg("-verbose");
    process.addArg("-gui");
    if (writerIndex >= 0 && !gConfig.imageOnTheFly && isCDR(writerIndex)) {
        process.addArg("-o");
        process.addArg(gConfig.writers[writerIndex].imageFile);
    }
    process.addArg("-volid");
    process.addArg(jobVolumeID(client, now));

    String product = String::tmp + "ZAFserver Pro " + ZAF_VERSION;
    String* preparer = client.mediumPolicy().preparerText(client, product);
    process.addArg("-preparer");
    process.addArg(cut(*preparer, kMaxDescriptorText));
    delete preparer;

    struct tm local;
    time_t started = client.burnJob().start;
    localtime_r(&started, &local);
    char when[80];  // room for any int the fields can hold
    snprintf(when, sizeof when, "%04d%02d%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    String publisher =
        String::tmp + when + ", User: " + client.clientUserName() + ", Org: " + gConfig.organization;
    process.addArg("-publisher");
    process.addArg(cut(publisher, kMaxDescriptorText));

    if (writerIndex >= 0 && isCDR(writerIndex) && gWriterTable[writerIndex].medium.msinfoNext > 0) {
        const MediumInfo& medium = gWriterTable[writerIndex].medium;
        process.addArg("-C");
        process.addArg("%d,%d", medium.msinfoStart, medium.msinfoNext);
        if (!client.jobOptions().blankTOC && !client.jobOptions().hideContents) {
            process.addArg("-M");
            process.addArg(gConfig.writers[writerIndex].writer);
        }
    }

    String defaults(gConfig.getActiveValue("defaultFilesDir"));
    while (defaults.length() > 1 && defaults.endsWith("/")) {
        String trimmed;
        trimmed.append(defaults.cStr(), defaults.length() - 1);
        defaults.assign(trimmed);
    }
    if (defaults.length() > 0 && isDirectory(defaults)) process.addArg(defaults);
    process.addArg(".");
}

void addMkisofsArgs(BurnClient& client, Process& process, WriterEntry* writer) {
    client.requireOpenSession();
    int writerIndex = writer != nullptr ? writer->index() : -1;
    if (writer != nullptr) {
        const MediumInfo& medium = writer->medium;
        if ((medium.msinfoStart < 0 || medium.msinfoNext < 0) && medium.status != MediumStatus::kBlank &&
            isCDR(writerIndex))
            readMsinfo(client, *writer);
    }
    const BurnJob& job = client.burnJob();
    if (job.kind != CopyKind::kSession) throw new Exception("empty session");
    std::unique_ptr<String> outputLog(client.activity().jobLogName(client, 0));
    process.setOutputLog(outputLog->cStr());
    const char* sessionDir = job.firstTrack.c_str();
    buildMkisofsArgs(client, process, sessionDir, writerIndex, time(nullptr));
    process.logArgs();
    process.start(sessionDir, mkisofsSeparateStderr(writerIndex));
}

#include "burn/tools/MkisofsArgs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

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
#include "core/Log.h"
#include "core/String.h"
#include "spool/Session.h"
#include "tools/Process.h"

namespace {

constexpr int kMaxVolumeID = 32;
constexpr int kMaxDescriptorText = 128;
const char kSyslinuxIsolinux[] = "/usr/lib/syslinux/isolinux.bin";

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

// Reads all of source and writes it to target (created or truncated); the byte counts in *read
// and *written. False when source cannot be opened.
bool copyFile(const char* source, const char* target, long long* read, long long* written) {
    int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    int out = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    *read = *written = 0;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n <= 0) break;
        *read += n;
        if (out >= 0) {
            ssize_t w = ::write(out, buffer, n);
            if (w > 0) *written += w;
        }
    }
    close(in);
    if (out >= 0) close(out);
    return true;
}

// isolinux needs a real, writable isolinux.bin: mkisofs patches the boot information table into it.
// A symbolic link (the usual way a client uploads it) is replaced by a copy of its target.
void addIsolinuxArgs(Process& process, const String& sessionDir) {
    String dir = String::tmp + sessionDir + "/isolinux";
    const char* prefix = "";
    if (!isDirectory(dir)) {
        String below = String::tmp + sessionDir + "/boot/isolinux";
        dir.assign(below);
        prefix = "boot/";
    }
    String cfg = String::tmp + dir + "/isolinux.cfg";
    struct stat st;
    if (stat(cfg.cStr(), &st) != 0) return;
    gLog.log(5, String::tmp + "boot: " + cfg + " found");
    String bin = String::tmp + dir + "/isolinux.bin";
    bool isLink = lstat(bin.cStr(), &st) == 0 && S_ISLNK(st.st_mode);
    bool missing = lstat(bin.cStr(), &st) != 0;
    if (isLink || missing) {
        String source(kSyslinuxIsolinux);
        if (isLink) {
            char target[4096];
            ssize_t n = readlink(bin.cStr(), target, sizeof target - 1);
            target[n > 0 ? n : 0] = '\0';
            // A relative link target is relative to the link's directory.
            source.assign(target[0] == '/' ? String(target) : String(String::tmp + dir + "/" + target));
            // Read the target before removing the link: a missing target keeps the link as it was.
        }
        if (access(source.cStr(), R_OK) == 0) {
            if (isLink) unlink(bin.cStr());
            long long read = 0, written = 0;
            if (copyFile(source.cStr(), bin.cStr(), &read, &written))
                gLog.log(5, String::tmp + "boot: " + bin + " " + written + " of " + read + " bytes");
        }
    }
    if (lstat(bin.cStr(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    chmod(bin.cStr(), 0644);
    if (access(bin.cStr(), W_OK) != 0) return;
    gLog.log(5, String::tmp + "boot: " + bin + " OK");
    process.addArg("-b");
    process.addArg("%sisolinux/isolinux.bin", prefix);
    process.addArg("-c");
    process.addArg("%sisolinux/boot.cat", prefix);
    process.addArgs("-no-emul-boot -boot-load-size 4 -boot-info-table");
}

void addBootArgs(BurnClient& client, Process& process, const String& sessionDir) {
    const String& boot = client.jobOptions().bootImage;
    if (boot.length() == 0) {
        addIsolinuxArgs(process, sessionDir);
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
    addBootArgs(client, process, sessionDir);
    if (client.jobOptions().hfs) process.addArg("-hfs");
    if (client.jobOptions().joliet) process.addArg("-joliet");
    process.addArg("-follow-links");
    process.addArg("-full-iso9660-filenames");
    if (client.jobOptions().rockRidge) process.addArg("-rational-rock");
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

void addMkisofsArgs(BurnClient& client, Process& process) {
    client.requireOpenSession();
    int writerIndex = heldWriterIndex();
    if (writerIndex >= 0) {
        const MediumInfo& medium = gWriterTable[writerIndex].medium;
        if ((medium.msinfoStart < 0 || medium.msinfoNext < 0) && medium.status != 1 && isCDR(writerIndex))
            readMsinfo(client);
    }
    const BurnJob& job = client.burnJob();
    if (job.kind != 'S') throw new Exception("empty session");
    std::unique_ptr<String> outputLog(client.activity().jobLogName(client, 0));
    process.setOutputLog(outputLog->cStr());
    const char* sessionDir = job.firstTrack.c_str();
    buildMkisofsArgs(client, process, sessionDir, writerIndex, time(nullptr));
    process.logArgs();
    process.start(sessionDir, mkisofsSeparateStderr(writerIndex));
}

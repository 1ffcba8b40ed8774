// The "set" commands, which fill the connection's job options record, and "resetOptions".
#include <cstring>

#include "burn/writers/WriterQueues.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/Parse.h"
#include "protocol/Commands.h"
#include "protocol/Server.h"

using commands::is;

namespace {

constexpr int kMaxKeyBytes = 32;

// The switches that only turn one option on.
struct Switch {
    const char* command;
    // A pointer to member, so that one loop can set whichever bool of JobOptions the matching row
    // names.
    bool JobOptions::*field;
};
// runOptionCommand searches this table before its own chain of names. Another option that is only
// turned on needs just a row here and its bool in JobOptions.
constexpr Switch kSwitches[] = {
    {"setBlankTOC", &JobOptions::blankTOC},
    {"setBurnOffline", &JobOptions::burnOffline},
    {"setCloseCD", &JobOptions::closeCD},
    {"setDAO", &JobOptions::dao},
    {"setDVDVideo", &JobOptions::dvdVideo},
    {"setFormat", &JobOptions::format},
    {"setHFS", &JobOptions::hfs},
    {"setHideContents", &JobOptions::hideContents},
    {"setKeepModes", &JobOptions::keepModes},
    {"setKeepSession", &JobOptions::keepSession},
    {"setNoAutoBoot", &JobOptions::noAutoBoot},
    {"setPadShortTracks", &JobOptions::padShortTracks},
    {"setJoliet", &JobOptions::joliet},
    {"setLaserOff", &JobOptions::laserOff},
    {"setRejectEmptyCD", &JobOptions::rejectEmptyCD},
    {"setRejectWithoutUserID", &JobOptions::rejectWithoutUserID},
    {"setRockRidge", &JobOptions::rockRidge},
};

// Answered by the cancel filter while a job waits; outside a job they do nothing and send nothing.
constexpr const char* kJobWaitCommands[] = {"setAcceptEmptyCD", "setAcceptKey2", "setAcceptMedium",
                                            "setAcceptWithoutUserID"};

// Shortens silently instead of refusing: a 40-byte key keeps its first 32 bytes. substring hands
// over a heap String, which has to be deleted here once its text is in value.
String cut(const char* text) {
    String value(text);
    if (value.length() > kMaxKeyBytes) {
        String* head = value.substring(0, kMaxKeyBytes);
        value.assign(*head);
        delete head;
    }
    return value;
}

// The one argument of a command whose usage text is its error.
const char* single(int argc, char* words[], const char* usage) {
    if (argc != 1) throw new Exception("%s", usage);
    // argc counts only the arguments, so the first one is words[1].
    return words[1];
}

// Gives a wrong argument count and an unparsable number the same error text, chosen by the
// command; parseInt's own message does not reach the client. Range checks are left to the callers.
int number(int argc, char* words[], const char* message) {
    if (argc != 1) throw new Exception("%s", message);
    try {
        return parseInt(words[1]);
    } catch (Exception* raw) {
        ExceptionGuard parseError(raw);
        throw new Exception("%s", message);
    }
}

void setMedium(Server& server, int argc, char* words[]) {
    const char* value =
        single(argc, words, "setMedium [CD-R | CD-RW | DVD-RW | DVD-R | DVD+RW | DVD+R | DVD+R%20DL]");
    // The usage text spells the space as %20, but the word is compared here with a real space. The
    // option holds the name with an underscore, so "DVD+R DL" is kept as "DVD+R_DL".
    String medium(strcmp(value, "DVD+R DL") == 0 ? "DVD+R_DL" : value);
    // The two CD types are accepted without asking the server. Any other value is checked before
    // the assignment, so a medium refused by an exception leaves the earlier choice in place.
    if (!medium.equals("CD-R") && !medium.equals("CD-RW")) server.checkMediumSupport(medium.cStr());
    server.options.medium = medium;
}

}  // namespace

// Returns false, with nothing sent or changed, when the command is not one of these. Bad arguments
// leave as an Exception thrown before the option is assigned, so the previous value survives.
// Commands that succeed get one empty ok, except the job wait commands, which get no reply.
bool runOptionCommand(Server& server, const char* command, int argc, char* words[]) {
    JobOptions& options = server.options;
    for (const Switch& s : kSwitches) {
        if (!is(command, s.command)) continue;
        options.*s.field = true;
        server.ok("%s", "");
        return true;
    }
    for (const char* name : kJobWaitCommands) {
        if (!is(command, name)) continue;
        // This path skips server.ok, so it takes the command out of the open count itself.
        --server.openCommands;
        return true;
    }
    if (is(command, "setProtocol")) {
        int version = number(argc, words, "invalid");
        options.protocol = version;
        // Version 2 and up switches both tool outputs on; a lower version does not switch them off
        // again.
        if (version >= 2) server.showCdrecord = server.showMkisofs = true;
    } else if (is(command, "resetOptions")) {
        options.reset();
    } else if (is(command, "setAcceptKey")) {
        String key = cut(single(argc, words, "setAcceptKey <key>"));
        // One key serves both purposes, so the order of commands matters: a later
        // setWriteProtection replaces only the write protection key, while a later setAcceptKey
        // overwrites both.
        options.acceptKey = key;
        options.writeProtectionKey = key;
    } else if (is(command, "setWriteProtection")) {
        options.writeProtectionKey = cut(single(argc, words, "setWriteProtection <key>"));
    } else if (is(command, "setVolumeID")) {
        options.volumeID = cut(single(argc, words, "setVolumeID <ID>"));
    } else if (is(command, "setBootImage")) {
        const char* file = single(argc, words, "setBootImage <filename>");
        // The path is checked as the client sent it, before the leading slashes go; "/boot/a.img"
        // is then stored as "boot/a.img".
        Server::checkPath(file);
        while (*file == '/') ++file;
        options.bootImage = file;
    } else if (is(command, "setCopies")) {
        int copies = number(argc, words, "missing or invalid argument");
        // Too many copies are refused, whereas setSpeed below lowers a value over the limit: with
        // maxSpeed 16, a request for 52 becomes 16.
        if (copies < 1 || copies > gConfig.maxCopies) throw new Exception("missing or invalid argument");
        options.copies = copies;
    } else if (is(command, "setSpeed")) {
        int speed = number(argc, words, "missing or invalid argument");
        options.speed = speed < gConfig.maxSpeed ? speed : gConfig.maxSpeed;
    } else if (is(command, "setMedium")) {
        setMedium(server, argc, words);
    } else if (is(command, "setOverburn")) {
        // With overburnSupport off the command is still answered with ok, but the option ends up
        // false. setVerify, in contrast, reports an error when verifying is not configured.
        options.overburn = gConfig.getActiveBoolean("overburnSupport");
    } else if (is(command, "setVerify")) {
        if (gConfig.getActiveInt("verify") < 1) throw new Exception("not supported");
        options.verify = true;
    } else if (is(command, "setProjectInfo")) {
        if (argc != 4) throw new Exception("setProjectInfo <from> <to> <label> <contents>");
        options.projectFrom = words[1];
        options.projectTo = words[2];
        options.projectLabel = words[3];
        options.projectContents = words[4];
    } else if (is(command, "setShowCdrecord")) {
        server.showCdrecord = true;
    } else if (is(command, "setShowMkisofs")) {
        server.showMkisofs = true;
    } else if (is(command, "setWaitForEmptyCD")) {
        // Clears only the accept key; a write protection key set earlier stays.
        options.acceptKey = "";
        options.rejectWithoutUserID = true;
    } else if (is(command, "setWriter")) {
        // Without a name the writer choice goes back to the server's.
        String name = argc >= 1 ? words[1] : "";
        // An empty name skips the lookup, since it stands for no particular writer. For other
        // names a negative index from writerByName means unknown, and the earlier choice is kept.
        if (name.length() > 0 && writerByName(gConfig, name.cStr()) < 0)
            throw new Exception(String::tmp + "unknown writer " + name);
        options.writer = name;
    } else {
        return false;
    }
    server.ok("%s", "");
    return true;
}

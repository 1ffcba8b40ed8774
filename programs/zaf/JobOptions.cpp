/*
 * Turns the parsed command line into an ordered list of commands, holds the same command line
 * against the features the server announced, and sends the list. Building the list needs no
 * connection, so a contradiction surfaces as a UsageError before the server is involved. The
 * feature check compares the options and, where there is one, the upload plan with the server's
 * limits, and changes neither. Sending goes through the list in order and ends at the first
 * refusal.
 */
#include "JobOptions.h"

#include "Connection.h"
#include "Format.h"
#include "Media.h"
#include "Preflight.h"
#include "UploadPlan.h"

namespace zaf {

namespace {

// Giving both flags is an error; neither wins by its place on the command line.
void exclusive(const ParsedArguments& args, const char* a, const char* b) {
    if (args.has(a) && args.has(b))
        throw UsageError(std::string("--") + a + " and --" + b + " exclude each other");
}

}  // namespace

// The list is cut short by use: Image returns after the data options, Blank after medium, speed
// and writer, Copy after copies and verification, and Burn runs to the end. Options that come
// after a use's return are neither sent nor checked here. An audio Image job yields an empty list,
// as its data options are refused above that return.
std::vector<OptionCommand> jobOptionCommands(const ParsedArguments& args, OptionUse use, bool audio) {
    std::vector<OptionCommand> out;
    bool burn = use == OptionUse::Burn;
    bool data = (burn || use == OptionUse::Image) && !audio;
    if (data) {
        exclusive(args, "joliet", "no-joliet");
        exclusive(args, "rock-ridge", "no-rock-ridge");
        std::string id = args.value("volume-id");
        if (id.size() > 32) throw UsageError("--volume-id takes at most 32 characters");
        // Naming the session set the volume ID to the session's name: set it again, empty meaning
        // the server's default.
        out.push_back({"setVolumeID", {id}});
        // --joliet and --rock-ridge spell out the default, so only the "no-" forms change the
        // list.
        if (!args.has("no-joliet")) out.push_back({"setJoliet", {}});
        if (!args.has("no-rock-ridge")) out.push_back({"setRockRidge", {}});
        if (args.has("no-auto-boot")) out.push_back({"setNoAutoBoot", {}});
        if (args.has("keep-modes")) {
            if (args.has("no-rock-ridge"))
                throw UsageError("--keep-modes needs Rock Ridge (leave out --no-rock-ridge)");
            out.push_back({"setKeepModes", {}});
        }
        if (args.has("boot")) {
            // Leading slashes go, so "/boot/cd.img" is sent as "boot/cd.img"; a lone "/" ends up
            // empty and is refused.
            std::string boot = args.value("boot");
            while (!boot.empty() && boot[0] == '/') boot.erase(0, 1);
            if (boot.empty()) throw UsageError("--boot needs a file of the disc");
            out.push_back({"setBootImage", {boot}});
        }
    } else if (audio) {
        // A data option given with --audio is refused by name, so that it is not dropped silently.
        for (const char* o : {"volume-id", "boot", "no-joliet", "no-rock-ridge", "joliet", "rock-ridge",
                              "keep-modes", "no-auto-boot"})
            if (args.has(o)) throw UsageError(std::string("--") + o + " is for data discs, not with --audio");
    }
    if (use == OptionUse::Image) return out;
    // The word goes out as the media table spells it: "dvd+r_dl" is sent as "DVD+R DL". For Blank,
    // a medium that is not rewritable throws here.
    if (args.has("medium"))
        out.push_back({"setMedium", {mediumArgument(args, "", use == OptionUse::Blank)}});
    else if (use == OptionUse::Blank)
        out.push_back({"setMedium", {"CD-RW"}});
    if (args.has("speed")) out.push_back({"setSpeed", {std::to_string(args.number("speed", 0, 1, 1000))}});
    if (args.has("writer")) {
        std::string writer = args.value("writer");
        if (writer.empty() || writer.find_first_of(" \t") != std::string::npos)
            throw UsageError("--writer takes a writer's number or device, without blanks");
        out.push_back({"setWriter", {writer}});
    }
    if (use == OptionUse::Blank) return out;
    long long copies = args.number("copies", 1, 1, 100);
    // Without --copies no setCopies goes out at all, and the count of 1 read above is unused.
    if (args.has("copies")) out.push_back({"setCopies", {std::to_string(copies)}});
    if (args.has("verify")) out.push_back({"setVerify", {}});
    if (!burn) return out;
    if (!args.has("multi")) out.push_back({"setCloseCD", {}});
    if (args.has("dao")) out.push_back({"setDAO", {}});
    if (args.has("pad-short")) out.push_back({"setPadShortTracks", {}});
    if (args.has("accept-key")) {
        std::string key = args.value("accept-key");
        if (key.empty() || key.find_first_of(" \t") != std::string::npos || key.size() > 32)
            throw UsageError("--accept-key takes a key of 1 to 32 characters without blanks");
        out.push_back({"setAcceptKey", {key}});
    }
    if (args.has("key")) {
        std::string key = args.value("key");
        if (key.empty() || key.find_first_of(" \t") != std::string::npos || key.size() > 32)
            throw UsageError("--key takes a key of 1 to 32 characters without blanks");
        out.push_back({"setWriteProtection", {key}});
    }
    if (args.has("offline")) out.push_back({"setBurnOffline", {}});
    if (args.has("keep-session")) out.push_back({"setKeepSession", {}});
    return out;
}

// Throws at the first limit that is exceeded, so one message is shown even when several options
// fail.
void checkFeatures(const ParsedArguments& args, OptionUse use, const Plan* plan, const Features& features) {
    const std::string server = "the server";
    if (args.has("copies")) {
        // A server that announces no maxCopies counts as one that burns a single copy.
        long long most = features.number("maxCopies", 1);
        long long copies = args.number("copies", 1, 1, 100);
        if (copies > most)
            throw ServerError(server + " burns at most " + std::to_string(most) +
                              (most == 1 ? " copy" : " copies") + " per job (its maxCopies)");
    }
    if (args.has("keep-session") && !features.has("jobs"))
        throw ServerError(server + " cannot keep the session of a job left running (it has no job list)");
    if (args.has("verify") && !features.has("verify"))
        throw ServerError(server + " does not verify media (its verify setting is off)");
    if (use == OptionUse::Copy && !features.has("copySupport"))
        throw ServerError(server + " does not copy discs (its copySupport setting is off)");
    // A null plan means there is nothing to upload, so the checks on tracks and sizes do not
    // apply.
    if (plan == nullptr) return;
    if (plan->audio) {
        if (!features.has("audioCDSupport"))
            throw ServerError(server + " burns no audio CDs (audioCDSupport is off)");
        // Checked track by track, so the message can name the first file the server cannot decode.
        for (const PlanItem& item : plan->items) {
            if (item.trackType == "mp3" && !features.has("mp3"))
                throw ServerError(server +
                                  " does not decode MP3 files (MP3decoding is off): " + item.discPath);
            if (item.trackType == "ogg" && !features.has("ogg"))
                throw ServerError(server +
                                  " does not decode Ogg Vorbis files (oggDecoding is off): " + item.discPath);
        }
    }
    checkFileSizes(*plan, features);
    // The fallback of -1 stands for no limit; an announced 0 is a real limit, which refuses a plan
    // that holds even one byte.
    long long limitMB = features.number("maxMBTransferPerProject", -1);
    long long bytes = plan->bytes + plan->placeholderBytes;
    // Bytes are rounded up to whole KB before the comparison. With a limit of 700 MB (716800 KB),
    // 734003200 bytes give 716800 and pass; one byte more gives 716801 and is refused.
    if (limitMB >= 0 && (bytes + 1023) / 1024 > limitMB * 1024)
        throw ServerError(server + " takes at most " + std::to_string(limitMB) +
                          " MB per session; this one holds " + formatBytes(bytes));
}

// Each reply is examined before the next command goes out. On a refusal the commands already sent
// are not taken back.
void sendOptions(Connection& connection, const std::vector<OptionCommand>& commands) {
    for (const OptionCommand& c : commands) {
        ZAFClient::Reply reply = connection.tryCommand(c.word, c.args);
        if (!reply.ok()) throw ServerError(c.word + ": " + reply.text());
    }
}

}  // namespace zaf

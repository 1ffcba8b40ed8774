/*
 * Builds and parses the key text in the preparer field and decides whether a medium may be
 * written. The check runs from cheap to costly: the kind already known, then the table of
 * contents, then the ISO header, and it stops at the first answer. It leaves traces in the job's
 * options and in the writer's entry, which later rounds of the same wait read.
 */
#include "burn/tools/MediumProtection.h"

#include "burn/parse/JobOptions.h"
#include "burn/tools/MediumInspection.h"
#include "burn/tools/MediumPolicy.h"
#include "burn/writers/BurnClient.h"
#include "burn/writers/WriterTable.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"

namespace {

constexpr const char* kKeyPrefix = "Key: ";

bool reject(BurnClient& client, WriterEntry& writer, int code, String& temporaryText) {
    // The reply goes out before the eject, which can throw; the client then already knows the
    // reason.
    client.sendCode(code, temporaryText, 5);
    eject(writer);
    return false;
}

}  // namespace

String* protectedPreparerText(const String& key, const String& text) {
    if (key.length() == 0) return new String(text);
    return new String(String::tmp + kKeyPrefix + key + ", " + text);
}

bool preparerKey(const String& preparer, String& key) {
    if (!preparer.startsWith(kKeyPrefix)) return false;
    key.assign("");
    // For "Key: abc, text" start is 5 and end is 8, which cuts out "abc". For "Key: , text" both
    // are 5, so the key stays empty and the result is still true.
    int start = preparer.indexOf(": ") + 2;
    int end = preparer.indexOf(", ");
    if (end > start) {
        std::unique_ptr<String> cut(preparer.substring(start, end));
        key.assign(*cut);
    }
    return true;
}

bool checkProtectedMedium(BurnClient& client, WriterEntry& entry, const MediumPolicy& policy) {
    JobOptions& options = client.jobOptions();
    MediumInfo& medium = entry.medium;
    // A CD-RW job takes any CD: a drive tells a CD only as "CD-R" before it is written.
    if (medium.mediumType.equals("CD-R") && options.medium.equals("CD-RW")) options.medium.assign("CD-R");
    // An empty wanted medium accepts any kind. A CD-RW wish changed to CD-R above stays changed in
    // the job's options.
    if (options.medium.length() > 0 && !options.medium.equals(medium.mediumType)) {
        // Once is enough: ejected again and again, the same disc (pushed back in, or a blank of the
        // same kind that an autoloader puts in) would never let the wait end but by its time-out.
        if (entry.wrongMedium.equals(medium.mediumType)) return false;
        // Recorded before the eject, so a throwing eject still counts as the one attempt for this
        // kind.
        entry.wrongMedium.assign(medium.mediumType);
        client.sendCode(901, String::tmp + medium.mediumType, 5);
        reject(client, entry, 901,
               String::tmp + options.medium + " expected, " + medium.mediumType + " found -> eject");
        client.sendf("INFO", "%s found, %s wanted: waiting for a %s (a %s is not ejected again)",
                     medium.mediumType.cStr(), options.medium.cStr(), options.medium.cStr(),
                     medium.mediumType.cStr());
        return false;
    }
    if (!gConfig.getActiveBoolean("writeProtection")) return isMediumAcceptable(client, entry, policy);

    gLog.log(5, "ServerPro::isMediumOK()");
    client.sendf("HINT", "Medium detected. Reading TOC...");
    // Has to come before readISOHeader, which looks for the header at the msinfoStart found here.
    policy.readTOC(client, entry);
    if (medium.status == MediumStatus::kBlank) {
        gLog.log(5, "medium is blank");
        if (!options.rejectEmptyCD) return true;
        return reject(client, entry, 902, String::tmp + "medium is blank -> eject");
    }
    gLog.log(5, "Medium not empty. Reading user ID...");
    client.sendf("HINT", "Medium not empty. Reading user ID...");
    readISOHeader(client, entry);
    String key;
    if (!preparerKey(medium.preparerId, key)) {
        gLog.log(5, "medium has no user ID");
        if (!options.rejectWithoutUserID) return true;
        return reject(client, entry, 904, String::tmp + "no user ID -> eject");
    }
    // Sent for a matching key too, so 903 alone does not mean rejection.
    if (key.length() > 0) client.sendCode(903, String::tmp + key, 5);
    gLog.log(5, String::tmp + "medium has user ID \"" + key + "\"");
    // Once the prefix was found, rejectWithoutUserID no longer matters: only an exact match with
    // acceptKey passes.
    if (key.equals(options.acceptKey)) return true;
    gLog.log(5, String::tmp + "user ID \"" + key + "\" != \"" + options.acceptKey + "\"");
    return reject(client, entry, 905, String::tmp + "invalid user ID \"" + key + "\" -> eject");
}

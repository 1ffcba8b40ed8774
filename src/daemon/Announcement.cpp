/*
 * Builds a service record from the current configuration and publishes it through one announcer
 * kept for the whole process. Each update computes the record afresh, so a repeated call carries
 * changed settings over; with the item off, it withdraws instead.
 */
#include "daemon/Announcement.h"

#include <unistd.h>

#include <climits>
#include <memory>

#include "BuildSettings.h"
#include "config/Config.h"
#include "core/Log.h"
#include "net/ServiceAnnouncer.h"

namespace {

// Made at the first update that has the item on, and kept after a withdrawal for later use.
std::unique_ptr<ServiceAnnouncer> gAnnouncer;

std::string hostName() {
    // Zero-filled and passed one byte short, so the name stays terminated even if it is cut off.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    std::string text = name;
    // The host's own name, not its domain: Avahi adds ".local" where it is needed.
    return text.substr(0, text.find('.'));
}

int takingPart() {
    int count = 0;
    for (int w = 0; w < gConfig.writerCount; w++)
        if (gConfig.writers[w].writerNo > 0) count++;
    return count;
}

}  // namespace

std::string announcedMedia() {
    bool dvd = gConfig.getActiveBoolean("DVDSupport");
    std::string list;
    for (int medium = kMediumCDR; medium < kMediumCount; medium++) {
        // Plain kMediumDVD is never listed; without DVDSupport, nothing after kMediumCDRW is
        // either.
        if (medium == kMediumDVD || (!dvd && medium > kMediumCDRW)) continue;
        for (int w = 0; w < gConfig.writerCount; w++) {
            if (gConfig.writers[w].writerNo <= 0 || gConfig.writers[w].speeds[medium] == 0) continue;
            std::string word = kMediumWords[medium];
            // "DVD+R_DL" as the greeting's media line shows it.
            for (char& c : word)
                if (c == '_') c = ' ';
            list += (list.empty() ? "" : ",") + word;
            // One capable writer is enough: two that both write CD-R still give a single "CD-R".
            break;
        }
    }
    return list;
}

void updateAnnouncement() {
    if (!gConfig.getActiveBoolean("announceService")) {
        if (gAnnouncer) gAnnouncer->withdraw();
        return;
    }
    if (!gAnnouncer) gAnnouncer.reset(new ServiceAnnouncer());
    ServiceRecord record;
    record.name = "ZAFserver on " + hostName();
    record.type = "_zafp._tcp";
    record.port = gConfig.getActiveInt("portNo");
    // In the error state the record still goes out, with "writers=0" and an empty "media=".
    record.txt = {std::string("version=") + ZAF_VERSION,
                  std::string("tls=") + (gConfig.getActiveBoolean("SSL") ? "yes" : "no"),
                  "writers=" + std::to_string(gConfig.inErrorState() ? 0 : takingPart()),
                  "media=" + (gConfig.inErrorState() ? std::string() : announcedMedia())};
    gAnnouncer->publish(record);
}

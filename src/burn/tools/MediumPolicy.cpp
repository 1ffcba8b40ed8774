#include "burn/tools/MediumPolicy.h"

#include "burn/parse/JobOptions.h"
#include "burn/tools/Cdrecord.h"
#include "burn/tools/DvdMediumInfo.h"
#include "burn/tools/Growisofs.h"
#include "burn/tools/MediumInspection.h"
#include "burn/tools/MediumProtection.h"
#include "burn/tools/Verification.h"
#include "burn/writers/BurnClient.h"
#include "burn/writers/BurnJobState.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "core/String.h"

const CdMediumPolicy kCdMediumPolicy;
const DvdMediumPolicy kDvdMediumPolicy;
const ProtectingMediumPolicy kProtectingMediumPolicy;

String* CdMediumPolicy::preparerText(BurnClient&, String& text) const {
    return new String(static_cast<const String&>(text));
}

bool CdMediumPolicy::accepts(BurnClient& client) const {
    return isMediumAcceptable(client, *this);
}

void CdMediumPolicy::readTOC(BurnClient& client) const {
    readCdrecordTOC(client);
}

void CdMediumPolicy::blank(BurnClient& client, const char* mode) const {
    blankWithCdrecord(client, mode);
}

void CdMediumPolicy::writeDvd(BurnClient&) const {
    // Reporting a DVD job as burnt when nothing wrote it would be a lie.
    throw new Exception("DVD writing is not available");
}

void DvdMediumPolicy::blank(BurnClient& client, const char* mode) const {
    const String& medium = client.jobOptions().medium;
    if (!medium.equals("DVD-RW") && !medium.equals("DVD+RW")) {
        CdMediumPolicy::blank(client, mode);
        return;
    }
    blankDvd(client, mode);
}

void DvdMediumPolicy::writeDvd(BurnClient& client) const {
    BurnJob& job = client.burnJob();
    if (::writeDvd(client, job.dvdSource, job.masterWriter)) client.verification().reloadBeforeVerify = false;
}

String* ProtectingMediumPolicy::preparerText(BurnClient& client, String& text) const {
    return protectedPreparerText(client.jobOptions().writeProtectionKey, text);
}

bool ProtectingMediumPolicy::accepts(BurnClient& client) const {
    if (gConfig.getActiveBoolean("DVDSupport")) readDvdMediumInfo(client);
    return checkProtectedMedium(client, *this);
}

void ProtectingMediumPolicy::readTOC(BurnClient& client) const {
    readTrackTOC(client);
}

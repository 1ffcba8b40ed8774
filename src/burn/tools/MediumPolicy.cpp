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

bool CdMediumPolicy::accepts(BurnClient& client, WriterEntry& writer) const {
    return isMediumAcceptable(client, writer, *this);
}

void CdMediumPolicy::readTOC(BurnClient& client, WriterEntry& writer) const {
    readCdrecordTOC(client, writer);
}

void CdMediumPolicy::blank(BurnClient& client, WriterEntry& writer, const char* mode) const {
    blankWithCdrecord(client, writer, mode);
}

void CdMediumPolicy::writeDvd(BurnClient&, WriterEntry&) const {
    // Reporting a DVD job as burnt when nothing wrote it would be a lie.
    throw new Exception("DVD writing is not available");
}

void DvdMediumPolicy::blank(BurnClient& client, WriterEntry& writer, const char* mode) const {
    const String& medium = client.jobOptions().medium;
    if (!medium.equals("DVD-RW") && !medium.equals("DVD+RW")) {
        CdMediumPolicy::blank(client, writer, mode);
        return;
    }
    blankDvd(client, writer, mode);
}

void DvdMediumPolicy::writeDvd(BurnClient& client, WriterEntry& writer) const {
    BurnJob& job = client.burnJob();
    if (::writeDvd(client, writer, job.dvdSource, job.masterWriter))
        client.verification().reloadBeforeVerify = false;
}

String* ProtectingMediumPolicy::preparerText(BurnClient& client, String& text) const {
    return protectedPreparerText(client.jobOptions().writeProtectionKey, text);
}

bool ProtectingMediumPolicy::accepts(BurnClient& client, WriterEntry& writer) const {
    if (gConfig.getActiveBoolean("DVDSupport")) readDvdMediumInfo(client, writer);
    return checkProtectedMedium(client, writer, *this);
}

void ProtectingMediumPolicy::readTOC(BurnClient& client, WriterEntry& writer) const {
    readTrackTOC(client, writer);
}

/*
 * Supplies the server-class differences that the medium checks and tool runs ask for through the
 * MediumPolicy interface, by forwarding to free functions and shared tool tables. The acceptance
 * checks receive the policy itself and call its readTOC, so control returns here in the middle of
 * a check. The objects hold no state; results land in the WriterEntry.
 */
#include "burn/tools/MediumPolicy.h"

#include "burn/parse/JobOptions.h"
#include "burn/tools/MediumInspection.h"
#include "burn/tools/MediumProtection.h"
#include "burn/writers/BurnClient.h"
#include "burn/writers/WriterTable.h"
#include "config/Config.h"
#include "core/String.h"

const CdMediumPolicy kCdMediumPolicy;
const DvdMediumPolicy kDvdMediumPolicy;
const ProtectingMediumPolicy kProtectingMediumPolicy;

String* CdMediumPolicy::preparerText(BurnClient&, String& text) const {
    return new String(static_cast<const String&>(text));
}

bool CdMediumPolicy::accepts(BurnClient& client, WriterEntry& writer) const {
    // Passing *this keeps the call virtual: a subclass that overrides only readTOC changes what
    // this check reads.
    return isMediumAcceptable(client, writer, *this);
}

void CdMediumPolicy::readTOC(BurnClient& client, WriterEntry& writer) const {
    readCdrecordTOC(client, writer);
}

// The record is ignored here, so two writers get the same tools for the same kind.
const WriterTools& MediumPolicy::tools(MediumKind kind, const WriterRecord&) const {
    return kindTools(kind);
}

const WriterTools& CdMediumPolicy::kindTools(MediumKind) const {
    return kCdWriterTools;
}

const WriterTools& DvdMediumPolicy::kindTools(MediumKind kind) const {
    if (kind == MediumKind::kDvd) return kDvdWriterTools;
    return kCdWriterTools;
}

String* ProtectingMediumPolicy::preparerText(BurnClient& client, String& text) const {
    return protectedPreparerText(client.jobOptions().writeProtectionKey, text);
}

bool ProtectingMediumPolicy::accepts(BurnClient& client, WriterEntry& writer) const {
    // The medium's kind is not known yet: the writer's DVD tools tell a DVD from a CD (WriterTools.h).
    if (gConfig.getActiveBoolean("DVDSupport"))
        tools(MediumKind::kDvd, writer.record()).identifyMedium(client, writer);
    // Must follow identifyMedium, because this check begins by comparing the medium's type with
    // the job's.
    return checkProtectedMedium(client, writer, *this);
}

void ProtectingMediumPolicy::readTOC(BurnClient& client, WriterEntry& writer) const {
    readTrackTOC(client, writer);
}

/*
 * Directs each writing, copying, blanking or reading step to the external tool that suits the
 * medium. The CD strategy prepares a source description for cdrecord, or chooses between cdrdao
 * and cdrecord for a disc copy. The DVD strategy derives from it, sends writes and copies to
 * growisofs, and falls back on the CD versions for reading and for blanking media that growisofs
 * does not handle. The objects hold no data: what a step needs comes from the client's burn job
 * and options, the writer's entry and the global configuration.
 */
#include "burn/tools/WriterTools.h"

#include <cstring>

#include "burn/parse/JobOptions.h"
#include "burn/tools/CdCopy.h"
#include "burn/tools/Cdrecord.h"
#include "burn/tools/DiscRead.h"
#include "burn/tools/DvdMediumInfo.h"
#include "burn/tools/Growisofs.h"
#include "burn/tools/ImageFile.h"
#include "burn/tools/Verification.h"
#include "burn/writers/BurnClient.h"
#include "burn/writers/BurnJobState.h"
#include "burn/writers/WriterTable.h"
#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"

// A const object at namespace scope is private to its source file by default; the extern
// declarations in the header are what make these two visible to the rest of the program.
const CdWriterTools kCdWriterTools;
const DvdWriterTools kDvdWriterTools;

// Compares the first three characters, case included: "DVD+RW" gives kDvd, while "CD-R", an empty
// word and null give kCd. The null test has to come first because strncmp must not receive a null
// pointer.
MediumKind mediumKindOf(const char* mediumWord) {
    return mediumWord != nullptr && std::strncmp(mediumWord, "DVD", 3) == 0 ? MediumKind::kDvd
                                                                            : MediumKind::kCd;
}

namespace {

// The job option blankTOC on a CD: the table of contents blanked before the write.
void blankTableOfContents(const WriterTools& tools, BurnClient& client, WriterEntry& writer) {
    if (!client.jobOptions().blankTOC) return;
    client.sendf("HINT", "blanking TOC");
    try {
        tools.blank(client, writer, "fast");
    } catch (Exception* raw) {
        // A CD-R cannot be blanked and needs not be: its table of contents is what it is.
        ExceptionGuard e(raw);
        // On an erasable medium the failure counts. release takes the exception out of the guard
        // so that the same object can be thrown on to the caller.
        if (writer.medium.erasable) throw e.release();
    }
}

// A DVD write of the job (the source as for addGrowisofsArgs).
void writeDvdOf(BurnClient& client, WriterEntry& writer, DvdSource dvdSource) {
    // The flag is only ever cleared here; when writeDvd returns false it keeps its value, and the
    // next comparison cycles the tray as usual.
    if (writeDvd(client, writer, dvdSource, client.burnJob().masterWriter))
        client.verification().reloadBeforeVerify = false;
}

// Needs a burn job whose masterWriter is a valid index into the writer table, so it is called for
// disc copies only. The hint has the same text whichever tool does the copy.
void startReadingMaster(BurnClient& client) {
    client.sendf("HINT", "cdrecord started");
    gWriterTable[client.burnJob().masterWriter].state = kWriterReading;
}

}  // namespace

// Blanking comes first, so a rewritable medium that cannot be blanked fails the job before an
// image is made. For kSession, run_mkisofs is called in both modes; on the fly cdrecord is given
// the number of extents instead of an image path. Any other kind skips mkisofs and hands over the
// job's track files.
void CdWriterTools::writeSession(BurnClient& client, WriterEntry& writer) const {
    const BurnJob& job = client.burnJob();
    blankTableOfContents(*this, client, writer);
    CdrecordSource source;
    if (job.kind == CopyKind::kSession) {
        client.sendf("HINT", "making image");
        run_mkisofs(client, writer);
        client.sendf("HINT", "image ready");
        if (gConfig.imageOnTheFly) {
            source.kind = CdrecordSource::kImageOnTheFly;
            source.extents = writer.medium.extentsScheduled;
        } else {
            source.kind = CdrecordSource::kImageFile;
            source.imagePath = writer.record().imageFile.cStr();
        }
    } else {
        source.kind = CdrecordSource::kTrackFiles;
        source.tracks = job.tracks;
        source.trackInfo = job.trackInfo;
    }
    client.sendf("HINT", "cdrecord started");
    writeWithCdrecord(client, writer, source);
}

// The target is blanked before the master is marked as reading, so a blanking failure leaves the
// master's state alone.
const char* CdWriterTools::copyDisc(BurnClient& client, WriterEntry& writer) const {
    blankTableOfContents(*this, client, writer);
    startReadingMaster(client);
    if (gConfig.getActiveBoolean("cdrdao")) {
        run_cdrdaoCopy(client, writer);
        return "cdrdao";
    }
    run_cdrecordCopy(client, writer);
    return "cdrecord";
}

void CdWriterTools::blank(BurnClient& client, WriterEntry& writer, const char* mode) const {
    blankWithCdrecord(client, writer, mode);
}

long long CdWriterTools::readDisc(BurnClient& client, WriterEntry& writer, long long start,
                                  long long count) const {
    // This is the four-argument overload from DiscRead.h, not the spin-up read of the same name
    // that Verification.h declares.
    return run_readcd(client, writer, start, count);
}

void DvdWriterTools::writeSession(BurnClient& client, WriterEntry& writer) const {
    writeDvdOf(client, writer, client.burnJob().dvdSource);
}

const char* DvdWriterTools::copyDisc(BurnClient& client, WriterEntry& writer) const {
    startReadingMaster(client);
    gLog.log(5, "Choosing command... growisofs");
    // Passes kCopy outright instead of the job's dvdSource, which writeSession uses.
    writeDvdOf(client, writer, DvdSource::kCopy);
    return "growisofs";
}

void DvdWriterTools::blank(BurnClient& client, WriterEntry& writer, const char* mode) const {
    const String& medium = client.jobOptions().medium;
    // Decided by the medium word in the job options, not by what the drive reports: "DVD+RW" goes
    // to growisofs, "DVD-R" or "CD-RW" to cdrecord. The class name in the call below is required,
    // as a plain blank would call this override again without end.
    if (!medium.equals("DVD-RW") && !medium.equals("DVD+RW")) {
        CdWriterTools::blank(client, writer, mode);
        return;
    }
    blankDvd(client, writer, mode);
}

void DvdWriterTools::identifyMedium(BurnClient& client, WriterEntry& writer) const {
    readDvdMediumInfo(client, writer);
}

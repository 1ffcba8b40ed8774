#include "burn/jobs/ReadImage.h"

#include "burn/hold/WriterHold.h"
#include "burn/parse/JobOptions.h"
#include "burn/tools/MediumInspection.h"
#include "burn/tools/MediumPolicy.h"
#include "burn/tools/WriterTools.h"
#include "burn/writers/BurnClient.h"
#include "burn/writers/WriterTable.h"
#include "config/Config.h"
#include "core/ClientCount.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "spool/Session.h"

namespace {

constexpr int kSector = 2048;

// The image track opened for the disc: unless kept, it is given up when the import ends (empty, its
// number goes back), whatever ended it.
class ImportTrack {
  public:
    explicit ImportTrack(Session& session) : session(session) {}
    ~ImportTrack() {
        if (!kept) session.abandonImport();
    }
    ImportTrack(const ImportTrack&) = delete;
    ImportTrack& operator=(const ImportTrack&) = delete;
    void keep() { kept = true; }

  private:
    Session& session;
    bool kept = false;
};

}  // namespace

void importDisc(BurnClient& client) {
    const JobOptions& options = client.jobOptions();
    ImportTrack track(*client.jobSession());
    {
        // A failure releases the hold, which ejects a medium still in the drive when ejectOnDone is on.
        WriterHold hold(client, {client.connectionNumber(), options.medium.cStr(), 1,
                                 pickedWriter(gConfig, options.writer)});
        hold.waitForMedium(WriterHold::Wanted::kWritten);
        WriterEntry& entry = hold.entry();
        hold.policy().readTOC(client, entry);
        client.sendf("HINT", "cdrecord started");
        entry.state = kWriterReading;
        // The last session's volume descriptor counts the sectors from the disc's start up to its
        // own end (earlier sessions included), the first session's only its own.
        long long lastSession = entry.medium.msinfoStart > 0 ? entry.medium.msinfoStart : 0;
        long long sectors = hold.tools().readDisc(client, entry, lastSession, 0);
        // The volume size is the medium's word: held against the room before anything is copied.
        if (checkCount(sectors, Session::sizeLimit() / kSector) != CountCheck::kValid)
            throw new Exception("session to big");
        client.jobSession()->checkRoom(sectors * kSector);
        hold.tools().readDisc(client, entry, 0, sectors);
        entry.percent = 100;
        try {
            eject(entry);
        } catch (Exception* raw) {
            ExceptionGuard ignored(raw);
        }
        try {
            hold.release();
        } catch (Exception* raw) {
            ExceptionGuard ignored(raw);
        }
    }
    track.keep();
    gLog.log(3, "readcd success");
    client.ok("readcd success");
}

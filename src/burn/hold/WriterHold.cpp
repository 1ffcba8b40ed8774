#include "burn/hold/WriterHold.h"

#include <exception>
#include <string>

#include "burn/hold/Reservation.h"
#include "burn/parse/JobOptions.h"
#include "burn/tools/MediumInspection.h"
#include "burn/tools/MediumPolicy.h"
#include "burn/writers/BurnClient.h"
#include "burn/writers/WriterTable.h"
#include "config/Config.h"
#include "core/Log.h"

WriterHold::QueuedKey::QueuedKey(const WriterRequest& request) : key(request.key) {
    WriterQueues::shared().enqueueForMedium(request.key, request.medium, request.speed, request.only,
                                            request.avoid);
}

WriterHold::QueuedKey::~QueuedKey() {
    // Also frees the head of the taken writer's queue for the next job.
    WriterQueues::shared().remove(key);
}

WriterHold::ReservedEntry::ReservedEntry(BurnClient& client, int key) : writer(reserveWriter(client, key)) {}

WriterHold::ReservedEntry::~ReservedEntry() {
    if (!held) return;
    if (source) {
        ejectSource(writer);
        gWriterTable[writer].makeFree();
        return;
    }
    // The drive is asked while the job unwinds: a failure of the standard library there must not end
    // the process, and the job's own failure is what its caller hears of.
    try {
        releaseAfterFailure(gWriterTable[writer]);
    } catch (const std::exception& failure) {
        gLog.log(1, String::tmp + "release: " + failure.what());
        gWriterTable[writer].makeFree();
    }
}

WriterHold::WriterHold(BurnClient& client, const WriterRequest& request)
    : client(client), mediumPolicy(client.mediumPolicy()), queued(request), reserved(client, request.key) {
    pickTools(request.medium);
    prepareDevice(reserved.writer);
}

WriterHold::~WriterHold() = default;

WriterEntry& WriterHold::entry() const {
    return gWriterTable[reserved.writer];
}

const WriterRecord& WriterHold::record() const {
    return gConfig.writers[reserved.writer];
}

MediumInfo& WriterHold::medium() const {
    return entry().medium;
}

void WriterHold::waitForMedium(Wanted wanted) {
    static const char* const kWords[] = {"blank", "written", "rewritable"};
    static const char* const kFallbacks[] = {"CD-R", "disc", "CD-RW"};
    int kind = static_cast<int>(wanted);
    const String& word = client.jobOptions().medium;
    {
        // The wait ends by a medium, a cancel or a failure: the entry stops naming it in every case.
        struct WaitShown {
            WriterEntry& entry;
            ~WaitShown() { entry.setWaitingFor("", ""); }
        } shown{entry()};
        entry().setWaitingFor(kWords[kind], word.length() > 0 ? word.cStr() : kFallbacks[kind]);
        ::waitForMedium(client, entry(), mediumPolicy);
    }
    pickTools(word.length() > 0 ? word.cStr() : medium().mediumType.cStr());
}

void WriterHold::pickTools(const char* mediumWord) {
    writerTools = &mediumPolicy.tools(mediumKindOf(mediumWord), record());
}

void WriterHold::release() {
    reserved.held = false;
    releaseWriter(entry());
}

void WriterHold::free() {
    reserved.held = false;
    entry().makeFree();
}

void WriterHold::holdAsSource() {
    reserved.source = true;
    entry().clearOwner();
}

// The tools a writer writes, copies, blanks and reads one kind of medium with: one strategy per kind, which
// the job's WriterHold picks from the medium kind through the connection's MediumPolicy (the policy
// says which kinds its server class writes with their own tools). The jobs ask the strategy and never
// the medium's kind:
//
//     const WriterTools& tools = hold.tools();
//     tools.writeSession(client, hold.entry());     // a burn's copy
//     const char* tool = tools.copyDisc(client, hold.entry());   // a disc copy's copy
//     tools.blank(client, hold.entry(), "fast");
//     tools.readDisc(client, hold.entry(), 0, sectors);          // a disc import
//
//     kCdWriterTools   cdrecord writes sessions (the image made by mkisofs first, or on the fly) and
//                      blanks; cdrdao copies discs on the fly with the item cdrdao on, otherwise
//                      cdrecord copies the master's data track; readcd reads discs
//     kDvdWriterTools  growisofs writes sessions and copies (dvd+rw-format formats a blank DVD±RW
//                      first, or any DVD with the job option format) and blanks a DVD-RW or DVD+RW
//                      job's medium; the rest as for CDs
//
// The drive's tray, its inquiry and the table of contents are cdrecord's for every kind
// (MediumInspection.h). The medium check of a server that protects written media asks the writer's
// DVD tools to name the medium before its kind is known (identifyMedium, ProtectingMediumPolicy):
// dvd+rw-mediainfo tells a DVD from a CD, so the DVD tools are the ones that can say which it is.
//
// Threads: the strategies are immutable objects for the life of the process, shared by every job;
// their operations run on the thread that holds writer and fail as the tools they run (Cdrecord.h,
// CdCopy.h, Growisofs.h, DvdFormat.h, ImageFile.h, DiscRead.h).
#pragma once

#include "burn/writers/BurnJobState.h"

class BurnClient;
struct WriterEntry;

// The kinds of media that have tools of their own.
enum class MediumKind { kCd, kDvd };

// The kind of a medium word ("CD-R", "DVD+RW", ...): every "DVD" word is a DVD; any other word, and
// no word, a CD.
MediumKind mediumKindOf(const char* mediumWord);

class WriterTools {
  public:
    virtual ~WriterTools() = default;

    // The tool named in the replies of a burn ("cdrecord success (copy 2)").
    virtual const char* sessionTool() const = 0;
    // What a copy wrote, for the activity logs: on a CD what the session holds or a disc copy
    // (cdKind), on a DVD kDvd.
    virtual CopyKind copyKind(CopyKind cdKind) const = 0;
    // Writes the burn job's session (as readSessionContent read it) to the medium in writer; with
    // the job option blankTOC a rewritable medium is blanked first.
    virtual void writeSession(BurnClient& client, WriterEntry& writer) const = 0;
    // Copies the disc in the burn job's masterWriter onto the medium in writer, after the hint
    // "cdrecord started", with the master in state reading. Returns the tool that wrote it:
    // "cdrecord", "cdrdao" or "growisofs".
    virtual const char* copyDisc(BurnClient& client, WriterEntry& writer) const = 0;
    // Blanks the medium in writer: "all", "fast", "session" or "help" (cdrecord then lists its modes).
    virtual void blank(BurnClient& client, WriterEntry& writer, const char* mode) const = 0;
    // The disc in writer into the connection's session: the probe (count 0) of where the file system
    // of the session at start ends, or the copy of its sectors, as run_readcd (DiscRead.h) does.
    virtual long long readDisc(BurnClient& client, WriterEntry& writer, long long start,
                               long long count) const = 0;
    // Names the medium in writer before the medium check: its MediumInfo's mediumType and status
    // (blank or not), as far as these tools can tell.
    virtual void identifyMedium(BurnClient& client, WriterEntry& writer) const = 0;
};

class CdWriterTools : public WriterTools {
  public:
    const char* sessionTool() const override { return "cdrecord"; }
    CopyKind copyKind(CopyKind cdKind) const override { return cdKind; }
    void writeSession(BurnClient& client, WriterEntry& writer) const override;
    const char* copyDisc(BurnClient& client, WriterEntry& writer) const override;
    void blank(BurnClient& client, WriterEntry& writer, const char* mode) const override;
    long long readDisc(BurnClient& client, WriterEntry& writer, long long start,
                       long long count) const override;
    // Nothing: cdrecord's inquiry and table of contents in the medium check name a CD.
    void identifyMedium(BurnClient&, WriterEntry&) const override {}
};

class DvdWriterTools : public CdWriterTools {
  public:
    const char* sessionTool() const override { return "growisofs"; }
    CopyKind copyKind(CopyKind) const override { return CopyKind::kDvd; }
    // When growisofs reloaded the tray itself, the verification that follows need not.
    void writeSession(BurnClient& client, WriterEntry& writer) const override;
    const char* copyDisc(BurnClient& client, WriterEntry& writer) const override;
    // growisofs for a DVD-RW or DVD+RW job; any other job's medium (a write-once DVD cannot be
    // blanked) goes to cdrecord, whose refusal is the job's failure.
    void blank(BurnClient& client, WriterEntry& writer, const char* mode) const override;
    // dvd+rw-mediainfo (DvdMediumInfo.h).
    void identifyMedium(BurnClient& client, WriterEntry& writer) const override;
};

extern const CdWriterTools kCdWriterTools;
extern const DvdWriterTools kDvdWriterTools;

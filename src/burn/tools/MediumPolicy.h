// The medium policy of a connection: the checks its server class brings to the media it writes and
// the tools it writes each kind of medium with, chosen once for the connection's class and handed to
// the burning engine, which asks it instead of calling back into the connection. Each class of the
// protocol's chain names one:
//
//     CdMediumPolicy         the CD server: cdrecord's table of contents, the plain medium check
//                            (isMediumAcceptable), the CD tools for every medium
//     DvdMediumPolicy        adds DVD writing: the DVD tools (growisofs) for DVDs
//     ProtectingMediumPolicy adds the protection of written media: the key in the preparer field,
//                            the writer's DVD tools name the medium (dvd+rw-mediainfo) before the
//                            protected-medium check (901-905 replies),
//                            and the table of contents with the last track's start
//
// The tools a writer works with are chosen in tools(kind, writer): the class's tools for the kind
// (kindTools) for every writer today; a choice for one writer by an item of its record goes there
// (burn/README.md, "Adding a writing tool for one writer").
//
// A new policy is a subclass that overrides what it changes. Threads: the objects are immutable and
// shared by every connection; the operations run on the thread that holds the writer (preparerText
// on any thread of the job) and fail as the tools they run (see each one's header).
#pragma once

#include "burn/tools/WriterTools.h"

class BurnClient;
class String;
struct WriterEntry;
struct WriterRecord;

class MediumPolicy {
  public:
    virtual ~MediumPolicy() = default;

    // The preparer text put on media, a new String.
    virtual String* preparerText(BurnClient& client, String& text) const = 0;
    // The medium check of a reservation's wait: true accepts the medium in writer (held by the job);
    // a rejected medium has been ejected, one of the wrong type only the first time a wait meets that
    // type (WriterEntry::wrongMedium).
    virtual bool accepts(BurnClient& client, WriterEntry& writer) const = 0;
    // The table of contents of the medium in writer into its MediumInfo.
    virtual void readTOC(BurnClient& client, WriterEntry& writer) const = 0;
    // The tools that write, copy, blank and read a medium of kind in the writer of that record
    // (WriterTools.h): kindTools(kind).
    virtual const WriterTools& tools(MediumKind kind, const WriterRecord& writer) const;

  protected:
    // The tools the server class writes a medium of kind with.
    virtual const WriterTools& kindTools(MediumKind kind) const = 0;
};

class CdMediumPolicy : public MediumPolicy {
  public:
    String* preparerText(BurnClient& client, String& text) const override;
    bool accepts(BurnClient& client, WriterEntry& writer) const override;
    void readTOC(BurnClient& client, WriterEntry& writer) const override;

  protected:
    // The CD tools: without DVD tools of its own, the CD server writes whatever its medium check took
    // as cdrecord writes a CD.
    const WriterTools& kindTools(MediumKind kind) const override;
};

class DvdMediumPolicy : public CdMediumPolicy {
  protected:
    // The DVD tools for DVDs, the CD tools for CDs.
    const WriterTools& kindTools(MediumKind kind) const override;
};

class ProtectingMediumPolicy : public DvdMediumPolicy {
  public:
    // "Key: " + writeProtectionKey + ", " + text when the job writes a key.
    String* preparerText(BurnClient& client, String& text) const override;
    // With DVDSupport on, the writer's DVD tools name the medium first (identifyMedium); then
    // checkProtectedMedium.
    bool accepts(BurnClient& client, WriterEntry& writer) const override;
    // readTrackTOC: also the start of the last numbered track.
    void readTOC(BurnClient& client, WriterEntry& writer) const override;
};

// The policies of the server classes, for the life of the process.
extern const CdMediumPolicy kCdMediumPolicy;
extern const DvdMediumPolicy kDvdMediumPolicy;
extern const ProtectingMediumPolicy kProtectingMediumPolicy;

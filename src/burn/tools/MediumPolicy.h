// The medium policy of a connection: the tools and checks its server class brings to the media it
// writes, chosen once for the connection's class and handed to the burning engine, which asks it
// instead of calling back into the connection. Each class of the protocol's chain names one:
//
//     CdMediumPolicy         the CD server: cdrecord's table of contents and blanking, the plain
//                            medium check (isMediumAcceptable), no DVD writing
//     DvdMediumPolicy        adds DVD writing: rewritable DVDs blanked and DVDs written by growisofs
//     ProtectingMediumPolicy adds the protection of written media: the key in the preparer field,
//                            dvd+rw-mediainfo before the protected-medium check (901-905 replies),
//                            and the table of contents with the last track's start
//
// A new policy is a subclass that overrides what it changes. Threads: the objects are immutable and
// shared by every connection; the operations run on the thread that holds the writer (preparerText
// on any thread of the job) and fail as the tools they run (see each one's header).
#pragma once

class BurnClient;
class String;
struct WriterEntry;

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
    // Blanks the medium in writer: "all", "fast", "session" or "help".
    virtual void blank(BurnClient& client, WriterEntry& writer, const char* mode) const = 0;
    // Writes the job's session to the DVD in writer (the burn job's dvdSource tells what).
    virtual void writeDvd(BurnClient& client, WriterEntry& writer) const = 0;
};

class CdMediumPolicy : public MediumPolicy {
  public:
    String* preparerText(BurnClient& client, String& text) const override;
    bool accepts(BurnClient& client, WriterEntry& writer) const override;
    void readTOC(BurnClient& client, WriterEntry& writer) const override;
    void blank(BurnClient& client, WriterEntry& writer, const char* mode) const override;
    // Throws "DVD writing is not available".
    void writeDvd(BurnClient& client, WriterEntry& writer) const override;
};

class DvdMediumPolicy : public CdMediumPolicy {
  public:
    // A DVD-RW or DVD+RW job (the medium option) is blanked with growisofs, any other with cdrecord.
    void blank(BurnClient& client, WriterEntry& writer, const char* mode) const override;
    // Formats when needed, then writes with growisofs; when growisofs reloaded the tray itself, the
    // verification that follows need not.
    void writeDvd(BurnClient& client, WriterEntry& writer) const override;
};

class ProtectingMediumPolicy : public DvdMediumPolicy {
  public:
    // "Key: " + writeProtectionKey + ", " + text when the job writes a key.
    String* preparerText(BurnClient& client, String& text) const override;
    // With DVDSupport on, dvd+rw-mediainfo names the medium first; then checkProtectedMedium.
    bool accepts(BurnClient& client, WriterEntry& writer) const override;
    // readTrackTOC: also the start of the last numbered track.
    void readTOC(BurnClient& client, WriterEntry& writer) const override;
};

// The policies of the server classes, for the life of the process.
extern const CdMediumPolicy kCdMediumPolicy;
extern const DvdMediumPolicy kDvdMediumPolicy;
extern const ProtectingMediumPolicy kProtectingMediumPolicy;

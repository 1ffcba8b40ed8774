// What a drive holds and what it says about it, asked through short cdrecord runs (inquiry,
// ATIP, table of contents, multi-session query, eject and load) and the verify tool's ISO header
// call. The runs that keep tool output write it to the client's next job log file.
//
// Threads: every operation works on the writer it is handed, which the calling thread holds; no
// lock is taken, since no other thread touches a held writer's entry. Failures are heap Exception*s: "Cannot
// open tray" (with a help link), "invalid session offset", the process runner's messages ("timeout" when
// cdrecord stays silent for kQueryTimeoutSeconds) and the configuration store's.
#pragma once

class BurnClient;
class MediumPolicy;
class String;
struct WriterEntry;

// 0 when a medium is in the drive and it is ready, 1 otherwise; with openTray a closed empty tray
// is opened for the user.
int noDisc(WriterEntry& writer, bool openTray);
// Opens the tray unless it is open and empty already; throws "Cannot open tray".
void eject(WriterEntry& writer);
// Closes the tray; failures are ignored.
void loadTray(WriterEntry& writer);
// Opens the tray of a disc copy's master drive (writer index masterWriter), which no thread holds;
// failures are ignored.
void ejectSource(int masterWriter);
// Rescans the SCSI bus through the root gate for a drive reached through SCSI emulation.
void rescanScsi(WriterEntry& writer);
// The medium's ATIP into the writer's MediumInfo.
void readATIP(BurnClient& client, WriterEntry& writer);
// The table of contents into the writer's MediumInfo: blank or not, and the drive's BURN-Free flag
// (the CD server's readTOC).
void readCdrecordTOC(BurnClient& client, WriterEntry& writer);
// As readCdrecordTOC, and also the start of the last numbered track into msinfoStart (-1 when
// none); a DVD's status is left to the DVD tools (the full server's readTOC).
void readTrackTOC(BurnClient& client, WriterEntry& writer);
// Start of the last and of the next session into the writer's MediumInfo, sent as the hint
// "msinfo" in kilobytes; throws "invalid session offset".
void readMsinfo(BurnClient& client, WriterEntry& writer);
// The preparer identifier of the ISO 9660 header at the MediumInfo's msinfoStart.
void readISOHeader(BurnClient& client, WriterEntry& writer);
// The CD server's medium check: with the job option rejectWithoutUserID only a blank medium (by the
// policy's readTOC) is accepted; another one is ejected after the hint "not empty -> eject".
bool isMediumAcceptable(BurnClient& client, WriterEntry& writer, const MediumPolicy& policy);

// The DVD medium words that at least one configured writer writes, writer by writer and in the
// order DVD-R, DVD-RW, DVD+R, DVD+RW, DVD-RAM, DVD+R_DL, each once, joined by ", " (empty when
// no writer writes DVDs). A new heap String. Reads the writer records, which change only on a
// reload; any thread.
String* getSupportedMedia();

// How long a query waits for cdrecord's next line before it gives up.
inline constexpr int kQueryTimeoutSeconds = 120;
// The length of one second in the polls of noDisc and the bus rescan (tests shorten it).
extern int gMediumSecondMillis;
// The help link of "Cannot open tray".
extern const char* const kTrayHelpLink;

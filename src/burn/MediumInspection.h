// What a drive holds and what it says about it, asked through short cdrecord runs (inquiry,
// ATIP, table of contents, multi-session query, eject and load) and the verify tool's ISO header
// call. The operations themselves are members of Server (declared in protocol/Server.h, the
// extended table of contents in ServerPro.h) and live in MediumInspection.cpp; this header holds
// the process-wide parts.
//
// Threads: every Server operation works on the writer the calling thread holds (findWriter) and
// throws "Internal error: Has no writer" without one; no lock is taken, since no other thread
// touches a held writer's entry. Failures are heap Exception*s: "Cannot open tray" (with a help
// link), "invalid session offset", the process runner's messages ("timeout" when cdrecord stays
// silent for kQueryTimeoutSeconds) and the configuration store's.
#pragma once

class String;

// Lets the writer reservation's medium wait call the operations (noDisc, eject) of the
// connection; run once at start-up before any job waits for a medium.
void installMediumInspection();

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

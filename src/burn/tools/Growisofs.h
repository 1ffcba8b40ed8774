// Writing and blanking DVDs with growisofs on a writer the job holds: a data session built
// on the fly by the mkisofs that growisofs runs, an image file, or a copy of the disc in a master drive.
//
//     if (writeDvd(client, writer, DvdSource::kDataSession, -1)) ...   // growisofs reloaded the tray itself
//     blankDvd(client, writer, "fast");
//
// Progress goes into the held writer's entry (state writing, then fixating or blanking; percent; the
// MediumInfo's block figures and imageKB) and to the client as hints; growisofs' lines and mkisofs'
// reach the client as "MKISOFS" lines and the connection's next tool output file. growisofs finds
// mkisofs through the process-wide environment variable MKISOFS, which every run sets to the configured
// mkisofs path.
//
// Failures are heap Exception*s: "unable to open " + raw device, the ":-(" line that says
// "aborting...", the line that says "you most likely want to use -Z option", "growisofs [" + its last
// error text + "]", "growisofs failed", "growisofs timeout" (silent for gGrowisofsSilenceSeconds while
// writing, or for gGrowisofsFixationSeconds once the fixation began), the formatting's (DvdFormat.h), the
// image maker's (MkisofsArgs.h), the process runner's and the configuration store's messages. Every exit
// status of growisofs but 0 is a failure: its statuses are errno values, and a growisofs ended by a signal
// wrote no complete disc. A failure never leaves growisofs running. Called only by the thread that holds the
// writer.
#pragma once

#include "burn/writers/BurnJobState.h"

class BurnClient;
class Process;
struct WriterEntry;

// The capacity a DVD write or blank starts from: a single-layer DVD, in 2048-byte blocks.
inline constexpr int kDvdNominalBlocks = 2295104;

// The growisofs arguments up to the mkisofs ones: -M or -Z, the target, -use-the-force-luke with its
// words, -dry-run, -overburn, -speed= and -dvd-video. masterWriter: the master drive of a copy (-1
// otherwise). A data session and an image name the first entry the burn job read from the session.
void addGrowisofsArgs(BurnClient& client, WriterEntry& writer, Process& growisofs, DvdSource dvdSource,
                      int masterWriter);

// One growisofs run of the job on writer. True when growisofs reloaded the tray itself.
bool runGrowisofs(BurnClient& client, WriterEntry& writer, DvdSource dvdSource, int masterWriter);

// The DVD write of a burn: formats a blank DVD+RW or DVD-RW (any DVD with the job option format, then
// with -force), then runs growisofs, again up to three runs in all while it cannot open the device.
// True when growisofs reloaded the tray itself.
bool writeDvd(BurnClient& client, WriterEntry& writer, DvdSource dvdSource, int masterWriter);

// Blanks the rewritable DVD in writer: mode "all" writes zeros over the whole medium, any other mode an
// empty file system from a directory made for the run alone and removed after it.
void blankDvd(BurnClient& client, WriterEntry& writer, const char* mode);

// How long growisofs may stay silent, in seconds, while writing and once fixating (tests shorten them).
extern int gGrowisofsSilenceSeconds;
extern int gGrowisofsFixationSeconds;

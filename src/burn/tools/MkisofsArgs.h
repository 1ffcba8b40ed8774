// The mkisofs (genisoimage or xorrisofs) command line of an image of the connection's open session:
// the configured extra options, the charset of the names (utf-8 when the tool passed the reload's
// charset test, iso8859-1 otherwise), for xorrisofs ISO level 3 (files of 4 GiB and more), boot records, the
// job's file system options, the volume descriptors and, for the writer the job holds, the image
// file and the multi-session merge.
//
//     Process mkisofs(gConfig.getToolPath("mkisofs"));
//     addMkisofsArgs(client, mkisofs, &writer);      // started in the session directory
//
// Threads: the thread that runs the connection's job (the one that may hold a writer). It reads the
// held writer's MediumInfo and may fill its multi-session figures. Failures throw heap Exception*s
// (the configuration store's lookup messages, the multi-session query's, the Process's); a throw
// leaves the Process unstarted. The boot-tree repair may have left the session's isolinux directory a
// real directory (a linked one unfolded into links to its entries) holding a copy of isolinux.bin of
// its own, which mkisofs patches; it never writes, chmods or removes anything outside the session.
#pragma once

#include <ctime>

class Process;
class BurnClient;
class String;
struct WriterEntry;

// Runs the multi-session query when needed, sends the child's output to the connection's next
// job-log file, adds the arguments, logs the command line and starts mkisofs in the root of the
// session's file tree (its first entry, read into the burn job by readSessionContent), so that the
// image holds the uploaded tree as it was uploaded. writer: the writer the image is for, null for an
// image that goes to the client. Throws "no open session" without a session and "empty session" when
// its first entry is no file tree.
void addMkisofsArgs(BurnClient& client, Process& process, WriterEntry* writer);

// The arguments alone, without the query, the output file and the start. sessionDir: the root of
// the image's tree, where mkisofs runs and the boot image is found. writerIndex: the held
// writer, or -1 (image for the client: nothing writer-dependent). now: the time of the default
// volume ID. Stores the volume ID it used into the job options (jobVolumeID). The publisher text
// carries the burn job's start.
void buildMkisofsArgs(BurnClient& client, Process& process, const char* sessionDir, int writerIndex,
                      time_t now);

// The volume ID of the job's images: the job option, or the local time now as "YYYY-MM-DD HH:MM";
// ":" made "_" with HFS; at most 32 characters. Stored back into the job options when it differs, so
// once the connection's thread stored it, the copy workers' calls only read it.
String jobVolumeID(BurnClient& client, time_t now);

// Whether mkisofs' standard error needs its own pipe: the image goes to standard output (no writer
// held, or images on the fly to a CD-R).
bool mkisofsSeparateStderr(int writerIndex);

// The emulation arguments for a boot image of the given size in bytes (-1: missing): "" for the
// three floppy sizes, "-hard-disk-boot" from 10 MiB on, "-no-emul-boot" otherwise.
const char* bootEmulationArgument(long long size);

// The mkisofs (genisoimage) command line of an image of the connection's open session: the
// configured extra options, boot records, the job's file system options, the volume descriptors
// and, for the writer the calling thread holds, the image file and the multi-session merge.
//
//     Process mkisofs(gConfig.getToolPath("mkisofs"));
//     addMkisofsArgs(client, mkisofs);      // started in the session's data tree
//
// Threads: the thread that runs the connection's job (the one that may hold a writer). It reads the
// held writer's MediumInfo and may fill its multi-session figures. Failures throw heap Exception*s
// (the configuration store's lookup messages, the multi-session query's, the Process's); a throw
// leaves the Process unstarted. The boot-tree repair may have replaced isolinux.bin by a real copy.
#pragma once

#include <ctime>

class Process;
class BurnClient;

// Runs the multi-session query when needed, sends the child's output to the connection's next
// job-log file, adds the arguments, logs the command line and starts mkisofs in the session's data
// tree (its first entry when that is a directory, else the session directory). Throws "no open
// session" without one.
void addMkisofsArgs(BurnClient& client, Process& process);

// The arguments alone, without the query, the output file and the start. writerIndex: the held
// writer, or -1 (image for the client: nothing writer-dependent). now: the time of the default
// volume ID. Stores the volume ID it used into the job options.
void buildMkisofsArgs(BurnClient& client, Process& process, const char* sessionDir, int writerIndex,
                      time_t now);

// Whether mkisofs' standard error needs its own pipe: the image goes to standard output (no writer
// held, or images on the fly to a CD-R).
bool mkisofsSeparateStderr(int writerIndex);

// The emulation arguments for a boot image of the given size in bytes (-1: missing): "" for the
// three floppy sizes, "-hard-disk-boot" from 10 MiB on, "-no-emul-boot" otherwise.
const char* bootEmulationArgument(long long size);

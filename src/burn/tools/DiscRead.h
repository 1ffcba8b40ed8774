// Reading a disc in a writer with readcd, the CD tools' read (WriterTools.h): the probe of its ISO
// 9660 volume size and the copy of that many sectors into the connection's session.
//
// Threads: the thread that holds the writer; only that writer's entry is touched, without a lock.
// Failures are heap Exception*s: "readcd timeout" (readcd stopped), "readcd failed" and the
// session's messages.
#pragma once

class BurnClient;
struct WriterEntry;

// The size in 2048-byte sectors of the file system whose primary volume descriptor is sector (2048
// bytes), or -1 when sector is no primary volume descriptor. Pure.
long long isoVolumeSectors(const unsigned char* sector);
// The sector, counted from the disc's start, where the session that starts at sessionStart and
// whose primary volume descriptor is sector ends; -1 when sector is none. Pure.
long long isoVolumeEnd(const unsigned char* sector, long long sessionStart);

// With count 0 (probe): reads the 32 sectors of the medium in writer from start (the start of a
// session) and returns where the file system its first volume descriptor describes ends, in
// 2048-byte sectors from the disc's start (0 when none). With count > 0: reads sectors 0 to start +
// count into the session's open entry, sending "percentDone" hints, and returns 0; on a failure
// nothing of it stays in the session. With the item simulation on: 0, nothing read.
long long run_readcd(BurnClient& client, WriterEntry& writer, long long start, long long count);

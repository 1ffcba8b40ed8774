// Reading a disc in a writer into the connection's session with readcd: the probe of its ISO 9660
// volume size, the copy of that many sectors into the session's open entry, and the whole import
// behind the command "readImage".
//
// Threads: run by the connection's thread, which holds (or reserves) the writer; only that writer's
// entry is touched, without a lock. Failures are heap Exception*s: "readcd timeout" (readcd stopped),
// "readcd failed", "Internal error: Has no writer", the reservation's and the session's messages.
#pragma once

class BurnClient;

// The size in 2048-byte sectors of the file system whose primary volume descriptor is sector (2048
// bytes), or -1 when sector is no primary volume descriptor. Pure.
long long isoVolumeSectors(const unsigned char* sector);

// With count 0 (probe): reads the first 32 sectors and returns the ISO 9660 size in 2048-byte
// sectors (0 when none). With count > 0: reads sectors 0 to start + count into the session's open
// entry, sending "percentDone" hints, and returns 0. With the item simulation on: 0, nothing read.
int run_readcd(BurnClient& client, int start, int count);

// "readImage": reserves a writer for the job's medium, waits for a medium, reads the disc into the
// session's open entry (an image track opened by the caller) and replies ok "readcd success". The
// writer is free and the connection out of the writer queues afterwards, also after a failure.
void importDisc(BurnClient& client);

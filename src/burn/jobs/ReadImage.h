// "readImage": a disc in a writer read into the connection's session, with the writer's tools for
// the medium (WriterTools.h: readcd).
//
// Threads: run by the connection's thread, which reserves the writer. Failures are heap
// Exception*s: the reservation's, the read's (tools/DiscRead.h) and the session's messages.
#pragma once

class BurnClient;

// Reserves a writer for the job's medium, waits for a medium, reads the disc up to the end of its
// last session into the session's open entry (an image track opened by the caller) and replies ok
// "readcd success". A disc larger than the session's room or the spool's ("session to big", "out of
// disk space") is refused before its first sector is copied. The writer is free and the connection
// out of the writer queues afterwards, also after a failure.
void importDisc(BurnClient& client);

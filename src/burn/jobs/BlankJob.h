// "blank": erasing the rewritable medium in a writer the job reserves for the connection.
//
// Threads: the connection's own thread (a blank job has no workers; its key is the connection
// number). Failures are heap Exception*s: the reservation's, the medium queries' and the blanking's
// (cdrecord's sense text, "unknown cdrecord error"). The writer is free and the key out of the writer
// queues afterwards in every case; after a failure a medium left in the writer is ejected when
// ejectOnDone is on.
#pragma once

class BurnClient;

// The blank mode the client's argument text asks for: "all", "fast" or "session" as a word of it, in
// that order of preference; otherwise "help" (cdrecord then lists its modes and fails).
const char* blankMode(const char* arguments);

// Reserves a writer for the job's medium, waits for a medium, blanks it in the mode of arguments and
// replies "OK cdrecord success".
void blankMedium(BurnClient& client, const char* arguments);

// The second half of verifying a data session: the disc against the SHA-256 digests its client sent
// with the files ("putFile", "putFileEnd"; the session's FileDigests), so that a spool copy changed
// after its upload cannot pass for the user's file.
//
// Threads and failures as for Verification: run by the thread that holds the writer, after the
// comparison with the spool copy.
#pragma once

class BurnClient;
struct WriterEntry;

// Runs the verify tool's digest call on the medium in writer when the session of the entry
// sessionEntry (the first entry's path) has a digest file; nothing otherwise. Every file equal to the
// client's: the hint "verified: N files equal to yours". Otherwise throws "verify failed: " + the files
// that differ, in plain words ("docs/a.txt differs from your file"), and the tool's last line when it
// fails. A cancel by the client, or a medium taken out, ends it quietly.
void verifyClientDigests(BurnClient& client, WriterEntry& writer, const char* sessionEntry);

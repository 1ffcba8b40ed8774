// The comparison of a written medium with its source through the verify tool, and the spin-up read
// that precedes it.
//
// Threads: run by the thread that holds the writer it is handed (the connection's thread or a copy
// worker); it touches only that writer's entry, without a lock. Failures are heap Exception*s
// (messages with each operation).
#pragma once

#include <atomic>

#include "burn/writers/JobTable.h"

class BurnClient;
struct MediumInfo;
struct WriterEntry;

class Verification {
  public:
    // Set when the connection is made: verify cycles the tray before it reads. The DVD writer clears
    // it when growisofs reloads the tray itself; verify sets it again, without cycling the tray.
    bool reloadBeforeVerify = true;
    // What the last comparison of the connection's job said: running while it compares, then passed,
    // failed or skipped. A job sets it to kNotReached (or kNotAsked) when it starts; copy workers
    // write it too, the last one to finish a comparison wins.
    std::atomic<VerifyVerdict> verdict{VerifyVerdict::kNotAsked};

    // Compares the medium in writer with the job's source: the first track of the
    // connection's open session (a directory, or a file whose path contains ".iso"), or, without a
    // session, masterRawDevice (a disc copy's master drive). Returns when the medium matches, when
    // nothing is to be verified (laser off, audio session) or when the client cancelled; throws
    // errors + " verify errors" for a data session, else the tool's last line when it fails. A data
    // session is then held against its client's digests (verifyClientDigests). The writer is left
    // in state verifying.
    void verify(BurnClient& client, WriterEntry& writer, const char* masterRawDevice);
    // The same against a source the caller read from the session already (the copies of a burn job
    // run beside each other and do not walk the session): source is the first entry's path,
    // dataSession whether it is the session's directory.
    void verifyAgainst(BurnClient& client, WriterEntry& writer, const char* source, bool dataSession);
    // A disc copy's target against the raw device of its master drive, whatever session the
    // connection has open; fails as for an image session.
    void verifyCopy(BurnClient& client, WriterEntry& writer, const char* masterRawDevice);

  private:
    // False when it ended without a verdict (cancelled, the medium taken out).
    bool compare(BurnClient& client, WriterEntry& writer, const char* source, bool dataSession);
};

// The spin-up read: sectors 0 to 1 of the medium in writer into "/tmp/CD-" + its index + "-S0"
// (kept). Nothing with the item simulation on. Throws "readcd failed" or "readcd timeout".
void run_readcd(BurnClient& client, WriterEntry& writer);

// The percentage a "%d MB, %d" line of the verify tool means for the burn described by medium.
int verifyPercent(int megabytes, const MediumInfo& medium);

// How long readcd may stay silent, in seconds (tests shorten it).
extern int gReadcdTimeoutSeconds;

// The spool: the directory (item spoolDir) that holds one session directory per client upload, its
// admission of connections to sessions, and the size accounting every spool write goes through.
//
// A session directory lies directly below the spool directory and holds the info file
// "ZAFserver.info" (see Session); a directory without it is no session. Its name comes from
// sessionDirName(owner, session name). The store keeps a running count of the kilobytes stored and
// makes room before every write, deleting the least recently used session directory that is not open
// (for an anonymous client's write only an anonymous one, see Eviction), so that the spool stays below
// maxMBytesInSpoolDir (less maxMBytesPerSession for every writer whose image file lies on the spool's device)
// and reservedMBytes of the file system stay free. The file system is looked at when the writes since the
// last look have used up what it then had to spare (SpaceAllowance), not for every write. Spool writes and
// deletions wait while a disc is being written (discBeingWritten), so no spool disk activity competes with
// it.
//
// Ownership: one Store serves the process (shared()); it is made at start-up and made anew after every
// reload of the configuration, which happens only while no connection (and so no Session) exists.
// The store does not own the Sessions it registers: a Session belongs to its connection and
// unregisters itself when it is destroyed.
//
// Removing a session directory (removeSession, a fresh session of the same name, eviction, abandoned
// anonymous sessions) moves it, under the lock, into the directory "ZAFserver.removing" of the spool
// (a name without '-', which no session directory has) and leaves the deletion of the tree to the
// store's remover thread, outside the lock. From the move on the session is gone for every client:
// no listing, info or admission sees it. Its kilobytes stay counted until its tree is really deleted,
// so the spool limit never lets a write in before the space is free: a write that needs room while
// removals are under way waits for them before it evicts another session. A kill mid-removal leaves
// only "ZAFserver.removing", which the next store deletes when it is made.
//
// Threads: connection threads call the store concurrently. One lock serialises registration,
// unregistering, the move of a removal and the accounting of every spool write (eviction included);
// the write itself and the deletion of a removed tree happen outside it, so uploads of different
// sessions reach the disk side by side and no removal stalls them. Waiting for a turn happens
// outside it too, in the waiting queue that has its own lock.
//
// Failures throw heap Exception*s with fixed messages (see each operation); configuration lookup
// errors pass through unchanged. A failed operation leaves the lock released and the counters
// consistent with what is on disk as far as the store knows it.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "config/Config.h"
#include "core/String.h"
#include "spool/File.h"
#include "spool/SpaceAllowance.h"

class Queue;
class RankWaiter;
class Session;

// Whose sessions the room for a write may come from. An anonymous client's writes evict only
// anonymous sessions: a client that needs no account cannot take an account's stored sessions.
enum class Eviction { kAnySession, kAnonymousOnly };

// What the info file of a session directory records.
struct SessionInfo {
    int files = 0;
    int tracks = 0;
    long long sizeInKBytes = 0;
};

class Store {
  public:
    static constexpr int kWaitingCapacity = 1000;
    static constexpr int kMaxNameLength = 64;
    static constexpr int kMaxOwnerLength = 63;

    // Reads spoolDir, maxOpenSessions, reservedMBytes, maxMBytesInSpoolDir and maxMBytesPerSession,
    // creates the writers' image files empty (unless imageOnTheFly), deletes what an interrupted
    // removal left in "ZAFserver.removing", and counts the session directories and their kilobytes
    // (at least what is on disk, after removing what interrupted uploads left). Anonymous sessions
    // (owner ":" + ...) are deleted: their connection is gone, and the connection numbers they are
    // named after start again with the process. Throws "spoolDir does not exist", "can't create
    // imageFile", "can't stat imageFile" or "can't stat spoolDir".
    Store();
    // Waits for the remover to delete what was removed (awaitRemovals).
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The process's store, or NULL before the first successful recreateShared().
    static Store* shared();
    // Replaces the process's store by a new one for the configuration now loaded (only while no
    // Session exists). A failure is logged at level 1 and leaves no store.
    static void recreateShared();
    // Deletes the process's store (tests, process end).
    static void deleteShared();

    // What spool writes and deletions wait for: true while a disc is being written. The program's
    // wiring installs it before the first connection; NULL (the default) never waits.
    static bool (*discBeingWritten)();

    // Admits the connection to the session owner/sessionName and returns the new Session, which the
    // caller owns. Blocks while maxOpenSessions other connections hold sessions; the client is told
    // its rank and may cancel. fresh (newSession) deletes an existing directory of that name first;
    // otherwise (openSession) an existing one is reopened and counts as just used. Throws "too many
    // users at the same time", "Waiting for session cancelled.", "The session ID is already
    // active.", "Cannot get session directory.", "internal error in Store::createSession3" or the
    // Session's errors; on a failure the connection leaves the waiting queue.
    Session* createSession(RankWaiter* connection, const char* owner, const char* sessionName, bool fresh);
    // Called by a Session's destructor: frees its slot and its place in the waiting queue.
    void unregister(Session* session);
    // A registered session has this directory name.
    bool isActive(const char* dirName);
    // Removes the session directory dirName (see the removal above: gone at once, deleted by the
    // remover); throws "Cannot remove an active session." when it is open.
    void removeSession(const char* dirName);
    // Returns when every tree removed so far is deleted and its kilobytes are given back.
    void awaitRemovals();
    // Deletes the directories of anonymous sessions (owner ":" + ...) that no connection holds, whose
    // connection has ended (connectionLives, asked with the session name, says no) and that have not
    // changed for keepSeconds: no later connection can reach them.
    void removeAbandonedAnonymousSessions(
        long long keepSeconds, const std::function<bool(const char* sessionName)>& connectionLives);
    // The counters of the info file of owner's session, all 0 when the directory does not exist.
    // Throws "internal error: Cannot read sessionInfo." when it exists without a readable info file.
    SessionInfo getSessionInfo(const char* owner, const char* sessionName);
    // Stores up to capacity new Strings (the caller deletes them) with the session names of owner, in
    // directory order; returns how many. Throws "can't open spoolDir".
    int listSessions(const char* owner, String** names, int capacity);

    // Writes all length bytes to fd, a file in the spool, after making room for them from the
    // sessions eviction allows. Throws "bad file descriptor", "file to big", "hardware error",
    // "unknown error", "out of disk space" or "can't open spoolDir" / "can't stat spoolDir"; the
    // count keeps the kilobytes added before the failure.
    void spoolWrite(int fd, const char* buffer, int length, Eviction eviction);
    // The accounting of spoolWrite alone, room made as for a write of length bytes, for bytes the
    // caller stores as a hole (the zeros of a placeholder). Throws as spoolWrite does before it writes.
    void spoolCount(int length, Eviction eviction);
    // Whether bytes more can be stored now or after evicting what eviction allows (the file system's
    // free space beyond the reserves and the count's limit), looked at before a long write starts.
    // Nothing is deleted. Throws "can't stat spoolDir".
    bool hasRoomFor(long long bytes, Eviction eviction);
    // The sessions of owners that start with ':' are anonymous ones.
    static bool isAnonymous(const char* dirName) { return dirName[0] == ':'; }
    // Takes back kilobytes that spoolWrite counted for an upload that was deleted.
    void uncount(long long kilobytes);
    // Deletes a file, a link or a whole tree (links are removed, never followed). Waits while a
    // writer writes. Nothing happens when nothing is at path.
    void deleteTree(const char* path);
    // Deletes what is in the directory open at directoryFd, which it closes.
    void deleteEntries(int directoryFd);

    File sessionDirectory(const char* dirName) const;
    // owner + "-" + sessionName, '/', '-' and control characters of both replaced by '_', the owner cut
    // at 63 characters and the whole name at 64.
    static String sessionDirName(const char* owner, const char* sessionName);

    // Read by the status page and tests.
    int openSessions() const { return openCount; }
    int sessionsTotal() const { return totalCount; }
    long long sizeInKBytes() const { return sizeKB; }
    long long maxSizeInKBytes() const { return maxSizeKB; }
    long long reservedBlocks() const { return reserved; }
    long blockSize() const { return fsBlockSize; }
    bool imageOnSpool(int writer) const {
        return writer >= 0 && writer < Config::kMaxWriters && imageFlags[writer];
    }
    // The blocks kept free for the image files of writers on the spool's device (0 with imageOnTheFly).
    long long imageReserve();

  private:
    class Remover;
    // A tree moved into "ZAFserver.removing" under name, with the kilobytes the count still holds.
    struct Removal {
        std::string name;
        std::string path;  // where it was
        long long kilobytes;
    };

    // All with the lock held.
    bool isActiveLocked(const char* dirName);
    void removeDirectory(const char* dirName);
    // Makes room until the file system and the count allow a write of length bytes, and renews the
    // allowance; returns whether it deleted a session or waited for a removal. Waiting for the
    // remover releases held for the time.
    bool freeSpace(std::unique_lock<std::mutex>& held, int length, Eviction eviction);
    void evictOldestSession(Eviction eviction);
    // The kilobytes of the session directories that eviction allows to delete now, and of the
    // removals under way.
    long long evictableKBytes(Eviction eviction);
    // Gives back what a deleted removal counted and wakes who waits for it.
    void finishRemoval(long long kilobytes);

    // The remover's loop, called without the lock: deletes the queued removals one after another.
    void deleteRemovals();
    // Deletes the entry name of "ZAFserver.removing" and all below it, never following a link.
    void deleteRemoved(const char* name);
    void waitWhileWriting();
    long long blocksFor(long long bytes) const;

    std::mutex lock;
    std::condition_variable removalsChanged;  // a removal was deleted, or the remover ended
    File spoolDirectory;
    File removalDirectory;         // "ZAFserver.removing" in the spool
    std::deque<Removal> removals;  // moved aside, not yet deleted; the front is being deleted
    bool removerRunning;
    long long removalSerial;    // names the next removal
    long long removalsDeleted;  // by the remover, ever

    int maxOpenSessions;
    int openCount;
    int totalCount;
    Session** sessions;
    Queue* waiting;
    long fsBlockSize;
    long long reserved;
    long long maxSizeKB;
    long long sizeKB;
    SpaceAllowance allowance;  // writes that need no look at the file system
    unsigned char imageFlags[Config::kMaxWriters];
};

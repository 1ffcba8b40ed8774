/*
 * Keeps the sessions of the spool directory within a number of open sessions and a limit on disk
 * space. Construction sweeps the directory and adds up the sizes; createSession then queues a
 * connection until it may have a slot, and spoolWrite counts bytes before writing them, evicting
 * the oldest idle session when space runs short. A removal has two steps: under the lock the
 * directory is renamed aside, then a Remover thread deletes it with the lock released. The lock
 * guards the slots, the counters, the allowance and the removal queue, and removalsChanged wakes
 * those who wait for a deletion.
 */
#include "spool/Store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "core/FileOps.h"
#include "core/Log.h"
#include "core/OnFailure.h"
#include "core/Queue.h"
#include "core/RankWait.h"
#include "core/Thread.h"
#include "spool/Session.h"
#include "spool/SessionRecovery.h"

namespace {

// NULL until recreateShared has succeeded, and again after one that failed.
Store* gStore = nullptr;

// Without a '-', which every session directory name has (sessionDirName), so no session takes it.
constexpr const char* kRemovalDirName = "ZAFserver.removing";

// Closes a directory stream at scope end.
struct DirectoryReader {
    explicit DirectoryReader(const char* path) : dir(opendir(path)) {}
    ~DirectoryReader() {
        if (dir != nullptr) closedir(dir);
    }
    DirectoryReader(const DirectoryReader&) = delete;
    DirectoryReader& operator=(const DirectoryReader&) = delete;
    // The next name other than "." and "..", or NULL at the end.
    const char* next() {
        // Needs an open stream, so callers test dir for NULL first. The name returned belongs to
        // the stream and lasts until the next call.
        while (dirent* entry = readdir(dir)) {
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) return entry->d_name;
        }
        return nullptr;
    }
    DIR* dir;
};

// Copies text with '/', '-' and control characters replaced by '_' until the result holds limit
// characters.
void appendReplaced(String& to, const char* text, int limit) {
    for (; *text != '\0' && to.length() < limit; text++) {
        unsigned char c = static_cast<unsigned char>(*text);
        to.append(c == '/' || c == '-' || c < 32 || c == 127 ? '_' : *text);
    }
}

}  // namespace

// Deletes the store's removals on a thread of its own; ends when none is left.
class Store::Remover : public Thread {
  public:
    explicit Remover(Store& store) : store(store) {}
    void run() override { store.deleteRemovals(); }

  private:
    Store& store;
};

// Optional hook: while it returns true, waitWhileWriting holds back deletions and the counting of
// spool writes, asking again every second. NULL means no waiting.
bool (*Store::discBeingWritten)() = nullptr;

Store* Store::shared() {
    return gStore;
}

// The old store goes first, and its destructor waits for the remover, so the removal directory is
// no longer in use when the new constructor sweeps it.
void Store::recreateShared() {
    deleteShared();
    try {
        gStore = new Store();
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        gLog.log(1, String::tmp + "Store: " + e->message);
    }
}

void Store::deleteShared() {
    delete gStore;
    gStore = nullptr;
}

// Owner "a-b" and session "x/y" give "a_b-x_y": the one '-' left is the separator, which lets
// other methods split the name or match its prefix. The second limit applies to the whole name, so
// owner and '-' use up part of it.
String Store::sessionDirName(const char* owner, const char* sessionName) {
    String name;
    appendReplaced(name, owner, kMaxOwnerLength);
    name.append('-');
    appendReplaced(name, sessionName, kMaxNameLength);
    return name;
}

Store::Store()
    : spoolDirectory(gConfig.getActiveValue("spoolDir").cStr()),
      removalDirectory(spoolDirectory, kRemovalDirName),
      removerRunning(false),
      removalSerial(0),
      removalsDeleted(0),
      maxOpenSessions(0),
      openCount(0),
      totalCount(0),
      sessions(nullptr),
      waiting(nullptr),
      fsBlockSize(0),
      reserved(0),
      maxSizeKB(0),
      sizeKB(0),
      imageFlags{} {
    maxOpenSessions = gConfig.getActiveInt("maxOpenSessions");
    if (maxOpenSessions < 1) maxOpenSessions = 1;  // a store that admits nobody would hang every client
    // Both stay in smart pointers until the last step that can throw is over: ~Store does not run
    // for a constructor that throws, so plain members would leak.
    std::unique_ptr<Queue> queue(new Queue(kWaitingCapacity));
    std::unique_ptr<Session*[]> slots(new Session*[maxOpenSessions]());

    struct statfs fs;
    if (statfs(spoolDirectory.cStr(), &fs) != 0 || fs.f_bsize <= 0)
        throw new Exception("spoolDir does not exist");
    fsBlockSize = fs.f_bsize;
    // Megabytes become file system blocks, the unit freeSpace compares in: with blocks of 4096
    // bytes, 100 MB are 25600 blocks.
    reserved = static_cast<long long>(gConfig.reservedMBytes) * 1048576 / fsBlockSize;
    maxSizeKB = static_cast<long long>(gConfig.maxMBytesInSpoolDir) * 1024;

    if (!gConfig.imageOnTheFly) {
        struct stat spool;
        for (int i = 0; i < gConfig.writerCount && i < Config::kMaxWriters; i++) {
            const char* image = gConfig.writers[i].imageFile.cStr();
            // Creating the image now shows at startup whether it can be written, and gives stat a
            // file whose device can be compared. What an existing image held is lost.
            FileDescriptor fd(open(image, O_WRONLY | O_CREAT | O_TRUNC, 0666));
            if (!fd.isOpen()) throw new Exception("can't create imageFile");
            fd.closeNow();
            struct stat st;
            if (stat(image, &st) != 0) throw new Exception("can't stat imageFile");
            if (stat(spoolDirectory.cStr(), &spool) != 0) throw new Exception("can't stat spoolDir");
            gLog.log(3, String::tmp + "imageFileDevice = " + static_cast<long long>(st.st_dev) +
                            ", spoolDirDevice = " + static_cast<long long>(spool.st_dev));
            if (st.st_dev == spool.st_dev) {
                // An image on the spool's own file system competes for the same space, so one full
                // session is taken off the limit for it. With a limit of 5000 MB, 700 MB per
                // session and two such images, 3600 MB remain for sessions.
                imageFlags[i] = 1;
                maxSizeKB -= static_cast<long long>(gConfig.maxMBytesPerSession) * 1024;
            }
        }
    }

    // What a removal interrupted by a kill left; nothing of it is counted.
    deleteTree(removalDirectory.cStr());
    DirectoryReader dir(spoolDirectory.cStr());
    if (dir.dir == nullptr) throw new Exception("spoolDir does not exist");
    while (const char* entry = dir.next()) {
        File candidate(spoolDirectory, entry);
        if (!Session::isSessionDirectory(candidate.cStr())) continue;
        // Anonymous sessions go before totalCount and sizeKB are raised, so nothing has to be
        // taken back for them.
        if (entry[0] == ':') {
            gLog.log(3, String::tmp + "removing the anonymous session " + candidate.path());
            deleteTree(candidate.cStr());
            continue;
        }
        totalCount++;
        SessionInfo recorded;
        bool readable = true;
        try {
            recorded = Session::readInfo(candidate.cStr());
        } catch (Exception* raw) {
            // An info file that vanished or cannot be read counts as empty; the spool stays usable.
            ExceptionGuard e(raw);
            gLog.log(3, String::tmp + e->message + ": " + candidate.path());
            readable = false;
        }
        // A session the process did not close (a kill, a crash) gets the counters of its contents.
        long long bytes = 0;
        if (readable)
            recoverSessionInfo(candidate.cStr(), recorded, bytes);
        else
            bytes = recoverSessionDirectory(candidate.cStr()).bytes;
        // Each session is rounded up by itself: 1 byte counts as 1 KB, 1025 bytes as 2 KB.
        sizeKB += (bytes + 1023) / 1024;
    }
    gLog.log(3, String::tmp + "sessionsTotal=" + totalCount + ", sizeInKBytes = " + sizeKB +
                    ", reservedBlocks = " + reserved);
    waiting = queue.release();
    sessions = slots.release();
}

Store::~Store() {
    // The remover works on this object's members, so it has to end before they are destroyed.
    awaitRemovals();
    delete waiting;
    delete[] sessions;
}

File Store::sessionDirectory(const char* dirName) const {
    return File(spoolDirectory, dirName);
}

Session* Store::createSession(RankWaiter* connection, const char* owner, const char* sessionName,
                              bool fresh) {
    String dirName = sessionDirName(owner, sessionName);
    int key = connection->connectionNumber();
    // The place in the queue is kept for as long as the session is open, and unregister gives it
    // up. If anything below throws, no session will do that, so leaveWait does.
    waiting->enqueue(key);
    {
        OnFailure leaveWait([&] { waiting->remove(key); });
        // The wait comes before the lock is taken: unregister needs the lock to give up a place,
        // so waiting with it held would block the very event waited for.
        if (waitForService(*connection, *waiting, maxOpenSessions - 1, key) != 0)
            throw new Exception("Waiting for session cancelled.");
        std::lock_guard<std::mutex> guard(lock);
        if (isActiveLocked(dirName.cStr())) throw new Exception("The session ID is already active.");
        File dir(spoolDirectory, dirName.cStr());
        bool isNew = true;
        if (Session::isSessionDirectory(dir.cStr())) {
            if (fresh) {
                // This takes the old session out of totalCount, so isNew stays true and the new
                // one is counted again.
                removeDirectory(dirName.cStr());
            } else {
                isNew = false;
                // Eviction goes by modification time, so the reopened session becomes the
                // youngest.
                utime(dir.cStr(), nullptr);
            }
        } else if (dir.exists()) {
            throw new Exception("Cannot get session directory.");
        }
        int slot = 0;
        while (slot < maxOpenSessions && sessions[slot] != nullptr) slot++;
        // Checked before the Session exists: its destructor would unregister a session never registered.
        if (slot == maxOpenSessions) throw new Exception("internal error in Store::createSession3");
        // The slot and openCount change after the Session is built, so a constructor that throws
        // leaves them as they were.
        Session* session = new Session(key, dirName.cStr(), dir.cStr(), this);
        if (isNew) totalCount++;
        sessions[slot] = session;
        openCount++;
        return session;
    }
}

// The slot and the place in the queue are given up under one hold of the lock, so a connection the
// queue lets through finds an empty slot once it gets the lock.
void Store::unregister(Session* session) {
    std::lock_guard<std::mutex> guard(lock);
    int slot = 0;
    while (slot < maxOpenSessions && sessions[slot] != session) slot++;
    if (slot < maxOpenSessions) {
        sessions[slot] = nullptr;
        openCount--;
    } else {
        gLog.log(3, "internal error in Store::unregister");
    }
    waiting->remove(session->connectionNumber());
}

bool Store::isActive(const char* dirName) {
    std::lock_guard<std::mutex> guard(lock);
    return isActiveLocked(dirName);
}

// The caller holds the lock. dirName is the name sessionDirName makes, not the session name a
// client gives.
bool Store::isActiveLocked(const char* dirName) {
    for (int i = 0; i < maxOpenSessions; i++) {
        if (sessions[i] != nullptr && strcmp(sessions[i]->getName(), dirName) == 0) return true;
    }
    return false;
}

void Store::removeSession(const char* dirName) {
    // One hold of the lock covers both the test and the removal, so createSession cannot open the
    // session between them.
    std::lock_guard<std::mutex> guard(lock);
    if (isActiveLocked(dirName)) throw new Exception("Cannot remove an active session.");
    removeDirectory(dirName);
}

void Store::removeAbandonedAnonymousSessions(
    long long keepSeconds, const std::function<bool(const char* sessionName)>& connectionLives) {
    std::lock_guard<std::mutex> guard(lock);
    time_t now = time(nullptr);
    // Names are collected first and removed once the stream is closed, because removeDirectory
    // renames entries of the directory being read.
    std::vector<std::string> abandoned;
    {
        DirectoryReader dir(spoolDirectory.cStr());
        if (dir.dir == nullptr) return;
        while (const char* entry = dir.next()) {
            if (entry[0] != ':' || isActiveLocked(entry)) continue;
            // The owner's own '-' are replaced (sessionDirName): the last one ends it.
            const char* dash = strrchr(entry, '-');
            // What follows the last '-' is the session name: for ":x-17" the callback is asked
            // about "17". An entry without a '-' is left alone.
            if (dash == nullptr || connectionLives(dash + 1)) continue;
            File candidate(spoolDirectory, entry);
            // The info file is renamed into place when the session closes, which dates the directory.
            if (Session::isSessionDirectory(candidate.cStr()) &&
                now - candidate.modificationTime() >= keepSeconds)
                abandoned.push_back(entry);
        }
    }
    for (const std::string& entry : abandoned) {
        gLog.log(3,
                 String::tmp + "removing the anonymous session " + entry.c_str() + " of an ended connection");
        removeDirectory(entry.c_str());
    }
}

// The caller holds the lock and has checked that the session is not open. The rename frees the
// name at once, however large the tree is, while its kilobytes stay in sizeKB until the deletion
// is done.
void Store::removeDirectory(const char* dirName) {
    File dir(spoolDirectory, dirName);
    long long recorded = 0;
    if (Session::isSessionDirectory(dir.cStr())) {
        totalCount--;
        try {
            // The amount finishRemoval takes off sizeKB later; it stays 0 when the size cannot be
            // read.
            recorded = Session::readSizeKB(dir.cStr());
        } catch (Exception* raw) {
            ExceptionGuard e(raw);
            gLog.log(3, String::tmp + e->message + ": " + dir.path());
        }
    }
    gLog.log(3, String::tmp + "remove(" + dir.path() + ")");
    // Failing, as the directory already exists, is the usual case.
    mkdir(removalDirectory.cStr(), 0700);
    // A serial number, because a session of the same name may be created and removed again before
    // the first tree is gone.
    std::string aside = std::to_string(++removalSerial);
    File target(removalDirectory, aside.c_str());
    if (rename(dir.cStr(), target.cStr()) != 0) {
        // Nothing there, or nowhere to move it (no "ZAFserver.removing" could be made): deleted in
        // place, as it must be gone when the removal returns.
        if (errno != ENOENT)
            gLog.log(3, String::tmp + "cannot move " + dir.path() + " aside: " + strerror(errno));
        deleteTree(dir.cStr());
        finishRemoval(recorded);
        return;
    }
    removals.push_back(Removal{aside, dir.path().cStr(), recorded});
    // A running remover looks at the queue again under the lock before it ends, so it finds the
    // new entry without being told.
    if (removerRunning) return;
    auto remover = std::make_unique<Remover>(*this);
    if (remover->start() == 0) {
        remover.release();  // the running thread owns it now
        removerRunning = true;
        return;
    }
    gLog.log(1, "Store: cannot start the remover; deleting under the lock");
    deleteRemoved(aside.c_str());
    // With no remover running the queue was empty before, so the last entry is the one just added.
    removals.pop_back();
    finishRemoval(recorded);
}

// The caller holds the lock. The result is kept at 0 or above, since the amount comes from an info
// file and not from what sizeKB was raised by.
void Store::finishRemoval(long long kilobytes) {
    sizeKB -= kilobytes;
    if (sizeKB < 0) sizeKB = 0;
    removalsChanged.notify_all();
}

void Store::deleteRemovals() {
    std::unique_lock<std::mutex> held(lock);
    while (!removals.empty()) {
        // A copy is used while the lock is released. The entry itself stays queued until its tree
        // is gone, because freeSpace takes a queue that is not empty as a sign of space to come.
        // New removals join at the back, so the front is still this one when it is popped.
        Removal next = removals.front();
        held.unlock();
        deleteRemoved(next.name.c_str());
        gLog.log(3, String::tmp + "remove(" + next.path.c_str() + ")");
        held.lock();
        removals.pop_front();
        removalsDeleted++;
        finishRemoval(next.kilobytes);
    }
    // Under the lock, so no removal is moved into it meanwhile; an idle spool holds sessions only.
    rmdir(removalDirectory.cStr());
    // Cleared under the same hold of the lock that saw the queue empty, so a later removeDirectory
    // starts a new remover instead of relying on this one.
    removerRunning = false;
    removalsChanged.notify_all();
}

void Store::deleteRemoved(const char* name) {
    waitWhileWriting();
    // O_NOFOLLOW makes the open fail if a link stands in place of the removal directory, so
    // nothing is deleted in the link's target.
    FileDescriptor removal(open(removalDirectory.cStr(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!removal.isOpen()) return;
    // A removal may be a plain file, so that is tried first. EISDIR, which Linux reports for a
    // directory, is the one error that leads on to deleting a tree.
    if (unlinkat(removal.get(), name, 0) == 0 || errno != EISDIR) return;
    int child = openat(removal.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child >= 0) deleteEntries(child);
    unlinkat(removal.get(), name, AT_REMOVEDIR);
}

void Store::awaitRemovals() {
    std::unique_lock<std::mutex> held(lock);
    // The flag falls when the queue is empty, so this also waits for removals added meanwhile.
    removalsChanged.wait(held, [this] { return !removerRunning; });
}

// For callers that do not hold the lock; finishRemoval does the same for those that do, and wakes
// the waiters.
void Store::uncount(long long kilobytes) {
    std::lock_guard<std::mutex> guard(lock);
    sizeKB -= kilobytes;
    if (sizeKB < 0) sizeKB = 0;
}

void Store::deleteTree(const char* path) {
    waitWhileWriting();
    struct stat st;
    // lstat looks at a link itself, so a link is unlinked and its target stays. A path that does
    // not exist is no error.
    if (lstat(path, &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        unlink(path);
        return;
    }
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) deleteEntries(fd);
    rmdir(path);
}

// Takes over directoryFd: closedir closes it, or the close below when no stream can be made. Each
// level of the recursion keeps one descriptor open.
void Store::deleteEntries(int directoryFd) {
    // Relative to the directory's descriptor, with the type the listing gives: no path walk and no
    // look at each entry, and a link in the tree never leads out of it.
    DIR* dir = fdopendir(directoryFd);
    if (dir == nullptr) {
        close(directoryFd);
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        // Asked again for each entry, so a long deletion pauses soon after the hook begins to
        // return true.
        waitWhileWriting();
        // A known directory skips the unlink, which would fail. Other types, including the
        // DT_UNKNOWN some file systems give, are tried as files, and EISDIR sends those that are
        // directories on to the code below.
        if (entry->d_type != DT_DIR && (unlinkat(directoryFd, name, 0) == 0 || errno != EISDIR)) continue;
        int child = openat(directoryFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0) deleteEntries(child);
        unlinkat(directoryFd, name, AT_REMOVEDIR);
    }
    closedir(dir);
}

void Store::waitWhileWriting() {
    if (discBeingWritten == nullptr) return;
    while (discBeingWritten()) sleep(1);
}

SessionInfo Store::getSessionInfo(const char* owner, const char* sessionName) {
    File dir(spoolDirectory, sessionDirName(owner, sessionName).cStr());
    gLog.log(3, String::tmp + "dir = " + dir.path());
    // A session that does not exist gives empty counters; a failure of readInfo reaches the caller
    // as an exception.
    if (!dir.exists()) return SessionInfo();
    return Session::readInfo(dir.cStr());
}

// The strings are allocated here and belong to the caller. Sessions beyond capacity are left out
// without notice, in whatever order the directory lists them.
int Store::listSessions(const char* owner, String** names, int capacity) {
    // The empty session name leaves the '-' at the end, so owner "ann" does not match "anna-x".
    String prefix = sessionDirName(owner, "");
    DirectoryReader dir(spoolDirectory.cStr());
    if (dir.dir == nullptr) throw new Exception("can't open spoolDir");
    int count = 0;
    while (count < capacity) {
        const char* entry = dir.next();
        if (entry == nullptr) break;
        if (strncmp(entry, prefix.cStr(), prefix.length()) == 0)
            names[count++] = new String(entry + prefix.length());
    }
    return count;
}

void Store::spoolCount(int length, Eviction eviction) {
    waitWhileWriting();
    std::unique_lock<std::mutex> held(lock);
    // Counted before room is looked for, so freeSpace sees a sizeKB that includes this write.
    // Rounding is per call: writes of 1 and 1500 bytes count 1 + 2 = 3 KB.
    if (length > 0) sizeKB += (length + 1023) / 1024;
    // Most of the saving is here: while the count is within its limit and the allowance covers the
    // length, no statfs is needed.
    if (sizeKB > maxSizeKB || !allowance.take(length)) freeSpace(held, length, eviction);
}

void Store::spoolWrite(int fd, const char* buffer, int length, Eviction eviction) {
    // Only the accounting is serialised: the write itself goes to the caller's own file, so
    // concurrent uploads reach the disk side by side instead of taking turns.
    spoolCount(length, eviction);
    while (length > 0) {
        ssize_t written = write(fd, buffer, length);
        if (written > 0) {
            buffer += written;
            length -= static_cast<int>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        // A write that returns 0 sets no errno, so it is handled as a full file system.
        switch (written < 0 ? errno : ENOSPC) {
            case EBADF:
                throw new Exception("bad file descriptor");
            case EFBIG:
                throw new Exception("file to big");
            case EIO:
                throw new Exception("hardware error");
            case ENOSPC: {
                // The file system is full although the count and statfs allowed the write (another
                // writer, quotas, inodes): without a deletion the retry would spin for ever.
                std::unique_lock<std::mutex> held(lock);
                allowance.revoke();
                // False means freeSpace found enough room without a deletion, yet the write has
                // just failed, so one session goes anyway. With none left to evict, the exception
                // thrown there ends the loop.
                if (!freeSpace(held, length, eviction)) evictOldestSession(eviction);
                break;
            }
            default:
                throw new Exception("unknown error");
        }
    }
}

// Rounds up: with blocks of 4096 bytes, 1 and 4096 bytes take 1 block, 4097 take 2.
long long Store::blocksFor(long long bytes) const {
    if (bytes <= 0) return 0;
    return (bytes - 1) / fsBlockSize + 1;
}

// Counts the blocks that images on the spool's file system may still grow by. With 700 MB per
// session and 200 MB already in the image, 500 MB are kept free; an image that cannot be examined
// counts in full.
long long Store::imageReserve() {
    if (gConfig.imageOnTheFly) return 0;
    long long blocks = 0;
    for (int i = 0; i < gConfig.writerCount && i < Config::kMaxWriters; i++) {
        if (!imageFlags[i]) continue;
        blocks += blocksFor(static_cast<long long>(gConfig.maxMBytesPerSession) * 1048576);
        struct stat st;
        if (stat(gConfig.writers[i].imageFile.cStr(), &st) == 0) blocks -= blocksFor(st.st_size);
    }
    return blocks;
}

// The caller's lock comes in as held, so that the wait below can release it. Each round evicts a
// session or waits for a removal, until both the file system and the count have room. The result
// tells whether either was needed.
bool Store::freeSpace(std::unique_lock<std::mutex>& held, int length, Eviction eviction) {
    bool deleted = false;
    for (;;) {
        struct statfs fs;
        // A spool that can no longer be examined gives no ground for deleting anybody's session.
        if (statfs(spoolDirectory.cStr(), &fs) != 0) throw new Exception("can't stat spoolDir");
        long long available = static_cast<long long>(fs.f_bavail);
        // With 1000 blocks available, 600 reserved and 100 for images, 300 are left: a write of
        // 299 blocks passes, one of 300 does not.
        long long needed = reserved + imageReserve();
        // The write itself must fit, with a block to spare, and so must the writes the allowance
        // lets through before the next look.
        if (available - needed > blocksFor(length) && sizeKB <= maxSizeKB) {
            allowance.grant((available - needed) * fsBlockSize);
            // The write at hand is charged to the new grant, as no earlier allowance stands for
            // it.
            allowance.take(length);
            return deleted;
        }
        gLog.log(4, String::tmp + "freeSpace: free = " + available + ", reserved = " + needed);
        if (sizeKB > maxSizeKB)
            gLog.log(4, String::tmp + "sizeInKBytes = " + sizeKB + ", maxSizeInKBytes = " + maxSizeKB);
        deleted = true;
        if (removals.empty()) {
            evictOldestSession(eviction);
            continue;
        }
        // A removal under way frees its space soon: evicting another session now would take more
        // than the write needs.
        long long deletedBefore = removalsDeleted;
        // An eviction usually just queues a directory, so the next round ends up here until the
        // remover has deleted something. The running count is compared, not the queue's length,
        // which new removals can raise meanwhile.
        removalsChanged.wait(held, [this, deletedBefore] { return removalsDeleted > deletedBefore; });
    }
}

// Makes the two tests of freeSpace as if everything evictable were already gone. It deletes and
// reserves nothing, so the answer holds for this moment.
bool Store::hasRoomFor(long long bytes, Eviction eviction) {
    std::lock_guard<std::mutex> guard(lock);
    struct statfs fs;
    if (statfs(spoolDirectory.cStr(), &fs) != 0) throw new Exception("can't stat spoolDir");
    long long spare = static_cast<long long>(fs.f_bavail) - reserved - imageReserve();
    long long evictable = evictableKBytes(eviction);
    long long kilobytes = (bytes + 1023) / 1024;
    // Deleting a session frees at least the blocks of what its info file counts.
    long long freed = evictable * 1024 / fsBlockSize;
    // With a limit of 1000 KB, 900 KB counted and 300 KB evictable, 400 KB more give 900 - 300 +
    // 400 = 1000, which just fits.
    return blocksFor(bytes) < spare + freed && sizeKB - evictable + kilobytes <= maxSizeKB;
}

long long Store::evictableKBytes(Eviction eviction) {
    long long kilobytes = 0;
    // Removals under way are still part of sizeKB and still hold their blocks, so they count as
    // space to come.
    for (const Removal& removal : removals) kilobytes += removal.kilobytes;
    DirectoryReader dir(spoolDirectory.cStr());
    if (dir.dir == nullptr) return 0;
    while (const char* entry = dir.next()) {
        if (isActiveLocked(entry) || (eviction == Eviction::kAnonymousOnly && !isAnonymous(entry))) continue;
        File candidate(spoolDirectory, entry);
        if (!Session::isSessionDirectory(candidate.cStr())) continue;
        try {
            kilobytes += Session::readSizeKB(candidate.cStr());
        } catch (Exception* raw) {
            // A session whose size cannot be read adds nothing, which keeps the estimate low.
            ExceptionGuard e(raw);
        }
    }
    return kilobytes;
}

void Store::evictOldestSession(Eviction eviction) {
    String oldest;
    time_t oldestTime = 0;
    {
        // The block closes the stream before removeDirectory renames an entry of the same
        // directory.
        DirectoryReader dir(spoolDirectory.cStr());
        if (dir.dir == nullptr) throw new Exception("can't open spoolDir");
        bool found = false;
        while (const char* entry = dir.next()) {
            if (isActiveLocked(entry)) continue;
            if (eviction == Eviction::kAnonymousOnly && !isAnonymous(entry)) continue;
            File candidate(spoolDirectory, entry);
            if (!Session::isSessionDirectory(candidate.cStr())) continue;
            time_t modified = candidate.modificationTime();
            // found marks the first candidate, since oldestTime has no meaning before it. Of two
            // sessions with equal times, the one listed first goes.
            if (!found || modified < oldestTime) {
                found = true;
                oldestTime = modified;
                oldest = entry;
            }
        }
        if (!found) throw new Exception("out of disk space");
    }
    removeDirectory(oldest.cStr());
}

/*
 * Slows down repeated checks by one user id through a locked file that holds a failure count and a
 * time. enter opens and locks the file, stores the raised count, and sleeps according to the count
 * found before; on success the object keeps the descriptor and with it the lock. passed writes the
 * earlier record back while the lock is still held, and the destructor releases it.
 */
#include "CallerThrottle.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zafaux {

namespace {

// A count of 10 characters, a space, a time of 20 and the line end: 10 + 1 + 20 + 1.
constexpr size_t kRecordLength = 32;
// The count stays there: the pause stopped growing long before.
constexpr unsigned kMaxCount = 1000000;

// Closes the descriptor on each early return of enter; setting fd to -1 hands it on instead.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

bool writeRecord(int fd, const FailureRecord& record) {
    std::string text = formatRecord(record);
    return pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

void pause(int millis) {
    timespec left{millis / 1000, (millis % 1000) * 1000000L};
    // nanosleep stores the time left, so a signal does not shorten the pause.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

std::string failure(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::string formatRecord(const FailureRecord& record) {
    char text[kRecordLength + 1];
    std::snprintf(text, sizeof text, "%10u %20lld", record.failures, record.last);
    // snprintf puts a zero byte after the 31 characters; the line end takes its place.
    text[kRecordLength - 1] = '\n';
    return std::string(text, kRecordLength);
}

FailureRecord parseRecord(const std::string& text) {
    FailureRecord record;
    unsigned failures = 0;
    long long last = 0;
    char end = 0;
    // A record cut short lacks the third match and so counts as no failures.
    if (std::sscanf(text.c_str(), "%10u %20lld%c", &failures, &last, &end) == 3 && end == '\n') {
        record.failures = failures;
        record.last = last;
    }
    return record;
}

int pauseMillis(unsigned failures) {
    if (failures == 0) return 0;
    long long pause = kFirstPauseMillis;
    // One failure gives 500, two give 1000, five give 8000; stopping at the limit keeps a huge
    // count from overflowing.
    for (unsigned i = 1; i < failures && pause < kMaxPauseMillis; i++) pause *= 2;
    return pause < kMaxPauseMillis ? static_cast<int>(pause) : kMaxPauseMillis;
}

// Exactly kForgetSeconds after the last failure the count still holds; one second later it is 0.
unsigned failuresAt(const FailureRecord& record, long long now) {
    // A clock set back makes the last failure look recent rather than forgotten.
    return now - record.last > kForgetSeconds ? 0 : record.failures;
}

CallerThrottle::~CallerThrottle() {
    if (descriptor >= 0) close(descriptor);  // ends the lock
}

bool CallerThrottle::enter(uid_t caller, std::string& why) {
    // /run belongs to root: nobody else can have made the directory, but it is checked all the same.
    if (mkdir(kStateDirectory, 0700) != 0 && errno != EEXIST) {
        why = failure("cannot make the directory of the callers' records");
        return false;
    }
    Descriptor directory{open(kStateDirectory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    struct stat info;
    if (directory.fd < 0 || fstat(directory.fd, &info) != 0) {
        why = failure("cannot open the directory of the callers' records");
        return false;
    }
    if (info.st_uid != 0 || (info.st_mode & 077) != 0) {
        why = "the directory of the callers' records is not root's alone";
        return false;
    }
    std::string name = std::to_string(caller);
    Descriptor record{openat(directory.fd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (record.fd < 0 || fstat(record.fd, &info) != 0) {
        why = failure("cannot open the caller's record");
        return false;
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != 0 || info.st_nlink != 1) {
        why = "the caller's record is no plain file of root's";
        return false;
    }
    while (flock(record.fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            why = failure("cannot lock the caller's record");
            return false;
        }
    }
    char text[kRecordLength + 1] = {};
    ssize_t n = pread(record.fd, text, kRecordLength, 0);
    FailureRecord stored = parseRecord(std::string(text, n > 0 ? static_cast<size_t>(n) : 0));
    long long now = time(nullptr);
    // Keeps the stored time, so that passed does not make old failures look newer.
    before = FailureRecord{failuresAt(stored, now), stored.last};
    // Written before the pause and the check: a caller that kills the check has paid for it.
    FailureRecord counted{before.failures < kMaxCount ? before.failures + 1 : kMaxCount, now};
    if (!writeRecord(record.fd, counted)) {
        why = failure("cannot write the caller's record");
        return false;
    }
    // The object takes over the descriptor, so the lock outlives this function.
    descriptor = record.fd;
    record.fd = -1;
    pause(pauseMillis(before.failures));
    return true;
}

void CallerThrottle::passed() {
    if (descriptor >= 0) writeRecord(descriptor, before);
}

}  // namespace zafaux

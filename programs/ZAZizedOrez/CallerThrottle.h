// The pause before each "-pam" check of one caller, so that a member of the server's group cannot try
// passwords as fast as PAM answers, however many checks it runs at once.
//
// Per calling real user id, a record in kStateDirectory (made by the gate, root's only, mode 0700) holds
// the failures counted and the time of the last one. A check takes the record's lock (a second check of
// the same caller waits for the first to end), counts itself as failed before PAM is asked, writes that
// down, and pauses for the failures counted before it: nothing (none), 500 ms, doubling up to 8 s. A
// check that passes takes its count back; one that is killed keeps it. A caller's count is forgotten
// after kForgetSeconds without a failure. So a guesser pays before each answer, and killing a slow
// check neither tells it anything nor spares it the next pause.
//
// Only the set-user-id gate keeps records: without elevated rights the gate can do nothing for its
// caller that the caller cannot do itself. Failures to keep the record refuse the check (the caller
// then learns nothing either). One thread; the lock ends with the object.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>

namespace zafaux {

constexpr const char* kStateDirectory = "/run/ZAZizedOrez";
constexpr int kFirstPauseMillis = 500;
constexpr int kMaxPauseMillis = 8000;
constexpr int kForgetSeconds = 900;

struct FailureRecord {
    unsigned failures = 0;
    long long last = 0;  // seconds since 1970 of the last failure
};

// The record's text (one line, always the same length, so that a write never leaves a shorter line
// followed by the tail of a longer one) and its parse; a text that does not parse is no failures.
std::string formatRecord(const FailureRecord& record);
FailureRecord parseRecord(const std::string& text);
// The pause before a check that follows failures counted failures.
int pauseMillis(unsigned failures);
// The failures that still count at now: none once kForgetSeconds passed since the last.
unsigned failuresAt(const FailureRecord& record, long long now);

class CallerThrottle {
  public:
    CallerThrottle() = default;
    ~CallerThrottle();
    CallerThrottle(const CallerThrottle&) = delete;
    CallerThrottle& operator=(const CallerThrottle&) = delete;

    // Takes the caller's record, counts the coming check and pauses. False (with why) when the record
    // cannot be kept; nothing is held then.
    bool enter(uid_t caller, std::string& why);
    // The check passed: its count is taken back.
    void passed();

  private:
    int descriptor = -1;
    FailureRecord before;
};

}  // namespace zafaux

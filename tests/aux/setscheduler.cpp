// The scheduler helper: it raises only a process its caller started, and only to RR 1-97.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "ChildRun.h"

namespace {

// Runs the setScheduler program as a child process against a sleeping Sibling and judges it by
// exit code, error text and the policy the kernel then reports. One test expects a valid request
// to take effect; the other goes through a table of bad requests and expects exit code 2 with the
// usage text for each. The target has to outlive the last sched_getscheduler call, which the scope
// of Sibling ensures.
const std::string kProgram = std::string(AUX_BINDIR) + "/setScheduler";

// A sleeping child of this test process: the helper, also our child, sees it as its sibling.
class Sibling {
  public:
    Sibling() {
        pid = fork();
        if (pid == 0) {
            pause();
            // _exit skips the exit handlers and stdio flushing that the child inherited from the
            // test process through fork.
            _exit(0);
        }
    }
    ~Sibling() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    pid_t pid;
};

TEST(SetScheduler, RaisesAProcessOfItsCallerToRoundRobin) {
    Sibling target;
    sched_param probe{};
    probe.sched_priority = 1;
    if (sched_setscheduler(target.pid, SCHED_RR, &probe) != 0) GTEST_SKIP() << "no real-time scheduling here";
    probe.sched_priority = 0;
    // Back to the default policy, whose only valid priority is 0, so that SCHED_RR found later
    // must come from the helper.
    ASSERT_EQ(sched_setscheduler(target.pid, SCHED_OTHER, &probe), 0);

    zaftest::ChildResult r = zaftest::runChild({kProgram, std::to_string(target.pid), "RR", "97"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(sched_getscheduler(target.pid), SCHED_RR);
    sched_param now{};
    sched_getparam(target.pid, &now);
    EXPECT_EQ(now.sched_priority, 97);
}

TEST(SetScheduler, RefusesEverythingElse) {
    Sibling target;
    std::string pid = std::to_string(target.pid);
    const std::vector<std::vector<std::string>> refused = {
        {},
        {pid, "RR"},
        {pid, "RR", "97", "extra"},
        {pid, "FIFO", "97"},
        {pid, "rr", "97"},
        {pid, "RR", "0"},
        {pid, "RR", "98"},
        {pid, "RR", "99"},  // above every thread but the kernel's own, as a caller asked for it
        {pid, "RR", "100"},
        {pid, "RR", "097"},
        {pid, "RR", "-5"},
        {"1", "RR", "97"},
        {"0", "RR", "97"},
        {pid + "x", "RR", "97"},
        {std::to_string(getpid()), "RR", "97"},  // the caller itself is no process it started
        {"999999999", "RR", "97"},
    };
    for (const auto& args : refused) {
        std::vector<std::string> argv = {kProgram};
        argv.insert(argv.end(), args.begin(), args.end());
        zaftest::ChildResult r = zaftest::runChild(argv);
        EXPECT_EQ(r.exitCode, 2) << testing::PrintToString(args);
        EXPECT_NE(r.err.find("usage: setScheduler"), std::string::npos);
    }
    EXPECT_EQ(sched_getscheduler(target.pid), SCHED_OTHER);
}

}  // namespace

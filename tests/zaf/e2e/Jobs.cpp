// zaf queue, zaf cancel and zaf attach against the daemon on the virtual writer kit: the queue with
// ids and owners, a queued job cancelled by id from another zaf, and the end of a job that zaf left
// while it was written, read again with its verify verdict.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "ChildRun.h"
#include "OneWriterSandbox.h"
#include "ZafRun.h"

using zaftest::ChildResult;
using zaftest::has;
using zaftest::runZaf;
using zaftest::ZafProcess;

namespace {

class ZafJobs : public zaftest::OneWriterSandbox {};

// The job id of a --json "job" hint line ({"event":"hint",...,"kind":"job","id":7}).
std::string idOf(const std::string& line) {
    // The 5 skipped below is the length of the searched text itself. For ..."id":7} the digits end
    // at the brace and "7" is returned; a line without an id gives "", as does the empty line that
    // stands for a failed wait.
    size_t at = line.find("\"id\":");
    if (at == std::string::npos) return "";
    size_t end = line.find_first_not_of("0123456789", at + 5);
    return line.substr(at + 5, end - at - 5);
}

TEST_F(ZafJobs, QueueListsTheJobsAndCancelEndsAQueuedOneFromAnotherZaf) {
    start();
    ASSERT_EQ(sandbox.kit({"take", "sr0"}), 0);  // the first job waits for a medium, holding the writer
    std::string tree = zaftest::makeTree(work.path());
    // Left running while the other commands are tried: as long as it holds the only writer, the
    // second burn has to queue.
    ZafProcess first(zafArgv({"--json", "burn", tree}), zaftest::zafEnvironment(home.path()));
    std::string firstId = idOf(first.waitForLine("\"kind\":\"job\""));
    // The second zaf may start only after this line, or it could get the writer first and the
    // roles would be exchanged.
    ASSERT_NE(first.waitForLine("\"text\":\"writer reserved\""), "") << first.output() << first.errors();
    ZafProcess second(zafArgv({"--json", "burn", tree}), zaftest::zafEnvironment(home.path()));
    std::string secondId = idOf(second.waitForLine("\"kind\":\"job\""));
    // A rank is told to a job that waits in the queue, so from here on both states in the listing
    // below are settled.
    ASSERT_NE(second.waitForLine("\"kind\":\"rank\""), "") << second.output() << second.errors();

    ChildResult queue = runZaf(sandbox, home.path(), {"queue"});
    ASSERT_EQ(queue.exitCode, 0) << queue.err;
    EXPECT_TRUE(has(queue.out, firstId + "      1      burn    waiting for the medium   anonymous@127.0.0.1"))
        << queue.out;
    EXPECT_TRUE(
        has(queue.out, secondId + "      1      burn    queued, 1 ahead          anonymous@127.0.0.1"))
        << queue.out;
    ChildResult json = runZaf(sandbox, home.path(), {"--json", "queue"});
    EXPECT_TRUE(
        has(json.out,
            "{\"event\":\"job\",\"id\":" + secondId +
                ",\"kind\":\"burn\",\"writer\":1,\"state\":\"queued\",\"owner\":\"anonymous@127.0.0.1\","
                "\"medium\":\"CD-R\",\"percent\":0,\"ahead\":1}"))
        << json.out;

    ChildResult cancel = runZaf(sandbox, home.path(), {"cancel", secondId});
    EXPECT_EQ(cancel.exitCode, 0) << cancel.err;
    EXPECT_TRUE(has(cancel.err, "zaf: job " + secondId + " cancelled")) << cancel.err;
    // 130 is 128 + SIGINT, the status of an interrupted command. The second zaf got no signal
    // itself, yet ends the same way when its job is cancelled from elsewhere.
    EXPECT_EQ(second.wait(), 130);
    EXPECT_TRUE(has(second.errors(), "zaf: cancelled: waiting for writer cancelled")) << second.errors();
    // The password comes through the environment and is wrong on purpose, so the server has to
    // refuse.
    ChildResult wrong =
        runZaf(sandbox, home.path(), {"cancel", "--admin", firstId}, {"ZAF_ADMIN_PASSWORD=nope"});
    EXPECT_EQ(wrong.exitCode, 1) << wrong.err;
    EXPECT_TRUE(has(wrong.err, "Invalid password")) << wrong.err;
    // This job still waits for its medium, so a single SIGINT ends it; the write in the next test
    // takes two.
    first.signal(SIGINT);
    EXPECT_EQ(first.wait(), 130);
}

TEST_F(ZafJobs, AttachAfterLeavingAWriteShowsItsEndAndTheVerifyVerdict) {
    start();
    ASSERT_EQ(sandbox.kit({"set", "speed", "1"}), 0);  // paced: a few seconds of writing
    std::string tree = work / "paced";
    std::filesystem::create_directories(tree);
    zaftest::writeFile(tree + "/data.bin", std::string(1 << 20, 'p'));
    ZafProcess zaf(zafArgv({"--json", "burn", "--verify", tree}), zaftest::zafEnvironment(home.path()));
    std::string id = idOf(zaf.waitForLine("\"kind\":\"job\""));
    ASSERT_FALSE(id.empty()) << zaf.output();
    // The interrupt has to fall into the writing: before it, one SIGINT would end the burn and
    // leave no job to attach to.
    ASSERT_NE(zaf.waitForLine("\"text\":\"cdrecord started\""), "") << zaf.output() << zaf.errors();
    zaf.signal(SIGINT);
    // Waiting for the answer keeps the two signals apart, as a second SIGINT sent while the first
    // is pending would be merged with it.
    ASSERT_NE(zaf.waitForLine("\"event\":\"interrupt\""), "");
    zaf.signal(SIGINT);
    EXPECT_EQ(zaf.wait(), 130);
    // zaf left, but the job goes on in the daemon, and this id is how to find it again.
    EXPECT_TRUE(has(zaf.output(), "{\"event\":\"detached\",\"id\":" + id + "}")) << zaf.output();

    // Returns only when the job has ended, with the job's own result as its exit status.
    ChildResult attach = runZaf(sandbox, home.path(), {"attach", id});
    EXPECT_EQ(attach.exitCode, 0) << attach.err;
    EXPECT_TRUE(has(attach.err, "zaf: job " + id + " done: cdrecord success (verify: passed)")) << attach.err;
    // The job's session went with it.
    ASSERT_TRUE(sandbox.waitForLog("of a job left running removed", 30000)) << sandbox.logText();
    EXPECT_EQ(zaftest::spoolSessions(sandbox), std::vector<std::string>{});
    // The result outlives the session: a second attach still gets the end text and the verdict.
    ChildResult again = runZaf(sandbox, home.path(), {"--json", "attach", id});
    EXPECT_TRUE(has(again.out, "\"event\":\"ended\"")) << again.out;
    EXPECT_TRUE(has(again.out, "\"verify\":\"passed\"")) << again.out;
    EXPECT_TRUE(has(again.out, "\"text\":\"cdrecord success\"")) << again.out;
}

}  // namespace

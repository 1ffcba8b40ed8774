// A job's lines as zaf shows them (plain mode, as in a log) and the outcome it draws from them.
#include "Job.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "ChildRun.h"
#include "Commands.h"
#include "Connection.h"
#include "Display.h"

using namespace zaf;

using zaftest::has;

namespace {

// Feeds server reply lines to a Job by hand, one take() at a time, and reads back what the Display
// wrote. Shown sends the plain display into a temporary file, and the Connection and the Job are
// built on that display, so it has to be there first. take() returns true at the line that ends
// the job and false before it. After that the outcome holds the result, and jobExitStatus() turns
// it into an exit code and adds the closing words to the same file. Those words appear only in a
// text() read after that call.
struct Shown {
    Display display{DisplayMode::Plain, false};
    // Member initializers run before the constructor's body, so the file is already open when
    // setStream() gets it.
    FILE* file = std::tmpfile();
    Shown() { display.setStream(file); }
    ~Shown() { std::fclose(file); }
    std::string text() {
        std::fflush(file);
        // Each call starts again at the first byte and returns everything written so far, not just
        // what is new. The loop then reads up to the end of the file. That leaves the position
        // where the display's next lines belong, and C lets a stream go back from reading to
        // writing there.
        std::rewind(file);
        std::string all;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) all.append(buffer, n);
        return all;
    }
};

TEST(ZafJob, AOneCopyBurnPassesItsStages) {
    Shown shown;
    Connection connection(ConnectionOptions{}, shown.display);
    JobSettings settings;
    Job job(connection, settings);
    // The order matters: a percentDone hint names no stage and counts for the one begun last. 50
    // belongs to the image, 100 to the fixating and 30 to the verifying.
    const char* lines[] = {
        "HINT rank 2",
        "HINT rank 1",
        "INFO The CD-writer No. 1 (ZAFKIT CD writer) was reserved for 10 minutes.",
        "INFO Please insert a CD-R(W) and wait until it is ejected!",
        "HINT writer reserved",
        "199 1 ZAFKIT CD writer reserved 00:09:59",
        "HINT CD detected",
        "HINT making image",
        "HINT percentDone 50.000000",
        "HINT image ready",
        "HINT cdrecord started",
        "HINT capacity 702000 702000 500000",
        "CDRECORD Track 01:  100 of  400 MB written (fifo  99%) [buf 100%]  48.0x.",
        "HINT Track 01: 100 of 400",
        "HINT fixating",
        "HINT percentDone 100",
        "HINT CD was closed",
        "HINT verifying",
        "HINT percentDone 30",
    };
    // No line before the final OK may end the job, not even "CD was closed", since the verifying
    // still follows it.
    for (const char* l : lines) EXPECT_FALSE(job.take(l)) << l;
    EXPECT_TRUE(job.take("OK cdrecord success"));
    EXPECT_EQ(job.outcome().result, JobOutcome::Result::Success);
    // A snapshot from before jobExitStatus(), so the closing words are not in it and are looked up
    // in a fresh text() below.
    std::string t = shown.text();
    EXPECT_TRUE(has(t, "zaf: waiting for a writer: 2 jobs ahead")) << t;
    EXPECT_TRUE(has(t, "zaf: waiting for a writer: 1 job ahead")) << t;
    // The server's reservation line in zaf's words (it calls every writer a CD-writer).
    EXPECT_FALSE(has(t, "The CD-writer No. 1")) << t;
    EXPECT_TRUE(has(t, "zaf: writer 1 (ZAFKIT CD writer) is reserved for this job for 10 minutes\n")) << t;
    EXPECT_TRUE(has(t, "zaf: insert a blank CD-R into writer 1 (ZAFKIT CD writer)")) << t;
    EXPECT_TRUE(has(t, "zaf: making the image: 50%")) << t;
    // One status line put together from several server lines: 100 of 400 MB gives the 25%, speed
    // and fifo come from cdrecord's own line, and number and name of the writer from the
    // reservation.
    EXPECT_TRUE(has(t, "zaf: writing on writer 1 (ZAFKIT CD writer): 25%, 100 of 400 MB, 48.0x, fifo 99%"))
        << t;
    EXPECT_TRUE(has(t, "zaf: fixating on writer 1 (ZAFKIT CD writer): 100%")) << t;
    EXPECT_TRUE(has(t, "CD was closed\n")) << t;
    // Each stage that showed a percent ends at 100%, verification too.
    EXPECT_TRUE(has(t, "zaf: verifying on writer 1 (ZAFKIT CD writer): 30%")) << t;
    // The last figure the server sent was 100 of 400. Once the stage is over it is shown as 400 of
    // 400, with the last speed but without a fifo figure.
    EXPECT_TRUE(has(t, "zaf: writing on writer 1 (ZAFKIT CD writer): 100%, 400 of 400 MB, 48.0x\n")) << t;
    EXPECT_TRUE(has(t, "zaf: verifying on writer 1 (ZAFKIT CD writer): 100%\n")) << t;
    EXPECT_EQ(jobExitStatus(job.outcome(), shown.display, 1), kExitOk);
    EXPECT_TRUE(has(shown.text(), "zaf: done: the disc is written and verified\n")) << shown.text();
    // The writers' status lines are for programs only.
    EXPECT_FALSE(has(t, "00:09:59")) << t;
}

// With several writers each line starts with W1 or W2, and the state is kept for each writer, so
// lines may interleave freely. Writer 1 burns copies 1 and 3 here, writer 2 copy 2.
TEST(ZafJob, CopiesOnTwoWritersAreCountedAndShownSideBySide) {
    Shown shown;
    Connection connection(ConnectionOptions{}, shown.display);
    JobSettings settings;
    settings.copies = 3;
    Job job(connection, settings);
    const char* lines[] = {
        "W1 INFO The CD-writer No. 1 (A) was reserved for 10 minutes.",
        "W2 INFO The CD-writer No. 2 (B) was reserved for 10 minutes.",
        "W1 HINT cdrecord started",
        "W2 HINT writer reserved",
        "W1 HINT Track 01: 10 of 20",
        "W1 101 cdrecord success (copy 1)",
        "W2 HINT cdrecord started",
        "W2 101 cdrecord success (copy 2)",
        "W1 101 cdrecord success (copy 3)",
    };
    for (const char* l : lines) job.take(l);
    job.take("OK cdrecord success");
    // The 101 lines of both writers go into one count: two from writer 1 and one from writer 2.
    EXPECT_EQ(job.outcome().copiesReported, 3);
    std::string t = shown.text();
    // When writer 1 reports 10 of 20, writer 2 is still waiting for its disc, so both states stand
    // in one line. Speed and fifo are absent because no CDRECORD line came.
    EXPECT_TRUE(has(t, "writing on writer 1 (A): 50%, 10 of 20 MB | insert a blank CD-R into writer 2 (B)"))
        << t;
    EXPECT_TRUE(has(t, "zaf: copy 3 of 3 written\n")) << t;
    EXPECT_EQ(jobExitStatus(job.outcome(), shown.display, 3), kExitOk);
    EXPECT_TRUE(has(shown.text(), "zaf: done: 3 copies written\n")) << shown.text();
}

// The fifo drains once the rest of the track is in it: its figure is shown only while more is to
// come than it holds (cdrecord's "FIFO size" line, 4 MB without one).
TEST(ZafJob, TheFifoIsShownWhileTheInputGoesOn) {
    // With 1 of 20 MB written, 19 are to come, more than the 4 MB assumed, so the fifo is shown.
    // At 18 of 20 only 2 are left and it is dropped. The last case has the same 2 MB left but a
    // fifo of 1 MB, so the figure stays.
    const struct {
        std::vector<const char*> lines;
        const char* shown;
    } cases[] = {
        {{"HINT cdrecord started", "CDRECORD Track 01:    1 of   20 MB written (fifo  90%) [buf 100%]  8.0x.",
          "HINT Track 01: 1 of 20"},
         "zaf: writing on writer 1: 5%, 1 of 20 MB, 8.0x, fifo 90%\n"},
        {{"HINT cdrecord started", "CDRECORD Track 01:   18 of   20 MB written (fifo   0%) [buf 100%]  8.0x.",
          "HINT Track 01: 18 of 20"},
         "zaf: writing on writer 1: 90%, 18 of 20 MB, 8.0x\n"},
        // A track below a megabyte: the server's hint says a total of 0, cdrecord's line 1 MB.
        {{"HINT cdrecord started", "CDRECORD Track 01:    0 of    1 MB written.", "HINT Track 01: 0 of 0",
          "CDRECORD Track 01:    1 of    1 MB written (fifo   0%) [buf  99%]   8.0x.",
          "HINT Track 01: 1 of 0"},
         "zaf: writing on writer 1: 100%, 1 of 1 MB, 8.0x\n"},
        {{"CDRECORD FIFO size      : 1048576 = 1024 KB", "HINT cdrecord started",
          "CDRECORD Track 01:   18 of   20 MB written (fifo  50%) [buf 100%]  8.0x.",
          "HINT Track 01: 18 of 20"},
         "zaf: writing on writer 1: 90%, 18 of 20 MB, 8.0x, fifo 50%\n"},
    };
    for (const auto& c : cases) {
        // A new display and job for each case: the FIFO size from one case must not decide what
        // another shows.
        Shown shown;
        Connection connection(ConnectionOptions{}, shown.display);
        Job job(connection, JobSettings{});
        // An empty name leaves no empty brackets behind: the expected lines say just "writer 1".
        job.take("INFO The CD-writer No. 1 () was reserved for 10 minutes.");
        for (const char* l : c.lines) job.take(l);
        // Ending with ERR keeps the figures as last reported, so 5% and 90% can still be found. A
        // burn that succeeds is raised to 100%, as in the first test.
        job.take("ERR stop");
        EXPECT_TRUE(has(shown.text(), c.shown)) << shown.text();
    }
}

// A DVD writer's default reservation line, an administrator's own text, and the other jobs' ends.
TEST(ZafJob, ReservationsAndEndsInZafsWords) {
    Shown shown;
    Connection connection(ConnectionOptions{}, shown.display);
    JobSettings settings;
    settings.kind = JobKind::Blank;
    settings.medium = "DVD+RW";
    Job job(connection, settings);
    job.take("INFO The CD-writer No. 2 (ZAFKIT DVD writer) was reserved for 5 minutes.");
    job.take("INFO Please insert a DVD+RW and wait until it is ejected!");
    // Nearly the same content as the default line, but in other words: only the default wording is
    // rephrased, any other text is shown as it came.
    job.take("INFO Writer No. 2 (ZAFKIT DVD writer) is yours for the next 5 minutes.");
    EXPECT_TRUE(job.take("OK cdrecord success"));
    EXPECT_EQ(jobExitStatus(job.outcome(), shown.display, 1), kExitOk);
    std::string t = shown.text();
    EXPECT_TRUE(has(t, "zaf: writer 2 (ZAFKIT DVD writer) is reserved for this job for 5 minutes\n")) << t;
    EXPECT_FALSE(has(t, "CD-writer")) << t;
    EXPECT_TRUE(has(t, "Please insert a DVD+RW and wait until it is ejected!\n")) << t;
    EXPECT_TRUE(has(t, "Writer No. 2 (ZAFKIT DVD writer) is yours for the next 5 minutes.\n")) << t;
    EXPECT_TRUE(has(t, "zaf: done: the medium is blank\n")) << t;
    // Filled in by hand, without a Job: the words depend on the kind and on the number of copies,
    // which is named only from two on.
    JobOutcome copy;
    copy.kind = JobKind::Copy;
    EXPECT_EQ(successWords(copy, 1), "the copy is written");
    EXPECT_EQ(successWords(copy, 2), "2 copies of the master disc written");
}

// The server's OK is not enough when several copies were asked for: two 101 lines against three
// copies give a failure. A single copy needs no such line, as the first test shows, where none
// came and the job still succeeded.
TEST(ZafJob, ACopyThatWasNotReportedMakesTheJobAFailure) {
    Shown shown;
    Connection connection(ConnectionOptions{}, shown.display);
    JobSettings settings;
    settings.copies = 3;
    Job job(connection, settings);
    job.take("101 cdrecord success (copy 1)");
    job.take("101 cdrecord success (copy 2)");
    job.take("OK cdrecord success");
    EXPECT_EQ(jobExitStatus(job.outcome(), shown.display, 3), kExitFailure);
    EXPECT_TRUE(has(shown.text(), "reported only 2 of 3 copies")) << shown.text();
}

TEST(ZafJob, ServerErrorsAreItsOwnTexts) {
    Shown shown;
    Connection connection(ConnectionOptions{}, shown.display);
    Job job(connection, JobSettings{});
    job.take("HINT not empty -> eject");
    // A 902 line does not end the job. Its number is replaced by "medium check: " and the rest is
    // kept.
    job.take("902 medium is blank -> eject");
    EXPECT_TRUE(job.take("ERR reservation timeout"));
    EXPECT_EQ(job.outcome().result, JobOutcome::Result::Failure);
    EXPECT_EQ(jobExitStatus(job.outcome(), shown.display, 1), kExitFailure);
    std::string t = shown.text();
    EXPECT_TRUE(has(t, "not empty -> eject\n")) << t;
    EXPECT_TRUE(has(t, "medium check: medium is blank -> eject\n")) << t;
    EXPECT_TRUE(has(t, "zaf: reservation timeout\n")) << t;
}

// This OK ends the job with a result of its own, Offline, so that it can be told from a finished
// burn, yet the exit status is still kExitOk.
TEST(ZafJob, AnOfflineBurnEndsAtTheReservation) {
    Shown shown;
    Connection connection(ConnectionOptions{}, shown.display);
    Job job(connection, JobSettings{});
    EXPECT_TRUE(job.take("OK burning offline"));
    EXPECT_EQ(job.outcome().result, JobOutcome::Result::Offline);
    EXPECT_EQ(jobExitStatus(job.outcome(), shown.display, 1), kExitOk);
}

}  // namespace

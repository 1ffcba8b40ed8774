// Following a job on the server ("burnSession", "blank", "burnCopy") from its command line to its
// closing "OK"/"ERR" line.
//
// Every line the server sends meanwhile becomes an event: the queue rank, the reservation message and
// the medium wait, the image, writing with percent, speed and fifo, fixation and verification, one
// reply per finished copy (101), the medium checks (901-905), the writers' status lines (199) and the
// tools' own lines. The Display shows them as one live line per stage; INFO and unrecognised HINT
// texts are shown as they are, except the server's own reservation line ("The CD-writer No. 2 ...",
// whatever the writer), which zaf says in its words; with --json each line is one JSON object.
// A stage that ends shows 100% when it showed a percent; the fifo is shown only while more of the
// track is to come than the fifo holds (it drains once the input has ended).
//
// Ctrl-C while the job waits (in the queue or for a medium) sends "cancel", and the job ends when the
// server confirms with its "ERR" line (Cancelled); a second Ctrl-C leaves at once. Once writing has
// begun the server cannot stop it: Ctrl-C says that the burn goes on on the server and leaves only
// when pressed again within 10 seconds (Left); the server finishes the medium on its own.
// A lost connection throws ConnectionError. Main thread only.
#pragma once

#include <map>
#include <string>

namespace zaf {

class Connection;
class Display;
struct ServerLine;

enum class JobKind { Burn, Blank, Copy };

struct JobSettings {
    JobKind kind = JobKind::Burn;
    int copies = 1;
    std::string medium;    // the medium word asked for ("" when the server chooses)
    bool verbose = false;  // show the tools' own lines
};

struct JobOutcome {
    enum class Result { Success, Failure, Cancelled, Left, Offline };
    Result result = Result::Failure;
    std::string text;        // the closing line's text
    int copiesReported = 0;  // 101 replies seen
    JobKind kind = JobKind::Burn;
    bool verified = false;  // a verification stage was seen
    long long jobId = 0;     // the id the server gave the job; 0 from a server without job ids
};

// What zaf says of a job that succeeded, in its own words ("the disc is written and verified"): the
// server's closing text ("cdrecord success", whatever tool wrote) stays in the protocol and the
// --json "ok" event.
std::string successWords(const JobOutcome& outcome, int copiesOrdered);

class Job {
  public:
    Job(Connection& connection, JobSettings settings);
    JobOutcome run(const std::string& commandLine);

    // The reaction to one line (for the tests): true when it was the closing line.
    bool take(const std::string& line);
    const JobOutcome& outcome() const { return outcome_; }

  private:
    struct WriterView {
        std::string
            stage;  // "queue", "medium", "found", "image", "writing", "blanking", "fixating", "verifying"
        double percent = -1;
        double speed = -1;
        double fifo = -1;
        double writtenMB = -1;
        double totalMB = -1;
        double imageKB = -1;
        bool toolMB = false;  // the megabytes are cdrecord's own (the server's hint said a total of 0)
        double fifoMB = 4;    // cdrecord's fifo ("FIFO size : 4194304 = 4096 KB"; fs=4m by default)
        int number = 0;       // the writer's configured number, from the reservation message
        std::string type;
    };

    void interrupt();
    void hint(const ServerLine& line);
    void redraw();
    // The stage of w ends: a percent it showed is completed to 100 on its last line.
    void completeStage(WriterView& w);
    std::string describe(int key, const WriterView& w) const;
    std::string writerName(int key, const WriterView& w) const;

    Connection& connection_;
    Display& display_;
    JobSettings settings_;
    JobOutcome outcome_;
    std::map<int, WriterView> writers_;
    int rank_ = -1;
    bool writing_ = false;
    bool cancelSent_ = false;
    bool leaveArmed_ = false;
    double leaveDeadline_ = 0;
    bool left_ = false;
};

}  // namespace zaf

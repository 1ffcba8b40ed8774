/*
 * Runs one server job from its command to the closing reply and keeps the live progress line. run
 * sends the command, hands each reply line to take, and sleeps in poll on the socket and the
 * interrupt pipe. take and hint turn a line into changes to that writer's view in writers_, a JSON
 * event and perhaps a message; redraw then renders the views through describe. writing_ ties the
 * two sides together: the hints that start writing or blanking set it, and from then on interrupt
 * sends no cancel and an ERR counts as a failure.
 */
#include "Job.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Connection.h"
#include "Display.h"
#include "Events.h"
#include "Format.h"
#include "Interrupt.h"

namespace zaf {

namespace {

// The warning in interrupt spells out "10 seconds" in its text, so both must change together.
constexpr double kLeaveWindowSeconds = 10;

std::string number(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

const char* kindWord(ServerLine::Kind kind) {
    switch (kind) {
        case ServerLine::Kind::Ok:
            return "ok";
        case ServerLine::Kind::Err:
            return "err";
        case ServerLine::Kind::Info:
            return "info";
        case ServerLine::Kind::Hint:
            return "hint";
        case ServerLine::Kind::Tool:
            return "tool";
        case ServerLine::Kind::Code:
            return "code";
        case ServerLine::Kind::Other:
            break;
    }
    return "line";
}

// The server's default reservation line, "The CD-writer No. 2 (PLEXTOR ...) was reserved for 10
// minutes.", in zaf's words: the server calls a DVD writer a CD-writer too. "" for another text
// (the administrator's own message file), which is shown as it is.
std::string reservationWords(const std::string& text, int number, const std::string& type) {
    // rfind with position 0 tests only the start of the text. "The CD-writer No. 2 (PLEXTOR) was
    // reserved for 10 minutes." becomes "writer 2 (PLEXTOR) is reserved for this job for 10
    // minutes".
    static const std::string kDefault = "The CD-writer No. ";
    if (text.rfind(kDefault, 0) != 0) return "";
    std::string words = "writer " + std::to_string(number) + (type.empty() ? "" : " (" + type + ")") +
                        " is reserved for this job";
    size_t at = text.find(" was reserved for ");
    if (at != std::string::npos) {
        // 18 is the length of " was reserved for ", so rest starts at the duration; its final full
        // stop goes because the words are shown without one.
        std::string rest = text.substr(at + 18);
        if (rest.size() > 1 && rest.back() == '.') rest.pop_back();
        words += " for " + rest;
    }
    return words;
}

}  // namespace

// Counts the copies ordered, not those the server reported. Only a burn's sentence can end in "and
// verified": three verified copies give "3 copies written and verified".
std::string successWords(const JobOutcome& outcome, int copiesOrdered) {
    std::string copies = std::to_string(copiesOrdered) + " copies";
    switch (outcome.kind) {
        case JobKind::Blank:
            return "the medium is blank";
        case JobKind::Copy:
            return copiesOrdered > 1 ? copies + " of the master disc written" : "the copy is written";
        case JobKind::Burn:
            break;
    }
    std::string words = copiesOrdered > 1 ? copies + " written" : "the disc is written";
    return words + (outcome.verified ? " and verified" : "");
}

Job::Job(Connection& connection, JobSettings settings)
    : connection_(connection), display_(connection.display()), settings_(std::move(settings)) {
    // Reads the member, not the parameter, which has been moved from by now.
    outcome_.kind = settings_.kind;
}

// Brings the running stage to 100% and draws it once more, so its live line does not stop at, say,
// 97%. Callers must do this before they change w.stage, or the new stage would be drawn as
// complete. A stage with unknown progress (negative) or already at 100 is left alone, without a
// redraw.
void Job::completeStage(WriterView& w) {
    if (w.percent < 0 || w.percent >= 100) return;
    w.percent = 100;
    if (w.totalMB > 0) w.writtenMB = w.totalMB;
    redraw();
}

// The number from the reservation message wins, as it comes with the writer's type; next comes the
// key, which is the number in the line's prefix. Key 0 stands for lines that name no writer.
std::string Job::writerName(int key, const WriterView& w) const {
    if (w.number > 0)
        return "writer " + std::to_string(w.number) + (w.type.empty() ? "" : " (" + w.type + ")");
    if (key > 0) return "writer " + std::to_string(key);
    return "the writer";
}

std::string Job::describe(int key, const WriterView& w) const {
    std::string name = writerName(key, w);
    std::string percent = w.percent >= 0 ? number(std::min(w.percent, 100.0), 0) + "%" : "";
    // rank_ belongs to the whole job, not to one writer, so every view in the queue stage shows
    // the same number.
    if (w.stage == "queue") {
        if (rank_ <= 0) return "waiting for a writer";
        return "waiting for a writer: " + std::to_string(rank_) + (rank_ == 1 ? " job" : " jobs") + " ahead";
    }
    if (w.stage == "medium") {
        std::string medium = settings_.medium.empty() ? "CD-R" : settings_.medium;
        if (settings_.kind == JobKind::Blank) return "insert the " + medium + " to blank into " + name;
        if (settings_.kind == JobKind::Copy) return "insert a blank " + medium + " into " + name;
        return "insert a blank " + medium + " into " + name;
    }
    if (w.stage == "found") return "medium found in " + name;
    if (w.stage == "image") {
        std::string text = "making the image";
        if (!percent.empty()) text += ": " + percent;
        // imageKB is in kilobytes and formatBytes takes bytes: 45 percent and 319488 KB give
        // "making the image: 45%, 312 MiB".
        if (w.imageKB > 0)
            text += (percent.empty() ? ": " : ", ") + formatBytes(static_cast<long long>(w.imageKB * 1024));
        return text;
    }
    std::string verb = w.stage == "writing"     ? "writing on "
                       : w.stage == "blanking"  ? "blanking in "
                       : w.stage == "fixating"  ? "fixating on "
                       : w.stage == "verifying" ? "verifying on "
                                                : w.stage + " on ";
    std::string text = verb + name;
    // Each part is added only when its value is known, with a comma only when something precedes
    // it, for example "writing on writer 2: 4%, 12 of 300 MB, 16.0x, fifo 98%".
    std::string details = percent;
    if (w.stage == "writing") {
        if (w.totalMB > 0)
            details += (details.empty() ? "" : ", ") + number(w.writtenMB, 0) + " of " +
                       number(w.totalMB, 0) + " MB";
        if (w.speed > 0) details += (details.empty() ? "" : ", ") + number(w.speed, 1) + "x";
        // With no more to come than the fifo holds, the input has ended and the fifo drains to 0%
        // without any danger to the disc.
        bool inputGoesOn = w.totalMB < 0 || w.totalMB - w.writtenMB > w.fifoMB;
        if (w.fifo >= 0 && inputGoesOn)
            details += (details.empty() ? "" : ", ") + std::string("fifo ") + number(w.fifo, 0) + "%";
    }
    if (!details.empty()) text += ": " + details;
    return text;
}

void Job::redraw() {
    if (writers_.empty()) return;
    // One writer (or only the job's own, unprefixed lines): that writer's stage is the live line.
    std::vector<std::pair<int, const WriterView*>> active;
    // Looking up a writer in take or hint creates its entry even when the line sets no stage; such
    // entries are left out here and do not count as a writer at work.
    for (const auto& [key, w] : writers_)
        if (!w.stage.empty()) active.emplace_back(key, &w);
    if (active.empty()) return;
    if (active.size() == 1) {
        const WriterView& w = *active.front().second;
        double percent = w.percent;
        display_.progress(w.stage, describe(active.front().first, w), percent);
        return;
    }
    // Several writers: their lines side by side; a new line (in a log) whenever one of them changes
    // its stage, and at each tenth of their mean progress.
    std::string text, stages = "copies";
    double sum = 0;
    int known = 0;
    for (const auto& [key, w] : active) {
        if (!text.empty()) text += " | ";
        text += describe(key, *w);
        stages += " " + w->stage;
        // Writers without a known percentage are left out of the mean instead of counting as 0:
        // 40, 60 and one unknown give 50. With none known, -1 is passed on.
        if (w->percent >= 0) {
            sum += std::min(w->percent, 100.0);
            ++known;
        }
    }
    display_.progress(stages, text, known > 0 ? sum / known : -1);
}

// Updates the view of the writer the line names, then sends one JSON event for the hint, whatever
// its type. It does not redraw by itself except through completeStage; take redraws once after the
// call.
void Job::hint(const ServerLine& line) {
    WriterView& w = writers_[line.writer];
    Hint h = parseHint(line.text);
    Json event;
    event.set("event", "hint").set("text", line.text);
    if (line.writer > 0) event.set("writer", line.writer);
    switch (h.type) {
        case Hint::Type::Rank:
            rank_ = static_cast<int>(h.number);
            w.stage = "queue";
            event.set("kind", "rank").set("ahead", rank_);
            break;
        case Hint::Type::Stage:
            event.set("kind", "stage");
            if (line.text == "writer reserved") {
                w.stage = "medium";
            } else if (line.text == "CD detected") {
                w.stage = "found";
            } else if (line.text == "making image") {
                // Finishes the line of the stage before, then clears the percentage so that the
                // image does not start with the old stage's 100%.
                completeStage(w);
                w.stage = "image";
                w.percent = -1;
            } else if (line.text == "image ready") {
                // The stage stays "image" until a writing tool starts; completeStage then finds
                // 100 and has nothing left to do.
                w.percent = 100;
            } else if (line.text == "cdrecord started" || line.text == "growisofs started" ||
                       line.text == "dvd-format started") {
                completeStage(w);
                // The same start hints serve burning and blanking, so the job's kind decides which
                // stage they begin.
                w.stage = settings_.kind == JobKind::Blank ? "blanking" : "writing";
                w.percent = -1;
                // Forgets the figures of an earlier pass, or they would stand in the new line
                // until the first progress arrives. Clearing toolMB lets the hints' megabytes
                // count again, even with a total of 0.
                w.speed = w.fifo = w.writtenMB = w.totalMB = -1;
                w.toolMB = false;
                // From here on a Ctrl-C can only leave the job, not cancel it, and a closing ERR
                // is a failure even if a cancel was sent earlier.
                writing_ = true;
            } else if (line.text == "blanking TOC") {
                w.stage = "blanking";
                w.percent = -1;
                writing_ = true;
            } else if (line.text == "fixating") {
                completeStage(w);
                w.stage = "fixating";
                w.percent = -1;
            } else if (line.text == "verifying") {
                completeStage(w);
                w.stage = "verifying";
                // Set when verifying begins, not when it ends, so it means something only together
                // with a Success result.
                outcome_.verified = true;
                w.percent = -1;
            } else {
                display_.say(line.text);
            }
            break;
        case Hint::Type::Percent:
            // createImage passes every mkisofs line that starts with a number, the extents count too.
            if (h.number >= 0 && h.number <= 100) w.percent = h.number;
            event.set("kind", "percent").set("percent", h.number);
            break;
        case Hint::Type::KByte:
            w.imageKB = h.number;
            event.set("kind", "kbyte").set("kbytes", h.number);
            break;
        case Hint::Type::TrackMB:
            // A hint whose total was rounded to 0 must not replace figures taken from the tool's
            // own line: after cdrecord's "1 of 1 MB", a hint of "1 of 0" changes nothing here. A
            // real total is always taken; 12 of 300 gives 4 percent.
            if (h.total > 0 || !w.toolMB) {
                w.writtenMB = h.number;
                w.totalMB = h.total;
            }
            if (h.total > 0) w.percent = 100 * h.number / h.total;
            // Track figures show that data is being written, so they move a view on when no start
            // hint did. Other stages, such as "fixating", are kept.
            if (w.stage.empty() || w.stage == "found" || w.stage == "image") w.stage = "writing";
            event.set("kind", "track").set("writtenMB", h.number).set("totalMB", h.total);
            break;
        case Hint::Type::Capacity:
            event.set("kind", "capacity")
                .set("totalKB", h.number)
                .set("writableKB", h.total)
                .set("freeKB", h.free);
            break;
        case Hint::Type::Msinfo:
            event.set("kind", "msinfo");
            break;
        case Hint::Type::JobId:
            outcome_.jobId = static_cast<long long>(h.number);
            event.set("kind", "job").set("id", outcome_.jobId);
            display_.say("zaf: job " + std::to_string(outcome_.jobId) +
                         " on the server (zaf queue lists it, zaf attach " + std::to_string(outcome_.jobId) +
                         " follows it)");
            break;
        case Hint::Type::Text:
            event.set("kind", "text");
            display_.say(line.text);
            break;
    }
    display_.event(event);
}

namespace {

// The replies of a wait that another connection's "cancelJob" (zaf cancel) ended.
bool cancelledElsewhere(const std::string& text) {
    // The texts must match exactly; an ERR worded differently counts as a failure unless this side
    // sent the cancel.
    return text == "waiting for writer cancelled" || text == "waiting for reader cancelled" ||
           text == "reservation cancelled";
}

}  // namespace

// Handles one server line and returns true only for the closing OK or ERR, with outcome_ filled
// in; run stops reading there. Every other line updates the views, sends its event and ends in a
// redraw.
bool Job::take(const std::string& raw) {
    ServerLine line = parseLine(raw, connection_.protocol());
    switch (line.kind) {
        case ServerLine::Kind::Ok:
        case ServerLine::Kind::Err: {
            bool ok = line.kind == ServerLine::Kind::Ok;
            display_.event(Json().set("event", kindWord(line.kind)).set("text", line.text));
            outcome_.text = line.text;
            // This OK closes the exchange without saying that the medium is written, so it gets
            // its own result and no stage is brought to 100%.
            if (ok && line.text == "burning offline") {
                outcome_.result = JobOutcome::Result::Offline;
            } else if (ok) {
                outcome_.result = JobOutcome::Result::Success;
                for (auto& [key, w] : writers_) completeStage(w);
            } else if ((cancelSent_ || cancelledElsewhere(line.text)) && !writing_) {
                outcome_.result = JobOutcome::Result::Cancelled;
            } else {
                outcome_.result = JobOutcome::Result::Failure;
            }
            display_.closeStage();
            return true;
        }
        case ServerLine::Kind::Info: {
            Json event;
            event.set("event", "info").set("text", line.text);
            if (line.writer > 0) event.set("writer", line.writer);
            display_.event(event);
            int no = 0;
            std::string type;
            std::string words;
            // Searching for "reserved" first spares other INFO texts the parse. When the parse
            // succeeds but the wording is the administrator's own, words stays empty and the
            // server's text is shown unchanged.
            if (line.text.find("reserved") != std::string::npos && parseReservation(line.text, no, type)) {
                // The medium wait begins: its live line first, so that the message stands below the
                // queue's last line and above the request for the medium.
                WriterView& w = writers_[line.writer];
                w.number = no;
                w.type = type;
                w.stage = "medium";
                redraw();
                words = reservationWords(line.text, no, type);
            }
            if (words.empty() || settings_.verbose) display_.say(line.text);
            if (!words.empty()) display_.say("zaf: " + words);
            break;
        }
        case ServerLine::Kind::Hint:
            hint(line);
            break;
        case ServerLine::Kind::Tool: {
            // Only the progress lines: cdrecord's "... MB written (fifo ...) ... 16.0x." and growisofs'
            // "... @4.0x, ... RBU ..."; not its closing "Average write speed" or fifo summary.
            bool progress =
                line.text.find("MB written") != std::string::npos || line.text.find('@') != std::string::npos;
            // For other tool lines the default ToolProgress, negative throughout, keeps the steps
            // below from changing speed, fifo or megabytes.
            ToolProgress p = progress ? parseToolProgress(line.text) : ToolProgress();
            WriterView& w = writers_[line.writer];
            if (p.speed > 0 && (w.stage == "writing" || w.stage == "blanking")) w.speed = p.speed;
            if (p.fifo >= 0 && w.stage == "writing") w.fifo = p.fifo;
            // A track below a megabyte: the server's hint says "1 of 0", cdrecord "1 of 1 MB".
            if (p.totalMB > 0 && w.stage == "writing" && (w.totalMB <= 0 || w.toolMB)) {
                w.toolMB = true;
                w.writtenMB = p.writtenMB;
                w.totalMB = p.totalMB;
                w.percent = std::min(100.0, 100 * p.writtenMB / p.totalMB);
            }
            // "FIFO size      : 4194304 = 4096 KB"
            size_t fifoSize = line.text.find("FIFO size");
            size_t equals = line.text.find(" = ");
            if (fifoSize != std::string::npos && equals != std::string::npos)
                w.fifoMB = std::atof(line.text.c_str() + equals + 3) / 1024;
            Json event;
            event.set("event", "tool").set("tool", line.tag).set("text", line.text);
            if (line.writer > 0) event.set("writer", line.writer);
            display_.event(event);
            if (settings_.verbose) display_.say(line.tag + ": " + line.text);
            break;
        }
        case ServerLine::Kind::Code: {
            Json event;
            event.set("event", "code").set("code", line.code).set("text", line.text);
            if (line.writer > 0) event.set("writer", line.writer);
            display_.event(event);
            if (line.code == 101) {
                // Copies are numbered in the order their 101 replies arrive, whichever writer they
                // come from.
                outcome_.copiesReported++;
                display_.say("zaf: copy " + std::to_string(outcome_.copiesReported) + " of " +
                             std::to_string(settings_.copies) + " written");
            } else if (line.code == 199) {
                // The writers' status lines, every second of a wait: for programs (--json) only.
            } else if (line.code >= 901 && line.code <= 905) {
                display_.say("medium check: " + line.text);
            } else {
                display_.say(line.text);
            }
            break;
        }
        case ServerLine::Kind::Other:
            display_.event(Json().set("event", "line").set("line", raw));
            display_.say(raw);
            break;
    }
    redraw();
    return false;
}

void Job::interrupt() {
    // Empties the pipe first, or poll would return at once on each turn. All pending signals go
    // together, so two quick presses taken here count as one.
    takeInterrupts();
    double now = monotonicSeconds();
    display_.event(Json().set("event", "interrupt").set("writing", writing_));
    if (writing_) {
        // The first press arms a window and only a second one inside it leaves. Pressed at 100 s,
        // the deadline is 110: a press at 108 leaves, while one at 112 warns again and arms until
        // 122.
        if (leaveArmed_ && now < leaveDeadline_) {
            left_ = true;
            return;
        }
        leaveArmed_ = true;
        leaveDeadline_ = now + kLeaveWindowSeconds;
        display_.warn(
            "writing has begun and goes on on the server; zaf cannot stop it. Press Ctrl-C again within 10 "
            "seconds to leave anyway (the server finishes the medium without zaf).");
        return;
    }
    // Before writing begins the first press asks the server to cancel and the second leaves
    // without waiting. left_ only marks the wish; run acts on it once interrupt returns.
    if (cancelSent_) {
        left_ = true;
        return;
    }
    try {
        connection_.client().sendLine("cancel");
    } catch (const std::exception& e) {
        connection_.lost(e);
    }
    cancelSent_ = true;
    display_.say("zaf: cancelling; waiting for the server to confirm (Ctrl-C again leaves at once)");
}

JobOutcome Job::run(const std::string& commandLine) {
    ZAFClient& client = connection_.client();
    try {
        client.sendLine(commandLine);
    } catch (const std::exception& e) {
        connection_.lost(e);
    }
    std::string line;
    for (;;) {
        bool ended = false;
        try {
            // Takes every line available before sleeping, since poll sees only what is still in
            // the socket, not what has been read from it. The closing reply returns from here, so
            // it wins over a Ctrl-C that came at the same time.
            while (client.readLineNow(line, ended))
                if (take(line)) return outcome_;
        } catch (const ZAFClient::Error& e) {
            connection_.lost(e);
        }
        // Checked after the lines are handled, so a closing reply sent just before the server hung
        // up still ends the job normally.
        if (ended)
            throw ConnectionError("the server at " + connection_.options().address.text() +
                                  " closed the connection before the job ended");
        pollfd fds[2] = {{client.descriptor(), POLLIN, 0}, {interruptDescriptor(), POLLIN, 0}};
        // The one-second limit lets the leave window run out while the server is silent. Which
        // descriptor woke the loop does not matter, as both are looked at on every turn.
        int ready = ::poll(fds, 2, 1000);
        // EINTR is expected here, since a signal can break the wait; the pending check that
        // follows picks it up.
        if (ready < 0 && errno != EINTR) throw ConnectionError("poll failed");
        if (interruptPending()) interrupt();
        if (left_) {
            display_.closeStage();
            outcome_.result = JobOutcome::Result::Left;
            outcome_.text =
                writing_ ? "left while the server goes on writing" : "left before the server confirmed";
            return outcome_;
        }
        // Disarms the window once and says so, at most about a second late when nothing else wakes
        // the loop. interrupt compares the deadline itself, so a late press does not leave even
        // before this has run.
        if (leaveArmed_ && monotonicSeconds() >= leaveDeadline_) {
            leaveArmed_ = false;
            display_.say("zaf: staying with the burn");
        }
        redraw();
    }
}

}  // namespace zaf

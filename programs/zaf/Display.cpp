/*
 * Prints a command's messages, progress and errors to one stream and its JSON events to standard
 * output. The stage and the live text are the shared state: progress sets them and draws or prints
 * as the mode asks, finish turns them into a lasting line and clears them. say and warn take the
 * live line off, print, and draw it again, so messages scroll above it. A stage still open at
 * destruction is closed with its last text.
 */
#include "Display.h"

#include <unistd.h>

#include "Format.h"
#include "Printable.h"
#include "Terminal.h"

namespace zaf {

Display::Display(DisplayMode mode, bool quiet) : mode_(mode), quiet_(quiet), out_(stderr) {}

Display::~Display() {
    closeStage();
}

// liveText_ is kept, so a following drawLive can bring the line back.
void Display::clearLive() {
    if (mode_ == DisplayMode::Terminal && liveShown_) {
        std::fputs("\r\x1b[K", out_);
        liveShown_ = false;
    }
}

void Display::drawLive() {
    if (mode_ != DisplayMode::Terminal || quiet_ || liveText_.empty()) return;
    size_t width = static_cast<size_t>(terminalColumns(fileno(out_)));
    std::string text = liveText_;
    // One column stays free so that the terminal does not wrap, which "\r" could not undo: 80
    // columns show at most 79 bytes.
    if (width > 1 && text.size() > width - 1) text = text.substr(0, width - 1);
    std::fputs("\r", out_);
    std::fputs(text.c_str(), out_);
    // Erases what a longer previous text left to the right.
    std::fputs("\x1b[K", out_);
    std::fflush(out_);
    liveShown_ = true;
    lastDraw_ = monotonicSeconds();
}

void Display::say(const std::string& text) {
    if (mode_ == DisplayMode::Json || quiet_) return;
    clearLive();
    std::fprintf(out_, "%s\n", printable(text).c_str());
    drawLive();
    std::fflush(out_);
}

void Display::warn(const std::string& text) {
    event(Json().set("event", "warning").set("message", text));
    clearLive();
    std::fprintf(out_, "zaf: warning: %s\n", printable(text).c_str());
    drawLive();
    std::fflush(out_);
}

void Display::error(const std::string& text, const std::string& kind) {
    recordError(kind, text);
    closeStage();
    clearLive();
    // Otherwise a later say or warn would draw the old line again, for instance one from
    // transient, which closeStage leaves alone.
    liveText_.clear();
    std::fprintf(out_, "zaf: %s\n", printable(text).c_str());
    std::fflush(out_);
}

void Display::progress(const std::string& stage, const std::string& text, double percent) {
    if (mode_ == DisplayMode::Json) return;
    if (stage != stage_) {
        closeStage();
        stage_ = stage;
        lastDecile_ = -1;
        lastPlain_ = 0;
        // Lets the first text of a stage replace a transient line at once.
        lastDraw_ = 0;
    }
    liveText_ = printable(text);
    if (quiet_) return;
    double now = monotonicSeconds();
    if (mode_ == DisplayMode::Terminal) {
        if (now - lastDraw_ >= 0.1 || !liveShown_) drawLive();
        return;
    }
    // 37 percent gives 3 and 41 gives 4, so the second prints a line. An unknown percent gives -1,
    // which is never above lastDecile_, leaving only the first line and the 30 second rule.
    int decile = percent >= 0 ? static_cast<int>(percent / 10) : -1;
    bool first = lastPlain_ == 0;
    if (first || decile > lastDecile_ || now - lastPlain_ >= 30) {
        if (liveText_ != lastPlainText_) std::fprintf(out_, "zaf: %s\n", liveText_.c_str());
        std::fflush(out_);
        lastPlainText_ = liveText_;
        lastPlain_ = now;
        lastDecile_ = decile;
    }
}

void Display::finish(const std::string& text) {
    if (mode_ == DisplayMode::Json) return;
    liveText_ = printable(text);
    if (!quiet_) {
        if (mode_ == DisplayMode::Terminal) {
            drawLive();
            std::fputs("\n", out_);
            // The line is permanent now, so a later clearLive must not erase it.
            liveShown_ = false;
        } else if (liveText_ != lastPlainText_) {
            std::fprintf(out_, "zaf: %s\n", liveText_.c_str());
        }
        std::fflush(out_);
    }
    stage_.clear();
    liveText_.clear();
    lastPlainText_.clear();
}

void Display::closeStage() {
    if (stage_.empty()) return;
    // A copy, because finish overwrites and clears liveText_ while still holding a reference to
    // its argument.
    std::string last = liveText_;
    finish(last);
}

void Display::transient(const std::string& text) {
    if (mode_ != DisplayMode::Terminal || quiet_) return;
    closeStage();
    liveText_ = printable(text);
    drawLive();
}

void Display::dropTransient() {
    // With a stage open the live line belongs to that stage and must stay.
    if (!stage_.empty()) return;
    clearLive();
    liveText_.clear();
    std::fflush(out_);
}

void Display::recordError(const std::string& kind, const std::string& text) {
    errorKind_ = kind;
    errorText_ = text;
}

void Display::end(int status) {
    if (mode_ != DisplayMode::Json) return;
    // A failure without a recorded kind ends as "failure"; status 0 leaves out an error recorded
    // earlier.
    std::fprintf(stdout, "%s\n",
                 endEvent(status,
                          status == 0          ? ""
                          : errorKind_.empty() ? "failure"
                                               : errorKind_,
                          status == 0 ? "" : errorText_)
                     .c_str());
    std::fflush(stdout);
}

std::string endEvent(int status, const std::string& kind, const std::string& message) {
    const char* result = status == 0 ? "ok" : status == 2 ? "usage" : status == 130 ? "cancelled" : "failed";
    return Json()
        .set("event", "end")
        .set("status", status)
        .set("result", result)
        .set("kind", kind)
        .set("message", message)
        .text();
}

void Display::event(const Json& event) {
    if (mode_ != DisplayMode::Json) return;
    std::fprintf(stdout, "%s\n", event.text().c_str());
    std::fflush(stdout);
}

}  // namespace zaf

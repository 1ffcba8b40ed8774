// What a person (or a program) sees of a running zaf command.
//
// Three modes, chosen once in main:
// - Terminal (standard error is a terminal): one live line per stage, redrawn in place with "\r" at
//   most ten times a second and cut to the terminal's width; messages (the server's INFO and HINT
//   texts, warnings) are printed above it, and a stage that ends leaves its last text as a line.
// - Plain (standard error is a file or pipe): "zaf: " lines a script or log can read: one when a
//   stage begins, at each tenth of its percent, every 30 seconds, and when it ends; messages as lines.
// - Json (--json): one JSON object per line on standard output for each event (event()); progress and
//   messages print nothing else, errors still go to standard error. The last line of every run is
//   the "end" event (endEvent), whatever ended it.
// Every text is shown through printable() (Printable.h): a server's escape sequences never reach the
// terminal. Used from the main thread only.
#pragma once

#include <cstdio>
#include <string>

#include "Json.h"

namespace zaf {

enum class DisplayMode { Terminal, Plain, Json };

class Display {
  public:
    Display(DisplayMode mode, bool quiet);
    ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    DisplayMode mode() const { return mode_; }
    bool json() const { return mode_ == DisplayMode::Json; }

    // A message line for the person.
    void say(const std::string& text);
    // A problem that does not end the command ("zaf: warning: ..."); shown in every mode, and a
    // "warning" event with --json.
    void warn(const std::string& text);
    // The fatal error line ("zaf: ..."); shown in every mode, after the live line is closed. kind
    // (a word of endEvent) and text are kept for the end event.
    void error(const std::string& text, const std::string& kind = "failure");
    // Keeps kind and text for the end event of a failure told otherwise (a usage error's lines).
    void recordError(const std::string& kind, const std::string& text);
    // The end event with the exit status and the last error kept (Json mode only).
    void end(int status);

    // The live line of stage (a short key such as "upload" or "writing 1"); percent from 0 to 100 or
    // negative when unknown. A new stage closes the previous one's line first.
    void progress(const std::string& stage, const std::string& text, double percent = -1);
    // Closes the current stage with its final text (printed in place of the live line).
    void finish(const std::string& text);
    // Closes the current stage keeping its last live text.
    void closeStage();
    // A passing note ("connecting to ..."): on a terminal a live line that the next output replaces;
    // nothing in the other modes. dropTransient() removes it.
    void transient(const std::string& text);
    void dropTransient();
    const std::string& stage() const { return stage_; }

    // One JSON line on standard output (Json mode only; nothing otherwise).
    void event(const Json& event);

    // Where the live line and messages go (standard error); tests may redirect.
    void setStream(FILE* stream) { out_ = stream; }

  private:
    void clearLive();
    void drawLive();

    DisplayMode mode_;
    bool quiet_;
    FILE* out_;
    std::string stage_;
    std::string liveText_;
    bool liveShown_ = false;
    double lastDraw_ = 0;
    double lastPlain_ = 0;
    int lastDecile_ = -1;
    std::string lastPlainText_;
    std::string errorKind_, errorText_;
};

// The end event, the same keys in every run:
//   {"event":"end","status":2,"result":"usage","kind":"usage","message":"unknown command \"x\""}
// result follows from the exit status ("ok" 0, "failed" 1, "usage" 2, "cancelled" 130); kind says
// what ended it ("" on success; "usage", "plan" (a path, a name),
// "connection", "trust", "server", "upload", "room",
// "job", "cancelled", "interrupted", "failure"), message is the error line's text ("" on success).
std::string endEvent(int status, const std::string& kind, const std::string& message);

}  // namespace zaf

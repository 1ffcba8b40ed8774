// Sends an upload plan (UploadPlan.h) into the open spool session through a Pipeline.
//
// Per item: "mkdir" for a directory; "putFile" with the data for a file up to 4 MiB; for larger
// files "putFileStart", "putFileContinue" in 4 MiB pieces and "putFileEnd", so that no command
// announces more than 4 MiB; when the server's greeting offers "sha256", each file's SHA-256 goes with
// it as the last word of its "putFile" (the file is read whole first) or "putFileEnd"; "putDummy" for a
// placeholder (the client keeps the file and fills it into a streamed image itself); "linkFile" for an export
// path; "putTrack" (then "putTrack continue" for further pieces) for an audio track, "linkTrack" for an
// exported one. Modes are sent in octal, times as seconds.
//
// The upload stops at the first refusal, at a file that cannot be read (its announced bytes are
// completed with zeros, so the server stays in step) and at Ctrl-C (the current piece is completed
// the same way). Then every reply still due is collected and UploadFailed (naming the file and the
// reason) or Interrupted is thrown; the caller removes the session. Progress goes to the Display as
// the "upload" stage. Main thread only.
#pragma once

#include <stdexcept>
#include <string>

#include "UploadPlan.h"

namespace zaf {

class Connection;

class UploadFailed : public std::runtime_error {
  public:
    explicit UploadFailed(const std::string& what) : std::runtime_error(what) {}
};

struct UploadResult {
    long long files = 0;
    long long bytes = 0;
    long long commands = 0;
    double seconds = 0;
};

class Uploader {
  public:
    static constexpr long long kPiece = 4LL << 20;

    Uploader(Connection& connection, const Plan& plan) : connection_(connection), plan_(plan) {}
    UploadResult run();

  private:
    Connection& connection_;
    const Plan& plan_;
};

}  // namespace zaf

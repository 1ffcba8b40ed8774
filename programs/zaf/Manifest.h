// A disc that can prove itself later: the SHA-256 digest of every file, in a file "SHA256SUMS" at
// the disc's root in sha256sum's own format, so that sha256sum -c checks a mounted disc and
// "zaf check" checks a disc or an image on any machine, without a server.
//
// Format (GNU coreutils): one line per file, 64 lower-case hex digits, two blanks, the path on the
// disc; a path holding a backslash or a newline is written with those as "\\" and "\n", and its line
// begins with a backslash. Pure functions apart from the file reads of digestFile; any thread.
#pragma once

#include <map>
#include <stdexcept>
#include <string>

#include "UploadPlan.h"

namespace zaf {

constexpr const char* kManifestName = "SHA256SUMS";

// The SHA-256 of the file at path in hex; throws PlanError naming the path when it cannot be read.
std::string digestFile(const std::string& path);

// The manifest line of one file.
std::string manifestLine(const std::string& digest, const std::string& discPath);

// Digests by disc path, read from a manifest's text; lines that do not parse are counted into
// *badLines (when given) and left out.
std::map<std::string, std::string> parseManifest(const std::string& text, int* badLines = nullptr);

// The manifest of every uploaded file of plan, by disc path. Throws PlanError when the plan already
// has a file at the manifest's own path or a file cannot be read.
std::string manifestFor(const Plan& plan);

// The manifest as a file of its own for the upload: written to a private temporary file, added to
// plan as the file "SHA256SUMS" at the root, and removed when this object goes.
class ManifestUpload {
  public:
    explicit ManifestUpload(Plan& plan);
    ~ManifestUpload();
    ManifestUpload(const ManifestUpload&) = delete;
    ManifestUpload& operator=(const ManifestUpload&) = delete;

  private:
    std::string path_;
};

}  // namespace zaf

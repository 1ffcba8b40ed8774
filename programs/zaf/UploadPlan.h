// What zaf will upload, worked out completely before anything is sent, so that a path that does not
// exist or cannot be read is named before the server sees a byte.
//
// Disc paths follow mkisofs (and growisofs, which runs it): a directory given on the command line
// contributes its contents to the root of the disc, a file appears at the root under its own name,
// and "DISCPATH=LOCALPATH" puts a file or directory's contents at DISCPATH (a word that exists as a
// local path is taken as it is, even with "=" in it). Directories meeting at one disc path merge; a
// file meeting anything else there is an error. Symbolic links are followed (the server's mkisofs
// follows links too, and the only links an upload may make point into the server's export
// tree: "linkFile", given here with --link); a link cycle is an error. Sockets, FIFOs and devices are
// skipped with a warning. Directories come after their contents, so that the "mkdir" that sets a
// directory's time is not undone by the files put into it.
//
// Audio (--audio): every PATH is one track, an MP3, Ogg Vorbis or WAV file by its suffix, in the
// order given. --link EXPORTPATH[=TARGET] adds a file or directory of the server's export tree
// ("linkFile"; for audio "linkTrack").
//
// buildPlan throws PlanError (exit status 2) with the path and the reason. Pure apart from reading
// the local file system.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace zaf {

class PlanError : public std::runtime_error {
  public:
    explicit PlanError(const std::string& what) : std::runtime_error(what) {}
};

struct PlanItem {
    enum class Kind { File, Directory, Link, Track, LinkTrack };
    Kind kind = Kind::File;
    std::string discPath;    // relative, "/"-separated; tracks: the file's name
    std::string localPath;   // File, Directory, Track
    std::string exportPath;  // Link, LinkTrack
    long long size = 0;
    unsigned mode = 0644;
    long long mtime = 0;
    std::string trackType;  // "mp3", "ogg" or "wav"
    int placeholder = 0;    // > 0: sent as "putDummy" with the word "p" + number (images only)
    bool md5 = false;       // Link: ask for the MD5 digests of the linked files
    std::string trackInfo;  // Track: the ".inf" text sent after it ("putTrack inf"), for CD-TEXT
};

struct Plan {
    std::vector<PlanItem> items;
    long long files = 0;  // files and tracks to upload
    long long directories = 0;
    long long bytes = 0;             // bytes to upload
    long long placeholderBytes = 0;  // bytes of placeholder files (kept by the client)
    std::vector<std::string> warnings;
    bool audio = false;
};

struct PlanOptions {
    bool audio = false;
    // Files of at least this many bytes become placeholders ("putDummy"); negative: none.
    long long placeholderMin = -1;
    // Longest command line the server reads (1023 bytes).
    size_t maxLine = 1023;
};

Plan buildPlan(const std::vector<std::string>& paths, const std::vector<std::string>& links,
               const PlanOptions& options);

// The audio track type of a file name by its suffix ("mp3", "ogg", "wav"), or "".
std::string trackType(const std::string& name);

}  // namespace zaf

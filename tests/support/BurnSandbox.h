// A daemon sandbox for end-to-end burns on the writer kit: an account to log in with, uploads of file
// trees and audio tracks over the protocol, and what a medium holds read back from the kit's raw
// device file with tools nobody here wrote (bsdtar and isoinfo for file systems, the kit's export and
// soxi for audio tracks).
//
// Used from the test's thread only, like the DaemonSandbox it extends. Failures of the helpers are
// recorded as test failures (the tools' messages in them); nothing throws but the client.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "DaemonSandbox.h"

namespace zaftest {

// Path relative to the disc's root -> the file's bytes.
using FileTree = std::map<std::string, std::string>;

class BurnSandbox : public DaemonSandbox {
  public:
    // Adds the account alice (password "secret") and keeps the reservation from ejecting the medium a
    // test inserted; start() still has to be called.
    BurnSandbox();

    // A client logged in as alice under protocol, with a new session named name and Rock Ridge names.
    ZAFClient session(const std::string& name, int protocol = 4);
    // Uploads every file of tree with "putFile"; each must be stored.
    static void upload(ZAFClient& client, const FileTree& tree);
    // Uploads one audio track of type ("wav", "mp3", "ogg") with "putTrack".
    static void uploadTrack(ZAFClient& client, const std::string& type, const std::string& path);

    // Sends "createImage" and writes the image it streams (the raw sectors after each "701 sector N"
    // line) to file; returns the closing line ("" when the stream ended before one).
    static std::string createImage(ZAFClient& client, const std::string& file);
    // The files (not directories) of the ISO 9660 file system in image (an image file or a kit's
    // device file), by bsdtar, with their contents.
    FileTree imageFiles(const std::string& image) const;

    // The kit's raw device file of drive (sr0, sr1, ...).
    std::string device(const std::string& drive) const { return path("kit/dev/" + drive); }
    // The files (not directories) of the ISO 9660 file system at the start of the medium in drive, by
    // bsdtar, with their contents.
    FileTree discFiles(const std::string& drive) const;
    // The files of the session that starts at block start, by isoinfo with Rock Ridge names.
    FileTree sessionFiles(const std::string& drive, long start) const;
    // The value of key in the kit's machine-readable status of drive.
    std::string kitStatus(const std::string& drive, const std::string& key) const;
    // Sample frames of audio track track (from 1) of the medium in drive: the kit's export read by soxi.
    long trackSamples(const std::string& drive, int track) const;
    // The sessions log's lines.
    std::vector<std::string> sessionsLog() const;
};

// A file tree of a few files in directories, with contents of size bytes apiece told apart by seed.
FileTree sampleTree(int seed, size_t size);

}  // namespace zaftest

// The SHA-256 digests the client sent with the files of a session ("putFile", "putFileEnd"), which the
// verification after a burn holds the disc against: what the disc must hold is what the user had,
// not whatever the spool holds by then.
//
// They are kept in "ZAFserver.sha256" beside the info file (outside every entry, so never on a disc),
// in sha256sum's format: 64 lower-case hex digits, two blanks, the path on the disc ("docs/a.txt");
// a path holding a backslash or a newline has them written "\\" and "\n" and its line begins with a
// backslash. A file uploaded again gets its new digest (or none), a removed one loses its digest, and
// so do the files below a directory that is removed or replaced.
//
// The table is held in memory and written whole by save() (the burn commands call it, and closing
// the session). So that a process killed in between never leaves a file that no longer matches the
// spool, the file on disk is removed before the first change after it was read or written: a
// session then has its digests as saved, or none.
//
// Owned by its Session and used by the session's connection thread only. Failures of the disk are
// logged, never thrown; after one the session has no digest file.
#pragma once

#include <map>
#include <string>

class FileDigests {
  public:
    static constexpr const char* kFileName = "ZAFserver.sha256";

    // The digests of the session directory sessionDir, read from its file when there is one.
    explicit FileDigests(const char* sessionDir);

    // The digest (64 hex digits) of the file at path, replacing any it had.
    void set(const char* path, const std::string& digest);
    // Forgets the digests of path and of everything below it.
    void drop(const char* path);
    // Writes the file when the table changed since it was read or written; removes it when the table
    // is empty. False when it could not be written (then there is none).
    bool save();

    size_t count() const { return digests.size(); }
    // The file's path, whether or not it exists.
    const std::string& filePath() const { return path; }

    // The lines of a digest file by path; lines that do not parse are left out. Pure.
    static std::map<std::string, std::string> parse(const std::string& text);
    // The text of a digest file for table, by path in byte order. Pure.
    static std::string format(const std::map<std::string, std::string>& table);
    // A client's name as the disc holds it: repeated "/" as one, none at either end. Pure.
    static std::string discPath(const char* name);

  private:
    void invalidate();

    std::string path;
    std::map<std::string, std::string> digests;
    bool changed = false;
    bool fileRemoved = false;
};

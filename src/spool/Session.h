// One open session directory in the spool: where a client's upload for one disc is assembled.
//
// Layout of a session directory:
//     ZAFserver.info     "sizeInKBytes=%d\n", "files=%d\n", "tracks=%d\n" (an empty file is valid: all 0);
//                        its presence makes the directory a session directory
//     track001           a data entry: a directory with the uploaded tree at its relative paths
//     track002.wav       an audio track (44-byte WAV header and CD audio), or a link to one
//     track002.inf       the track information of the audio track with the same number
//     track003.iso       a disc image
//     track004           an entry of any other kind, stored unchanged or a link
// Entries are numbered from 001 in the order they are opened (the tracks counter at that time).
//
//     ZAFserver.upload   the file being uploaded, renamed to its place in the entry once complete
//     ZAFserver.tags     the tags of converted MP3 and Ogg tracks, for the disc's CD-TEXT (TrackTags)
//     ZAFserver.track    the track being uploaded, renamed to its entry once its chunk is whole (an
//                        audio track once it is finished)
//     ZAFserver.append   "NAME LENGTH\n" while a "continue" chunk is appended to the stored track
//                        NAME, which held LENGTH acknowledged bytes before it
//     ZAFserver.sha256   the SHA-256 digests the client sent with its files (FileDigests)
// Files and tracks reach their names only whole: an upload that fails (the stream ends, the disk is
// full) is deleted and uncounted, and what a crash leaves under the two upload names is deleted when
// the session is opened again or the store is made (SessionRecovery). A track that grows by further
// chunks grows in place; a failed chunk is cut off again, and so is the chunk a crash interrupted
// (SessionRecovery reads ZAFserver.append), so the chunks acknowledged before stay.
//
// The info file is replaced whole (written beside it, synced, renamed), so a crash leaves the old one
// or the new one; the counters of a session the process did not close are taken from the disk when
// it is opened again or the store is made, and written back.
//
// Every byte uploaded goes through the store's spoolWrite, which keeps the spool within its limits;
// a session as a whole stays within maxMBytesPerSession. Relative names come from the client: names
// without a component ("", "/") and names with a "." or ".." component are refused, so nothing
// outside the current entry is reached and no entry is replaced whole. A name that passes through a
// symbolic link of the current entry is refused ("file name contains link"), and uploads are opened,
// closed, chmod-ed and dated without following links, so they never write to, change the mode or the
// times of anything a link of the session (linkFile, linkTrack) points at, nor of a file a hard link
// of the session (linkOpenFile) shares: an upload replaces such a name, "mkdir" dates directories only.
//
// Ownership: the Store makes a Session (createSession) and registers it; the connection owns it and
// deletes it, which closes the session: the open audio track and upload file are finished, the info
// file is written, the session leaves the store and, with removeSessions on, its directory is deleted.
// The directory outlives the Session otherwise; reopening it continues the counters.
//
// Threads: a Session is used by its connection's thread only (and the burn job that thread runs).
// Failures throw heap Exception*s. An upload that fails after its byte count was announced has the
// rest of those bytes skipped on the stream, so the connection stays in step with the client.
#pragma once

#include <memory>
#include <string>

#include "core/FileOps.h"
#include "core/String.h"
#include "spool/File.h"
#include "spool/FileDigests.h"
#include "spool/Store.h"
#include "spool/UploadDirectory.h"

class AudioToWAV;
class InputStream;
class Sha256;

class Session {
  public:
    static constexpr const char* kInfoFileName = "ZAFserver.info";
    static constexpr const char* kUploadFileName = "ZAFserver.upload";
    static constexpr const char* kTrackFileName = "ZAFserver.track";
    static constexpr const char* kAppendFileName = "ZAFserver.append";
    // The info file is written under its name + this and renamed.
    static constexpr const char* kInfoTemporarySuffix = ".new";
    static constexpr int kCopyBlock = 16384;
    static constexpr int kDummyBlock = 65536;

    // Opens the session directory path named dirName for connection number connectionNo on behalf of
    // store: reads the info file of an existing directory (removing what an interrupted upload left
    // and counting at least what is on disk), else creates the directory and an empty info file. Throws
    // "internal error: Cannot create infofile." or "internal error: Cannot read sessionInfo.". Called by
    // Store::createSession only.
    Session(int connectionNo, const char* dirName, const char* path, Store* store);
    // Closes the session (see above); never throws, failures are logged.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Opens a new upload file for name in the current directory entry (a new data entry when the
    // current one is no directory); an upload still open is finished first. Throws "file name
    // contains link", "cannot open file", "file name contains /../", "invalid file name".
    void putFileStart(const char* name);
    // Copies n bytes of stream into the upload file. Throws "session to big" (before reading; the
    // upload stays open), "no open file", and, deleting the upload, checkFileSize's refusal (before
    // reading), "unexpected end of inStream" and the store's write errors.
    void putFileContinue(InputStream* stream, long long n);
    // The same for bytes in memory.
    void putFileContinue(const char* buffer, int length);
    // Puts the upload file in its place, replacing whatever is there; a mode of 0 or above is
    // applied (its low 12 bits) and time becomes its access and modification time, a negative mode
    // leaves both alone. With a digest (64 hex digits, checked by the caller) the bytes stored must
    // have that SHA-256, and it is kept for the verification after a burn; without one the name
    // keeps no digest. Throws "no open file" without an upload, "file name contains link", "cannot
    // open file" and, for bytes with another digest, "the file arrived with another SHA-256 than
    // the client's: not stored" (the upload is deleted in each case).
    void putFileEnd(int mode, long long time, const char* digest = nullptr);
    // putFileStart, the n bytes, putFileEnd; a failed copy deletes the upload.
    void putFile(InputStream* stream, const char* name, long long n, int mode, long long time,
                 const char* digest = nullptr);
    // Throws, naming the file, the image tool and its limit, when a file of name would hold more
    // bytes than the configured image tool can put into an image (genisoimage: 4 GiB - 2):
    // "\"big.iso\" is too large: the image tool genisoimage takes files of at most 4294967294 bytes".
    static void checkFileSize(const char* name, long long bytes);
    // The digest check of putFileEnd for a file a local upload linked at name (fd has it open): on a
    // mismatch the link is removed and the same error thrown; else the digest is kept.
    void checkLinkedDigest(int fd, const char* name, const char* digest);
    // Writes the digest file (see FileDigests) when the digests changed; the burn commands call it
    // before a burn.
    void saveDigests() { digests.save(); }
    const FileDigests& fileDigests() const { return digests; }
    // A file of exactly size bytes: text, then zero bytes, stored as a hole (counted against the
    // spool as if written). A size beyond the session's room is refused ("session to big") before
    // anything is written, as is one beyond checkFileSize's.
    void putDummy(const char* text, const char* name, long long size, int mode, long long time);
    // A symbolic link at name pointing to target (resolved and checked by the caller).
    void linkFile(const char* target, const char* name);
    // A hard link at name to the file fd has open, made through /proc/self/fd so that the entry is
    // that very file whatever its path names by now; a file or link at name is replaced. False, with
    // nothing left at name, when the kernel refuses (another file system, protected hard links).
    // Throws as linkFile does for the name.
    bool linkOpenFile(int fd, const char* name);
    // Removes name in the current directory entry when it is the file fd has open; anything else stays.
    void removeLinkOf(int fd, const char* name);
    // The directory name and its missing parents (mode 0700; mode is not used) with the given time.
    void mkdir(const char* name, int mode, long long time);
    // Deletes the file, link or tree at name in the current directory entry.
    void remove(const char* name);

    // Opens the next numbered entry for kind: "image"/"iso" ".iso"; "wav"/"mp3"/"ogg" ".wav"; "inf" the
    // ".inf" sibling of the current entry (no new number); anything else no suffix. Nothing is created
    // on disk yet. An audio track still open is finished first. For "wav", "mp3" and "ogg" without
    // storeUnchanged the decoder (sox, mpg123, ogg123) is started: its tool item's lookup errors and
    // a failed start are thrown.
    void openTrack(const char* kind, bool storeUnchanged);
    // Appends n bytes of stream to the current entry, through the decoder when one is open. Throws
    // "cannot store track" (the bytes are skipped; also for an entry that is a directory), "cannot
    // add to a linked track" (skipped too: a linked track is never written through), the copy's and
    // the decoder's errors; the bytes of the chunk
    // are taken from the stream in every case. A failed chunk leaves the track as it was before it;
    // a failed chunk of an audio track deletes the track and ends its decoder.
    void putTrackData(InputStream* stream, long long n);
    // Reading a disc into the current entry (readImage): checkRoom before the first sector, then the
    // sectors go to the track being uploaded and reach the entry's name whole (endImport) or not at
    // all (abandonImport, or a crash: the store removes what an upload left). importData throws
    // "cannot store track", the size check's and the store's errors.
    // checkRoom throws "session to big" or "out of disk space" when bytes more cannot be stored, even
    // after evicting the sessions this one may evict.
    void checkRoom(long long bytes);
    void importData(const char* buffer, int length);
    void endImport();
    // Deletes what the import wrote, uncounts it and gives the entry's number back, so the track
    // numbering stays unbroken.
    void abandonImport();
    // Finishes the audio track being converted: the decoder's last output and the WAV header. A
    // track that received nothing leaves no file. Logs at level 1 when no track is being converted.
    void closeAudioTrack();
    // Makes the file at path on the server the next track: a symbolic link for CD audio WAV files
    // and kinds other than "wav", "mp3" and "ogg"; otherwise a converted copy. Throws "Cannot open
    // track " + path + " on the server" and the conversion's errors.
    void linkTrack(const char* path, const char* kind);

    // The track list walk in number order: the entry's File (owned by the Session, valid until the
    // next call), or NULL after the last entry of an unbroken numbering.
    File* firstTrack();
    File* nextTrack();

    // Writes the info file through a synced temporary file and a rename; when that fails the old
    // file is left as it is, silently.
    void writeInfo();
    static bool writeInfoFile(const char* dir, const SessionInfo& info);
    // Refuses relative names without a component and with a "." or ".." component ("file name
    // contains /../" for ".."); repeated '/' are one.
    static void checkName(const char* name);
    // The most bytes a session may hold (maxMBytesPerSession), and so the most one upload may announce.
    static long long sizeLimit();

    // The info file of a directory: whether it exists, its sizeInKBytes (0 when missing) and all three
    // counters. Throw "internal error: can't read sessionInfo" / "internal error: Cannot read
    // sessionInfo." when it cannot be opened.
    static bool isSessionDirectory(const char* dir);
    static long long readSizeKB(const char* dir);
    static SessionInfo readInfo(const char* dir);

    const char* getName() const { return name.cStr(); }
    const File& getDirectory() const { return directory; }
    int connectionNumber() const { return connectionNo; }
    int getFiles() const { return files; }
    int getTracks() const { return tracks; }
    long long getSize() const { return size; }
    // The current entry, or NULL.
    File* currentEntry() const { return entry.get(); }
    bool isConvertingAudio() const { return converter != nullptr; }
    // Room for this session's writes comes from anonymous sessions only when it is anonymous itself.
    Eviction eviction() const {
        return Store::isAnonymous(name.cStr()) ? Eviction::kAnonymousOnly : Eviction::kAnySession;
    }

  private:
    // Bytes written for one upload and the kilobytes the store counted for them.
    struct Written {
        long long bytes = 0;
        long long kilobytes = 0;
    };

    void openDirectoryEntry();
    // The descriptor of the directory the upload of relative goes to, or -1 for the path-based way.
    int uploadDirectoryFor(const char* relative, String& leaf);
    // The session changed its tree otherwise than by uploads: remembered directories are forgotten.
    void treeChanged();
    void checkLinks(const File& base, const char* name);
    void copyFromStream(int fd, InputStream* stream, long long n, Written& written);
    void copyBuffer(int fd, const char* buffer, int length, Written& written);
    void convertChunk(int fd, InputStream* stream, long long n);
    void checkSize(long long more);
    void finishUpload(int mode, long long time, const char* digest = nullptr);
    // Opens kUploadFileName for a new upload (uploadFd, -1 on failure).
    void openUploadFile();
    // Names the unnamed upload: true at its final name, else false with it at kUploadFileName (when
    // that could be made).
    bool linkUnnamedUpload();
    void discardUpload();
    void uncount(Written& written);
    int openTrackFile(InputStream* stream, long long n);
    String trackFilePath() const;
    void finishTrack();
    void discardTrack();
    String pathInSession(const char* fileName) const;
    void setEntry(const String& path);
    static void makeDirectories(const char* path);
    static void skip(InputStream* stream, long long n);

    int connectionNo;
    Store* store;
    String name;
    File directory;
    // The session directory, opened once (NULL when that failed: paths are used then).
    std::unique_ptr<FileDescriptor> sessionFd;
    UploadDirectory uploadDirectory;
    // The open upload: its descriptor (an unnamed file in uploadParentFd, else on kUploadFileName),
    // the data entry and name it is for, and the directory it goes to with its last name there (-1:
    // renamed by path).
    int uploadFd;
    bool uploadUnnamed = false;
    int uploadParentFd = -1;
    String uploadLeaf;
    File uploadEntry;
    String uploadName;
    Written uploadWritten;
    // The SHA-256 of the bytes written to the open upload so far, when it may be asked for.
    std::unique_ptr<Sha256> uploadHash;
    // The current entry's data is in kTrackFileName.
    bool trackPending;
    // A chunk is being appended to the current entry in place (kAppendFileName is written).
    bool appending = false;
    Written trackWritten;
    std::unique_ptr<File> entry;
    int currentNumber;
    int files;
    int tracks;
    long long size;
    std::unique_ptr<AudioToWAV> converter;
    std::string convertedKind;  // "mp3", "ogg" or "wav": what converter decodes
    FileDigests digests;
};

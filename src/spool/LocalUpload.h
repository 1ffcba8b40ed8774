// An upload from a client on the server's own host that names a local file holding the same data: the
// bytes the client sends are compared with that file as they come, and when every byte matched and the
// upload ends exactly where the file ends, the session gets the file itself instead of a copy. Any
// difference (a byte, or a length) makes it an ordinary upload that holds every byte the client sent:
// the bytes that matched are taken back from the local file, which equals them.
//
// What the session gets is the compared file, never a path to it. The file is opened once, and the
// session's name becomes a hard link made from that open descriptor (through /proc/self/fd), so the
// entry is the very inode whose bytes were compared: replacing the local path afterwards (by a
// symbolic link to a secret, or another file) changes nothing in the session, and nothing on the
// image, which mkisofs makes with -follow-links; what the file's owner writes into it later is the
// owner's own data. A symbolic link, as a path, could be turned into anything between the comparison
// and the image, and a check of the identity when the image is made would still race with mkisofs'
// own open. Where the kernel refuses the hard link (another file system, or protected hard links for
// a file of another account), the upload is stored as an ordinary one, copied from the same open
// descriptor; its reply is then "file continued".
//
// Only a regular, non-empty file is compared, and only one that every account on this host may read
// (readable by others, every directory above it searchable by others), checked on the path the kernel
// reports for the opened descriptor, outside the server's own directories (configuration, spool, logs,
// projects). The protocol does not say which local account the client is, so it is given only what
// any of them could read itself: the server's secrets (the editor's password, the accounts, the TLS
// keys, wherever they are), which only the server's account may read, never qualify. An empty file is
// never linked: comparing no byte proves nothing about what the file holds later, and an empty upload
// costs no room, so it is stored as an ordinary upload. Any other path gives an ordinary upload at once.
//
//     LocalUpload local;
//     if (!local.begin(path, name)) session.putFileStart(name);
//     reply(local.take(session, stream, n));     // per "putFileContinue": "file continued" / "file linked"
//     local.end(session, mode, time, digest);    // "putFileEnd"
//
// Ownership and threads: one object per connection, used by the connection's thread only; it holds the
// local file open from begin until the comparison ends (close, the next begin, or destruction). Failures
// are heap Exceptions of the session's upload operations, "unexpected end of inStream" when the
// client's data ends early, and "local file changed during the upload" when the bytes that matched can
// no longer be read back; the announced bytes are taken from the stream in every case.
#pragma once

#include <memory>

#include "core/FileOps.h"
#include "core/String.h"

class InputStream;
class Session;

class LocalUpload {
  public:
    LocalUpload();
    ~LocalUpload();
    LocalUpload(const LocalUpload&) = delete;
    LocalUpload& operator=(const LocalUpload&) = delete;

    // Ends an earlier comparison and forgets a link; then starts comparing the upload uploadName with
    // the file at localPath (trailing "/" removed). False, with nothing held, when that file may not be
    // compared: the caller then starts an ordinary upload.
    bool begin(const char* localPath, const char* uploadName);
    // The next n bytes of the upload: compared, or stored once the upload is an ordinary one. Returns
    // the reply: "file linked" when the upload is now a link, else "file continued".
    const char* take(Session& session, InputStream* stream, long long n);
    // The end of the upload: a comparison that reached the end of the local file becomes a link;
    // otherwise the upload is closed with mode and time as an ordinary one (a link keeps the file's).
    // A digest (the client's SHA-256) is checked as Session::putFileEnd does, for a link on the
    // linked file.
    void end(Session& session, int mode, long long time, const char* digest = nullptr);
    // Ends a running comparison without storing anything and forgets a link.
    void reset();

    bool comparing() const { return file != nullptr; }
    bool isLinked() const { return linked; }

  private:
    void close();
    // True when the session now holds the compared file under uploadName.
    bool link(Session& session);
    void storeMatchedBytes(Session& session);

    std::unique_ptr<FileDescriptor> file;
    String realPath;
    String uploadName;
    long long fileSize = 0;
    long long compared = 0;
    bool linked = false;
};

// True when path, with every symbolic link resolved, is a regular file outside the server's own
// directories; realPath is then the resolved path. A first look before anything is opened (opening a
// device can have effects); begin checks the opened file again.
bool mayCompareLocalFile(const char* path, String& realPath);

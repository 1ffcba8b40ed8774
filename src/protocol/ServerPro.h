// The connection object of every command-protocol client: the CD server (Server) with DVD writing
// (DVDplusRW), the protection of written media (the key in the preparer field and the medium check
// with its 901-905 replies), its own writer status lines and reading of the table of contents, its
// extra feature lines, and local upload matching for a client on the server's own host.
//
// Ownership and threads: built on the stack of the connection's thread (ZAFserver, or the web server
// after "ZAFP"/"ZAFPS") for a socket that the caller owns and that outlives it. Uploads run on the
// connection's thread only; the medium check runs on the thread that holds the writer.
#pragma once

#include "protocol/DVDplusRW.h"
#include "spool/LocalUpload.h"

class ServerPro : public DVDplusRW {
  public:
    explicit ServerPro(Socket* socket);
    // Logs "~ServerPro()" at level 5; a running comparison ends.
    ~ServerPro() override;

    // kProtectingMediumPolicy: the key in the preparer field; with DVDSupport on, dvd+rw-mediainfo
    // names the medium first, then its kind, and with writeProtection on its blank state and its key
    // are checked (checkProtectedMedium); the table of contents with the last track's start.
    const MediumPolicy& mediumPolicy() const override;
    // Uploads: a client on 127.0.0.1 that names a local file with putFileStart gets that very file (a
    // hard link to the opened file) when its upload holds exactly that file's bytes (LocalUpload).
    void putFileContinue(InputStream* stream, long long n) override;
    void putFileEnd(int mode, long long time, const char* digest) override;
    void putFileStart(const char* name, const char* text) override;
    // Server's feature lines, then "importImageSupport", "media ...", "managedAccounts", "saveImageAs"
    // and "writeProtection" as the configuration has them.
    void sendFeatures() override;
    // One 199 line per writer while a job waits: its type and state, the holder and time left.
    void sendStatusLines() override;

  private:
    LocalUpload localUpload;
};
